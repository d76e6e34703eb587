/*
 * Tells a group table whether new tile positions alone can count distinct tiles.
 */
#include "group_table.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavu_profile::detail {

// Sorts a copy so that equal numbers become neighbours: 7, 3, 7 gives false, no tiles true.
bool unique_physical_tiles(const tavu_package::ProfileTable& table) {
  const auto tiles = table.physical_tiles();
  std::vector<std::uint32_t> numbers(tiles.begin(), tiles.end());
  std::sort(numbers.begin(), numbers.end());
  return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

}  // namespace tavu_profile::detail
