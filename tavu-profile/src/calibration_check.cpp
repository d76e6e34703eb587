#include <tavu_profile/calibration_check.hpp>

#include <algorithm>
#include <limits>

namespace tavu_profile {
namespace {

// (current - baseline) / baseline; a rise from 0 is infinitely slower, 0 to 0 no change.
double relative_change(std::uint32_t baseline, std::uint32_t current) noexcept {
  if (baseline == 0) return current == 0 ? 0.0 : std::numeric_limits<double>::infinity();
  return (static_cast<double>(current) - static_cast<double>(baseline)) /
         static_cast<double>(baseline);
}

}  // namespace

bool CalibrationCheck::any_slower() const noexcept {
  return std::ranges::any_of(
      changes, [](const CalibrationChange& c) { return c.kind == CalibrationChangeKind::Slower; });
}

CalibrationCheck check_calibration(const CalibrationDatabase& baseline,
                                   const CalibrationDatabase& current, double tolerance) {
  CalibrationCheck check;
  check.clock_differs = baseline.clock_hz != current.clock_hz;
  const auto& old_list = baseline.measurements;
  const auto& new_list = current.measurements;
  std::size_t old_index = 0;
  std::size_t new_index = 0;
  // Both lists are ascending by key, so one merge pass pairs equal keys.
  while (old_index < old_list.size() || new_index < new_list.size()) {
    const bool take_old =
        new_index == new_list.size() ||
        (old_index < old_list.size() && old_list[old_index].key < new_list[new_index].key);
    const bool take_new =
        old_index == old_list.size() ||
        (new_index < new_list.size() && new_list[new_index].key < old_list[old_index].key);
    if (take_old) {
      const CalibrationMeasurement& gone = old_list[old_index++];
      check.changes.push_back({.key = gone.key,
                               .kind = CalibrationChangeKind::Removed,
                               .baseline_median_cycles = gone.median_cycles});
      continue;
    }
    if (take_new) {
      const CalibrationMeasurement& added = new_list[new_index++];
      check.changes.push_back({.key = added.key,
                               .kind = CalibrationChangeKind::Added,
                               .median_cycles = added.median_cycles});
      continue;
    }
    const CalibrationMeasurement& before = old_list[old_index++];
    const CalibrationMeasurement& after = new_list[new_index++];
    ++check.compared;
    const double change = relative_change(before.median_cycles, after.median_cycles);
    if (change > tolerance || change < -tolerance) {
      check.changes.push_back(
          {.key = after.key,
           .kind = change > 0 ? CalibrationChangeKind::Slower : CalibrationChangeKind::Faster,
           .baseline_median_cycles = before.median_cycles,
           .median_cycles = after.median_cycles,
           .relative_change = change});
    }
  }
  return check;
}

}  // namespace tavu_profile
