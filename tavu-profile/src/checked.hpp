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

template <typename T>
[[nodiscard]] inline T checked_multiply(T left, T right) {
  T product{};
  if (__builtin_mul_overflow(left, right, &product))
    throw std::overflow_error("tavu_profile: count overflow");
  return product;
}

}  // namespace tavu_profile::detail
