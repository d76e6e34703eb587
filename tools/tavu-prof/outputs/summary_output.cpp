/*
 * Builds the summary of one profile, either as JSON holding the findings alone or as a page of
 * text. For the page, summary_table writes the header lines and then hands one string to the add_
 * functions in turn, each appending its section, so the order of those calls is the order on the
 * page. The sections after the findings are left out when the overview has no data for them. The
 * overview is only read; where another order is needed, pointers to its entries are sorted.
 */
#include "summary_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/color.h>
#include <fmt/format.h>
#include <tavu_profile/vocabulary.hpp>

#include "calibration_output.hpp"
#include "field_output.hpp"
#include "phases_output.hpp"
#include "table_output.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::CalibrationChange;
using tavu_profile::CalibrationChangeKind;
using tavu_profile::ProfileOverview;
using tavu_profile::TileExchangeRoles;
using tavu_profile::WideCycles;

// part / whole in percent with one decimal; "-" when whole is not positive.
std::string percent(double part, double whole) {
  return whole > 0 ? fmt::format("{:.1f}%", 100.0 * part / whole) : std::string("-");
}

void heading(std::string& out, std::string_view text, bool colour) {
  // Each heading brings its own blank line before it, so a section need not know what was written
  // above it.
  out += '\n';
  out += colour ? fmt::format("{}\n", fmt::styled(text, fmt::emphasis::bold))
                : fmt::format("{}\n", text);
}

// Each finding's sentence, and under it the command that shows more.
void add_findings(std::string& out, const tavu_profile::Findings& findings, bool colour) {
  std::size_t count = 0;
  // Generic, so that it takes any finding that can be tested for presence and has a text and a
  // command. An absent finding is skipped and not counted.
  const auto add = [&](const auto& finding) {
    if (!finding) return;
    ++count;
    // printable sees the bare command; the styling is added afterwards, so its escape codes do not
    // pass through printable.
    const std::string command = "$ " + printable(finding->command);
    fmt::format_to(
        std::back_inserter(out), "- {}\n    {}\n", printable(finding->text),
        colour ? fmt::format("{}", fmt::styled(command, fmt::emphasis::faint)) : command);
  };
  add(findings.worst_instance);
  add(findings.slowest_tiles);
  add(findings.top_kernels);
  add(findings.partner_busy);
  add(findings.slower_kernels);
  if (count == 0) out += "- nothing to report: the profile has no sample with cycles\n";
}

void add_instances(std::string& out, const ProfileOverview& overview, std::size_t rows,
                   bool colour) {
  const auto& phases = overview.phases;
  if (phases.phases.empty()) return;
  // The first number is the rows shown, the second the report's own instance count, not the length
  // of its list: with rows 5, 20 listed and a count of 300 it reads "5 of 300".
  heading(out,
          fmt::format("worst phase instances ({} of {}; tavu-prof phases)",
                      std::min(rows, phases.phases.size()), phases.instances),
          colour);
  // The false leaves out the total row, so the table holds instances alone.
  instances_table(phases, false, rows).render(out, colour);
}

void add_slowest_tiles(std::string& out, const ProfileOverview& overview, bool colour) {
  const auto& finding = overview.findings.slowest_tiles;
  if (!finding) return;
  heading(out,
          fmt::format("slowest tiles of phase {}/{} (of {} tiles; median compute {} cycles)",
                      finding->phase, finding->epoch, finding->tiles, finding->median_compute),
          colour);
  Table table({{"tile", Align::Left}, {"compute"}, {"x median"}});
  // The finding itself decides how many tiles are listed; the page's row limit does not reach this
  // table.
  for (const auto& tile : finding->slowest) {
    // The ratio is to the phase's median: compute 150 against a median of 100 gives 1.50. A median
    // of 0 gives "-", as there is nothing to divide by.
    table.add_row({fmt::format("tile {}", tile.tile), fmt::format("{}", tile.compute),
                   finding->median_compute > 0
                       ? fmt::format("{:.2f}", static_cast<double>(tile.compute) /
                                                   static_cast<double>(finding->median_compute))
                       : std::string("-")});
  }
  table.render(out, colour);
}

