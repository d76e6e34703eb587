// How far a calibration median may move before a check reports it, written one way for every
// caller: "5%" is a percentage, "0.05" the same tolerance as a bare fraction.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tavu_profile {

// A tolerance as a fraction of the baseline median: finite and at least 0. Made only by parse()
// or from_fraction(), so a check never sees a negative or NaN tolerance. The default is 5%.
// A value; its functions are pure.
//
// Example:
//   const auto tolerance = tavu_profile::CalibrationTolerance::parse("2.5%");
//   if (!tolerance) throw std::invalid_argument(tolerance.error());
//   // tolerance->fraction() == 0.025 and tolerance->to_string() == "2.5%"
class CalibrationTolerance {
 public:
  CalibrationTolerance() = default;

  // Reads "N%" (a percentage: any finite decimal of at least 0, "150%" included) or a bare
  // decimal fraction at least 0 and below 1 ("0.05" is 5%). A bare number of 1 or more is refused
  // as ambiguous ("5" could mean 5% or 500%), as are signs, exponents, spaces and anything else.
  // The error is one sentence that names the text and says what to write instead.
  static std::expected<CalibrationTolerance, std::string> parse(std::string_view text);

  // A bare fraction, with the rule parse() applies to one: finite, at least 0 and below 1.
  static std::expected<CalibrationTolerance, std::string> from_fraction(double fraction);

  double fraction() const noexcept { return fraction_; }
  // The tolerance as people write it: "5%", "0.5%", "150%".
  std::string to_string() const;

  friend bool operator==(const CalibrationTolerance&, const CalibrationTolerance&) = default;

 private:
  explicit CalibrationTolerance(double fraction) noexcept : fraction_(fraction) {}
  double fraction_ = 0.05;
};

}  // namespace tavu_profile
