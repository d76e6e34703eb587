// Overflow-checked arithmetic for counts and sums that no realistic input can overflow; an
// overflow means the input is beyond what the library supports and is reported as fatal.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace tavu_profile::detail {

template <typename T>
[[nodiscard]] inline T checked_add(T left, T right) {
  T sum{};
  if (__builtin_add_overflow(left, right, &sum))
    throw std::overflow_error("tavu_profile: count overflow");
  return sum;
}

}  // namespace tavu_profile::detail
