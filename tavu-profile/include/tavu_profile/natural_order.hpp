// The order people expect of names that hold numbers: "tile 2" before "tile 10", "phase 3/0"
// before "phase 3/10". Tables sort names this way, and a diff breaks its ties by it; queries keep
// byte order.
//
// Example:
//   std::vector<std::string> names{"tile 10", "tile 2", "tile 1"};
//   std::sort(names.begin(), names.end(), tavu_profile::natural_less);
//   // names == {"tile 1", "tile 2", "tile 10"}
#pragma once

#include <compare>
#include <string_view>

namespace tavu_profile {

// Compares runs of ASCII digits by their value (of any length, leading zeros aside) and every other
// byte as an unsigned value. Texts equal under that rule ("a01", "a1") fall back to byte order, so
// the order is total and only equal texts compare equal.
std::strong_ordering natural_compare(std::string_view left, std::string_view right) noexcept;

inline bool natural_less(std::string_view left, std::string_view right) noexcept {
  return natural_compare(left, right) < 0;
}

}  // namespace tavu_profile
