// tavu-prof timeline: the profile as a trace file for the Perfetto UI, chrome://tracing or
// speedscope.
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <tavu_io/json_text.hpp>

#include "chrome_trace.hpp"
#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "perfetto_trace.hpp"
#include "profile_input.hpp"
#include "request_options.hpp"
#include "selection_warnings.hpp"
#include "speedscope_trace.hpp"
#include "terminal.hpp"
#include "timeline_slices.hpp"

#ifndef TAVU_VERSION
// Stands in when the build does not define the macro. A definition must be a string literal,
// because it is joined to "tavu-prof " by literal concatenation where the speedscope trace is
// written.
#define TAVU_VERSION "unknown"
#endif

namespace tavu_prof {

// Registers the subcommand and returns it with its action. The action makes the checks that need
// no profile first, then loads the file, converts the selection with the profile's clock, builds
// the timeline, and opens the output last.
Command add_timeline_command(CLI::App& app) {
  struct Options {
    RequestOptions<tavu_profile::TimelineSelection, tavu_profile::timeline_request_fields>
        selection;
    bool no_args = false;
    std::string file;
    Format format = Format::Json;
    std::string output;
    ReadSettings read;
  };
  // The parser holds references to these fields and the action reads them later, so both need the
  // same object; the pointer copied into the lambda keeps it alive after this function returns.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "timeline", "Export the profile as a trace: one track per tile, one slice per sample");
  command->footer(
      "Samples sit where query places them: time 0 is the moment by which every tile has "
      "entered (the initial entry span is cropped), unless --shared-clock keeps it; a sample "
      "with no cycles there (zero length, or wholly inside the cropped span) is left out, as "
      "query leaves it out. --from, --to and query's --at take the same values: cycles of that "
      "timeline, or a time with a unit.\n\n"
      "Without -o the trace goes to standard output, unless that is a terminal.\n\n"
      "A tile is one track. A sample that overlaps an earlier one of its tile goes to a track "
      "of its own below it (\"tile 9 overlap 1\"), so that every viewer draws each sample at "
      "its own time.\n\n"
      "Formats:\n"
      "  json        Chrome Trace Event JSON for the Perfetto UI, chrome://tracing and "
      "speedscope; times in microseconds, fractions of a nanosecond kept\n"
      "  perfetto    Perfetto's protobuf trace: loads much faster for millions of slices; "
      "times in whole nanoseconds, the format's resolution\n"
      "  speedscope  speedscope's own file: first the whole device (every tile's stacks "
      "weighted by their time), then one profile per tile; each sample is a frame named by its "
      "kernel (its kind when it has none) under one frame per part of its operation path "
      "(layer0/attention/matmul), so that Left Heavy and Sandwich add up time by operation and "
      "kernel; parts, kernels and kinds are distinct frames even where their names are equal\n\n"
      "Example:\n"
      "  tavu-prof timeline -o trace.json profile.json\n"
      "  tavu-prof timeline --format speedscope -o profile.speedscope.json profile.json\n"
      "  tavu-prof timeline --format perfetto --tile 3 --tile 4 --from 100us --to 0.5ms "
      "-o trace.pftrace profile.json");
  options->selection.add_to(*command);
  command->add_flag("--no-args", options->no_args,
                    "Leave out each slice's phase, epoch, operation and metadata");
  add_format_option(*command, options->format, {"json", "perfetto", "speedscope"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);

  return {
      command, [options] {
        // Millions of slices would bury the terminal: said before the file is read.
        if (options->output.empty()) refuse_terminal_output("a trace");
        // A window in cycles is checked before the file is read; one with times needs its
        // clock.
        options->selection.check_without_clock();
        const auto table = load_profile(options->file, options->read);
        // Tile numbers need no clock, so the request made without one is enough here, and the
        // warning comes before the time bounds are converted.
        warn_about_unmatched_tiles(table, options->selection.request_without_clock().tiles,
                                   options->file);
        // The clock is known now, so bounds given as times can become cycles.
        const tavu_profile::TimelineSelection selection =
            options->selection.request(table.clock_hz());
        TimelineOptions timeline_options;
        timeline_options.tiles = selection.tiles;
        // A bound that was not given leaves the default of TimelineOptions in place, which keeps
        // that side as the timeline itself defines it.
        if (selection.from_offset) timeline_options.from = *selection.from_offset;
        if (selection.to_offset) timeline_options.to = *selection.to_offset;
        timeline_options.shared_clock = selection.shared_clock;
        // The flag is worded as a negative and the option as a positive, hence the inversion:
        // without --no-args the slices carry their details.
        timeline_options.args = !options->no_args;
        const Timeline timeline(table, timeline_options);

        // Just the last path component names the process: runs/a/profile.json becomes
        // profile.json. A dash is standard input and has no file name to show.
        std::string process_name = options->file == "-"
                                       ? std::string("standard input")
                                       : std::filesystem::path(options->file).filename().string();
        // A file name may hold arbitrary bytes on some platforms, while JSON text and protobuf
        // strings must be valid UTF-8. The fallback name keeps such a file from spoiling the
        // trace.
        if (!tavu_io::is_valid_utf8(process_name)) process_name = "profile";

        // The target is created after loading and building have succeeded, so a bad profile or
        // selection fails before the output is touched.
        OutputTarget target(options->output);
        switch (options->format) {
          case Format::Perfetto:
            write_perfetto_trace(timeline, process_name, timeline_options.args, target.stream());
            break;
          case Format::Speedscope:
            // This writer takes the tool's name and version in place of the args setting that the
            // other two receive.
            write_speedscope_trace(timeline, process_name, "tavu-prof " TAVU_VERSION,
                                   target.stream());
            break;
          // Json, the initial value of format, is handled here. A format added to the accepted
          // list needs a case of its own, or it would be written as a Chrome trace.
          default:
            write_chrome_trace(timeline, process_name, timeline_options.args, target.stream());
            break;
        }
        // Reached when the writer has returned normally; an exception from it skips the commit.
        target.commit();
        return 0;
      }};
}

}  // namespace tavu_prof