void add_kernels(std::string& out, const ProfileOverview& overview, std::size_t rows, bool colour) {
  const auto& groups = overview.kernels.groups;
  if (groups.empty()) return;
  double work = 0;  // in a double: a sum of many 64-bit counts may pass 2^64
  // Covers every group, including those past the row limit, so the percentages of a cut table may
  // add up to less than 100.
  for (const auto& group : groups)
    work += static_cast<double>(group.work_cycles);
  heading(out,
          fmt::format("kernels by compute work ({} of {}; tavu-prof query --kind compute)",
                      std::min(rows, groups.size()), groups.size()),
          colour);
  Table table({{"kernel", Align::Left},
               {"samples"},
               {"tiles"},
               {"work cycles"},
               {"% of compute"},
               {"busy cycles"},
               {"mean"},
               {"p95"},
               {"max"}});
  for (const auto& group : groups) {
    // Rows keep the order of the groups, so the heading's "by compute work" holds only while the
    // overview delivers them sorted that way.
    if (table.size() >= rows) break;
    table.add_row({group.name, fmt::format("{}", group.sample_count),
                   fmt::format("{}", group.tile_count), fmt::format("{}", group.work_cycles),
                   percent(static_cast<double>(group.work_cycles), work),
                   fmt::format("{}", group.phase_cycles), fmt::format("{:.1f}", group.mean_cycles),
                   fmt::format("{}", group.p95_cycles), fmt::format("{}", group.maximum_cycles)});
  }
  table.render(out, colour);
}

// The roles' cells of one row, each with its share of the window.
std::vector<std::string> role_cells(std::string name,
                                    const tavu_profile::ExchangeRoleTotals& roles) {
  std::vector<std::string> cells{std::move(name), fmt::format("{}", roles.window)};
  const auto window = static_cast<double>(roles.window);
  // The index is cast to the role, so the enum's values must run from 0 in step with the list of
  // names. The cells follow that order, and add_exchange spells out the matching column titles by
  // hand: a new or moved role has to be changed there too.
  for (std::size_t role = 0; role < tavu_profile::exchange_role_names().size(); ++role) {
    cells.push_back(percent(static_cast<double>(tavu_profile::role_cycles(
                                roles, static_cast<tavu_profile::ExchangeRole>(role))),
                            window));
  }
  return cells;
}

void add_exchange(std::string& out, const ProfileOverview& overview, std::size_t rows,
                  bool colour) {
  const auto& exchange = overview.exchange;
  if (exchange.steps_counted == 0) return;
  heading(out,
          fmt::format("exchange roles ({} steps; the tiles waiting most on a busy partner; "
                      "tavu-prof exchange)",
                      exchange.steps_counted),
          colour);
  // Pointers let the tiles be sorted without copying them or touching the const overview, which
  // outlives this call.
  std::vector<const TileExchangeRoles*> tiles;
  for (const auto& tile : exchange.tiles)
    tiles.push_back(&tile);
  // Most partner-busy cycles first; ties in tile order, then in the file's.
  std::ranges::sort(tiles, [](const TileExchangeRoles* left, const TileExchangeRoles* right) {
    if (left->roles.partner_busy != right->roles.partner_busy)
      return left->roles.partner_busy > right->roles.partner_busy;
    return std::tie(left->physical_tile, left->tile_index) <
           std::tie(right->physical_tile, right->tile_index);
  });
  Table table(
      {{"", Align::Left}, {"window"}, {"send"}, {"receive"}, {"both"}, {"partner busy"}, {"idle"}});
  // The total comes on top of the row limit: with rows 5 the table has up to six rows.
  table.add_row(role_cells("total", exchange.total));
  for (std::size_t index = 0; index < std::min(rows, tiles.size()); ++index) {
    table.add_row(
        role_cells(fmt::format("tile {}", tiles[index]->physical_tile), tiles[index]->roles));
  }
  table.render(out, colour);
}

