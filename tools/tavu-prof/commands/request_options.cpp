/*
 * Supplies the parts of RequestOptions that do not depend on the request type: help text for
 * choices, the adapter for library checks, and the errors thrown while texts become a request. The
 * template calls them while adding options and again while building the request.
 */
#include "request_options.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/time_point.hpp>

#include "command_error.hpp"

namespace tavu_prof {

std::string choice_forms(std::span<const std::string_view> names) {
  return fmt::format("{}", fmt::join(names, "|"));
}

// The function pointer is captured by value, so the validator can outlive this call. Success
// becomes the empty string that CLI11 reads as acceptance.
CLI::Validator library_check(std::expected<void, std::string> (*check)(std::string_view)) {
  return CLI::Validator(
      [check](std::string& text) -> std::string {
        const auto checked = check(text);
        return checked ? std::string() : checked.error();
      },
      "", "");
}

void throw_text_error(std::string_view option, std::string_view text,
                      const tavu_profile::RequestTextError& error) {
  // A time without a clock is a lack in the profile, not a mistake in the command, hence the
  // different exit code.
  throw CommandError(error.no_clock ? kExitInput : kExitUsage,
                     fmt::format("--{} {}: {}", option, text, error.message));
}

void throw_window_error(const tavu_profile::EmptyWindow& window, std::string_view start_text,
                        std::string_view end_text) {
  // A time is shown with the cycle it became.
  const auto shown = [](std::string_view text, std::uint64_t cycles) {
    // With a 1 GHz clock "40us" is shown as "40us (40000 cycles)"; a text already in cycles is
    // shown as given.
    return is_cycles_text(text) ? std::string(text) : fmt::format("{} ({} cycles)", text, cycles);
  };
  throw CommandError(kExitUsage,
                     fmt::format("--{} {} is not after --{} {}", window.end_option,
                                 shown(end_text, window.end), window.start_option,
                                 shown(start_text, window.start)));
}

bool is_cycles_text(std::string_view text) {
  // A text that does not parse gives false, the same answer as a time with a unit.
  const auto point = tavu_profile::TimePoint::parse(text);
  return point && point->is_cycles();
}

}  // namespace tavu_prof
