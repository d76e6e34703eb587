#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavu_profile {

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::size_t percentage) noexcept {
  if (sorted.empty()) return 0;
  const std::size_t last = sorted.size() - 1;
  // Nearest rank below, without interpolation; a percentage above 100 reads the last element.
  return sorted[std::min(last, last * percentage / 100)];
}

}  // namespace tavu_profile
