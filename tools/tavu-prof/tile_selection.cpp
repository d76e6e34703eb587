#include "tile_selection.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diagnostic.hpp"

namespace tavu_prof {

void warn_about_unmatched_tiles(const tavu_package::ProfileTable& table,
                                const std::vector<std::uint32_t>& tiles, std::string_view file) {
  if (tiles.empty()) return;
  std::set<std::uint32_t> unmatched(tiles.begin(), tiles.end());
  for (const std::uint32_t tile : table.physical_tiles()) unmatched.erase(tile);
  if (unmatched.empty()) return;
  const std::string_view name = file == "-" ? std::string_view("standard input") : file;
  warn(fmt::format("--tile {} {} no tile in {}", fmt::join(unmatched, ", "),
                   unmatched.size() == 1 ? "matches" : "match", name));
}

}  // namespace tavu_prof
