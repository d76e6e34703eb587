/*
 * Builds the options, checks and argument list that the subcommands share on top of CLI11. The
 * option helpers bind the caller's variable by reference, so it must stay alive until parsing is
 * done. The argument list is prepared before CLI11 sees it, so that an empty value written after
 * '=' still arrives as a value.
 */
#include "cli_options.hpp"

#include <algorithm>
#include <map>

#include <tavu_io/json_text.hpp>

namespace tavu_prof {

CLI::Option* add_format_option(CLI::App& command, Format& format,
                               const std::vector<std::string>& choices) {
  static const std::map<std::string, Format, std::less<>> kAll = {
      {"table", Format::Table},
      {"json", Format::Json},
      {"csv", Format::Csv},
      {"perfetto", Format::Perfetto},
      {"speedscope", Format::Speedscope}};
  std::string names;
  for (const std::string& choice : choices)
    names += (names.empty() ? "" : "|") + choice;
  // The first choice is the default, so choices must not be empty and its order matters: "table",
  // "json", "csv" starts at Format::Table. at() throws for a name that kAll lacks.
  format = kAll.at(choices.front());
  return command
      .add_option_function<std::string>(
          "--format", [&format](const std::string& name) { format = kAll.at(name); },
          "Output form: " + names + " (default " + choices.front() + ")")
      ->check(CLI::IsMember(choices))
      ->option_text("FORMAT");
}

CLI::Option* add_output_option(CLI::App& command, std::string& path) {
  return command
      .add_option("-o,--output", path,
                  "Write the result to FILE (complete or not at all) instead of standard output")
      ->option_text("FILE");
}

CLI::Option* add_profile_file_option(CLI::App& command, std::string& file) {
  return command
      .add_option("FILE", file, "Profile file (.json, .jsonl, .zst, .parquet; - for stdin)")
      ->required();
}

CLI::Validator utf8_text() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        return tavu_io::is_valid_utf8(text) ? std::string() : "the text is not valid UTF-8";
      },
      "", "UTF-8");
}

std::vector<std::string> parse_ready_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  bool options_ended = false;
  for (int index = 1; index < argc; ++index) {
    std::string argument = argv[index];
    if (argument == "--") options_ended = true;
    // Splits only when the sole '=' is the last character: "--target=" becomes "--target" and "",
    // while "--a=b=" passes unchanged, as does everything after "--".
    if (!options_ended && argument.starts_with("--") && argument.size() > 3 &&
        argument.find('=') == argument.size() - 1) {
      argument.pop_back();
      arguments.push_back(std::move(argument));
      arguments.emplace_back();
      continue;
    }
    arguments.push_back(std::move(argument));
  }
  std::ranges::reverse(arguments);
  return arguments;
}

}  // namespace tavu_prof
