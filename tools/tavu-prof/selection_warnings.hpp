// Warnings about selections that name nothing in the profile: a --tile, --kernel, --operation,
// --phase or --metadata whose number, text, name or value no sample has. Such a selection is likely
// a typing error, yet an empty answer is a valid one, so the result and the exit status stay; the
// warning names what does occur nearest to it.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/selection_check.hpp>

namespace tavu_prof {

// Warns on standard error, one line per miss of tavu_profile::unmatched_selection: "--kernel
// "sofmax" matches no kernel in FILE; did you mean "softmax"?"; tiles on one line ("--tile 5, 7
// match no tile in FILE"). `filters` are the --metadata filters given (a name missed is shown
// with its value). `file` names the profile ("-" is standard input).
void warn_about_misses(const std::vector<tavu_profile::SelectionMiss>& misses,
                       std::span<const tavu_profile::MetadataFilter> filters,
                       std::string_view file);

// The misses of the query's selection in `table`, warned about. Cost: that of
// unmatched_selection.
void warn_about_unmatched_selection(const tavu_package::ProfileTable& table,
                                    const tavu_profile::Query& query, std::string_view file);

// The same for a selection of tiles alone.
void warn_about_unmatched_tiles(const tavu_package::ProfileTable& table,
                                const std::set<std::uint32_t>& tiles, std::string_view file);

}  // namespace tavu_prof
