// The three forms of a diff of two profiles' group summaries.
#pragma once

#include <string>
#include <string_view>

#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_prof {

// {"a": A, "b": B, then the diff's field list}, followed by a newline.
std::string diff_json(const tavu_profile::GroupDiff& diff, std::string_view a, std::string_view b);

// For people: the two files, the query in words, how rows are ordered, then one row per group
// with both sides' compared figure, the change, and the per-call changes; rows within noise are
// marked "few samples".
std::string diff_table(const tavu_profile::GroupDiff& diff,
                       const tavu_profile::DiffRequest& request, std::string_view a,
                       std::string_view b, bool colour);

// One row per group: name, presence, both sides' figures and changes, within_noise.
std::string diff_csv(const tavu_profile::GroupDiff& diff);

}  // namespace tavu_prof
