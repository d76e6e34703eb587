/*
 * Reduces a profile table to totals per step kind, the phases seen, the number of distinct phase
 * instances and the profile span. One pass over the samples, tile by tile, places each sample on
 * the normalised timeline and feeds the span, the work cycles and one busy union per kind. The
 * unions are rewound at the start of each tile but read only after the last, when their coverage
 * becomes the busy time.
 */
#include <tavu_profile/profile_summary.hpp>

#include <algorithm>
#include <utility>

#include <tavu_profile/timeline.hpp>

#include "busy_union.hpp"
#include "checked.hpp"
#include "placement.hpp"

namespace tavu_profile {

ProfileSummary summarize_profile(const tavu_package::ProfileTable& table) {
  ProfileSummary summary;
  summary.clock_hz = table.clock_hz();
  summary.tile_count = table.tile_count();
  summary.sample_count = table.sample_count();
  // The walk picks the busy union through this field, so it must be set before the first sample.
  for (std::size_t kind = 0; kind < kStepKindCount; ++kind) {
    summary.kinds[kind].kind = static_cast<tavu_package::ProfileStepKind>(kind);
  }

  const NormalisedTimeline timeline = normalised_timeline(table, false);
  const auto starts = table.start_cycles();
  const auto ends = table.end_cycles();
  const auto kinds = table.kinds();
  const auto phases = table.phases();
  const auto epochs = table.epochs();
  std::array<detail::BusyUnion, kStepKindCount> busy;
  std::set<std::pair<std::uint32_t, std::uint32_t>> instances;
  std::uint64_t span = 0;
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    for (detail::BusyUnion& union_of_kind : busy)
      union_of_kind.rewind();
    const tavu_package::SampleRange samples = table.tile_samples(tile);
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      // The table holds only the four kinds; the modulo keeps any other value in bounds.
      KindSummary& kind = summary.kinds[static_cast<std::size_t>(kinds[sample]) % kStepKindCount];
      ++kind.sample_count;
      // Neighbouring samples mostly share their phase instance: look the set up only on a change.
      if (sample == 0 || phases[sample] != phases[sample - 1] ||
          epochs[sample] != epochs[sample - 1]) {
        // The index runs over the whole table, so a tile's first sample is compared with the
        // previous tile's last. Skipping an equal pair loses nothing, since it is already in both
        // sets.
        summary.phases.insert(phases[sample]);
        instances.emplace(phases[sample], epochs[sample]);
      }
      const SamplePlacement placed =
          detail::place(starts[sample], ends[sample], timeline.shared_base, timeline.crop);
      span = std::max(span, placed.end);
      // A zero-length sample has by now counted towards its kind's samples, the phases and the
      // span; it adds no busy or work cycles.
      if (placed.sample_duration == 0) continue;
      busy[static_cast<std::size_t>(kind.kind)].add(placed.offset, placed.end);
      // Work adds up over tiles: two tiles that each run 100 cycles of a kind at the same time
      // give 200.
      kind.work_cycles =
          detail::checked_add(kind.work_cycles, std::uint64_t{placed.sample_duration});
    }
  }
  for (std::size_t kind = 0; kind < kStepKindCount; ++kind) {
    summary.kinds[kind].busy_cycles = busy[kind].coverage().cycles;
    summary.kinds[kind].busy_ms = cycles_to_ms(summary.kinds[kind].busy_cycles, table.clock_hz());
  }
  summary.profile_span_cycles = span;
  summary.profile_span_ms = cycles_to_ms(span, table.clock_hz());
  summary.phase_instance_count = instances.size();
  return summary;
}

}  // namespace tavu_profile
