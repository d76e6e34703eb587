/*
 * Turns the texts of time options into clock cycles, and a pair of them into a window.
 * window_cycles sends each given bound through time_cycles, which parses the text and then applies
 * the clock, and it compares the bounds when both are present. Texts should have passed
 * time_argument_check while the options were parsed, because window_in_cycles uses the parse
 * result without testing it.
 */
#include "time_argument.hpp"

#include <fmt/format.h>

#include "command_error.hpp"

namespace tavu_prof {

using tavu_profile::TimePoint;

std::uint64_t time_cycles(std::string_view text, std::uint64_t clock_hz,
                          TimePoint::Rounding rounding, std::string_view option) {
  const auto point = TimePoint::parse(text);
  if (!point) throw CommandError(kExitUsage, point.error());
  const auto cycles = point->cycles(clock_hz, rounding);
  if (!cycles) {
    throw CommandError(cycles.error().no_clock ? kExitInput : kExitUsage,
                       fmt::format("{} {}: {}", option, text, cycles.error().message));
  }
  return *cycles;
}

CycleWindow window_cycles(const std::optional<std::string>& from,
                          const std::optional<std::string>& to, std::uint64_t clock_hz) {
  CycleWindow window;
  // The bounds round outwards, so a short window does not vanish: times 10.2 and 10.4 cycles in
  // give from 10 and to 11.
  if (from) window.from = time_cycles(*from, clock_hz, TimePoint::Rounding::Down, "--from");
  if (to) window.to = time_cycles(*to, clock_hz, TimePoint::Rounding::Up, "--to");
  // Equal bounds are refused too, since the window between them would be empty.
  if (window.from && window.to && *window.to <= *window.from) {
    // A time is shown with the cycle it became.
    const auto shown = [](const std::string& text, std::uint64_t cycles) {
      return TimePoint::parse(text)->is_cycles() ? text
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
    // An absent bound counts as cycles, because it needs no clock.
    return !value || TimePoint::parse(*value)->is_cycles();
  };
  return in_cycles(from) && in_cycles(to);
}

CLI::Validator time_argument_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // For CLI11 an empty result means the text is accepted; anything else is the error
        // message. The text itself is left unchanged.
        const auto parsed = TimePoint::parse(text);
        return parsed ? std::string() : parsed.error();
      },
      "", "time");
}

}  // namespace tavu_prof
