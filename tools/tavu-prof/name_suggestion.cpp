/*
 * Turns a mistyped word into a suggestion by comparing it with the names registered on a CLI11
 * application. nearest_name collects the candidates, tries the word as the beginning of a name,
 * and falls back to edit distance. unexpected_arguments_message picks the first unknown option out
 * of the leftover arguments and builds the error line around that suggestion.
 */
#include "name_suggestion.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/core.h>
#include <tavu_profile/name_suggestion.hpp>

namespace tavu_prof {
namespace {

std::vector<std::string> registered_names(const CLI::App& command, bool options) {
  std::vector<std::string> names;
  if (options) {
    for (const CLI::Option* option : command.get_options()) {
      // CLI11 keeps these names without dashes; they are put back so that names compare directly
      // with the word as typed. Positional arguments have neither kind of name and so add nothing.
      for (const std::string& name : option->get_lnames())
        names.push_back("--" + name);
      for (const std::string& name : option->get_snames())
        names.push_back("-" + name);
    }
  } else {
    // The empty filter asks for all registered subcommands; the overload without an argument would
    // give only the parsed ones.
    for (const CLI::App* subcommand : command.get_subcommands({})) {
      // CLI11 option groups are subcommands without a name, which nobody can type.
      if (!subcommand->get_name().empty()) names.push_back(subcommand->get_name());
    }
  }
  return names;
}

// A lone "-" does not count, as it stands for standard input.
bool looks_like_option(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-';
}

}  // namespace

std::optional<std::string> nearest_name(const CLI::App& command, std::string_view word) {
  const bool option = word.starts_with('-');
  if (option) word = word.substr(0, word.find('='));
  // Counts the characters after the leading dashes: 7 for "--grup-by". For a word of dashes only,
  // the search finds nothing and min turns that into a count of 0.
  const std::size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  if (letters < 3) return std::nullopt;
  const std::vector<std::string> names = registered_names(command, option);

  // A word that begins several names is ambiguous and goes on to the edit distance below.
  const auto begun = std::ranges::count_if(names, [word](const std::string& name) {
    return name.starts_with(word) && name.size() > word.size();
  });
  if (begun == 1) {
    return *std::ranges::find_if(names, [word](const std::string& name) {
      return name.starts_with(word) && name.size() > word.size();
    });
  }
  const std::size_t allowed = letters <= 5 ? 1 : 2;
  std::optional<std::string> nearest;
  // Starting one above the limit lets a name at exactly the allowed distance through; the strict
  // comparison then keeps the earlier name on a tie.
  std::size_t best = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t distance = tavu_profile::edit_distance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::string unexpected_arguments_message(const CLI::App& command,
                                         const std::vector<std::string>& extras,
                                         const std::string& fallback) {
  // After "--" every argument is a file name, however it begins.
  const auto options_end = std::ranges::find(extras, "--");
  const auto unknown = std::find_if(extras.begin(), options_end, looks_like_option);
  if (unknown == options_end) return fallback;
  const std::string word = unknown->substr(0, unknown->find('='));
  // The application itself has no parent. Its message carries no prefix and points to "tavu-prof
  // --help", while a subcommand such as query gives "query: ..." and "tavu-prof query --help".
  const bool top = command.get_parent() == nullptr;
  const std::string where = top ? std::string() : command.get_name() + ": ";
  if (const auto nearest = nearest_name(command, word)) {
    return fmt::format("{}unknown option \"{}\"; did you mean {}?", where, word, *nearest);
  }
  return fmt::format("{}unknown option \"{}\" (see tavu-prof {}--help)", where, word,
                     top ? std::string() : command.get_name() + " ");
}

}  // namespace tavu_prof
