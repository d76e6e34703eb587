#include "time_argument.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "command_error.hpp"

namespace tavu_prof {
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

std::string not_a_time_argument(std::string_view text) {
  return fmt::format(
      "\"{}\" is neither a whole number of cycles nor a time with a unit "
      "(s, ms, us, ns), such as 136591, 102.7us or 0.5ms",
      text);
}

}  // namespace

std::expected<TimeArgument, std::string> TimeArgument::parse(std::string_view text) {
  TimeArgument result;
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
    return std::unexpected(not_a_time_argument(text));
  }

  if (unit_exponent < 0) {
    const auto parsed = std::from_chars(whole.data(), whole.data() + whole.size(), result.digits_);
    if (parsed.ec == std::errc::result_out_of_range) {
      return std::unexpected(fmt::format("\"{}\" is out of range (0 to {} cycles)", text,
                                         std::numeric_limits<std::uint64_t>::max()));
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
    return std::unexpected(
        fmt::format("\"{}\" has more than {} significant digits", text, kMaxDigits));
  }
  for (const char c : digits) {
    result.digits_ = result.digits_ * 10 + static_cast<std::uint64_t>(c - '0');
  }
  result.divisor_exponent_ = unit_exponent + static_cast<int>(decimals);
  return result;
}

std::uint64_t TimeArgument::cycles(std::uint64_t clock_hz, Rounding rounding,
                                   std::string_view option) const {
  if (is_cycles()) return digits_;
  if (clock_hz == 0) {
    throw CommandError(
        kExitInput,
        fmt::format("{} {}: the profile's clock_hz is 0, so a time has no cycles", option, text_));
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
    throw CommandError(kExitUsage, fmt::format("{} {}: more than 2^64 - 1 cycles at {} Hz", option,
                                               text_, clock_hz));
  }
  return static_cast<std::uint64_t>(quotient);
}

CycleWindow window_cycles(const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::uint64_t clock_hz) {
  CycleWindow window;
  if (from)
    window.from =
        TimeArgument::parse(*from)->cycles(clock_hz, TimeArgument::Rounding::Down, "--from");
  if (to)
    window.to = TimeArgument::parse(*to)->cycles(clock_hz, TimeArgument::Rounding::Up, "--to");
  if (window.from && window.to && *window.to <= *window.from) {
    // A time is shown with the cycle it became.
    const auto shown = [](const std::string& text, std::uint64_t cycles) {
      return TimeArgument::parse(text)->is_cycles() ? text
                                                    : fmt::format("{} ({} cycles)", text, cycles);
    };
    throw CommandError(kExitUsage, fmt::format("--to {} is not after --from {}",
                                               shown(*to, *window.to), shown(*from, *window.from)));
  }
  return window;
}

bool window_in_cycles(const std::optional<std::string>& from,
                      const std::optional<std::string>& to) {
  const auto in_cycles = [](const std::optional<std::string>& value) {
    return !value || TimeArgument::parse(*value)->is_cycles();
  };
  return in_cycles(from) && in_cycles(to);
}

CLI::Validator time_argument_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto parsed = TimeArgument::parse(text);
        return parsed ? std::string() : parsed.error();
      },
      "", "time");
}

}  // namespace tavu_prof
