// What summary and report share: the baseline and how it is compared, the clock, and the
// overview of a profile file that both show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <tavu_profile/profile_overview.hpp>

#include "profile_input.hpp"

namespace tavu_prof {

struct OverviewArguments {
  std::optional<std::string> baseline;  // a profile or a calibration database
  std::string tolerance = "5%";
  std::uint64_t min_samples = 0;
  bool shared_clock = false;
  ReadSettings read;
};

// Adds --baseline FILE, --tolerance, --min-samples, --shared-clock and --max-document-size.
void add_overview_options(CLI::App& command, OverviewArguments& arguments);

// Reads `file` (and the baseline) and runs the overview with the given number of phase instances
// listed (0: all) and, when given, the tiles over time. Failures throw CommandError as
// load_profile does.
tavu_profile::ProfileOverview load_overview(
    const std::string& file, const OverviewArguments& arguments, std::size_t instances,
    const std::optional<tavu_profile::TileHeatmapOptions>& heatmap = std::nullopt);

}  // namespace tavu_prof
