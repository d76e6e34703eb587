// "Did you mean ...?" for a subcommand or an option that the command line does not know. CLI11
// has no such suggestion; this compares the word with the names registered on the application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavu_prof {

// The registered name nearest to `word`: among the options of `command` ("--group-by", "-o")
// when `word` starts with '-' (a "=VALUE" part is ignored), otherwise among its subcommands.
// Near means the only name that `word` begins (three characters at least), or else the name
// fewest single-character edits away (an insertion, deletion, substitution or swap of neighbours):
// one edit for words of three to five characters, two for longer ones. Nothing when no name is
// near. Cost: O(names x length^2).
std::optional<std::string> nearest_name(const CLI::App& command, std::string_view word);

// The error line for a command line that failed to parse, given the arguments `command` did not
// take (`extras`, as CLI11 collected them): the first one that looks like an option is named,
// with the nearest option when one is near ("query: unknown option \"--grup-by\"; did you mean
// --group-by?"); without one, CLI11's own message `fallback`.
std::string unexpected_arguments_message(const CLI::App& command,
                                         const std::vector<std::string>& extras,
                                         const std::string& fallback);

}  // namespace tavu_prof
