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
#include <tavu_io/json_writer.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "diagnostic.hpp"
#include "name_suggestion.hpp"

#ifndef TAVU_VERSION
#define TAVU_VERSION "unknown"
#endif

namespace {

int fail(int status, std::string_view message) {
  tavu_prof::print_diagnostic(message);
  return status;
}

// The subcommand the command line chose, or the application itself.
const CLI::App& chosen_command(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? app : *chosen.front();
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
      tavu_prof::add_diff_command(app),      tavu_prof::add_phases_command(app),
      tavu_prof::add_summary_command(app),   tavu_prof::add_report_command(app),
      tavu_prof::add_convert_command(app)};

  // CLI11 would only say that a subcommand is required; name the word it did not know, and the
  // subcommand it likely meant.
  const auto known = [&commands](std::string_view name) {
    return std::ranges::any_of(commands,
                               [name](const auto& c) { return c.app->get_name() == name; });
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    const auto nearest = tavu_prof::nearest_name(app, argv[1]);
    return fail(tavu_prof::kExitUsage,
                nearest
                    ? fmt::format("unknown subcommand \"{}\"; did you mean {}?", argv[1], *nearest)
                    : fmt::format("unknown subcommand \"{}\" (see tavu-prof --help)", argv[1]));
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
    // An unknown option explains what follows from it ("--kernal x FILE" leaves FILE over), so it
    // is named first, whatever CLI11 stopped at.
    const CLI::App& command = chosen_command(app);
    return fail(tavu_prof::kExitUsage, tavu_prof::unexpected_arguments_message(
                                           command, command.remaining(), error.what()));
  }

  try {
    for (const tavu_prof::Command& command : commands) {
      if (command.app->parsed()) return command.run();
    }
    return fail(tavu_prof::kExitUsage, "a subcommand is required");
  } catch (const tavu_prof::CommandError& error) {
    return fail(error.exit_status(), error.what());
  } catch (const tavu_io::InvalidJsonText& error) {
    return fail(tavu_prof::kExitInput, error.what());
  } catch (const std::bad_alloc&) {
    return fail(tavu_prof::kExitInput, "out of memory");
  } catch (const std::overflow_error& error) {
    return fail(tavu_prof::kExitInput, error.what());
  }
}
