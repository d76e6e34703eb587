// tavu-prof report: one self-contained HTML page of a profile, the findings first, then the views
// behind them.
#include <memory>
#include <string>

#include <tavu_io/report_page.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "overview_options.hpp"

#ifndef TAVU_VERSION
// Used when the build defines no version. A definition from the build must be a string literal
// too, since it is appended to a std::string below.
#define TAVU_VERSION "unknown"
#endif

namespace tavu_prof {

// Declares the command and returns it with its callback, which makes the overview, names its
// sources and renders the page. The shared Options carries the parsed values from one to the
// other.
Command add_report_command(CLI::App& app) {
  struct Options {
    OverviewArguments overview;
    std::string file;
    std::string output;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "report",
      "One self-contained HTML page of a profile: the findings of summary, then the kernels, "
      "phase efficiency, stragglers, tiles over time, exchange roles and the comparison with a "
      "baseline");
  command->footer(
      "The page holds its scripts, styles and data and makes no network request: open it in any "
      "current browser, attach it to a ticket, keep it beside the profile. Tables sort by any "
      "column; hovering over a chart shows its figures. Every figure is the one the tool's JSON "
      "gives for the same question.\n\n"
      "Example:\n"
      "  tavu-prof report -o report.html profile.json\n"
      "  tavu-prof report --baseline before.json -o report.html after.json");
  add_overview_options(*command, options->overview);
  // The output is required here, so parsing fails without it.
  add_output_option(*command, options->output)->required();
  add_profile_file_option(*command, options->file);

  return {command, [options] {
            // The number of instances and the heatmap settings come from the page's own library,
            // not from options, so the analysis yields what the page is laid out to show.
            const tavu_profile::ProfileOverview overview =
                load_overview(options->file, options->overview, tavu_io::kReportPageInstances,
                              tavu_io::report_page_heatmap());
            tavu_io::ReportPageNames names;
            names.profile = options->file;
            // Stays empty without --baseline, as does the comparison in the overview.
            names.baseline = options->overview.baseline;
            names.generator = std::string("tavu-prof ") + TAVU_VERSION;
            // The page is complete in memory before write_output is called, so a failure while
            // reading or analysing comes before any writing.
            write_output(options->output, tavu_io::report_page(overview, names));
            return 0;
          }};
}

}  // namespace tavu_prof
