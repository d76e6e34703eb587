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

// The number of cycle values in both of two count lists. Throws std::overflow_error when the
// samples of one such value add up beyond 2^64 - 1.
std::size_t shared_cycles(std::span<const CycleCount> left, std::span<const CycleCount> right) {
  std::size_t shared = 0;
  for (std::size_t l = 0, r = 0; l < left.size() && r < right.size();) {
    if (left[l].cycles < right[r].cycles) {
      ++l;
    } else if (right[r].cycles < left[l].cycles) {
      ++r;
    } else {
      (void)detail::checked_add(left[l++].samples, right[r++].samples);
      ++shared;
    }
  }
  return shared;
}

// Merges `right` into `left`, from the back, in the room that `left` has reserved for the
// `shared` values they have in common: nothing is allocated and nothing throws.
void merge_counts(std::vector<CycleCount>& left, std::span<const CycleCount> right,
                  std::size_t shared) noexcept {
  std::size_t l = left.size();
  std::size_t r = right.size();
  std::size_t out = l + r - shared;
  left.resize(out);  // within the capacity reserved
  while (r > 0) {
    if (l > 0 && left[l - 1].cycles > right[r - 1].cycles) {
      left[--out] = left[--l];
    } else if (l > 0 && left[l - 1].cycles == right[r - 1].cycles) {
      --l;
      left[--out] = {.cycles = left[l].cycles, .samples = left[l].samples + right[--r].samples};
    } else {
      left[--out] = right[--r];
    }
  }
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

  // In place, in two passes, so that a state folding one profile after another allocates only
  // where the profile brings new keys or cycle values. The first pass finds how much each list
  // grows, checks the sums and reserves the room; the second, from the back, moves and adds and
  // cannot throw. So an overflow or a failed allocation leaves `into` as it was.
  const std::uint64_t profiles = detail::checked_add(into.profiles_, from.profiles_);
  std::vector<CalibrationGroup>& left = into.groups_;
  std::vector<CalibrationGroup>& right = from.groups_;
  std::vector<std::size_t> shared;  // per key in both, in key order: their shared cycle values
  std::size_t added = 0;            // keys only in `from`
  for (std::size_t l = 0, r = 0; r < right.size();) {
    if (l < left.size() && left[l].key < right[r].key) {
      ++l;
    } else if (l == left.size() || right[r].key < left[l].key) {
      ++added;
      ++r;
    } else {
      shared.push_back(shared_cycles(left[l].counts, right[r].counts));
      left[l].counts.reserve(left[l].counts.size() + right[r].counts.size() - shared.back());
      ++l;
      ++r;
    }
  }
  left.reserve(left.size() + added);

  std::size_t l = left.size();
  std::size_t r = right.size();
  std::size_t out = l + added;
  std::size_t next_shared = shared.size();
  left.resize(out);  // within the capacity reserved
  while (r > 0) {
    // A key of `into` may already stand where it belongs: a move onto itself would empty it.
    if (l > 0 && right[r - 1].key < left[l - 1].key) {
      --l;
      if (--out != l) left[out] = std::move(left[l]);
    } else if (l == 0 || left[l - 1].key < right[r - 1].key) {
      left[--out] = std::move(right[--r]);
    } else {
      --l;
      --r;
      merge_counts(left[l].counts, right[r].counts, shared[--next_shared]);
      if (--out != l) left[out] = std::move(left[l]);
    }
  }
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
