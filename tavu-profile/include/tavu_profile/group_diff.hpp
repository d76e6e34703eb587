// Two profiles' group summaries side by side: which groups changed, and by how much.
//
// Example:
//   tavu_profile::Query by_kernel;  // every kernel, compared on busy cycles
//   const tavu_profile::GroupDiff diff = tavu_profile::diff_profiles(before, after, by_kernel);
//   for (const tavu_profile::GroupChange& change : diff.groups)
//     std::cout << change.name << ": " << change.change << " " << diff.compared << "\n";
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile {

// The figure that groups are compared on: the one they are ordered by, and busy cycles
// (phase_cycles) when they are ordered by name. Its GroupSummary field name, "phase_cycles",
// "work_cycles", "maximum_cycles" or "sample_count" (static text).
std::string_view compared_field(SortBy sort_by) noexcept;
// The compared figure of one group.
std::uint64_t compared_value(SortBy sort_by, const GroupSummary& group) noexcept;

// One group name met in either report. Relative changes are (b - a) / a, absent when the group is
// in one report only or the figure is 0 in a.
struct GroupChange {
  std::string name;
  std::optional<GroupSummary> a;  // absent: the group is only in b
  std::optional<GroupSummary> b;  // absent: the group is only in a
  std::uint64_t value_a = 0;      // the compared figure; 0 when the side is absent
  std::uint64_t value_b = 0;
  double change = 0.0;  // value_b - value_a, in doubles
  std::optional<double> relative_change;
  // The change of the per-sample mean and median lengths: a group that runs more often changes
  // its compared figure but not these; one whose samples got longer changes them too.
  std::optional<double> mean_relative_change;
  std::optional<double> p50_relative_change;
  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};

struct GroupDiff {
  SortBy sort_by = SortBy::PhaseCycles;
  std::string_view compared;  // compared_field(sort_by)
  // Largest absolute change |value_b - value_a| first; equal changes in the natural order of
  // their names (natural_order.hpp), which are unique.
  std::vector<GroupChange> groups;
  friend bool operator==(const GroupDiff&, const GroupDiff&) = default;
};

// Joins the groups of two reports by name and orders them, keeping the first `limit` (all when
// absent). The reports should hold all their groups (made without a limit) for the join to be
// whole. O(n log n) in the number of groups.
GroupDiff diff_groups(const QueryReport& a, const QueryReport& b, SortBy sort_by,
                      std::optional<std::size_t> limit = std::nullopt);

// Runs `query` on both tables, without its limit and sample list, and diffs the reports, keeping
// query.limit changes. at_offset is a cycle of each table's own timeline.
GroupDiff diff_profiles(const tavu_package::ProfileTable& a, const tavu_package::ProfileTable& b,
                        const Query& query);

}  // namespace tavu_profile
