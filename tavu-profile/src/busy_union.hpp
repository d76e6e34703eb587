// The union of a group's busy intervals, kept up to date as the intervals arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavu_profile::detail {

// A half-open interval [start, end) of timeline cycles.
struct Interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Sorts `intervals` and merges them in place into ascending, disjoint, non-touching intervals at
// the front; returns how many there are. An interval whose end is not after its start covers
// nothing and is dropped. O(n log n).
std::size_t merge_intervals(std::span<Interval> intervals) noexcept;

// `runs_` is the union so far: ascending, disjoint, non-touching intervals. An interval that
// overlaps or touches a run widens that run in place, which is what nearly every interval does
// once the first tile's intervals have been merged: the samples of one step on different tiles
// overlap in time. Any other interval waits in `pending_`, and the pending intervals are merged
// into the runs once there are as many of them as runs (at least kMinimumPending), so that the
// work per interval stays bounded by a sort however the intervals lie.
class BusyUnion {
 public:
  // Adds [start, end), start < end. Called for every selected sample: the common case is inline.
  [[gnu::always_inline]] void add(std::uint64_t start, std::uint64_t end) {
    // A group's intervals arrive in time order within a tile, so the run to widen is usually the
    // one widened last or the next one.
    if (extend(cursor_, start, end) || extend(cursor_ + 1, start, end)) return;
    add_elsewhere(start, end);
  }

  // Announces that the intervals added next come from another tile. Within one tile a group's
  // intervals mostly arrive in time order, and a new tile starts over from the beginning of the
  // timeline, so the run to widen is looked for from the first one again.
  void rewind() noexcept { cursor_ = 0; }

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

}  // namespace tavu_profile::detail
