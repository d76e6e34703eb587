// tavu_profile.ProfileError: a ValueError raised for a file that cannot be read or written and for
// the errors the library returns, with the reader's place as attributes.
#pragma once

#include <string_view>

#include <pybind11/pybind11.h>
#include <tavu_io/profile_error.hpp>

namespace tavu_python {

// Creates the exception type and adds it to `module` as ProfileError.
void bind_profile_error(pybind11::module_& module);

// Raise ProfileError: str() is "FILE:LINE:COLUMN: path: what" (tavu_io::to_string), and the
// attributes file, line, column, path and reason hold the parts. Needs the GIL.
[[noreturn]] void raise_profile_error(const tavu_io::ProfileError& error);
// Raise ProfileError with a message that names no file.
[[noreturn]] void raise_profile_error(std::string_view message);

}  // namespace tavu_python
