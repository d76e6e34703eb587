// Unsigned integers written as JSON numbers, shared by the JSON writers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace tavu_io::detail {

inline void append_json_number(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace tavu_io::detail
