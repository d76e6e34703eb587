// The report of a calibration check against a baseline in the tool's three forms, and the
// warnings about databases taken differently.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>

namespace tavu_prof {

// What a check report shows: the two databases, the check and how it was made.
struct CheckContext {
  const tavu_profile::CalibrationDatabase& baseline;
  const tavu_profile::CalibrationDatabase& current;
  const tavu_profile::CalibrationCheck& check;
  std::string_view baseline_file;
  const tavu_profile::CalibrationCheckOptions& options;
  bool verbose = false;  // the table lists new and vanished measurements too
};

// {"passed", "fail_on", a count per kind of change, "compared", "ignored", "tolerance",
// "min_samples", "baseline": {"file", "target", "build_id", "clock_hz"}, "target", "build_id",
// "clock_hz", the three "..._differs", "changes": [CHANGE, ...]} and a newline; a CHANGE has the
// library's fields of a CalibrationChange.
std::string check_json(const CheckContext& c);

// The verdict first, then what was compared, then the changes worst first.
std::string check_table(const CheckContext& c, bool colour);

// One row per change.
std::string check_csv(const CheckContext& c);

// Lines for standard error when the two databases were not taken alike.
std::vector<std::string> check_warnings(const CheckContext& c);

}  // namespace tavu_prof
