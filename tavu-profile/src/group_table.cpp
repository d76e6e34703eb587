#include "group_table.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavu_profile::detail {

bool unique_physical_tiles(const tavu_package::ProfileReport& report) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(report.tiles.size());
  for (const auto& tile : report.tiles)
    numbers.push_back(tile.physical_tile);
  std::sort(numbers.begin(), numbers.end());
  return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

}  // namespace tavu_profile::detail
