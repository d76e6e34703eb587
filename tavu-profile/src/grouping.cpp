#include <tavu_profile/query.hpp>

#include <algorithm>
#include <string>
#include <string_view>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "grouping_internal.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;

namespace {

using Interval = std::pair<std::uint64_t, std::uint64_t>;

// Writes the union of `intervals` to `out` run by run. A run is a stretch of intervals whose starts
// ascend (a query's group gets one such stretch per tile, since a tile's samples usually lie in
// time order). Each run's union goes to `out` as ascending, disjoint, non-touching intervals, and
// `run_ends` receives the position in `out` where each run ends. `bounds` maps an element to its
// (start, end); an interval whose end is not after its start covers nothing and is left out.
template <typename Range, typename Bounds>
void union_by_run(const Range& intervals, Bounds bounds, std::vector<Interval>& out,
                  std::vector<std::size_t>& run_ends) {
  out.clear();
  run_ends.clear();
  bool open = false;
  Interval current{};
  std::uint64_t previous_start = 0;
  for (const auto& element : intervals) {
    const auto [start, end] = bounds(element);
    if (end <= start) continue;
    if (open && start < previous_start) {
      out.push_back(current);
      run_ends.push_back(out.size());
      open = false;
    }
    previous_start = start;
    if (!open) {
      current = {start, end};
      open = true;
    } else if (start <= current.second) {
      current.second = std::max(current.second, end);
    } else {
      out.push_back(current);
      current = {start, end};
    }
  }
  if (open) {
    out.push_back(current);
    run_ends.push_back(out.size());
  }
}

// Appends to `out` the union of two non-empty lists of ascending, disjoint intervals, in the same
// form.
void merge_unions(std::span<const Interval> left, std::span<const Interval> right,
                  std::vector<Interval>& out) {
  std::size_t l = 0;
  std::size_t r = 0;
  const auto next = [&]() -> const Interval& {
    if (r == right.size() || (l < left.size() && left[l].first <= right[r].first)) return left[l++];
    return right[r++];
  };
  Interval current = next();
  while (l < left.size() || r < right.size()) {
    const Interval& interval = next();
    if (interval.first <= current.second) {
      current.second = std::max(current.second, interval.second);
    } else {
      out.push_back(current);
      current = interval;
    }
  }
  out.push_back(current);
}

// The number of cycles covered by the union of `intervals`, read through `bounds`. The runs of
// ascending starts are merged pairwise, level by level; when the runs overlap, as the tiles of one
// group usually do, each level roughly halves the data, so the cost stays close to one pass.
template <typename Range, typename Bounds>
std::uint64_t union_cycles(const Range& intervals, Bounds bounds, detail::SummaryScratch& scratch) {
  auto& current = scratch.intervals;
  auto& next = scratch.merged;
  auto& ends = scratch.run_ends;
  auto& next_ends = scratch.merged_run_ends;
  union_by_run(intervals, bounds, current, ends);
  while (ends.size() > 1) {
    next.clear();
    next_ends.clear();
    const std::span<const Interval> all{current};
    std::size_t begin = 0;
    for (std::size_t run = 0; run < ends.size(); run += 2) {
      if (run + 1 < ends.size()) {
        merge_unions(all.subspan(begin, ends[run] - begin),
                     all.subspan(ends[run], ends[run + 1] - ends[run]), next);
        begin = ends[run + 1];
      } else {
        next.insert(next.end(), current.begin() + static_cast<std::ptrdiff_t>(begin),
                    current.begin() + static_cast<std::ptrdiff_t>(ends[run]));
      }
      next_ends.push_back(next.size());
    }
    std::swap(current, next);
    std::swap(ends, next_ends);
  }
  std::uint64_t total = 0;
  for (const auto& [start, end] : current)
    total = detail::checked_add(total, end - start);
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
  detail::SummaryScratch scratch;
  return union_cycles(
      intervals, [](const Interval& interval) { return interval; }, scratch);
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

GroupSummary detail::summarise(std::string name, Accumulator accumulator, std::uint64_t clock_hz,
                               SummaryScratch& scratch) {
  auto& samples = accumulator.samples_;
  GroupSummary summary;
  summary.phase_cycles = union_cycles(
      samples,
      [](PlacedSample sample) {
        return Interval{sample.offset, std::uint64_t{sample.offset} + sample.duration};
      },
      scratch);
  summary.name = std::move(name);
  summary.dimensions = std::move(accumulator.dimensions_);
  summary.sample_count = samples.size();
  summary.tile_count = accumulator.tiles_.size();
  summary.phase_count = accumulator.phases_.size();
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  summary.work_cycles = accumulator.work_cycles_;
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (!samples.empty()) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(samples.size());
    // Only three order statistics are needed: place the 50th and 95th percentile elements where a
    // full ascending sort would put them, then take the maximum of what lies above.
    const auto by_duration = [](PlacedSample a, PlacedSample b) { return a.duration < b.duration; };
    const auto p50 =
        samples.begin() + static_cast<std::ptrdiff_t>(percentile_index(samples.size(), 50));
    const auto p95 =
        samples.begin() + static_cast<std::ptrdiff_t>(percentile_index(samples.size(), 95));
    std::nth_element(samples.begin(), p50, samples.end(), by_duration);
    summary.p50_cycles = p50->duration;
    // Everything from p50 on is at least the 50th percentile, so the 95th lies in that part.
    std::nth_element(p50, p95, samples.end(), by_duration);
    summary.p95_cycles = p95->duration;
    summary.maximum_cycles = std::max_element(p95, samples.end(), by_duration)->duration;
  }
  summary.first_offset = accumulator.first_offset_;
  summary.last_offset = accumulator.last_offset_;
  return summary;
}

}  // namespace tavu_profile
