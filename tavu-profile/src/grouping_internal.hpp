// Group lookup keys, per-group accumulation and summary building, shared by the grouping code and
// the query walk.
//
// A query may select millions of samples, and a list of them would cost far more to write than
// the walk costs to read the report. So each group keeps running totals instead: counts and sums,
// the union of its busy intervals so far (a handful of runs in practice, since a group's samples
// on different tiles overlap in time), the distinct tiles and phase instances seen, and for its
// percentiles the few sample lengths that can hold them (see DurationPercentiles).
//
// The members on the per-sample path are forced inline: the walk's loop is large, and the
// compiler otherwise calls them for every sample, which costs more than their work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_profile/query.hpp>

#include "checked.hpp"
#include "text.hpp"

namespace tavu_profile::detail {

// The first value of the step's metadata entries named `key`, or "(missing)".
[[nodiscard]] inline std::string_view metadata_value(const tavu_package::ProfileStep& step,
                                                     std::string_view key) noexcept {
  for (const auto& entry : step.metadata) {
    if (equal_text(entry.name, key)) return entry.value;
  }
  return "(missing)";
}

// The group name of a sample under a text grouping (every grouping but Phase and Tile), borrowed
// from the sample or from static text; `metadata_key` is the query's, or empty when absent. The
// query walk names its groups with the variant for its grouping, group_key with the one below.
template <GroupBy kGrouping>
[[nodiscard]] std::string_view group_name_text(std::string_view metadata_key,
                                               const tavu_package::CycleSample& sample) noexcept {
  if constexpr (kGrouping == GroupBy::Kind) {
    return tavu_package::kind_name(sample);
  } else if constexpr (kGrouping == GroupBy::Operation) {
    return sample.step.operation;
  } else if constexpr (kGrouping == GroupBy::Metadata) {
    return metadata_value(sample.step, metadata_key);
  } else {
    static_assert(kGrouping == GroupBy::Kernel);
    return sample.step.kernel.empty() ? std::string_view{"(no kernel)"}
                                      : std::string_view{sample.step.kernel};
  }
}

// The text grouping that a query's group_by names; an unknown value groups by kernel, the
// default.
[[nodiscard]] inline GroupBy text_grouping(GroupBy group_by) noexcept {
  switch (group_by) {
    case GroupBy::Kind:
    case GroupBy::Operation:
    case GroupBy::Metadata:
      return group_by;
    default:
      return GroupBy::Kernel;
  }
}

[[nodiscard]] inline std::string_view group_name_text(
    const Query& query, const tavu_package::CycleSample& sample) noexcept {
  const std::string_view key =
      query.metadata_key ? std::string_view{*query.metadata_key} : std::string_view{};
  switch (text_grouping(query.group_by)) {
    case GroupBy::Kind:
      return group_name_text<GroupBy::Kind>(key, sample);
    case GroupBy::Operation:
      return group_name_text<GroupBy::Operation>(key, sample);
    case GroupBy::Metadata:
      return group_name_text<GroupBy::Metadata>(key, sample);
    default:
      return group_name_text<GroupBy::Kernel>(key, sample);
  }
}

// The (phase, epoch) pair of a step as one number.
[[nodiscard]] inline std::uint64_t phase_instance_key(
    const tavu_package::ProfileStep& step) noexcept {
  return std::uint64_t{step.phase} << 32 | step.epoch;
}

// ---- Busy intervals ----

// A half-open interval [start, end) of timeline cycles.
struct Interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Sorts `intervals` and merges them in place into ascending, disjoint, non-touching intervals at
// the front; returns how many there are. An interval whose end is not after its start covers
// nothing and is dropped.
std::size_t merge_intervals(std::span<Interval> intervals) noexcept;

// The union of one group's busy intervals, kept up to date as the intervals arrive.
//
// `runs_` is the union so far: ascending, disjoint, non-touching intervals. An interval that
// overlaps or touches a run widens that run in place, which is what nearly every interval does
// once the first tile's intervals have been merged: the samples of one step on different tiles
// overlap in time. Any other interval waits in `pending_`, and the pending intervals are merged
// into the runs once there are as many of them as runs (at least kMinimumPending), so that the
// work per interval stays bounded by a sort however the intervals lie.
class BusyUnion {
 public:
  [[gnu::always_inline]] void add(std::uint64_t start, std::uint64_t end) {
    // A group's intervals arrive in time order within a tile, so the run to widen is usually the
    // one widened last or the next one.
    if (extend(cursor_, start, end) || extend(cursor_ + 1, start, end)) return;
    add_elsewhere(start, end);
  }

