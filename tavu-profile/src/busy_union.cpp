#include "busy_union.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <tavu_profile/query.hpp>

#include "checked.hpp"

namespace tavu_profile {

namespace {

// Joins ascending intervals in place into disjoint, non-touching ones at the front; returns how
// many there are. An interval whose end is not after its start covers nothing and is dropped.
std::size_t join_sorted(std::span<detail::Interval> intervals) noexcept {
  std::size_t size = 0;
  for (const detail::Interval interval : intervals) {
    if (interval.end <= interval.start) continue;
    if (size > 0 && interval.start <= intervals[size - 1].end) {
      intervals[size - 1].end = std::max(intervals[size - 1].end, interval.end);
    } else {
      intervals[size++] = interval;
    }
  }
  return size;
}

}  // namespace

std::size_t detail::merge_intervals(std::span<Interval> intervals) noexcept {
  std::sort(intervals.begin(), intervals.end(), [](const Interval& left, const Interval& right) {
    return left.start != right.start ? left.start < right.start : left.end < right.end;
  });
  return join_sorted(intervals);
}

std::uint64_t union_length(std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals) {
  std::vector<detail::Interval> copy;
  copy.reserve(intervals.size());
  for (const auto& [start, end] : intervals)
    copy.push_back({start, end});
  const std::size_t merged = detail::merge_intervals(copy);
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < merged; ++index) {
    total = detail::checked_add(total, copy[index].end - copy[index].start);
  }
  return total;
}

void detail::BusyUnion::merge_pending() {
  // The pending intervals become ascending and disjoint, are merged into the runs by start from
  // the back, so that no third list is needed, and touching or overlapping neighbours are joined.
  pending_.resize(merge_intervals(pending_));
  std::size_t left = runs_.size();
  std::size_t right = pending_.size();
  runs_.resize(left + right);
  for (std::size_t out = runs_.size(); right > 0; --out) {
    if (left > 0 && runs_[left - 1].start > pending_[right - 1].start) {
      runs_[out - 1] = runs_[--left];
    } else {
      runs_[out - 1] = pending_[--right];
    }
  }
  runs_.resize(join_sorted(runs_));
  pending_.clear();
  cursor_ = 0;
}

void detail::BusyUnion::add_elsewhere(std::uint64_t start, std::uint64_t end) {
  // The first run whose end reaches `start`; run ends ascend, since the runs are ascending and
  // disjoint.
  const auto reached = std::partition_point(runs_.begin(), runs_.end(),
                                            [&](const Interval& run) { return run.end < start; });
  if (reached != runs_.end() && reached->start <= end) {
    // The interval overlaps or touches this run, and the previous run ends before `start`, so
    // the widened run stays apart from it; it must stay apart from the next run too.
    const std::uint64_t widened_end = std::max(reached->end, end);
    const auto next = reached + 1;
    if (next == runs_.end() || next->start > widened_end) {
      reached->start = std::min(reached->start, start);
      reached->end = widened_end;
      cursor_ = static_cast<std::size_t>(reached - runs_.begin());
      return;
    }
  }
  // The previous interval of the same tile often reaches this one.
  if (!pending_.empty() && start >= pending_.back().start && start <= pending_.back().end) {
    pending_.back().end = std::max(pending_.back().end, end);
  } else {
    pending_.push_back({start, end});
  }
  // Without runs every interval would come here, so the first ones become runs at once.
  if (runs_.empty() || pending_.size() >= std::max(kMinimumPending, runs_.size())) {
    merge_pending();
  }
}

detail::BusyUnion::Coverage detail::BusyUnion::coverage() {
  merge_pending();
  Coverage coverage;
  if (runs_.empty()) return coverage;
  // Every interval added has a non-zero length, so the runs start at the smallest start and
  // end at the largest end.
  coverage.first = runs_.front().start;
  coverage.last = runs_.back().end;
  for (const Interval& run : runs_)
    coverage.cycles = checked_add(coverage.cycles, run.end - run.start);
  return coverage;
}

}  // namespace tavu_profile
