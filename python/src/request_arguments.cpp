/*
 * Turns stored tiles, phases and metadata filters back into Python lists for keyword_arguments,
 * and raises the ValueError for a window whose end is not after its start.
 */
#include "request_arguments.hpp"

namespace py = pybind11;

namespace tavu_python {

py::object KindArgument<tavu_profile::request_kinds::Tiles>::python(
    const std::set<std::uint32_t>& value) {
  py::list tiles;
  for (const std::uint32_t tile : value)
    tiles.append(tile);
  return tiles;
}

py::object KindArgument<tavu_profile::request_kinds::Phases>::python(
    const tavu_profile::PhaseSelection& value) {
  py::list phases;
  for (const std::uint32_t phase : value.phases)
    phases.append(phase);
  for (const tavu_profile::PhaseInstance& instance : value.instances)
    phases.append(py::make_tuple(instance.phase, instance.epoch));
  return phases;
}

py::object KindArgument<tavu_profile::request_kinds::MetadataFilters>::python(
    const std::vector<tavu_profile::MetadataFilter>& value) {
  py::list filters;
  for (const tavu_profile::MetadataFilter& filter : value) {
    // None marks a filter on the name alone and differs from an empty text, which gives (NAME,
    // '').
    filters.append(py::make_tuple(
        python_text(filter.name),
        filter.value ? py::object(python_text(*filter.value)) : py::object(py::none())));
  }
  return filters;
}

void raise_window_error(const tavu_profile::EmptyWindow& window, py::handle end_value) {
  // Shows the end as the caller wrote it, then both cycle counts, end first: "2us" to "1us" at 1
  // GHz reads (1000 cycles, 2000 cycles).
  PyErr_SetString(PyExc_ValueError,
                  fmt::format("{}: {} is not after {} ({} cycles, {} cycles)", window.end_name,
                              std::string(py::repr(end_value)), window.start_name, window.end,
                              window.start)
                      .c_str());
  throw py::error_already_set();
}

}  // namespace tavu_python