  // What the union covers: its length in cycles, where its first interval starts and where its
  // last interval ends (all 0 for no interval).
  struct Coverage {
    std::uint64_t cycles = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };

  // The coverage of every interval added. Throws std::overflow_error if the length overflows
  // (unreachable for ends below 2^63).
  [[nodiscard]] Coverage coverage();

 private:
  static constexpr std::size_t kMinimumPending = 8;

  // Widens the run at `index` to take in [start, end) when `start` lies within the run and the
  // widened run stays apart from the next one. The previous run stays apart, since the run's
  // start does not move.
  [[gnu::always_inline]] bool extend(std::size_t index, std::uint64_t start,
                                     std::uint64_t end) noexcept {
    if (index >= runs_.size()) return false;
    Interval& run = runs_[index];
    if (start < run.start || start > run.end) return false;
    if (end > run.end) {
      if (index + 1 < runs_.size() && runs_[index + 1].start <= end) return false;
      run.end = end;
    }
    cursor_ = index;
    return true;
  }

  // The general case of add: widens whichever run the interval reaches, if that keeps the runs
  // apart, or else keeps the interval pending.
  void add_elsewhere(std::uint64_t start, std::uint64_t end);
  void merge_pending();

  std::vector<Interval> runs_;
  std::vector<Interval> pending_;
  std::size_t cursor_ = 0;
};

// ---- Percentiles ----

// The 50th and 95th percentiles of a group's durations, found exactly without keeping every
// duration of a large group: a list of them would cost more to write than the walk costs to
// read the report.
//
// The first kPilotSize durations are kept as they come. From these the positions of the two
// percentiles in the whole group can be told closely, so for each percentile a band of values
// is fixed, from kBandMargin pilot positions below the pilot's percentile to kBandMargin above.
// From then on only the durations inside a band are kept; the others are counted as below the
// band or dropped. At the end a percentile is read from its band when its position falls inside
// the band. When it does not (the group's later durations differ much from its first ones), the
// query collects the group's durations in full with a second walk (see keep_all).
class DurationPercentiles {
 public:
  [[gnu::always_inline]] void add(std::uint32_t duration) {
    if (bands_fixed_) {
      bands_[0].add(duration);
      bands_[1].add(duration);
      return;
    }
    pilot_.push_back(duration);
    if (pilot_.size() == pilot_limit_) fix_bands();
  }

  // Reads the 50th and 95th percentiles of the `count` durations added (count > 0), or returns
  // false when a band does not hold its percentile. Rearranges what it keeps.
  bool read(std::size_t count, std::uint32_t& p50, std::uint32_t& p95);

  // Drops what was kept and from now on keeps every duration added, in full.
  void keep_all() noexcept;

 private:
  static constexpr std::size_t kPilotSize = 4096;
  static constexpr std::size_t kBandMargin = 96;
  // fix_bands finds the band ends in ascending order, so the bands must not overlap in the pilot.
  static_assert((kPilotSize - 1) * 50 / 100 + kBandMargin <
                (kPilotSize - 1) * 95 / 100 - kBandMargin);

  // The durations from `low` to `high`, and how many were below `low`.
  struct Band {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::size_t below = 0;
    std::vector<std::uint32_t> values;

    [[gnu::always_inline]] void add(std::uint32_t duration) {
      if (duration < low) {
        ++below;
      } else if (duration <= high) {
        values.push_back(duration);
      }
    }
  };

  void fix_bands();

