// The forms of `tavu-prof summary`: the findings first, each with its command, then the short
// tables behind them; and the findings as JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tavu_profile/profile_overview.hpp>

namespace tavu_prof {

// The findings (library field names) as one JSON document and a newline.
std::string summary_json(const tavu_profile::ProfileOverview& overview);

// A header line, the findings with their commands, then at most `rows` rows of each table: the
// worst phase instances, the slowest tiles of the worst one, the kernels by compute work, the
// exchange roles (the tiles that wait most on a busy partner) and, against a baseline, the
// measurements slower than it.
std::string summary_table(const tavu_profile::ProfileOverview& overview, std::string_view file,
                          std::optional<std::string_view> baseline_file, std::size_t rows,
                          bool colour);

}  // namespace tavu_prof
