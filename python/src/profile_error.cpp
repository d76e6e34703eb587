/*
 * Creates the Python exception type for profile errors and raises it from C++ with the parts of
 * the error as attributes. Module import must run bind_profile_error first, since both raise
 * functions use the type pointer it stores. The text overload wraps its message in an error record
 * and goes through the other overload, so all raising ends in one place.
 */
#include "profile_error.hpp"

#include <string>

#include "arguments.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

// The exception type, created once when the module is imported and kept for the process.
PyObject* profile_error_type = nullptr;

constexpr const char* profile_error_doc =
    "A profile or calibration file that cannot be read or written, or an error returned by the\n"
    "library (such as calibration's \"profile clock frequencies differ\").\n\n"
    "str(error) is the reader's one-line message \"FILE:LINE:COLUMN: path: what\" (for a columnar\n"
    "file \"FILE: row N: path: what\"); the parts are the attributes file, line and column (0 when\n"
    "the error has no line), place (\"row N\" or \"row group R, column C\" in a columnar file, else\n"
    "empty), path (the JSON path, may be empty) and reason (what is wrong).\n\n"
    "Example:\n"
    "    >>> try:  # doctest: +SKIP\n"
    "    ...     tavu_profile.read(\"broken.json\")\n"
    "    ... except tavu_profile.ProfileError as error:\n"
    "    ...     print(error.line, error.path, error.reason)\n";

}  // namespace

void bind_profile_error(py::module_& module) {
  // With ValueError as the base, a caller's "except ValueError" catches this error too.
  profile_error_type = PyErr_NewExceptionWithDoc("tavu_profile.ProfileError", profile_error_doc,
                                                 PyExc_ValueError, nullptr);
  if (profile_error_type == nullptr) throw py::error_already_set();
  // add_object takes a reference of its own, so the one from the creation call stays with the
  // global pointer.
  module.add_object("ProfileError", py::handle(profile_error_type));
}

void raise_profile_error(const tavu_io::ProfileError& error) {
  py::object type = py::reinterpret_borrow<py::object>(profile_error_type);
  // An error without a place (the library's own messages) reads as the message alone.
  const bool placeless =
      error.file.empty() && error.line == 0 && error.place.empty() && error.path.empty();
  py::object instance = type(python_text(placeless ? error.message : tavu_io::to_string(error)));
  // The attributes must be set before PyErr_SetObject, so that a handler receives a complete
  // instance.
  instance.attr("file") = path_text(error.file);
  instance.attr("line") = py::int_(error.line);
  instance.attr("column") = py::int_(error.column);
  instance.attr("place") = python_text(error.place);
  instance.attr("path") = python_text(error.path);
  instance.attr("reason") = python_text(error.message);
  PyErr_SetObject(profile_error_type, instance.ptr());
  // error_already_set picks up the Python error that was just set, so nothing may clear it in
  // between.
  throw py::error_already_set();
}

void raise_profile_error(std::string_view message) {
  tavu_io::ProfileError error;
  error.message = std::string(message);
  raise_profile_error(error);
}

}  // namespace tavu_python
