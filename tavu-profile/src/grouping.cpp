#include <tavu_profile/query.hpp>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "grouping_internal.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;

namespace {

// A half-open interval [start, end) of timeline cycles.
template <typename T>
struct Interval {
  T start;
  T end;
};

// The end of the run that begins at `begin`: the stretch of ascending, disjoint, non-touching
// intervals.
template <typename T>
std::size_t run_end(std::span<const Interval<T>> intervals, std::size_t begin) noexcept {
  std::size_t end = begin + 1;
  while (end < intervals.size() && intervals[end].start > intervals[end - 1].end)
    ++end;
  return end;
}

// Writes at `out` the union of the runs `left` and `right` as one run and returns the position
// after it. `right` may lie in the same storage as `out`, behind it: every interval written has
// consumed at least one interval more than has been written, so nothing unread is overwritten.
template <typename T>
std::size_t merge_runs(std::span<const Interval<T>> left, std::span<Interval<T>> storage,
                       std::size_t right_begin, std::size_t right_end, std::size_t out) noexcept {
  std::size_t l = 0;
  std::size_t r = right_begin;
  const auto next = [&]() -> Interval<T> {
    if (r == right_end || (l < left.size() && left[l].start <= storage[r].start)) return left[l++];
    return storage[r++];
  };
  Interval<T> current = next();
  while (l < left.size() || r < right_end) {
    const Interval<T> interval = next();
    if (interval.start <= current.end) {
      current.end = std::max(current.end, interval.end);
    } else {
      storage[out++] = current;
      current = interval;
    }
  }
  storage[out++] = current;
  return out;
}

// The number of cycles covered by the union of `intervals`, which it overwrites. The intervals of
// a query's group come tile after tile, each tile's in time order, so the list is a series of
// ascending runs. Each run is first merged into ascending, disjoint, non-touching intervals, then
// neighbouring runs are merged pairwise, pass after pass, in place. Where the tiles overlap in
// time, as they usually do, every pass shrinks the list, so the work stays close to one pass.
// `buffer` holds a copy of the left run of each merge. An interval whose end is not after its
// start covers nothing and is dropped.
template <typename T>
std::uint64_t union_in_place(std::span<Interval<T>> intervals, std::vector<Interval<T>>& buffer) {
  std::size_t size = 0;
  for (const Interval<T> interval : intervals) {
    if (interval.end <= interval.start) continue;
    Interval<T>* last = size > 0 ? &intervals[size - 1] : nullptr;
    if (last != nullptr && interval.start >= last->start && interval.start <= last->end) {
      last->end = std::max(last->end, interval.end);
    } else {
      intervals[size++] = interval;
    }
  }
  intervals = intervals.first(size);
  while (!intervals.empty() && run_end<T>(intervals, 0) < intervals.size()) {
    std::size_t out = 0;
    std::size_t begin = 0;
    while (begin < intervals.size()) {
      const std::size_t middle = run_end<T>(intervals, begin);
      if (middle == intervals.size()) {
        out = static_cast<std::size_t>(
            std::copy(intervals.begin() + static_cast<std::ptrdiff_t>(begin), intervals.end(),
                      intervals.begin() + static_cast<std::ptrdiff_t>(out)) -
            intervals.begin());
        break;
      }
      const std::size_t end = run_end<T>(intervals, middle);
      buffer.assign(intervals.begin() + static_cast<std::ptrdiff_t>(begin),
                    intervals.begin() + static_cast<std::ptrdiff_t>(middle));
      out = merge_runs<T>(buffer, intervals, middle, end, out);
      begin = end;
    }
    intervals = intervals.first(out);
  }
  std::uint64_t total = 0;
  for (const Interval<T> interval : intervals) {
    total = detail::checked_add(total, std::uint64_t{interval.end} - interval.start);
  }
  return total;
}

std::string decimal(std::uint32_t value) {
  return std::to_string(value);
}

std::strong_ordering compare_names(std::string_view left, std::string_view right) noexcept {
  // char_traits<char> compares as unsigned bytes, so this is plain byte order.
  return left.compare(right) <=> 0;
}

}  // namespace

GroupKey group_key(const Query& query, std::uint32_t tile, const CycleSample& sample) {
  GroupKey key;
  switch (query.group_by) {
    case GroupBy::Phase: {
      std::string phase = decimal(sample.step.phase);
      std::string epoch = decimal(sample.step.epoch);
      key.name = "phase " + phase + "/" + epoch;
      key.dimensions.emplace("phase", std::move(phase));
      key.dimensions.emplace("epoch", std::move(epoch));
      break;
    }
    case GroupBy::Tile: {
      std::string number = decimal(tile);
      key.name = "tile " + number;
      key.dimensions.emplace("physicalTile", std::move(number));
      break;
    }
    case GroupBy::Metadata:
      key.name = detail::group_name_text(query, sample);
      key.dimensions.emplace("metadataKey", query.metadata_key.value_or(std::string{}));
      key.dimensions.emplace("metadataValue", key.name);
      break;
    default:
      key.name = detail::group_name_text(query, sample);
      break;
  }
  return key;
}

std::uint64_t union_length(std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals) {
  std::vector<Interval<std::uint64_t>> copy;
  copy.reserve(intervals.size());
  for (const auto& [start, end] : intervals)
    copy.push_back({start, end});
  std::vector<Interval<std::uint64_t>> buffer;
  return union_in_place<std::uint64_t>(copy, buffer);
}

