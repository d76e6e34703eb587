// tavu-prof diff: the group summaries of two profiles side by side, largest change first.
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/vocabulary.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "diff_output.hpp"
#include "diagnostic.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "profile_stream.hpp"
#include "query_options.hpp"
#include "query_output.hpp"
#include "selection_warnings.hpp"
#include "terminal.hpp"

namespace tavu_prof {

using tavu_profile::GroupDiff;

// Registers the options and returns a handler that queries each profile into a report, joins the
// two reports with diff_groups and writes the rows in the chosen form.
Command add_diff_command(CLI::App& app) {
  struct Options {
    DiffRequestOptions request;
    std::string a;
    std::string b;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "diff", "Group summaries of two profiles side by side, per-call slowdowns first");
  command->footer(
      "By default (--sort slowdown) the groups whose per-sample mean length rose come first, the "
      "largest rise first, among those with --min-samples samples or more on each side (fewer is "
      "within noise, marked \"few samples\") other than \"(no kernel)\"; then every other group, "
      "the largest change of busy cycles first. --sort mean or p50 orders by the largest change "
      "of the mean or median (p50) length; --sort busy-cycles, work-cycles, maximum-cycles or "
      "samples compares that figure, the largest change first. --limit keeps the first rows. The "
      "change of a group's mean and p50 length tells a group that runs more often (more samples, "
      "same mean) from one that got slower (longer samples).\n\n"
      "Example:\n"
      "  tavu-prof diff --kind compute before.json after.json\n"
      "  tavu-prof diff --group-by phase --sort work-cycles --limit 20 before.json after.json");
  options->request.add_to(*command);
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  // CLI11 fills positionals in the order they are added, so A must be registered before B;
  // swapping the two lines would exchange before and after and turn every slowdown into a speedup.
  command->add_option("A", options->a, "The profile before")->required();
  command->add_option("B", options->b, "The profile after")->required();

  return {
      command, [options] {
        check_query_options(options->request);
        // Tested before any reading starts, because "-" on both sides would have two threads share
        // one stream.
        require_standard_input_once({options->a, options->b});
        // The two sides are read and queried at once, each on a thread of its own, and only
        // their reports are kept; their warnings are given after, A's first. Each side converts
        // a time given to --at with its own clock. The limit applies to the joined rows, not to
        // each side.
        const std::array<std::string, 2> files{options->a, options->b};
        // One slot per side, and the callback writes only to the slots of its own side, so the two
        // threads need no lock.
        std::array<tavu_profile::QueryReport, 2> reports;
        std::array<std::vector<tavu_profile::SelectionMiss>, 2> misses;
        const auto failure = stream_profiles(
            files, options->read, 0,
            [&options, &reports, &misses](std::size_t, std::size_t side,
                                          tavu_package::ProfileTable profile) {
              tavu_profile::Query query = options->request.request(profile.clock_hz());
              misses[side] = tavu_profile::unmatched_selection(profile, query);
              // A limit applied here could hide matches: with --limit 1, if A's first group is X
              // and B's is Y, each report would lack the other's group, and the join would find no
              // counterpart for either.
              query.limit.reset();
              reports[side] = tavu_profile::query(profile, query);
              return true;
            });
        // Must precede any use of the reports, since the slot of a side that failed still holds an
        // empty default report.
        if (failure) std::rethrow_exception(failure->error);
        const auto& [report_a, report_b] = reports;
        // Built afresh for the joined rows, so its limit is still set, unlike in the per-side
        // copies. A's clock serves for the conversion, as one request has to describe both sides.
        const tavu_profile::DiffRequest request = options->request.request(report_a.clock_hz);
        // Runs after the failure test, so a profile that could not be read is reported without
        // selection warnings around it.
        for (std::size_t side = 0; side < files.size(); ++side) {
          warn_about_misses(misses[side], request.metadata, files[side]);
        }
        const GroupDiff diff = tavu_profile::diff_groups(report_a, report_b, request.sort_by,
                                                         request.limit, request.options);
        std::string text;
        text = formatted(
            options->format,
            [&] {
              // Colour follows the destination, because here -o receives the table itself and not
              // a separate JSON database as in calibrate.
              return diff_table(diff, request, options->a, options->b,
                                colour_on_output(options->output));
            },
            [&] { return diff_json(diff, options->a, options->b); },
            [&] { return diff_csv(diff); });
        write_output(options->output, text);
        return 0;
      }};
}

}  // namespace tavu_prof
