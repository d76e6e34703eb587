// tavu-prof: the command-line tool over profile files. Exit status: 0 success, 1 unusable input,
// 2 usage error, 3 a calibration check found a slowdown. Every error is one "tavu-prof: " line on
// standard error, and nothing is written to standard output on failure.
#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "table_output.hpp"

#ifndef TAVU_VERSION
#define TAVU_VERSION "unknown"
#endif

namespace {

// CLI11 messages may span lines; an error is one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// The message on one line, its other control characters escaped: a file name or an argument
// quoted in it cannot drive the terminal.
int fail(int status, std::string_view message) {
  std::cout.clear();
  fmt::print(stderr, "tavu-prof: {}\n", tavu_prof::printable(one_line(std::string(message))));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  CLI::App app{"Analyse cycle-level profiles of a many-tile accelerator.", "tavu-prof"};
  app.set_version_flag("--version", std::string("tavu-prof ") + TAVU_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Run 'tavu-prof SUBCOMMAND --help' for the options of each subcommand.\n\n"
      "Example:\n"
      "  tavu-prof query --kind compute --limit 10 profile.json");
  std::vector<tavu_prof::Command> commands = {
      tavu_prof::add_query_command(app),     tavu_prof::add_exchange_command(app),
      tavu_prof::add_calibrate_command(app), tavu_prof::add_info_command(app),
      tavu_prof::add_timeline_command(app),  tavu_prof::add_generate_command(app),
      tavu_prof::add_diff_command(app),      tavu_prof::add_phases_command(app)};

  // CLI11 would only say that a subcommand is required; name the word it did not know.
  const auto known = [&commands](std::string_view name) {
    return std::ranges::any_of(commands,
                               [name](const auto& c) { return c.app->get_name() == name; });
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    return fail(tavu_prof::kExitUsage,
                fmt::format("unknown subcommand \"{}\" (see tavu-prof --help)", argv[1]));
  }

  try {
    std::vector<std::string> arguments = tavu_prof::parse_ready_arguments(argc, argv);
    app.parse(arguments);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    return fail(tavu_prof::kExitUsage, error.what());
  }

  try {
    for (const tavu_prof::Command& command : commands) {
      if (command.app->parsed()) return command.run();
    }
    return fail(tavu_prof::kExitUsage, "a subcommand is required");
  } catch (const tavu_prof::CommandError& error) {
    return fail(error.exit_status(), error.what());
  } catch (const std::bad_alloc&) {
    return fail(tavu_prof::kExitInput, "out of memory");
  } catch (const std::overflow_error& error) {
    return fail(tavu_prof::kExitInput, error.what());
  }
}