  bool bands_fixed_ = false;
  std::size_t pilot_limit_ = kPilotSize;  // no limit once keep_all was called
  std::vector<std::uint32_t> pilot_;      // every duration, until the bands are fixed
  Band bands_[2];                         // for the 50th and the 95th percentile
};

// ---- Distinct values ----

// Numbers 64-bit keys 0, 1, 2, ... in the order in which they are first inserted: an open-
// addressing hash table with linear probing, at most half full, that never allocates per lookup.
class DenseIds {
 public:
  // The number of `key`, and whether this insertion saw it first. Throws std::overflow_error if
  // 2^32 - 1 keys are numbered already.
  std::pair<std::uint32_t, bool> insert(std::uint64_t key) {
    if (2 * (std::size_t{count_} + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = home(key);; index = (index + 1) & mask) {
      Slot& slot = slots_[index];
      if (slot.id == kEmpty) {
        if (count_ == kEmpty - 1) throw_overflow();
        slot = {key, count_++};
        return {slot.id, true};
      }
      if (slot.key == key) return {slot.id, false};
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFF'FFFF;
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = kEmpty;
  };

  // Fibonacci hashing: the top bits of the key times 2^64 / golden ratio.
  [[nodiscard]] std::size_t home(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E37'79B9'7F4A'7C15ULL) >> shift_);
  }

  void grow();
  [[noreturn]] static void throw_overflow();

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  std::uint32_t count_ = 0;
};

// What the walk knows of a selected sample besides its timing.
struct SampleOrigin {
  std::size_t tile_position = 0;  // of its tile in the report's list
  std::uint32_t physical_tile = 0;
  std::uint32_t phase_instance = 0;  // the DenseIds number of its (phase, epoch)
};

// Which physical tiles and phase instances every group of one query has seen, as
// (group, value) pairs.
class SeenPairs {
 public:
  // `unique_tiles`: no two of the report's tiles carry the same physical number.
  explicit SeenPairs(bool unique_tiles) noexcept : unique_tiles_(unique_tiles) {}

  // True when `group` gets its first sample of `physical_tile` from the tile at a position it has
  // not seen before. With unique physical numbers, a new position is a new tile.
  bool first_tile(std::uint32_t group, std::uint32_t physical_tile) {
    return unique_tiles_ || tiles_.insert(std::uint64_t{group} << 32 | physical_tile).second;
  }

  bool first_phase(std::uint32_t group, std::uint32_t phase_instance) {
    return phases_.insert(std::uint64_t{group} << 32 | phase_instance).second;
  }

 private:
  bool unique_tiles_;
  DenseIds tiles_;
  DenseIds phases_;
};

// ---- Groups ----

// The running totals of one group while a query walks the report.
class Accumulator {
 public:
  // Opens a group with the dimensions of its first sample.
  explicit Accumulator(std::map<std::string, std::string> dimensions)
      : dimensions_(std::move(dimensions)) {}

  // Adds a selected sample of the group numbered `group`, found at `origin`, placed at `offset`
  // with the non-zero length `duration`. Throws std::overflow_error if a count or sum overflows.
  [[gnu::always_inline]] void add(std::uint32_t group, SampleOrigin origin, std::uint64_t offset,
                                  std::uint32_t duration, SeenPairs& seen) {
    // Offsets and durations are below 2^32, so the end cannot overflow.
    const std::uint64_t end = offset + duration;
    // A tile's samples arrive one after another and share their phase instance for long
    // stretches, so the distinct values need a look only when they change for this group.
    if (origin.tile_position != last_tile_position_ || sample_count_ == 0) {
      note_tile(group, origin, seen);
    }
    if (origin.phase_instance != last_phase_instance_ || sample_count_ == 0) {
      note_phase(group, origin, seen);
    }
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
  std::uint32_t p50_ = 0;
  std::uint32_t p95_ = 0;
  BusyUnion busy_;
  std::size_t sample_count_ = 0;
  std::size_t tile_count_ = 0;
  std::size_t phase_count_ = 0;
  std::uint64_t work_cycles_ = 0;
  std::uint32_t maximum_ = 0;
  std::size_t last_tile_position_ = 0;
  std::uint32_t last_phase_instance_ = 0;
  std::uint64_t phase_bits_ = 0;
};

// The zero-based position that percentile reads in an ascending list of `count` (> 0) values.
[[nodiscard]] std::size_t percentile_index(std::size_t count, std::size_t percentage) noexcept;

}  // namespace tavu_profile::detail
