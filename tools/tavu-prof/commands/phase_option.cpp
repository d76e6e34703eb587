/*
 * Reads --phase values as whole phases or single instances and puts a selection back into words.
 * The same parser serves twice: while the command line is parsed, to refuse bad values, and
 * afterwards, to sort the stored texts into the two sets of PhaseSelection.
 */
#include "phase_option.hpp"

#include <expected>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli_options.hpp"

namespace tavu_prof {
namespace {

// A phase (N), an instance (N/E), or why the text is neither.
std::expected<std::variant<std::uint32_t, tavu_profile::PhaseInstance>, std::string> parse_phase(
    std::string_view text) {
  // Wraps the number parser's reason in a message that quotes the whole value, so an error in the
  // epoch of "3/x" still shows "3/x".
  const auto refuse = [text](const std::string& why) {
    return std::unexpected(
        fmt::format("\"{}\" is not a phase N or a phase instance N/E: {}", text, why));
  };
  // For "3/1" the slash is at 1, which gives phase 3 and epoch 1. Without a slash the whole text
  // is the phase. In "3/1/2" the first slash splits, leaving "1/2" to be parsed as the epoch.
  const std::size_t slash = text.find('/');
  const auto phase = parse_decimal<std::uint32_t>(text.substr(0, slash));
  if (!phase) return refuse(phase.error());
  if (slash == std::string_view::npos) return *phase;
  const auto epoch = parse_decimal<std::uint32_t>(text.substr(slash + 1));
  if (!epoch) return refuse(epoch.error());
  return tavu_profile::PhaseInstance{.phase = *phase, .epoch = *epoch};
}

}  // namespace

CLI::Option* add_phase_option(CLI::App& command, std::vector<std::string>& values) {
  return command
      .add_option("--phase", values,
                  "Only phase N, or with N/E only its epoch E (the phase instance N/E) "
                  "(repeatable)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const auto parsed = parse_phase(text);
            return parsed ? std::string() : parsed.error();
          },
          "", "phase"))
      ->option_text("N[/E]");
}

PhaseSelection to_phase_selection(const std::vector<std::string>& values) {
  PhaseSelection selection;
  for (const std::string& value : values) {
    const auto parsed = parse_phase(value);
    if (!parsed) continue;  // unreachable: the option checked every value
    // Both kinds go into sets, so repeated values collapse and the order given is lost. Giving 3
    // and 3/1 keeps both entries; neither absorbs the other.
    if (const auto* phase = std::get_if<std::uint32_t>(&*parsed)) {
      selection.phases.insert(*phase);
    } else {
      selection.instances.insert(std::get<tavu_profile::PhaseInstance>(*parsed));
    }
  }
  return selection;
}

std::string describe(const PhaseSelection& selection) {
  std::string text;
  if (!selection.phases.empty()) text = fmt::format("phases {}", fmt::join(selection.phases, " "));
  if (!selection.instances.empty()) {
    std::vector<std::string> instances;
    for (const auto& instance : selection.instances)
      instances.push_back(fmt::format("{}/{}", instance.phase, instance.epoch));
    // The comma is written only after a list of phases: instances alone give "phase instances
    // 3/1".
    text +=
        fmt::format("{}phase instances {}", text.empty() ? "" : ", ", fmt::join(instances, " "));
  }
  return text;
}

}  // namespace tavu_prof
