// tavu-prof timeline: the profile as a trace file for the Perfetto UI, chrome://tracing or
// speedscope.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tavu_io/json_text.hpp>

#include "chrome_trace.hpp"
#include "cli_options.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "perfetto_trace.hpp"
#include "profile_input.hpp"
#include "tile_selection.hpp"
#include "timeline_slices.hpp"

namespace tavu_prof {

// Registers the options with CLI11 and returns the subcommand with the callback that runs it.
// Parsing fills the shared Options first; the callback then loads the profile, builds the
// Timeline, picks a process name and hands both to the writer for the chosen format.
Command add_timeline_command(CLI::App& app) {
  struct Options {
    std::vector<std::uint32_t> tiles;
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;
    bool no_args = false;
    std::string file;
    Format format = Format::Json;
    std::string output;
  };
  // CLI11 keeps references to these fields and writes to them during parsing, after this function
  // has returned. The callback's copy of the shared_ptr keeps them alive until then, so it must go
  // on capturing the pointer by value.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "timeline", "Export the profile as a trace: one track per tile, one slice per sample");
  command->footer(
      "Slices are placed on the shared clock: cycle 0 is the earliest tile's entry and nothing "
      "is cropped. --format json writes Chrome Trace Event JSON (Perfetto UI, chrome://tracing, "
      "speedscope); --format perfetto writes Perfetto's protobuf trace, which loads much faster "
      "for millions of slices.\n\n"
      "Example:\n"
      "  tavu-prof timeline -o trace.json profile.json\n"
      "  tavu-prof timeline --format perfetto --tile 3 --tile 4 --from 0 --to 2000000 "
      "-o trace.pftrace profile.json");
  command->add_option("--tile", options->tiles, "Only physical tile N (repeatable)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  // The window selects whole samples and does not cut them: with --from 100 --to 200, a sample
  // over cycles 90 to 101 is kept in full, while one that starts at 200 is dropped.
  command->add_option("--from", options->from, "Only samples running at or after CYCLE")
      ->check(decimal<std::uint64_t>())
      ->option_text("CYCLE");
  command->add_option("--to", options->to, "Only samples starting before CYCLE")
      ->check(decimal<std::uint64_t>())
      ->option_text("CYCLE");
  command->add_flag("--no-args", options->no_args,
                    "Leave out each slice's phase, epoch, operation and metadata");
  add_format_option(*command, options->format, {"json", "perfetto"});
  add_output_option(*command, options->output);
  command->add_option("FILE", options->file, "Profile file (.json, .jsonl, .zst; - for stdin)")
      ->required();

  return {command, [options] {
            const auto report = load_profile(options->file);
            warn_about_unmatched_tiles(report, options->tiles, options->file);
            TimelineOptions timeline_options;
            // The set merges repeated --tile values; with no --tile it stays empty, which selects
            // all tiles.
            timeline_options.tiles.insert(options->tiles.begin(), options->tiles.end());
            timeline_options.from = options->from;
            timeline_options.to = options->to;
            timeline_options.args = !options->no_args;
            // Timeline keeps a reference to the report, so the report must outlive it. Its
            // constructor throws for a clock of 0 Hz, and it runs before the output target is
            // created.
            const Timeline timeline(report, timeline_options);

            // A path is cut to its last part: "runs/a/profile.json" is shown as "profile.json".
            std::string process_name =
                options->file == "-" ? std::string("standard input")
                                     : std::filesystem::path(options->file).filename().string();
            // A file name may hold arbitrary bytes, but JSON text and protobuf strings must be
            // UTF-8.
            if (!tavu_io::is_valid_utf8(process_name)) process_name = "profile";

            OutputTarget target(options->output);
            if (options->format == Format::Perfetto) {
              write_perfetto_trace(timeline, process_name, timeline_options.args, target.stream());
            } else {
              write_chrome_trace(timeline, process_name, timeline_options.args, target.stream());
            }
            // Reached only when the writer has returned normally; an exception from it skips the
            // commit.
            target.commit();
            return 0;
          }};
}

}  // namespace tavu_prof
