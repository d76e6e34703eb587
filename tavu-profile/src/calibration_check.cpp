// Placeholder until the calibration check lands.
#include <tavu_profile/calibration_check.hpp>

namespace tavu_profile {

bool CalibrationCheck::any_slower() const noexcept { return false; }

CalibrationCheck check_calibration(const CalibrationDatabase&, const CalibrationDatabase&,
                                   double) {
  return {};
}

}  // namespace tavu_profile
