/*
 * Turns C++ values that have no direct pybind11 conversion into Python ones: wide cycle counts
 * into exact ints, metadata into tuples, and vectors of wide counts into numpy columns. The column
 * builder falls back on the single-value conversion when int64 is too narrow. All of it creates
 * Python objects and needs the GIL.
 */
#include "field_values.hpp"

#include <limits>

#include <fmt/format.h>
#include <pybind11/numpy.h>

namespace py = pybind11;

namespace tavu_python {

py::int_ wide_python_int(tavu_profile::WideCycles value) {
  const std::string digits = fmt::format("{}", value);
  // Decimal text is the route because it has no width limit.
  PyObject* number = PyLong_FromString(digits.c_str(), nullptr, 10);
  if (number == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(number);
}

py::list metadata_list(const field_types::Metadata& metadata) {
  py::list result;
  for (const auto& entry : metadata) {
    result.append(py::make_tuple(python_text(entry.name), python_text(entry.value)));
  }
  return result;
}

py::object wide_cycles_column(const std::vector<tavu_profile::WideCycles>& values) {
  // One value outside these bounds turns the whole column into Python ints.
  constexpr auto low = static_cast<tavu_profile::WideCycles>(std::numeric_limits<std::int64_t>::min());
  constexpr auto high = static_cast<tavu_profile::WideCycles>(std::numeric_limits<std::int64_t>::max());
  bool fits = true;
  for (const tavu_profile::WideCycles value : values)
    fits = fits && value >= low && value <= high;
  if (fits) {
    py::array_t<std::int64_t> column(static_cast<py::ssize_t>(values.size()));
    std::int64_t* data = column.mutable_data();
    for (std::size_t row = 0; row < values.size(); ++row)
      data[row] = static_cast<std::int64_t>(values[row]);
    return column;
  }
  py::list column;
  for (const tavu_profile::WideCycles value : values)
    column.append(wide_python_int(value));
  return py::module_::import("numpy").attr("array")(column, py::arg("dtype") = "object");
}

}  // namespace tavu_python
