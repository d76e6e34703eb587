// Comparing a calibration database with a stored baseline, for gating a pipeline on slowdowns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_tolerance.hpp>

namespace tavu_profile {

// The kinds of change, in the order a check lists them.
enum class CalibrationChangeKind : std::uint8_t {
  Slower = 0,   // median rose by more than the tolerance
  Faster = 1,   // median fell by more than the tolerance
  New = 2,      // key only in the new database
  Vanished = 3  // key only in the baseline
};

// "slower", "faster", "new" or "vanished" (static text); "unknown" for a value outside the enum.
std::string_view to_string(CalibrationChangeKind kind) noexcept;
// The kind named exactly (case-sensitive) as to_string writes it.
std::optional<CalibrationChangeKind> parse_calibration_change_kind(std::string_view text) noexcept;
// Every kind's name, in enumerator order. Static storage.
std::span<const std::string_view> calibration_change_kind_names() noexcept;
// A comma-separated list of kind names ("slower,new"); at least one name, repeats allowed. The
// error names the first unknown word and lists the four names.
std::expected<std::set<CalibrationChangeKind>, std::string> parse_calibration_change_kinds(
    std::string_view text);

struct CalibrationChange {
  CalibrationKey key;
  CalibrationChangeKind kind = CalibrationChangeKind::Slower;
  std::uint32_t baseline_median_cycles = 0;  // 0 for New
  std::uint32_t median_cycles = 0;           // 0 for Vanished
  std::uint64_t baseline_samples = 0;        // 0 for New
  std::uint64_t samples = 0;                 // 0 for Vanished
  // (median - baseline) / baseline; +infinity when the baseline median is 0 and the new one is
  // not; 0.0 for New and Vanished.
  double relative_change = 0.0;
  friend bool operator==(const CalibrationChange&, const CalibrationChange&) = default;
};

struct CalibrationCheckOptions {
  CalibrationTolerance tolerance;  // 5%
  // Keys with fewer samples than this, in either database where they occur, are left out: not
  // compared, not listed, counted in CalibrationCheck::ignored. 0 and 1 leave nothing out.
  std::uint64_t min_samples = 0;
  // The kinds of change that fail the check.
  std::set<CalibrationChangeKind> fail_on = {CalibrationChangeKind::Slower};
};

struct CalibrationCheck {
  // The changes in review order: slower ones, the largest relative rise first; faster ones, the
  // largest relative fall first; then new and vanished keys; ties and the last two by key.
  std::vector<CalibrationChange> changes;
  std::size_t compared = 0;       // keys present in both databases and not ignored
  std::size_t ignored = 0;        // keys left out for having fewer than min_samples samples
  bool clock_differs = false;     // the databases' clock_hz differ
  bool target_differs = false;    // their target texts differ
  bool build_id_differs = false;  // their build_id texts differ
  std::set<CalibrationChangeKind> fail_on;  // as given in the options

  // The number of changes of one kind.
  std::size_t count(CalibrationChangeKind kind) const noexcept;
  // True when some measurement got slower beyond the tolerance.
  bool any_slower() const noexcept;
  // The verdict: no change of a kind in fail_on.
  bool passed() const noexcept;
  friend bool operator==(const CalibrationCheck&, const CalibrationCheck&) = default;
};

// Lists the measurements whose median moved by more than the tolerance of the baseline median,
// and the keys present in only one database, leaving out keys with too few samples. Both
// measurement lists must be ascending by key with no key twice, as calibrate_* and
// read_calibration_database give them; otherwise keys are paired wrongly. One merge pass over the
// two lists, then one sort of the changes. Pure: throws nothing but std::bad_alloc, and any number
// of calls may run at once. The result owns copies of the keys.
//
// Example:
//   tavu_profile::CalibrationCheckOptions options;
//   options.tolerance = tavu_profile::CalibrationTolerance::parse("10%").value();
//   options.min_samples = 5;
//   const tavu_profile::CalibrationCheck check =
//       tavu_profile::check_calibration(baseline, current, options);
//   const int exit_status = check.passed() ? 0 : 1;
CalibrationCheck check_calibration(const CalibrationDatabase& baseline,
                                   const CalibrationDatabase& current,
                                   const CalibrationCheckOptions& options = {});

}  // namespace tavu_profile
