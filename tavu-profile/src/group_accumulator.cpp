/*
 * Holds the less frequent steps of a group's totals, kept apart from the inline add. After the
 * first walk settle_percentiles decides whether a second is needed, and summarise then empties the
 * accumulator into a GroupSummary.
 */
#include "group_accumulator.hpp"

#include <string>
#include <utility>

#include <tavu_profile/timeline.hpp>

namespace tavu_profile {

// Runs before add passes the new tile's first interval to busy_, so the rewind takes effect for
// that interval. The pair lookup keeps a tile that comes up again from being counted twice.
void detail::Accumulator::note_tile(std::uint32_t group, SampleOrigin origin, SeenPairs& seen) {
  last_tile_position_ = origin.tile_position;
  busy_.rewind();
  if (seen.first_tile(group, origin.physical_tile)) ++tile_count_;
}

bool detail::Accumulator::settle_percentiles() {
  percentiles_settled_ = percentiles_.read(sample_count_, percentile_values_);
  // From here on every duration is kept, and the caller must replay them through add_again before
  // summarise.
  if (!percentiles_settled_) percentiles_.keep_all();
  return percentiles_settled_;
}

GroupSummary detail::Accumulator::summarise(std::string name, std::uint64_t clock_hz) && {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions_);
  summary.sample_count = sample_count_;
  summary.tile_count = tile_count_;
  summary.phase_count = phase_count_;
  const BusyUnion::Coverage busy = busy_.coverage();
  summary.phase_cycles = busy.cycles;
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  summary.work_cycles = work_cycles_;
  // Work of 300 cycles over 100 busy cycles is 3.0 active tiles on average; without busy cycles
  // the field keeps its default.
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (sample_count_ != 0) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(sample_count_);
    // After a second walk every duration is kept, so reading cannot fail.
    if (!percentiles_settled_) percentiles_.read(sample_count_, percentile_values_);
    summary.p50_cycles = percentile_values_.p50;
    summary.p95_cycles = percentile_values_.p95;
    summary.maximum_cycles = maximum_;
  }
  // The first and last offsets of the group are where its busy intervals begin and end.
  summary.first_offset = busy.first;
  summary.last_offset = busy.last;
  return summary;
}

}  // namespace tavu_profile
