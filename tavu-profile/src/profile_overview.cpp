/*
 * Condenses one profile table into an overview: kernel work, phase efficiency, an optional
 * heatmap, exchange roles and the findings drawn from them. The kernel query runs first, because
 * its report also supplies the headline figures, the top kernels finding and one side of the diff.
 * A baseline, given as a profile or a calibration database, adds a calibration check and the
 * slower kernels finding. Query, phases and heatmap all take the same shared_clock option, so
 * their timelines agree.
 */
#include <tavu_profile/profile_overview.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "finding_rules.hpp"

namespace tavu_profile {
namespace {

// Compute samples by kernel, most work first, every kernel.
Query kernel_query(bool shared_clock) {
  Query query;
  query.kind = tavu_package::ProfileStepKind::Compute;
  query.group_by = GroupBy::Kernel;
  query.sort_by = SortBy::WorkCycles;
  query.shared_clock = shared_clock;
  return query;
}

CalibrationDatabase calibrate_one(const tavu_package::ProfileTable& table, std::string_view target,
                                  std::string_view build_id) {
  const std::array<const tavu_package::ProfileTable*, 1> tables{&table};
  // One table has one clock and is there: neither of calibration's errors can occur.
  return calibrate_tables(tables, target, build_id).value();
}

}  // namespace

ProfileOverview profile_overview(const tavu_package::ProfileTable& table,
                                 const OverviewOptions& options, const OverviewBaseline& baseline) {
  ProfileOverview overview;
  overview.shared_clock = options.shared_clock;
  overview.kernels = query(table, kernel_query(options.shared_clock));
  overview.clock_hz = overview.kernels.clock_hz;
  overview.tile_count = overview.kernels.tile_count;
  overview.sample_count = overview.kernels.sample_count;
  overview.profile_span_cycles = overview.kernels.profile_span_cycles;
  overview.profile_span_ms = overview.kernels.profile_span_ms;

  PhaseEfficiencyOptions phases;
  phases.shared_clock = options.shared_clock;
  // Zero leaves the limit unset, and phase_efficiency then lists every instance.
  if (options.instances > 0) phases.limit = options.instances;
  // At least one straggler is requested even when named is 0, since phase_efficiency keeps figures
  // per tile only if stragglers or per_tile ask for them.
  phases.stragglers = std::max<std::size_t>(options.named, 1);
  overview.phases = phase_efficiency(table, phases);
  if (options.heatmap) {
    // Works on a copy: the caller's tile and phase selections are dropped and its clock choice
    // overridden, while the other heatmap settings stand.
    TileHeatmapOptions heatmap = *options.heatmap;
    heatmap.tiles.clear();
    heatmap.phases.clear();
    heatmap.phase_instances.clear();
    heatmap.shared_clock = options.shared_clock;
    overview.heatmap = tile_heatmap(table, heatmap);
  }
  overview.exchange = exchange_report(table, ExchangeSelection{});
  // Runs parallel to exchange.tiles: the window at an index belongs to the tile at that index.
  overview.exchange_windows.reserve(overview.exchange.tiles.size());
  for (const TileExchangeRoles& tile : overview.exchange.tiles)
    overview.exchange_windows.push_back(tile.roles.window);

  const detail::FindingContext context{.profile_name = options.profile_name,
                                       .baseline_name = options.baseline_name,
                                       .named = options.named,
                                       .shared_clock = options.shared_clock};
  Findings& findings = overview.findings;
  findings.worst_instance = detail::worst_instance_finding(overview.phases, context);
  // The list is empty when no sample was counted, and front() needs an element; the finding then
  // keeps its default.
  if (!overview.phases.phases.empty())
    findings.slowest_tiles = detail::slowest_tiles_finding(overview.phases.phases.front(), context);
  findings.top_kernels = detail::top_kernels_finding(overview.kernels, context);
  findings.partner_busy = detail::partner_busy_finding(overview.exchange, context);

  // Either pointer is enough; when both are set, the profile is used and the database ignored.
  if (baseline.profile != nullptr || baseline.database != nullptr) {
    BaselineComparison comparison;
    comparison.tolerance = options.check.tolerance;
    comparison.min_samples = options.check.min_samples;
    CalibrationDatabase reference;
    CalibrationDatabase current;
    if (baseline.profile != nullptr) {
      comparison.kind = kProfileBaseline;
      reference = calibrate_one(*baseline.profile, "", "");
      current = calibrate_one(table, "", "");
      // The same query and clock setting as for overview.kernels, so the diff compares like with
      // like. Only a profile baseline yields a diff.
      const QueryReport before = query(*baseline.profile, kernel_query(options.shared_clock));
      // As `tavu-prof diff --kind compute` orders it: per-call slowdowns first, busy cycles
      // compared. The join is by name, so the kernels' order of either report does not matter.
      overview.diff = diff_groups(before, overview.kernels, SortBy::PhaseCycles);
    } else {
      comparison.kind = kDatabaseBaseline;
      reference = *baseline.database;
      // The current side takes the reference's target and build id, so both databases carry the
      // same labels into the check.
      current = calibrate_one(table, reference.target, reference.build_id);
    }
    comparison.target = reference.target;
    comparison.build_id = reference.build_id;
    comparison.clock_hz = reference.clock_hz;
    comparison.check = check_calibration(reference, current, options.check);
    findings.slower_kernels = detail::slower_kernels_finding(comparison, context);
    // Moved only after the finding has read the comparison.
    overview.baseline = std::move(comparison);
  }
  return overview;
}

}  // namespace tavu_profile
