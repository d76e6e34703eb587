/*
 * Strikes the table's physical tiles from the set of requested numbers and words one warning about
 * whatever is left; building the text is separate from emitting it.
 */
#include "tile_selection.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diagnostic.hpp"

namespace tavu_prof {

std::optional<std::string> unmatched_tiles_warning(const tavu_package::ProfileTable& table,
                                                   const std::vector<std::uint32_t>& tiles,
                                                   std::string_view file) {
  // No selection means nothing can be unmatched, so the table is not walked.
  if (tiles.empty()) return std::nullopt;
  // The set drops repeats and sorts: 7, 3, 7 with neither in the table reads "--tile 3, 7 match no
  // tile", while 9, 9 counts as one and takes "matches".
  std::set<std::uint32_t> unmatched(tiles.begin(), tiles.end());
  for (const std::uint32_t tile : table.physical_tiles())
    unmatched.erase(tile);
  if (unmatched.empty()) return std::nullopt;
  const std::string_view name = file == "-" ? std::string_view("standard input") : file;
  return fmt::format("--tile {} {} no tile in {}", fmt::join(unmatched, ", "),
                     unmatched.size() == 1 ? "matches" : "match", name);
}

void warn_about_unmatched_tiles(const tavu_package::ProfileTable& table,
                                const std::vector<std::uint32_t>& tiles, std::string_view file) {
  if (const auto warning = unmatched_tiles_warning(table, tiles, file)) warn(*warning);
}

}  // namespace tavu_prof