void add_baseline(std::string& out, const ProfileOverview& overview, std::size_t rows,
                  bool colour) {
  if (!overview.baseline) return;
  const auto& comparison = *overview.baseline;
  const auto& check = comparison.check;
  // Counts all slower measurements, so the heading gives the full number even when the table below
  // is cut.
  const std::size_t slower = check.count(CalibrationChangeKind::Slower);
  heading(out,
          fmt::format("slower per call than the baseline beyond {} ({} of {} measurements)",
                      comparison.tolerance.to_string(), slower, check.compared),
          colour);
  if (slower == 0) {
    out += "none\n";
    return;
  }
  Table table({{"change"},
               {"baseline median"},
               {"median"},
               {"samples"},
               {"kernel", Align::Left},
               {"dimensions", Align::Left}});
  for (const CalibrationChange& change : check.changes) {
    // Stopping at the first change of another kind relies on the slower ones leading the list; any
    // that came later would not be shown.
    if (change.kind != CalibrationChangeKind::Slower || table.size() >= rows) break;
    // A baseline median of 0 leaves no finite relative change, so the cell says "from 0"; a change
    // of 0.125 is written "+12.5%".
    table.add_row({std::isfinite(change.relative_change)
                       ? fmt::format("{:+.1f}%", 100.0 * change.relative_change)
                       : std::string("from 0"),
                   fmt::format("{}", change.baseline_median_cycles),
                   fmt::format("{}", change.median_cycles), fmt::format("{}", change.samples),
                   change.key.kernel, dimensions_text(change.key.dimensions)});
  }
  table.render(out, colour);
}

// Against a baseline profile: the diff's first rows while they are per-call slowdowns (the
// library's order puts them first: mean length up, enough samples on both sides).
void add_slowdowns(std::string& out, const ProfileOverview& overview, std::size_t rows,
                   bool colour) {
  if (!overview.diff) return;
  Table table({{"kernel", Align::Left},
               {"A mean"},
               {"B mean"},
               {"mean %"},
               {"p50 %"},
               {"A samples"},
               {"B samples"}});
  for (const tavu_profile::GroupChange& row : overview.diff->groups) {
    // A group found on one side only has no lengths to compare. The tests for a, b and the
    // relative change come before any use of their values, here and in the row below.
    const bool slowdown = row.a && row.b && !row.within_noise && row.mean_relative_change &&
                          *row.mean_relative_change > 0;
    if (!slowdown || table.size() >= rows) break;
    // The median can fall while the mean rises, so the sign is always written: 0.25 gives
    // "+25.0%", -0.05 gives "-5.0%", and no value gives "-".
    const auto relative = [](std::optional<double> change) {
      return change ? fmt::format("{:+.1f}%", 100.0 * *change) : std::string("-");
    };
    table.add_row({row.name, fmt::format("{:.1f}", row.a->mean_cycles),
                   fmt::format("{:.1f}", row.b->mean_cycles), relative(row.mean_relative_change),
                   relative(row.p50_relative_change), fmt::format("{}", row.a->sample_count),
                   fmt::format("{}", row.b->sample_count)});
  }
  // Written once a diff exists, even without rows, so that "none" tells a comparison without
  // slowdowns from no comparison at all.
  heading(out,
          "kernels whose samples got longer, beyond noise (A = the baseline; tavu-prof diff "
          "--kind compute)",
          colour);
  if (table.size() == 0) {
    out += "none\n";
    return;
  }
  table.render(out, colour);
}

}  // namespace

std::string summary_json(const ProfileOverview& overview) {
  // Only the findings are written; the figures behind the page's other tables are not part of the
  // JSON.
  return fields_json(overview.findings);
}

std::string summary_table(const ProfileOverview& overview, std::string_view file,
                          std::optional<std::string_view> baseline_file, std::size_t rows,
                          bool colour) {
  std::string out =
      fmt::format("{}: {} tiles, {} samples, span {} cycles ({:.3f} ms at {} Hz); {}\n",
                  printable(file), overview.tile_count, overview.sample_count,
                  overview.profile_span_cycles, overview.profile_span_ms, overview.clock_hz,
                  overview.shared_clock ? "shared clock" : "initial entry span cropped");
  // Needs both the name and the comparison, since the line is made from the two. Target and build
  // are added for a database baseline only.
  if (baseline_file && overview.baseline) {
    const auto& comparison = *overview.baseline;
    out += fmt::format("baseline: {} ({}", printable(*baseline_file), comparison.kind);
    if (comparison.kind == tavu_profile::kDatabaseBaseline) {
      out += fmt::format(", target {}, build {}", quote_text(comparison.target),
                         quote_text(comparison.build_id));
    }
    out += ")\n";
  }
  // The findings have no heading to bring a blank line, so it is added here.
  out += '\n';
  add_findings(out, overview.findings, colour);
  add_instances(out, overview, rows, colour);
  add_slowest_tiles(out, overview, colour);
  add_kernels(out, overview, rows, colour);
  add_exchange(out, overview, rows, colour);
  add_baseline(out, overview, rows, colour);
  add_slowdowns(out, overview, rows, colour);
  return out;
}

}  // namespace tavu_prof
