// tavu-prof phases: phase efficiency per phase instance, the worst first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/selection_check.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "phase_option.hpp"
#include "phases_output.hpp"
#include "profile_input.hpp"
#include "selection_warnings.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

// The selection in words, for the table's first line.
std::string describe_phases_selection(const tavu_profile::PhaseEfficiencyOptions& options) {
  std::string text = options.tiles.empty() ? std::string("all tiles")
                                           : fmt::format("tiles {}", fmt::join(options.tiles, " "));
  const std::string phases = describe(PhaseSelection{options.phases, options.phase_instances});
  text += phases.empty() ? ", all phases" : ", " + phases;
  text += options.shared_clock ? "; shared clock" : "; initial entry span cropped";
  return text;
}

}  // namespace

Command add_phases_command(CLI::App& app) {
  struct Options {
    std::vector<std::uint32_t> tiles;
    std::vector<std::string> phases;
    bool shared_clock = false;
    std::size_t limit = 20;
    bool per_tile = false;
    std::size_t stragglers = 0;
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
  command->add_option("--tile", options->tiles, "Only physical tile N (repeatable)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  add_phase_option(*command, options->phases);
  command->add_flag("--shared-clock", options->shared_clock,
                    "Keep the initial entry span (offsets from the earliest tile's entry)");
  command
      ->add_option("--limit", options->limit, "List at most N instances (default 20); 0 lists all")
      ->check(decimal<std::size_t>())
      ->option_text("N")
      ->default_str("20");
  command->add_flag("--per-tile", options->per_tile,
                    "Also list the tiles of every listed instance, most compute first");
  command
      ->add_option("--stragglers", options->stragglers,
                   "Also list the N tiles with the most compute and the N with the least in every "
                   "listed instance")
      ->check(decimal<std::size_t>())
      ->option_text("N");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);

  return {command, [options] {
            const auto table = load_profile(options->file, options->read);
            tavu_profile::PhaseEfficiencyOptions analysis;
            analysis.tiles.insert(options->tiles.begin(), options->tiles.end());
            PhaseSelection phases = to_phase_selection(options->phases);
            analysis.phases = std::move(phases.phases);
            analysis.phase_instances = std::move(phases.instances);
            analysis.shared_clock = options->shared_clock;
            if (options->limit > 0) analysis.limit = options->limit;
            analysis.per_tile = options->per_tile;
            analysis.stragglers = options->stragglers;
            warn_about_misses(tavu_profile::unmatched_selection(table, analysis), {},
                              options->file);
            const tavu_profile::PhaseEfficiencyReport result =
                tavu_profile::phase_efficiency(table, analysis);
            std::string text;
            text = formatted(
                options->format,
                [&] {
                  return phases_table(result, options->file, describe_phases_selection(analysis),
                                      colour_on_output(options->output));
                },
                [&] { return phases_json(result); }, [&] { return phases_csv(result); });
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
