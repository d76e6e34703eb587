#include "tile_selection.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diagnostic.hpp"

namespace tavu_prof {

void warn_about_unmatched_tiles(const tavu_package::ProfileReport& report,
                                const std::vector<std::uint32_t>& tiles, std::string_view file) {
  if (tiles.empty()) return;
  std::set<std::uint32_t> unmatched(tiles.begin(), tiles.end());
  for (const auto& tile : report.tiles) unmatched.erase(tile.physical_tile);
  if (unmatched.empty()) return;
  const std::string_view name = file == "-" ? std::string_view("standard input") : file;
  warn(fmt::format("--tile {} {} no tile in {}", fmt::join(unmatched, ", "),
                   unmatched.size() == 1 ? "matches" : "match", name));
}

}  // namespace tavu_prof
