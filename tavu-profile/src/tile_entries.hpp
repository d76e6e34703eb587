// The tile entries of a table grouped by physical tile, for analyses that finish one physical
// tile before the next (a file may list one physical tile in several entries).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include <tavu_package/profile_table.hpp>

namespace tavu_profile::detail {

// The positions of the tile entries that hold samples and whose physical tile `tiles` holds (every
// one when it is empty), ordered by physical tile, then stored position: a total order, so the
// entries of one tile stay in stored order.
[[nodiscard]] inline std::vector<std::size_t> entries_by_physical_tile(
    const tavu_package::ProfileTable& table, const std::set<std::uint32_t>& tiles) {
  const std::span<const std::uint32_t> physical_tiles = table.physical_tiles();
  std::vector<std::size_t> entries;
  for (std::size_t position = 0; position < table.tile_count(); ++position) {
    if (table.tile_samples(position).empty()) continue;
    if (!tiles.empty() && !tiles.contains(physical_tiles[position])) continue;
    entries.push_back(position);
  }
  std::ranges::sort(entries, [&](std::size_t left, std::size_t right) {
    const std::uint32_t left_tile = physical_tiles[left];
    const std::uint32_t right_tile = physical_tiles[right];
    return left_tile != right_tile ? left_tile < right_tile : left < right;
  });
  return entries;
}

// Calls visit(physical_tile, entries_of_the_tile) once per physical tile of `entries` (as
// entries_by_physical_tile orders them), in that order.
template <class Visit>
void for_each_physical_tile(const tavu_package::ProfileTable& table,
                            std::span<const std::size_t> entries, Visit&& visit) {
  const std::span<const std::uint32_t> physical_tiles = table.physical_tiles();
  for (std::size_t begin = 0, end = 0; begin < entries.size(); begin = end) {
    const std::uint32_t physical_tile = physical_tiles[entries[begin]];
    for (end = begin; end < entries.size() && physical_tiles[entries[end]] == physical_tile;
         ++end) {
    }
    visit(physical_tile, entries.subspan(begin, end - begin));
  }
}

}  // namespace tavu_profile::detail
