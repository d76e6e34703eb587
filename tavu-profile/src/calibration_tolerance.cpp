#include <tavu_profile/calibration_tolerance.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tavu_profile {
namespace {

// The shortest text that reads back to `value`, or with `precision` significant digits.
std::string number_text(double value, int precision = 0) {
  std::array<char, 64> buffer{};
  const auto result = precision > 0
                          ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::general, precision)
                          : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return {buffer.data(), result.ptr};
}

// `shown` as the caller wrote it, `number` its digits alone.
std::string ambiguous(std::string_view shown, std::string_view number, double value) {
  return std::string(shown) + " is ambiguous: write \"" + std::string(number) +
         "%\" for a percentage, or a fraction below 1 such as " + number_text(value / 100.0, 6);
}

std::string not_a_tolerance(std::string_view shown) {
  return std::string(shown) +
         " is not a tolerance: write a percentage such as 5% or a fraction below 1 such as 0.05";
}

std::string negative(std::string_view shown) {
  return std::string(shown) + " is negative: a tolerance is 0 or more";
}

// Plain decimal digits with at most one point and at least one digit: what from_chars alone would
// also take ("inf", "nan", exponents) is left out.
bool plain_decimal(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
         std::ranges::count(text, '.') <= 1 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::expected<CalibrationTolerance, std::string> CalibrationTolerance::parse(
    std::string_view text) {
  // Built front to back: GCC 12 at -O3 warns (-Wrestrict) on a literal prepended to a temporary.
  const std::string shown = std::string(1, '"').append(text).append(1, '"');
  const bool percent = text.ends_with('%');
  std::string_view number = percent ? text.substr(0, text.size() - 1) : text;
  const bool minus = number.starts_with('-');
  if (minus) number.remove_prefix(1);
  if (!plain_decimal(number)) return std::unexpected(not_a_tolerance(shown));
  double value = 0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                             std::chars_format::fixed);
  if (error != std::errc() || stop != number.data() + number.size() || !std::isfinite(value)) {
    return std::unexpected(not_a_tolerance(shown));
  }
  if (minus && value != 0) return std::unexpected(negative(shown));
  if (percent) return CalibrationTolerance(value / 100.0);
  if (value >= 1) return std::unexpected(ambiguous(shown, number, value));
  return CalibrationTolerance(value);
}

std::expected<CalibrationTolerance, std::string> CalibrationTolerance::from_fraction(
    double fraction) {
  const std::string shown = number_text(fraction);
  if (!std::isfinite(fraction)) return std::unexpected(not_a_tolerance(shown));
  if (fraction < 0) return std::unexpected(negative(shown));
  if (fraction >= 1) return std::unexpected(ambiguous(shown, shown, fraction));
  return CalibrationTolerance(fraction + 0.0);  // -0.0 becomes 0.0
}

std::string CalibrationTolerance::to_string() const {
  // Six significant digits read well ("7%" rather than "7.000000000000001%"). Where they come with
  // an exponent, which parse() refuses, the same rounded value is written without one.
  std::string text = number_text(fraction_ * 100.0, 6);
  if (text.find('e') != std::string::npos) {
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    // Fixed notation of a double takes at most 309 digits before the point, or about 330 after.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded,
                                      std::chars_format::fixed);
    text.assign(buffer.data(), result.ptr);
  }
  return text + "%";
}

}  // namespace tavu_profile
