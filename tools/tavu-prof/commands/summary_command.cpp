// tavu-prof summary: the answer first. The findings of a profile in a few lines, each with its
// figure and the command that shows more, then the short tables behind them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli_options.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "overview_options.hpp"
#include "summary_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {

// Registers the subcommand and returns its parser together with the action to run once the
// arguments are parsed. CLI11 writes the parsed values through references to the fields bound
// here, so the options have to outlive this call.
Command add_summary_command(CLI::App& app) {
  struct Options {
    OverviewArguments overview;
    std::size_t limit = 5;
    std::string file;
    Format format = Format::Table;
    std::string output;
  };
  // Shared ownership keeps the bound fields alive: the action below copies the pointer, so the
  // parser's references stay valid as long as the returned Command is kept.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "summary",
      "The findings first: the phase instance that loses most, its slowest tiles, the kernels "
      "that hold the compute, the exchange waiting on busy partners, and slowdowns against a "
      "baseline");
  command->footer(
      "Each finding gives its figures and the command that shows more; the short tables behind "
      "them follow. --format json gives the findings as data.\n"
      "A baseline is another profile or a calibration database (tavu-prof calibrate -o); its "
      "kernel measurements (cycles per call) are compared with this profile's, and those slower "
      "by more than the tolerance are reported.\n\n"
      "Example:\n"
      "  tavu-prof summary profile.json\n"
      "  tavu-prof summary --baseline before.json --tolerance 2% after.json");
  add_overview_options(*command, options->overview);
  // The 5 in the help text and in default_str is plain text; changing the initial value of limit
  // means changing both.
  command->add_option("--limit", options->limit, "Rows of each table (default 5)")
      ->transform(decimal<std::size_t>())
      ->option_text("N")
      ->default_str("5");
  add_format_option(*command, options->format, {"table", "json"});
  add_output_option(*command, options->output);
  add_profile_file_option(*command, options->file);

  return {command, [options] {
            const tavu_profile::ProfileOverview overview =
                load_overview(options->file, options->overview, options->limit);
            // The whole text is built before write_output is called, so an exception while loading
            // or formatting comes before any output. The baseline name is passed as a view into
            // the string held by options, which outlives the call; without a baseline the table
            // gets nullopt.
            const std::string text =
                options->format == Format::Json
                    ? summary_json(overview)
                    : summary_table(overview, options->file,
                                    options->overview.baseline ? std::optional<std::string_view>(
                                                                     *options->overview.baseline)
                                                               : std::nullopt,
                                    options->limit, colour_on_output(options->output));
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
