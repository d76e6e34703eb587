// An error about a whole file (it cannot be opened, read, written...), without a place in it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tavu_io/profile_error.hpp>

namespace tavu_io::detail {

inline ProfileError file_error(std::string_view file, std::string message) {
  ProfileError error;
  error.file = std::string(file);
  error.message = std::move(message);
  return error;
}

}  // namespace tavu_io::detail
