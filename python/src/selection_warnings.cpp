/*
 * Turns selections that matched nothing into Python warnings. bind_selection_warning has to run
 * first, as it creates the class that warn passes to PyErr_WarnEx. warn_about_misses then goes
 * through the misses twice: once to gather the tiles into a single message, and once to build a
 * message for each other miss from missed (what was given) and shown (each suggestion).
 */
#include "selection_warnings.hpp"

#include <string>

#include <tavu_profile/request_fields.hpp>

#include "arguments.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

using tavu_profile::SelectionMiss;
using tavu_profile::SelectionPart;

// The warning class, created once when the module is imported and kept for the process.
PyObject* selection_warning_type = nullptr;

constexpr const char* selection_warning_doc =
    "Warned when a selection argument (tiles, kernel, operation, phases, metadata) names\n"
    "something that no sample of the profile has: likely a typing error. The result is still\n"
    "returned (it selects nothing there); the message names what does occur nearest.\n\n"
    "Example:\n"
    "    >>> import warnings\n"
    "    >>> with warnings.catch_warnings(record=True) as caught:\n"
    "    ...     warnings.simplefilter(\"always\")\n"
    "    ...     _ = tavu_profile.generate(tiles=2, steps=20).query(kernel=\"sofmax\")\n"
    "    >>> caught[0].category.__name__\n"
    "    'SelectionWarning'\n";

// Goes through Python's own repr, so quotes and backslashes inside the text come out escaped.
// Needs the GIL.
std::string python_repr(std::string_view text) {
  return std::string(py::repr(python_text(text)));
}

// A phase instance "P/E" as the argument takes it: "(P, E)".
std::string instance_pair(std::string_view text) {
  // Relies on a slash being present: "3/1" splits into "3" and "1" and gives "(3, 1)".
  const std::size_t slash = text.find('/');
  return "(" + std::string(text.substr(0, slash)) + ", " + std::string(text.substr(slash + 1)) +
         ")";
}

// Formats a suggestion as the user would type it: a phase stays a bare number, an instance becomes
// a pair, other text is quoted.
std::string shown(const SelectionMiss& miss, const std::string& suggestion) {
  switch (miss.part) {
    case SelectionPart::Phase:
      return suggestion;
    case SelectionPart::PhaseInstance:
      return instance_pair(suggestion);
    default:
      return python_repr(suggestion);
  }
}

// What the argument gave ("kernel: 'X'") and what it failed to match.
std::string missed(const SelectionMiss& miss,
                   std::span<const tavu_profile::MetadataFilter> filters) {
  const std::string argument = std::string(tavu_profile::selection_field(miss.part).name) + ": ";
  switch (miss.part) {
    case SelectionPart::Kernel:
      return argument + python_repr(miss.given) + " matches no kernel";
    case SelectionPart::Operation:
      return argument + python_repr(miss.given) + " matches no operation";
    case SelectionPart::Phase:
      return argument + miss.given + " matches no phase";
    case SelectionPart::PhaseInstance:
      return argument + instance_pair(miss.given) + " matches no phase instance";
    case SelectionPart::MetadataName:
      // The miss holds just the name, so the value comes from the first filter of that name that
      // has one: "modl" given with "x" shows as 'modl=x'. Without such a filter the bare name is
      // shown.
      for (const tavu_profile::MetadataFilter& filter : filters) {
        if (filter.name == miss.given && filter.value) {
          return argument + python_repr(filter.name + "=" + *filter.value) +
                 " matches no metadata name";
        }
      }
      return argument + python_repr(miss.given) + " matches no metadata name";
    // A metadata value, as in 'layer=9' matches no value of 'layer'. Tiles would land here too,
    // but warn_about_misses skips them.
    default:
      return argument + python_repr(miss.metadata_name + "=" + miss.given) +
             " matches no value of " + python_repr(miss.metadata_name);
  }
}

void warn(const std::string& message) {
  // A nonzero result means that the Python exception is already set; throwing carries it to the
  // caller and drops the remaining warnings.
  if (PyErr_WarnEx(selection_warning_type, message.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace

void bind_selection_warning(py::module_& module) {
  selection_warning_type = PyErr_NewExceptionWithDoc(
      "tavu_profile.SelectionWarning", selection_warning_doc, PyExc_UserWarning, nullptr);
  if (selection_warning_type == nullptr) throw py::error_already_set();
  // add_object takes a reference of its own, so the static pointer keeps the one it got at
  // creation.
  module.add_object("SelectionWarning", py::handle(selection_warning_type));
}

void warn_about_misses(const std::vector<SelectionMiss>& misses,
                       std::span<const tavu_profile::MetadataFilter> filters,
                       std::string_view profile) {
  std::string tiles;
  std::size_t tile_count = 0;
  for (const SelectionMiss& miss : misses) {
    if (miss.part != SelectionPart::Tile) continue;
    tiles += (tiles.empty() ? "" : ", ") + miss.given;
    ++tile_count;
  }
  if (tile_count > 0) {
    // Tile 7 alone gives "7 matches no tile"; 7 and 9 give "7, 9 match no tile".
    warn(std::string(tavu_profile::selection_field(SelectionPart::Tile).name) + ": " + tiles +
         (tile_count == 1 ? " matches" : " match") + " no tile in " + std::string(profile));
  }
  for (const SelectionMiss& miss : misses) {
    if (miss.part == SelectionPart::Tile) continue;
    std::string message = missed(miss, filters) + " in " + std::string(profile);
    for (std::size_t index = 0; index < miss.suggestions.size(); ++index) {
      // Index 0 is tested first so that a lone suggestion gets no " or ": three read "; did you
      // mean a, b or c?".
      message += index == 0                             ? "; did you mean "
                 : index + 1 == miss.suggestions.size() ? " or "
                                                        : ", ";
      message += shown(miss, miss.suggestions[index]);
    }
    if (!miss.suggestions.empty()) message += "?";
    warn(message);
  }
}

}  // namespace tavu_python
