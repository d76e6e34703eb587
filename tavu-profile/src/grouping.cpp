#include <tavu_profile/query.hpp>

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "grouping_internal.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;

namespace {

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

void detail::DurationPercentiles::fix_bands() {
  // The pilot's values at the four band ends, found in ascending order of position, each search
  // confined to the part above the previous one.
  const std::size_t last = pilot_.size() - 1;
  auto searched_from = pilot_.begin();
  const auto value_at = [&](std::size_t position) {
    const auto at = pilot_.begin() + static_cast<std::ptrdiff_t>(position);
    std::nth_element(searched_from, at, pilot_.end());
    searched_from = at;
    return *at;
  };
  for (Band* band : {&bands_[0], &bands_[1]}) {
    const std::size_t position = percentile_index(pilot_.size(), band == &bands_[0] ? 50 : 95);
    // A band that reaches the pilot's smallest or largest value is left open on that side.
    band->low = position > kBandMargin ? value_at(position - kBandMargin) : 0;
    band->high = position + kBandMargin < last ? value_at(position + kBandMargin)
                                               : std::numeric_limits<std::uint32_t>::max();
  }
  bands_fixed_ = true;
  for (const std::uint32_t duration : pilot_)
    add(duration);
  pilot_ = {};
}

bool detail::DurationPercentiles::read(std::size_t count, std::uint32_t& p50, std::uint32_t& p95) {
  // Only two order statistics are needed: place the element sought where a full ascending sort
  // would put it.
  const auto select = [](std::span<std::uint32_t> values, std::size_t position) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(position);
    std::nth_element(values.begin(), at, values.end());
    return *at;
  };
  const std::size_t at50 = percentile_index(count, 50);
  const std::size_t at95 = percentile_index(count, 95);
  if (!bands_fixed_) {
    assert(pilot_.size() == count);
    // Everything is kept. Everything from the 50th percentile on is at least that, so the 95th
    // lies in that part.
    p50 = select(pilot_, at50);
    p95 = select(std::span{pilot_}.subspan(at50), at95 - at50);
    return true;
  }
  for (const auto& [band, position, result] :
       {std::tuple{&bands_[0], at50, &p50}, std::tuple{&bands_[1], at95, &p95}}) {
    if (position < band->below || position - band->below >= band->values.size()) return false;
    *result = select(band->values, position - band->below);
  }
  return true;
}

void detail::DurationPercentiles::keep_all() noexcept {
  *this = DurationPercentiles{};
  pilot_limit_ = std::numeric_limits<std::size_t>::max();
}

void detail::DenseIds::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, 2 * slots_.size())));
  shift_ = static_cast<unsigned>(64 - std::countr_zero(slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kEmpty) continue;
    std::size_t index = home(slot.key);
    while (slots_[index].id != kEmpty)
      index = (index + 1) & mask;
    slots_[index] = slot;
  }
}

void detail::DenseIds::throw_overflow() {
  throw std::overflow_error("tavu_profile: count overflow");
}

void detail::Accumulator::note_tile(std::uint32_t group, SampleOrigin origin, SeenPairs& seen) {
  last_tile_position_ = origin.tile_position;
  if (seen.first_tile(group, origin.physical_tile)) ++tile_count_;
}

bool detail::Accumulator::settle_percentiles() {
  percentiles_settled_ = percentiles_.read(sample_count_, p50_, p95_);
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
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (sample_count_ != 0) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(sample_count_);
    // After a second walk every duration is kept, so reading cannot fail.
    if (!percentiles_settled_) percentiles_.read(sample_count_, p50_, p95_);
    summary.p50_cycles = p50_;
    summary.p95_cycles = p95_;
    summary.maximum_cycles = maximum_;
  }
  // The first and last offsets of the group are where its busy intervals begin and end.
  summary.first_offset = busy.first;
  summary.last_offset = busy.last;
  return summary;
}

}  // namespace tavu_profile
