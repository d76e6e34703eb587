#include <tavu_profile/time_point.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace tavu_profile {
namespace {

// Products of a 19-digit value and a 64-bit clock need 128 bits.
__extension__ using Wide = unsigned __int128;

// Each unit with the power of ten that turns it into seconds; longer suffixes first, so that
// "ms" is not read as "m" plus "s".
constexpr std::array<std::pair<std::string_view, int>, 5> kUnits = {{
    {"ms", 3},
    {"us", 6},
    {"\u00b5s", 6},
    {"ns", 9},
    {"s", 0},
}};

// A time keeps at most this many significant digits, so that they fit 64 bits.
constexpr std::size_t kMaxDigits = 19;

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

}  // namespace

std::expected<TimePoint, std::string> TimePoint::parse(std::string_view text) {
  TimePoint result;
  result.text_ = std::string(text);
  std::string_view number = text;
  int unit_exponent = -1;
  for (const auto& [suffix, exponent] : kUnits) {
    if (number.ends_with(suffix)) {
      number.remove_suffix(suffix.size());
      unit_exponent = exponent;
      break;
    }
  }
  // DIGITS or DIGITS.DIGITS; a fraction only with a unit.
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  const auto all_digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, is_decimal_digit);
  };
  if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(fraction)) ||
      (point != std::string_view::npos && unit_exponent < 0)) {
    return std::unexpected(quoted(text) +
                           " is neither a whole number of cycles nor a time with a unit "
                           "(s, ms, us, ns), such as 136591, 102.7us or 0.5ms");
  }

  if (unit_exponent < 0) {
    const auto parsed = std::from_chars(whole.data(), whole.data() + whole.size(), result.digits_);
    if (parsed.ec == std::errc::result_out_of_range) {
      return std::unexpected(quoted(text) + " is out of range (0 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                             " cycles)");
    }
    return result;
  }

  // The digits without the point, leading zeros and zeros that end the fraction.
  std::string digits = std::string(whole) + std::string(fraction);
  std::size_t decimals = fraction.size();
  while (decimals > 0 && digits.back() == '0') {
    digits.pop_back();
    --decimals;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > kMaxDigits) {
    return std::unexpected(quoted(text) + " has more than " + std::to_string(kMaxDigits) +
                           " significant digits");
  }
  for (const char c : digits) {
    result.digits_ = result.digits_ * 10 + static_cast<std::uint64_t>(c - '0');
  }
  result.divisor_exponent_ = unit_exponent + static_cast<int>(decimals);
  return result;
}

std::expected<std::uint64_t, TimePoint::ConversionError> TimePoint::cycles(
    std::uint64_t clock_hz, Rounding rounding) const {
  if (is_cycles()) return digits_;
  if (clock_hz == 0) {
    return std::unexpected(
        ConversionError{true, "the profile's clock_hz is 0, so a time has no cycles"});
  }
  // digits_ < 10^19 and clock_hz < 2^64, so the product is below 10^39; a divisor of 10^39 or
  // more leaves a quotient of 0 and the whole product as the remainder.
  const Wide product = Wide{digits_} * clock_hz;
  Wide quotient = 0;
  Wide remainder = product;
  if (divisor_exponent_ < 39) {
    Wide divisor = 1;
    for (int power = 0; power < divisor_exponent_; ++power)
      divisor *= 10;
    quotient = product / divisor;
    remainder = product % divisor;
  }
  if (rounding == Rounding::Up && remainder != 0) ++quotient;
  if (quotient > std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(
        ConversionError{false, "more than 2^64 - 1 cycles at " + std::to_string(clock_hz) + " Hz"});
  }
  return static_cast<std::uint64_t>(quotient);
}

}  // namespace tavu_profile
