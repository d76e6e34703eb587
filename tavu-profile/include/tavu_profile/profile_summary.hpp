// What a profile holds, at a glance: its clock, tiles, samples and span, what each step kind
// contributes, and the phases present.
//
// Example:
//   const tavu_profile::ProfileSummary summary = tavu_profile::summarize_profile(table);
//   const tavu_profile::KindSummary& compute =
//       summary.kinds[static_cast<std::size_t>(tavu_package::ProfileStepKind::Compute)];
//   std::cout << summary.sample_count << " samples, compute busy " << compute.busy_cycles
//             << " of " << summary.profile_span_cycles << " cycles\n";
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_profile {

// The figures of one step kind on the normalised (cropped) timeline, as a query grouped by kind
// gives them for the kind's group.
struct KindSummary {
  tavu_package::ProfileStepKind kind = tavu_package::ProfileStepKind::Exchange;
  std::uint64_t sample_count = 0;  // every sample of the kind, zero-length ones included
  std::uint64_t busy_cycles = 0;   // length of the union of the kind's intervals (phase_cycles)
  double busy_ms = 0.0;            // busy_cycles in milliseconds; 0.0 when clock_hz is 0
  std::uint64_t work_cycles = 0;   // sum of the kind's sample lengths after the crop
  friend bool operator==(const KindSummary&, const KindSummary&) = default;
};

inline constexpr std::size_t kStepKindCount = 4;

struct ProfileSummary {
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;
  std::size_t sample_count = 0;
  std::uint64_t profile_span_cycles = 0;  // as QueryReport::profile_span_cycles (cropped)
  double profile_span_ms = 0.0;
  // One entry per step kind, indexed by the kind's value (exchange, compute, synchronization,
  // idle); a kind with no sample has all figures 0.
  std::array<KindSummary, kStepKindCount> kinds{};
  std::set<std::uint32_t> phases;        // the phase numbers of all samples
  std::size_t phase_instance_count = 0;  // distinct (phase, epoch) pairs of all samples
  friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

// The summary of a table. One pass over its samples; memory grows with the number of distinct
// phase instances and of disjoint busy runs per kind. Throws std::overflow_error as query() does.
ProfileSummary summarize_profile(const tavu_package::ProfileTable& table);

}  // namespace tavu_profile