std::size_t detail::percentile_index(std::size_t count, std::size_t percentage) noexcept {
  // A percentage above 100 would index past the end; it reads the last element instead.
  return (count - 1) * std::min<std::size_t>(percentage, 100) / 100;
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::size_t percentage) noexcept {
  if (sorted.empty()) return 0;
  return sorted[detail::percentile_index(sorted.size(), percentage)];
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  // Larger first for the counts: compare right against left. An unknown value orders by phase
  // cycles, the default.
  std::strong_ordering order = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::WorkCycles:
      order = right.work_cycles <=> left.work_cycles;
      break;
    case SortBy::MaximumCycles:
      order = right.maximum_cycles <=> left.maximum_cycles;
      break;
    case SortBy::Samples:
      order = right.sample_count <=> left.sample_count;
      break;
    case SortBy::Name:
      order = compare_names(left.name, right.name);
      break;
    default:
      order = right.phase_cycles <=> left.phase_cycles;
      break;
  }
  if (order != 0) return order;
  if (const auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) {
    return by_offset;
  }
  return compare_names(left.name, right.name);
}

namespace {

// The summary of one group. `durations` and `intervals` hold its samples' lengths and busy
// intervals in the order added and are overwritten; `intervals` are measured from the group's
// first offset. `wide` holds the intervals instead, unshifted, for a group whose samples spread
// over 2^32 cycles or more (then `intervals` is empty).
GroupSummary summarise(detail::OpenGroup group, std::span<std::uint32_t> durations,
                       std::span<Interval<std::uint32_t>> intervals,
                       std::span<Interval<std::uint64_t>> wide, std::uint64_t clock_hz,
                       std::vector<Interval<std::uint32_t>>& buffer,
                       std::vector<Interval<std::uint64_t>>& wide_buffer) {
  auto& accumulator = group.accumulator;
  GroupSummary summary;
  summary.name = std::move(group.name);
  summary.dimensions = accumulator.take_dimensions();
  summary.sample_count = accumulator.sample_count();
  summary.tile_count = accumulator.tile_count();
  summary.phase_count = accumulator.phase_count();
  summary.phase_cycles = wide.empty() ? union_in_place<std::uint32_t>(intervals, buffer)
                                      : union_in_place<std::uint64_t>(wide, wide_buffer);
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  summary.work_cycles = accumulator.work_cycles();
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (!durations.empty()) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(durations.size());
    // Only three order statistics are needed: place the 50th and 95th percentile elements where a
    // full ascending sort would put them, then take the maximum of what lies above.
    const auto at = [&](std::size_t percentage) {
      return durations.begin() +
             static_cast<std::ptrdiff_t>(detail::percentile_index(durations.size(), percentage));
    };
    const auto p50 = at(50);
    const auto p95 = at(95);
    std::nth_element(durations.begin(), p50, durations.end());
    summary.p50_cycles = *p50;
    // Everything from p50 on is at least the 50th percentile, so the 95th lies in that part.
    std::nth_element(p50, p95, durations.end());
    summary.p95_cycles = *p95;
    summary.maximum_cycles = *std::max_element(p95, durations.end());
  }
  summary.first_offset = accumulator.first_offset();
  summary.last_offset = accumulator.last_offset();
  return summary;
}

}  // namespace

std::vector<GroupSummary> detail::summarise_groups(std::vector<OpenGroup> groups,
                                                   std::vector<GroupedSample> samples,
                                                   std::uint64_t clock_hz) {
  // Lay the samples out group by group, keeping their order within each group. A group whose
  // samples spread over less than 2^32 cycles (every group, in practice) has its intervals
  // measured from its first offset in 32 bits; another keeps them in 64 bits.
  struct Place {
    std::size_t duration;  // position in `durations`
    std::size_t interval;  // position in `intervals`, or in `wide` for a wide group
    bool wide;
  };
  std::vector<Place> places(groups.size());
  std::size_t narrow_count = 0;
  std::size_t wide_count = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& accumulator = groups[g].accumulator;
    const bool wide = accumulator.last_offset() - accumulator.first_offset() >
                      std::numeric_limits<std::uint32_t>::max();
    std::size_t& count = wide ? wide_count : narrow_count;
    places[g] = {narrow_count + wide_count, count, wide};
    count += accumulator.sample_count();
  }
  std::vector<std::uint32_t> durations(samples.size());
  std::vector<Interval<std::uint32_t>> intervals(narrow_count);
  std::vector<Interval<std::uint64_t>> wide(wide_count);
  {
    std::vector<Place> next = places;
    for (const GroupedSample sample : samples) {
      Place& place = next[sample.group];
      durations[place.duration++] = sample.duration;
      const std::uint64_t end = std::uint64_t{sample.offset} + sample.duration;
      if (place.wide) {
        wide[place.interval++] = {sample.offset, end};
      } else {
        const std::uint64_t first = groups[sample.group].accumulator.first_offset();
        intervals[place.interval++] = {static_cast<std::uint32_t>(sample.offset - first),
                                       static_cast<std::uint32_t>(end - first)};
      }
    }
  }
  samples = {};  // release it before the merge buffers grow

  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  std::vector<Interval<std::uint32_t>> buffer;
  std::vector<Interval<std::uint64_t>> wide_buffer;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t count = groups[g].accumulator.sample_count();
    const Place& place = places[g];
    const std::span<std::uint32_t> group_durations{durations.data() + place.duration, count};
    std::span<Interval<std::uint32_t>> group_intervals;
    std::span<Interval<std::uint64_t>> group_wide;
    if (place.wide) {
      group_wide = {wide.data() + place.interval, count};
    } else {
      group_intervals = {intervals.data() + place.interval, count};
    }
    summaries.push_back(summarise(std::move(groups[g]), group_durations, group_intervals,
                                  group_wide, clock_hz, buffer, wide_buffer));
  }
  return summaries;
}

}  // namespace tavu_profile
