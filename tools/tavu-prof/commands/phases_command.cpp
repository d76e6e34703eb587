// tavu-prof phases: phase efficiency per phase instance, the worst first.
#include <cstddef>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/selection_check.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "phases_output.hpp"
#include "profile_input.hpp"
#include "request_description.hpp"
#include "request_options.hpp"
#include "selection_warnings.hpp"
#include "terminal.hpp"

namespace tavu_prof {

// Declares the command and returns it with its callback, which loads the profile, builds the
// request, warns about selections without a match, analyses and writes. The shared Options keeps
// the parsed values alive between the two stages.
Command add_phases_command(CLI::App& app) {
  struct Options {
    // Holds the analysis options as texts until a clock is known. The default limit of 20 set
    // below is stored as such a text and enters the request when --limit is absent, so it cuts
    // JSON and CSV as well as the table.
    RequestOptions<tavu_profile::PhaseEfficiencyOptions,
                   tavu_profile::phase_efficiency_request_fields>
        analysis;
    std::string file;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "phases",
      "Phase efficiency: per phase instance, load balance, communication and parallel "
      "efficiency, and the tile-cycles lost, the worst first");
  command->footer(
      "Every instance also shows the spread of its tiles' compute: the least and the most "
      "(each with its tile) and the median; --stragglers N lists the N slowest tiles (most "
      "compute: those the others wait for) and the N fastest of each listed instance.\n\n"
      "Example:\n"
      "  tavu-prof phases --limit 5 profile.json\n"
      "  tavu-prof phases --limit 3 --stragglers 4 profile.json\n"
      "  tavu-prof phases --phase 4/1 --per-tile --format json profile.json.zst");
  // A table of the worst instances reads best short: 20 unless asked.
  options->analysis.add_to(*command, {{.option = "limit", .text = "20"}});
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);

  return {command, [options] {
            const auto table = load_profile(options->file, options->read);
            // The profile has to be loaded first, because its clock is what turns a time into
            // cycles. A text that gives no value ends the command here with a CommandError.
            const tavu_profile::PhaseEfficiencyOptions analysis =
                options->analysis.request(table.clock_hz());
            // Compares the selection with what the loaded table holds, so that a mistyped phase is
            // not mistaken for a profile with nothing to report.
            warn_about_misses(tavu_profile::unmatched_selection(table, analysis), {},
                              options->file);
            // One report serves the three formats, so they show the same instances whichever is
            // chosen.
            const tavu_profile::PhaseEfficiencyReport result =
                tavu_profile::phase_efficiency(table, analysis);
            std::string text;
            text = formatted(
                options->format,
                [&] {
                  // The heading is described from the converted request, not from the option
                  // texts, so it states what the analysis was given. JSON and CSV get the report
                  // alone.
                  return phases_table(
                      result, options->file,
                      describe_request(tavu_profile::phase_efficiency_request_fields, analysis),
                      colour_on_output(options->output));
                },
                [&] { return phases_json(result); }, [&] { return phases_csv(result); });
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
