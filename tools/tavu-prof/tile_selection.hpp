// --tile, as every subcommand that narrows by physical tile has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>

namespace tavu_prof {

// Warns on standard error about every number in `tiles` that is no physical tile of `table`
// ("--tile 99999 matches no tile in FILE"): such a selection is likely a typing error, yet an
// empty answer is a valid one, so the result and the exit status stay. `file` names the profile
// ("-" is standard input). Cost: O(tiles in the table + selected tiles).
void warn_about_unmatched_tiles(const tavu_package::ProfileTable& table,
                                const std::vector<std::uint32_t>& tiles, std::string_view file);

// That warning's text, or nothing when every number in `tiles` is a tile of `table`.
std::optional<std::string> unmatched_tiles_warning(const tavu_package::ProfileTable& table,
                                                   const std::vector<std::uint32_t>& tiles,
                                                   std::string_view file);

}  // namespace tavu_prof
