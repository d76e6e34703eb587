// The running totals of one group while a query walks the report.
//
// A query may select millions of samples, and a list of them would cost far more to write than
// the walk costs to read the profile. So each group keeps running totals instead: counts and sums,
// the union of its busy intervals so far (a handful of runs in practice, since a group's samples
// on different tiles overlap in time), the distinct tiles and phase instances seen, and for its
// percentiles the few sample lengths that can hold them (see DurationPercentiles).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include <tavu_profile/query.hpp>

#include "busy_union.hpp"
#include "checked.hpp"
#include "duration_percentiles.hpp"
#include "seen_pairs.hpp"

namespace tavu_profile::detail {

// What the walk knows of a selected sample besides its timing.
struct SampleOrigin {
  std::size_t tile_position = 0;  // of its tile among the profile's tiles
  std::uint32_t physical_tile = 0;
  std::uint32_t phase_instance = 0;  // the DenseIds number of its (phase, epoch)
};

class Accumulator {
 public:
  // Opens a group with the dimensions of its first sample.
  explicit Accumulator(std::map<std::string, std::string> dimensions)
      : dimensions_(std::move(dimensions)) {}

  // Adds a selected sample of the group numbered `group`, found at `origin`, placed at `offset`
  // with the non-zero length `duration`. Throws std::overflow_error if a count or sum overflows.
  // Called for every selected sample: inline.
  [[gnu::always_inline]] void add(std::uint32_t group, SampleOrigin origin, std::uint64_t offset,
                                  std::uint32_t duration, SeenPairs& seen) {
    // Offsets and durations are below 2^32, so the end cannot overflow.
    const std::uint64_t end = offset + duration;
    // A tile's samples arrive one after another and share their phase instance for long
    // stretches, so the distinct values need a look only when they change for this group. The
    // first sample of a group always looks: no tile position or phase instance equals the
    // starting values.
    if (origin.tile_position != last_tile_position_) note_tile(group, origin, seen);
    if (origin.phase_instance != last_phase_instance_) note_phase(group, origin, seen);
    percentiles_.add(duration);
    busy_.add(offset, end);
    // The walk counts the selected samples with an overflow check; a group holds fewer.
    ++sample_count_;
    work_cycles_ = checked_add(work_cycles_, std::uint64_t{duration});
    maximum_ = std::max(maximum_, duration);
  }

  // Settles the percentiles of the walk's durations. False when the group's durations must be
  // added once more with add_again, by a second walk over the same samples in the same order.
  bool settle_percentiles();
  void add_again(std::uint32_t duration) { percentiles_.add(duration); }

  // The summary of the group, after settle_percentiles and any second walk; consumes the
  // accumulator.
  [[nodiscard]] GroupSummary summarise(std::string name, std::uint64_t clock_hz) &&;

 private:
  void note_tile(std::uint32_t group, SampleOrigin origin, SeenPairs& seen);

  [[gnu::always_inline]] void note_phase(std::uint32_t group, SampleOrigin origin,
                                         SeenPairs& seen) {
    last_phase_instance_ = origin.phase_instance;
    // The first 64 phase instances of a query (all of them, in most profiles) are looked up in a
    // bit set of the group's own, the rest in the pairs shared by all groups.
    if (origin.phase_instance >= 64) {
      if (seen.first_phase(group, origin.phase_instance)) ++phase_count_;
      return;
    }
    const std::uint64_t bit = std::uint64_t{1} << origin.phase_instance;
    if ((phase_bits_ & bit) == 0) ++phase_count_;
    phase_bits_ |= bit;
  }

  std::map<std::string, std::string> dimensions_;
  DurationPercentiles percentiles_;
  bool percentiles_settled_ = false;
  MedianAndP95 percentile_values_;
  BusyUnion busy_;
  std::size_t sample_count_ = 0;
  std::size_t tile_count_ = 0;
  std::size_t phase_count_ = 0;
  std::uint64_t work_cycles_ = 0;
  std::uint32_t maximum_ = 0;
  std::size_t last_tile_position_ = std::numeric_limits<std::size_t>::max();
  // DenseIds numbers fewer than 2^32 - 1 phase instances.
  std::uint32_t last_phase_instance_ = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t phase_bits_ = 0;
};

}  // namespace tavu_profile::detail
