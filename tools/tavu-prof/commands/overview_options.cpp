/*
 * Turns the shared comparison options into one overview of a profile, with or without a baseline.
 * Parsing fills an OverviewArguments; load_overview then converts its texts, reads the baseline
 * and the profile with the same read settings, and hands both to the library. The arguments must
 * therefore be fully parsed before load_overview is called.
 */
#include "overview_options.hpp"

#include <optional>
#include <variant>

#include <tavu_profile/calibration_tolerance.hpp>

#include "cli_options.hpp"

namespace tavu_prof {

// The baseline option is kept in a variable so that --tolerance and --min-samples can name it in
// needs(): CLI11 refuses either of them when --baseline is absent.
void add_overview_options(CLI::App& command, OverviewArguments& arguments) {
  CLI::Option* baseline =
      command
          .add_option("--baseline", arguments.baseline,
                      "Compare with BASELINE: another profile, or a calibration database "
                      "(calibrate -o); told apart by content")
          ->option_text("BASELINE");
  command
      .add_option("--tolerance", arguments.tolerance,
                  "Per-call medians that move by at most this much are noise: 5% or 0.05 "
                  "(default 5%)")
      ->check(parsed_by(tavu_profile::CalibrationTolerance::parse, "tolerance"))
      ->option_text("TOLERANCE")
      ->needs(baseline);
  command
      .add_option("--min-samples", arguments.min_samples,
                  "Leave out kernel measurements with fewer than N samples on either side")
      ->transform(decimal<std::uint64_t>())
      ->option_text("N")
      ->needs(baseline);
  command.add_flag("--shared-clock", arguments.shared_clock,
                   "Keep the initial entry span (offsets from the earliest tile's entry)");
  add_read_options(command, arguments.read);
}

tavu_profile::ProfileOverview load_overview(
    const std::string& file, const OverviewArguments& arguments, std::size_t instances,
    const std::optional<tavu_profile::TileHeatmapOptions>& heatmap) {
  tavu_profile::OverviewOptions options;
  options.shared_clock = arguments.shared_clock;
  options.instances = instances;
  options.heatmap = heatmap;
  // This runs without a baseline too, so the default "5%" must itself parse; value() would throw
  // otherwise. A text from the command line has already passed the same parser.
  options.check.tolerance = tavu_profile::CalibrationTolerance::parse(arguments.tolerance).value();
  options.check.min_samples = arguments.min_samples;
  options.profile_name = file;
  // The baseline first: a mistake in its name shows before the profile is read.
  std::optional<tavu_io::Baseline> baseline;
  if (arguments.baseline) {
    options.baseline_name = *arguments.baseline;
    baseline = load_baseline(*arguments.baseline, arguments.read);
  }
  const tavu_package::ProfileTable table = load_profile(file, arguments.read);
  // Holds pointers into `baseline`, which must stay alive and unchanged until profile_overview
  // returns. Without a baseline both stay as they were initialised; with one, exactly one is set
  // below.
  tavu_profile::OverviewBaseline compared;
  if (baseline) {
    if (const auto* profile = std::get_if<tavu_package::ProfileTable>(&*baseline)) {
      compared.profile = profile;
    } else {
      compared.database = &std::get<tavu_profile::CalibrationDatabase>(*baseline);
    }
  }
  return tavu_profile::profile_overview(table, options, compared);
}

}  // namespace tavu_prof
