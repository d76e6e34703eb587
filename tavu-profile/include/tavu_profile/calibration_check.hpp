// Comparing a calibration database with a stored baseline, for gating a pipeline on slowdowns.
#pragma once

#include <cstdint>
#include <vector>

#include <tavu_profile/calibration.hpp>

namespace tavu_profile {

enum class CalibrationChangeKind : std::uint8_t {
  Slower = 0,  // median rose by more than the tolerance
  Faster = 1,  // median fell by more than the tolerance
  Added = 2,   // key only in the new database
  Removed = 3  // key only in the baseline
};

struct CalibrationChange {
  CalibrationKey key;
  CalibrationChangeKind kind = CalibrationChangeKind::Slower;
  std::uint32_t baseline_median_cycles = 0;  // 0 for Added
  std::uint32_t median_cycles = 0;           // 0 for Removed
  // (median - baseline) / baseline; +infinity when the baseline median is 0 and the new one is
  // not; 0.0 for Added and Removed.
  double relative_change = 0.0;
};

struct CalibrationCheck {
  std::vector<CalibrationChange> changes;  // ascending by key
  std::size_t compared = 0;                // keys present in both databases
  bool clock_differs = false;              // the databases' clock_hz differ
  // True when some measurement got slower beyond the tolerance.
  bool any_slower() const noexcept;
};

// Lists the measurements whose median moved by more than `tolerance` (a fraction: 0.05 is 5%) of
// the baseline median, and the keys present in only one database. One merge pass over the two
// sorted measurement lists.
CalibrationCheck check_calibration(const CalibrationDatabase& baseline,
                                   const CalibrationDatabase& current, double tolerance);

}  // namespace tavu_profile
