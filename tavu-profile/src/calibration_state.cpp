#include <tavu_profile/calibration_state.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calibration_groups.hpp"
#include "checked.hpp"
#include "duration_percentiles.hpp"

namespace tavu_profile {

namespace {

// `sorted` as (value, how many times) pairs, ascending.
void count_runs(std::span<const std::uint32_t> sorted, std::vector<CycleCount>& counts) {
  for (std::size_t run = 0; run < sorted.size();) {
    std::size_t end = run + 1;
    while (end < sorted.size() && sorted[end] == sorted[run])
      ++end;
    counts.push_back({.cycles = sorted[run], .samples = end - run});
    run = end;
  }
}

// The union of two count lists, ascending by cycles, samples of equal cycles added.
std::vector<CycleCount> merge_counts(std::span<const CycleCount> left,
                                     std::span<const CycleCount> right) {
  std::vector<CycleCount> merged;
  merged.reserve(left.size() + right.size());
  std::size_t l = 0;
  std::size_t r = 0;
  while (l < left.size() && r < right.size()) {
    if (left[l].cycles < right[r].cycles) {
      merged.push_back(left[l++]);
    } else if (right[r].cycles < left[l].cycles) {
      merged.push_back(right[r++]);
    } else {
      merged.push_back({.cycles = left[l].cycles,
                        .samples = detail::checked_add(left[l].samples, right[r].samples)});
      ++l;
      ++r;
    }
  }
  merged.insert(merged.end(), left.begin() + static_cast<std::ptrdiff_t>(l), left.end());
  merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(r), right.end());
  return merged;
}

// The statistics of one group: the counts are ascending, so a percentile is the value at which
// the running sample count passes its position.
CalibrationMeasurement measure(const CalibrationGroup& group) {
  std::uint64_t samples = 0;
  for (const CycleCount& count : group.counts)
    samples = detail::checked_add(samples, count.samples);
  const std::uint64_t median_position = detail::percentile_index(samples, 50);
  const std::uint64_t p95_position = detail::percentile_index(samples, 95);
  CalibrationMeasurement measurement{.key = group.key,
                                     .samples = samples,
                                     .minimum_cycles = group.counts.front().cycles,
                                     .median_cycles = 0,
                                     .p95_cycles = 0,
                                     .maximum_cycles = group.counts.back().cycles};
  std::uint64_t before = 0;  // samples with smaller counts than the current one
  for (const CycleCount& count : group.counts) {
    const std::uint64_t through = before + count.samples;
    if (median_position >= before && median_position < through)
      measurement.median_cycles = count.cycles;
    if (p95_position >= before && p95_position < through) {
      measurement.p95_cycles = count.cycles;
      break;  // the median's position is never after the 95th percentile's
    }
    before = through;
  }
  return measurement;
}

}  // namespace

CalibrationState calibration_state(const tavu_package::ProfileTable& table) {
  detail::CalibrationGroups walk(table.sample_count());
  walk.add(table);
  walk.stop_lookups();

  CalibrationState state;
  state.profiles_ = 1;
  state.clock_hz_ = table.clock_hz();
  state.groups_.reserve(walk.size());
  std::vector<std::uint32_t> values;
  std::vector<std::uint32_t> scratch;
  for (std::size_t group = 0; group < walk.size(); ++group) {
    walk.sorted_counts(group, values, scratch);
    CalibrationGroup& added = state.groups_.emplace_back();
    added.key = walk.key(group);
    count_runs(values, added.counts);
  }
  std::ranges::sort(state.groups_, {}, &CalibrationGroup::key);
  return state;
}

CalibrationState calibration_state(const tavu_package::ProfileReport& report) {
  return calibration_state(tavu_package::ProfileTable::from_report(report));
}

std::expected<void, std::string_view> merge_calibration(CalibrationState& into,
                                                        CalibrationState from) {
  if (from.profiles_ == 0) return {};
  if (into.profiles_ == 0) {
    into = std::move(from);
    return {};
  }
  if (into.clock_hz_ != from.clock_hz_) return std::unexpected(detail::kClockMismatch);

  // Built aside and swapped in at the end, so that an overflow leaves `into` as it was.
  const std::uint64_t profiles = detail::checked_add(into.profiles_, from.profiles_);
  std::vector<CalibrationGroup>& left = into.groups_;
  std::vector<CalibrationGroup>& right = from.groups_;
  std::vector<CalibrationGroup> merged;
  merged.reserve(std::max(left.size(), right.size()));
  std::size_t l = 0;
  std::size_t r = 0;
  std::vector<std::pair<std::size_t, std::size_t>> shared;  // (merged, left) of keys in both
  while (l < left.size() || r < right.size()) {
    if (r == right.size() || (l < left.size() && left[l].key < right[r].key)) {
      merged.push_back({.key = {}, .counts = {}});
      shared.emplace_back(merged.size() - 1, l++);  // moved below
    } else if (l == left.size() || right[r].key < left[l].key) {
      merged.push_back(std::move(right[r++]));
    } else {
      merged.push_back({.key = {}, .counts = merge_counts(left[l].counts, right[r].counts)});
      shared.emplace_back(merged.size() - 1, l++);
      ++r;
    }
  }
  // Nothing throws from here on: the keys, and the counts of keys only in `into`, move over.
  for (const auto& [target, source] : shared) {
    merged[target].key = std::move(left[source].key);
    if (merged[target].counts.empty()) merged[target].counts = std::move(left[source].counts);
  }
  into.groups_ = std::move(merged);
  into.profiles_ = profiles;
  return {};
}

std::expected<CalibrationDatabase, std::string_view> finish_calibration(
    const CalibrationState& state, std::string_view target, std::string_view build_id) {
  if (state.profile_count() == 0) return std::unexpected(detail::kNoProfiles);
  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = state.clock_hz(),
                               .measurements = {}};
  database.measurements.reserve(state.groups().size());
  for (const CalibrationGroup& group : state.groups())
    database.measurements.push_back(measure(group));
  return database;
}

}  // namespace tavu_profile
