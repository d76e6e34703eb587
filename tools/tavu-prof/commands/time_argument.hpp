// --at, --from and --to: points on the timeline as the command line gives them, read by the
// library's one parser of cycles and times (tavu_profile::TimePoint).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <tavu_profile/time_point.hpp>

namespace tavu_prof {

// `text` (which time_argument_check accepted) in cycles of a clock of clock_hz. `option` names
// the option in error messages ("--at 5us: ..."). Throws CommandError: kExitInput for a time when
// clock_hz is 0 (the profile has no time scale), kExitUsage for a count past 2^64 - 1.
std::uint64_t time_cycles(std::string_view text, std::uint64_t clock_hz,
                          tavu_profile::TimePoint::Rounding rounding, std::string_view option);

// A window of timeline cycles, as --from and --to give it: the samples that end after `from` and
// start before `to`; an absent bound leaves that side open.
struct CycleWindow {
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
};

// --from and --to in cycles of a clock of clock_hz: a time at `from` gives the cycle running at
// it, at `to` the first cycle that begins at or after it. Throws CommandError as time_cycles
// does, and kExitUsage when both are given and `to` is not after `from` ("--to 5 is not after
// --from 9").
CycleWindow window_cycles(const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::uint64_t clock_hz);

// Whether every given bound is whole cycles: such a window can be checked before a profile (and
// its clock) is read.
bool window_in_cycles(const std::optional<std::string>& from, const std::optional<std::string>& to);

// A CLI11 check that accepts exactly the texts TimePoint::parse accepts.
CLI::Validator time_argument_check();

}  // namespace tavu_prof
