// Request values as a command line writes them: whole decimal numbers, and phase selectors ("3"
// for every epoch of phase 3, "3/1" for its epoch 1 alone). Times with units are read by
// TimePoint (time_point.hpp) and metadata filters by parse_metadata_filter (vocabulary.hpp).
//
// Example:
//   tavu_profile::PhaseSelection selection;
//   for (const std::string_view text : {"3", "4/1"})
//     selection.add(*tavu_profile::parse_phase_selector(text));
//   // selection.phases == {3}, selection.instances == {{.phase = 4, .epoch = 1}}
//   const auto tile = tavu_profile::parse_decimal<std::uint32_t>("040");  // *tile == 40
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include <tavu_profile/query.hpp>

namespace tavu_profile {

// The value of `text` when it is plain decimal digits whose value fits T ("040" is 40, never
// octal); otherwise "\"TEXT\" is not a decimal number" or "\"TEXT\" is out of range (0 to MAX)".
// Signs, spaces, prefixes such as "0x" and an empty text are refused.
// "\"TEXT\"" followed by `what`.
std::string quoted_then(std::string_view text, std::string_view what);

template <class T>
std::expected<T, std::string> parse_decimal(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() < '0' || text.front() > '9' || stop != end ||
      error == std::errc::invalid_argument) {
    return std::unexpected(quoted_then(text, " is not a decimal number"));
  }
  if (error == std::errc::result_out_of_range) {
    return std::unexpected(quoted_then(
        text, " is out of range (0 to " + std::to_string(std::numeric_limits<T>::max()) + ")"));
  }
  return value;
}

// One selector of phases: a whole phase (every epoch), or with an epoch one phase instance.
struct PhaseSelector {
  std::uint32_t phase = 0;
  std::optional<std::uint32_t> epoch;
  friend bool operator==(const PhaseSelector&, const PhaseSelector&) = default;
};

// "N" or "N/E" in decimal, each below 2^32; otherwise "\"TEXT\" is not a phase N or a phase
// instance N/E: " and what is wrong with the part that failed.
std::expected<PhaseSelector, std::string> parse_phase_selector(std::string_view text);

// Whole phases and single phase instances, as a request selects them (Query::phases and
// Query::phase_instances): a sample is selected when either set holds its phase or its (phase,
// epoch); when both are empty, every phase is.
struct PhaseSelection {
  std::set<std::uint32_t> phases;
  std::set<PhaseInstance> instances;
  void add(const PhaseSelector& selector) {
    if (selector.epoch) {
      instances.insert({.phase = selector.phase, .epoch = *selector.epoch});
    } else {
      phases.insert(selector.phase);
    }
  }
  bool empty() const noexcept { return phases.empty() && instances.empty(); }
  friend bool operator==(const PhaseSelection&, const PhaseSelection&) = default;
};

}  // namespace tavu_profile
