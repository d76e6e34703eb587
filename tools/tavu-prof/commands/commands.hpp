// The subcommands of tavu-prof. Each add_* function registers its subcommand, with its options
// and help, on the application and returns how to run it once the command line is parsed.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace tavu_prof {

struct Command {
  CLI::App* app = nullptr;
  // Runs the subcommand and returns its exit status (0, or 3 for a failed calibration check);
  // a failure throws CommandError.
  std::function<int()> run;
};

Command add_query_command(CLI::App& app);
Command add_exchange_command(CLI::App& app);
Command add_calibrate_command(CLI::App& app);
Command add_info_command(CLI::App& app);
Command add_timeline_command(CLI::App& app);
Command add_generate_command(CLI::App& app);
Command add_diff_command(CLI::App& app);
Command add_phases_command(CLI::App& app);
Command add_summary_command(CLI::App& app);
Command add_report_command(CLI::App& app);
Command add_convert_command(CLI::App& app);

}  // namespace tavu_prof
