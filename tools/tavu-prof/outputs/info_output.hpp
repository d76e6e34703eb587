// The table and CSV forms of what a profile holds (tavu-prof info); its JSON is the summary's
// field list.
#pragma once

#include <string>
#include <string_view>

#include <tavu_profile/profile_summary.hpp>

namespace tavu_prof {

// For people: the file, clock, tiles, samples, span and phases (consecutive numbers as ranges),
// then a table of samples, busy and work cycles per kind.
std::string info_table(const tavu_profile::ProfileSummary& info, std::string_view file,
                       bool colour);

// One row per kind, the kind summary's fields as columns.
std::string info_csv(const tavu_profile::ProfileSummary& info);

}  // namespace tavu_prof
