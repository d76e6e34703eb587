// A point on the timeline as the command line gives it: whole cycles ("136591") or a time with a
// unit ("102.7us", "0.5ms", "250ns", "2s"; "µs" may stand for "us"). --at, --from and --to of
// every subcommand read their values through this one parser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace tavu_prof {

class TimeArgument {
 public:
  // How a time between two cycle boundaries becomes a cycle. Down gives the cycle running at
  // that instant (right for a point and for the start of a window); Up gives the first cycle
  // that begins at or after it (right for the end of a half-open window). Whole cycles and times
  // on a boundary convert exactly either way.
  enum class Rounding : std::uint8_t { Down, Up };

  // The text parsed, or a message saying what is wrong with it (for a usage error).
  static std::expected<TimeArgument, std::string> parse(std::string_view text);

  // The value in cycles of a clock of clock_hz, computed exactly from the decimal text; cycles
  // pass unchanged. `option` names the option in error messages. Throws CommandError: kExitInput
  // for a time when clock_hz is 0 (the profile has no time scale), kExitUsage for a count past
  // 2^64 - 1.
  std::uint64_t cycles(std::uint64_t clock_hz, Rounding rounding, std::string_view option) const;

  // Whether the value is a count of cycles rather than a time.
  bool is_cycles() const noexcept { return divisor_exponent_ < 0; }

  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::uint64_t digits_ = 0;   // the decimal digits without the point
  int divisor_exponent_ = -1;  // the time is digits_ / 10^this seconds; -1 for cycles
};

// A window of timeline cycles, as --from and --to give it: the samples that end after `from` and
// start before `to`; an absent bound leaves that side open.
struct CycleWindow {
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
};

// --from and --to (texts that TimeArgument::parse accepts) in cycles of a clock of clock_hz: a
// time at `from` gives the cycle running at it, at `to` the first cycle that begins at or after
// it. Throws CommandError as TimeArgument::cycles does, and kExitUsage when both are given and
// `to` is not after `from` ("--to 5 is not after --from 9").
CycleWindow window_cycles(const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::uint64_t clock_hz);

// Whether every given bound is whole cycles: such a window can be checked before a profile (and
// its clock) is read.
bool window_in_cycles(const std::optional<std::string>& from, const std::optional<std::string>& to);

// A CLI11 check that accepts exactly the texts TimeArgument::parse accepts.
CLI::Validator time_argument_check();

// The help text's words for a value that takes cycles or a time.
inline constexpr std::string_view kTimeArgumentHelp =
    "cycles, or a time with a unit: 102.7us, 0.5ms, 250ns, 2s";

}  // namespace tavu_prof
