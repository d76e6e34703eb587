// Two profiles' group summaries side by side: which groups changed, and by how much.
//
// Example:
//   tavu_profile::Query by_kernel;  // every kernel, compared on busy cycles
//   const tavu_profile::GroupDiff diff = tavu_profile::diff_profiles(before, after, by_kernel);
//   for (const tavu_profile::GroupChange& change : diff.groups)  // per-call slowdowns first
//     std::cout << change.name << ": " << change.change << " " << diff.compared
//               << (change.within_noise ? " (few samples)" : "") << "\n";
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

// How a diff orders its rows.
enum class DiffOrder : std::uint8_t {
  // Per-call slowdowns first: the rows whose mean length rose, largest relative rise first, among
  // those in both reports with enough samples (not within_noise) and other than the group of the
  // steps without a kernel ("(no kernel)"); then every other row in the Change order.
  Slowdown = 0,
  // The largest absolute change of the compared figure, |value_b - value_a|, first.
  Change = 1,
  // The largest |mean_relative_change| first, then the rows without one in the Change order.
  Mean = 2,
  // The largest |p50_relative_change| first, then the rows without one in the Change order.
  P50 = 3
};

// A group with fewer samples than this on either side changes within noise by default.
inline constexpr std::size_t kDefaultDiffMinSamples = 10;

struct DiffOptions {
  DiffOrder order = DiffOrder::Slowdown;
  // A group in both reports with fewer samples than this in either is within_noise.
  std::size_t min_samples = kDefaultDiffMinSamples;
};

// What a diff asks: the query run on both profiles (its sort_by names the compared figure, its
// limit cuts the joined rows, its sample_limit is not used) and how the rows are ordered and
// judged. diff_profiles(a, b, request, request.options) runs it.
struct DiffRequest : Query {
  DiffOptions options;
};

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
  // In both reports, with fewer than DiffOptions::min_samples samples in either: too few for its
  // changes to tell a real change from noise.
  bool within_noise = false;
  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};

struct GroupDiff {
  SortBy sort_by = SortBy::PhaseCycles;
  std::string_view compared;  // compared_field(sort_by)
  // In `order`; equal keys in the natural order of their names (natural_order.hpp), which are
  // unique.
  std::vector<GroupChange> groups;
  DiffOrder order = DiffOrder::Slowdown;
  std::size_t min_samples = kDefaultDiffMinSamples;
  friend bool operator==(const GroupDiff&, const GroupDiff&) = default;
};

// Joins the groups of two reports by name and orders them, keeping the first `limit` (all when
// absent). The reports should hold all their groups (made without a limit) for the join to be
// whole. O(n log n) in the number of groups.
GroupDiff diff_groups(const QueryReport& a, const QueryReport& b, SortBy sort_by,
                      std::optional<std::size_t> limit = std::nullopt,
                      const DiffOptions& options = {});

// Runs `query` on both tables, without its limit and sample list, and diffs the reports, keeping
// query.limit changes. at_offset and the window are cycles of each table's own timeline.
GroupDiff diff_profiles(const tavu_package::ProfileTable& a, const tavu_package::ProfileTable& b,
                        const Query& query, const DiffOptions& options = {});

}  // namespace tavu_profile
