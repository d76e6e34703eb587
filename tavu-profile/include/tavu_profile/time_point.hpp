// A point on the timeline as a person writes it: whole cycles ("136591") or a time with a unit
// ("102.7us", "0.5ms", "250ns", "2s"; "µs" may stand for "us"), converted to cycles exactly from
// its decimal text. The tool's --at, --from and --to and the Python module's at=, start= and
// end= all read their texts with this one parser.
//
// Example:
//   const auto point = tavu_profile::TimePoint::parse("102.7us");
//   const auto cycles = point->cycles(1'330'000'000, tavu_profile::TimePoint::Rounding::Down);
//   // *cycles == 136591 (102.7 us at 1.33 GHz)
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavu_profile {

class TimePoint {
 public:
  // How a time between two cycle boundaries becomes a cycle. Down gives the cycle running at
  // that instant (right for a point and for the start of a window); Up gives the first cycle
  // that begins at or after it (right for the end of a half-open window). Whole cycles and times
  // on a boundary convert exactly either way.
  enum class Rounding : std::uint8_t { Down, Up };

  // The text parsed, or what is wrong with it: "\"TEXT\" is neither a whole number of cycles nor
  // a time with a unit (...)", "\"TEXT\" is out of range (0 to 18446744073709551615 cycles)", or
  // "\"TEXT\" has more than 19 significant digits".
  static std::expected<TimePoint, std::string> parse(std::string_view text);

  // The value in cycles of a clock of clock_hz; cycles pass unchanged. Fails for a time when
  // clock_hz is 0 ("the profile's clock_hz is 0, so a time has no cycles", no_clock) and for more
  // than 2^64 - 1 cycles ("more than 2^64 - 1 cycles at N Hz").
  struct ConversionError {
    bool no_clock = false;  // false: too many cycles
    std::string message;
  };
  std::expected<std::uint64_t, ConversionError> cycles(std::uint64_t clock_hz,
                                                       Rounding rounding) const;

  // Whether the value is a count of cycles rather than a time.
  bool is_cycles() const noexcept { return divisor_exponent_ < 0; }

  // The text as given.
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::uint64_t digits_ = 0;   // the decimal digits without the point
  int divisor_exponent_ = -1;  // the time is digits_ / 10^this seconds; -1 for cycles
};

// The words of a help text for a value that takes cycles or a time.
inline constexpr std::string_view kTimePointHelp =
    "cycles, or a time with a unit: 102.7us, 0.5ms, 250ns, 2s";

}  // namespace tavu_profile
