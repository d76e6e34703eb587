// Everything `tavu-prof summary` and the report page show of one profile, from one call: the
// compute kernels, the phase instances worst first, the exchange roles per tile and, against a
// baseline, the calibration check and the kernels' diff; and the findings derived from them.
// Each part is the result of the library's own analysis (query, phase_efficiency,
// exchange_report, calibrate_tables with check_calibration, diff_groups), so every figure equals
// what that analysis gives for the same question.
//
// Example:
//   tavu_profile::OverviewOptions options;
//   options.profile_name = "run.json";
//   const tavu_profile::ProfileOverview overview = tavu_profile::profile_overview(table, options);
//   for (const tavu_profile::GroupSummary& kernel : overview.kernels.groups)
//     std::cout << kernel.name << ": " << kernel.work_cycles << " work cycles\n";
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/calibration_tolerance.hpp>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/findings.hpp>
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/tile_heatmap.hpp>

namespace tavu_profile {

struct OverviewOptions {
  bool shared_clock = false;   // true: no crop of the initial entry span
  std::size_t instances = 20;  // phase instances listed, worst first; 0 lists all
  // Kernels, tiles and changes named in a finding, and the slowest and fastest tiles listed in
  // every listed phase instance (PhaseEfficiencyOptions::stragglers).
  std::size_t named = 3;
  // The tiles over time, binned so (its selection and shared_clock are the overview's: every
  // tile, every phase); absent: no heatmap.
  std::optional<TileHeatmapOptions> heatmap{};
  CalibrationCheckOptions check{};  // how a baseline is compared
  // The file names that the findings' commands name (as given; quoted there for a shell).
  std::string profile_name = "PROFILE";
  std::string baseline_name = "BASELINE";
};

// What to compare with: nothing, another profile, or a calibration database (at most one of the
// two; a profile wins). Both must outlive the call only.
struct OverviewBaseline {
  const tavu_package::ProfileTable* profile = nullptr;
  const CalibrationDatabase* database = nullptr;
};

// BaselineComparison::kind.
inline constexpr std::string_view kProfileBaseline = "profile";
inline constexpr std::string_view kDatabaseBaseline = "calibration database";

// The calibration check of the profile against its baseline. A baseline profile is calibrated
// with target and build id empty; against a database, the profile is calibrated with the
// database's target and build id, so that only the measurements can differ.
struct BaselineComparison {
  std::string_view kind = kProfileBaseline;  // or kDatabaseBaseline
  std::string target;                        // the baseline database's; empty for a profile
  std::string build_id;
  std::uint64_t clock_hz = 0;      // the baseline's clock
  CalibrationTolerance tolerance;  // the check's
  std::uint64_t min_samples = 0;
  CalibrationCheck check;
  friend bool operator==(const BaselineComparison&, const BaselineComparison&) = default;
};

struct ProfileOverview {
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;
  std::size_t sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  double profile_span_ms = 0.0;
  bool shared_clock = false;
  Findings findings;
  // Compute samples grouped by kernel, most work first, every kernel: the query
  // {kind = Compute, group_by = Kernel, sort_by = WorkCycles}.
  QueryReport kernels;
  // The worst OverviewOptions::instances phase instances (without per-tile lists), each with its
  // OverviewOptions::named slowest and fastest tiles.
  PhaseEfficiencyReport phases;
  std::optional<TileHeatmap> heatmap;  // with OverviewOptions::heatmap
  // Every tile's exchange roles (no step list), and the length of each listed tile's exchange
  // windows, in the same order (the roles are shares of it; their field lists leave it out).
  ExchangeReport exchange;
  std::vector<std::uint64_t> exchange_windows;
  std::optional<BaselineComparison> baseline;  // with a baseline
  // With a baseline profile: its compute kernels against this profile's (a = the baseline), every
  // kernel, as diff_profiles gives it for {kind = Compute, group_by = Kernel} with the default
  // DiffOptions: busy cycles compared, per-call slowdowns first, changes within noise marked.
  std::optional<GroupDiff> diff;
  friend bool operator==(const ProfileOverview&, const ProfileOverview&) = default;
};

// Runs the analyses on `table` (and the baseline) and derives the findings. Cost: a compute query,
// an exchange report and a phase efficiency walk over the table, the heatmap's two walks when
// asked for and, with a baseline, its calibration (a baseline profile: its query and calibration
// too). Memory as those analyses take. Pure; any number of calls may run at
// once, also over the same tables. Throws std::overflow_error as they do.
ProfileOverview profile_overview(const tavu_package::ProfileTable& table,
                                 const OverviewOptions& options,
                                 const OverviewBaseline& baseline = {});

}  // namespace tavu_profile
