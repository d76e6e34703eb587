/*
 * Renders a phase efficiency report as JSON, CSV or a text of several tables. phases_table() runs
 * from the whole to the detail: a sentence from answer(), the instances with their losses, the
 * spread of compute over the tiles, then the slowest and fastest tiles and the full tile lists
 * where the report has them. Table cells come from small builders that return one row as strings,
 * in the order of the columns they serve. Tile-cycles are computed as WideCycles, as they multiply
 * a window by a number of tiles. Rows keep the report's order; nothing is sorted here.
 */
#include "phases_output.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "csv_output.hpp"
#include "field_output.hpp"
#include "table_output.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::EfficiencyFigures;
using tavu_profile::PhaseEfficiencyReport;
using tavu_profile::PhaseInstanceFigures;
using tavu_profile::PhaseTileFigures;
using tavu_profile::WideCycles;

// A share in percent with one decimal; "-" when the whole is not positive.
std::string percent(WideCycles part, WideCycles whole) {
  // Covers a negative whole as well as zero. 50 of 200 gives "25.0%"; a negative part gives a
  // negative share.
  if (whole <= 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

std::string efficiency(double value) {
  return fmt::format("{:.2f}", value);
}

// Tile-cycles of the window: tiles x window.
WideCycles tile_cycles(const EfficiencyFigures& figures) {
  // Both factors are widened before the product: 1000 tiles x 5000000 cycles is 5000000000, more
  // than 32 bits hold.
  return static_cast<WideCycles>(figures.tiles) * static_cast<WideCycles>(figures.window);
}

// The instance's (or total's) cells: size, efficiencies, loss and where the tile-cycles went;
// the loss also as a share of `all_lost` ("-" when that is not positive).
std::vector<std::string> figure_cells(std::string name, const EfficiencyFigures& figures,
                                      WideCycles all_lost) {
  // For 4 tiles and a window of 1000 the whole is 4000. With compute 2400, exchange 600,
  // synchronization 400 and idle 200, uncovered is 400, and the cells show 60.0%, 15.0%, 10.0%,
  // 5.0% and 10.0%: the five shares add up to the whole.
  const WideCycles whole = tile_cycles(figures);
  // The tile-cycles of the window that no sample of the tile covers: before its first sample,
  // after its last, and between. Negative where samples overlap.
  const WideCycles uncovered =
      whole - static_cast<WideCycles>(figures.compute) - static_cast<WideCycles>(figures.exchange) -
      static_cast<WideCycles>(figures.synchronization) - static_cast<WideCycles>(figures.idle);
  // Fourteen cells, matched by position to the columns of instances_table().
  return {std::move(name),
          fmt::format("{}", figures.tiles),
          fmt::format("{}", figures.window),
          efficiency(figures.parallel_efficiency),
          efficiency(figures.load_balance),
          efficiency(figures.communication_efficiency),
          fmt::format("{}", figures.lost_cycles),
          percent(figures.lost_cycles, all_lost),
          fmt::format("{}", figures.critical_tile),
          percent(figures.compute, whole),
          percent(figures.exchange, whole),
          percent(figures.synchronization, whole),
          percent(figures.idle, whole),
          percent(uncovered, whole)};
}

// The answer in one sentence: the total's efficiencies and how much of the loss the listed
// instances (the worst) hold.
std::string answer(const PhaseEfficiencyReport& report) {
  if (!report.total) return "nothing selected: no sample of the selected tiles and phases\n";
  const EfficiencyFigures& total = *report.total;
  // With a mean compute of 600, a maximum of 800 and a window of 1000, this reads 0.60 = 0.75 x
  // 0.80. Each figure is rounded on its own, so the printed factors need not multiply exactly to
  // the printed product.
  std::string text =
      fmt::format("parallel efficiency {} = load balance {} x communication {}",
                  efficiency(total.parallel_efficiency), efficiency(total.load_balance),
                  efficiency(total.communication_efficiency));
  const std::size_t named = report.phases.size();
  // Left out when nothing is listed or nothing was lost, as there is no share to state.
  if (named > 0 && report.instances_lost_cycles > 0) {
    WideCycles lost = 0;
    // Sums the listed instances alone, while the divisor covers the unlisted ones too: with two of
    // five listed, losses of 300 and 100 out of 800 give "the worst 2 of 5 instances lose 50.0%".
    for (std::size_t index = 0; index < named; ++index)
      lost += report.phases[index].figures.lost_cycles;
    const std::string instances =
        named == report.instances
            ? fmt::format("{} instance{}", named, named == 1 ? "" : "s")
            : fmt::format("the worst {} of {} instances", named, report.instances);
    text += fmt::format("; {} lose {} of all lost tile-cycles", instances,
                        percent(lost, report.instances_lost_cycles));
  }
  return text + "\n";
}

std::string instance_name(const PhaseInstanceFigures& instance) {
  return fmt::format("{}/{}", instance.phase, instance.epoch);
}

// The spread of the tiles' compute: the least and the most, each with its tile, the median, and
// how far the most lies above the median.
std::vector<std::string> spread_cells(std::string name, const EfficiencyFigures& figures) {
  // The last cell is "-" for a median of 0, which cannot be a divisor; a most of 300 over a median
  // of 200 gives "1.50". The tile of the most is critical_tile, as in the instances table.
  return {std::move(name),
          fmt::format("{}", figures.min_compute),
          fmt::format("{}", figures.min_compute_tile),
          fmt::format("{}", figures.median_compute),
          fmt::format("{}", figures.max_compute),
          fmt::format("{}", figures.critical_tile),
          figures.median_compute == 0
              ? std::string("-")
              : fmt::format("{:.2f}", static_cast<double>(figures.max_compute) /
                                          static_cast<double>(figures.median_compute))};
}

// A tile's cells in the per-tile and straggler tables, after `label`.
std::vector<std::string> tile_cells(std::string label, const PhaseTileFigures& tile,
                                    const EfficiencyFigures& instance) {
  // Compute is set against the instance's window, not the tile's own first and last: 250 in a
  // window of 1000 gives "25.0%".
  return {std::move(label),
          fmt::format("tile {}", tile.tile),
          fmt::format("{}", tile.samples),
          fmt::format("{}", tile.first),
          fmt::format("{}", tile.last),
          fmt::format("{}", tile.compute),
          percent(tile.compute, instance.window),
          fmt::format("{}", tile.exchange),
          fmt::format("{}", tile.synchronization),
          fmt::format("{}", tile.idle)};
}

std::vector<Column> tile_columns(std::string first) {
  // Must match tile_cells() cell for cell; just the first heading differs between the straggler
  // and the per-tile tables.
  return {{std::move(first), Align::Left},
          {"tile", Align::Left},
          {"samples"},
          {"first"},
          {"last"},
          {"compute"},
          {"of window"},
          {"exchange"},
          {"synchronization"},
          {"idle"}};
}

// The number of EfficiencyFigures' fields after "idle": those of an instance that a tile's CSV
// row leaves empty.
std::size_t fields_after_idle() {
  std::size_t count = 0;
  bool after = false;
  // A default record will do, as the names are read and not the values.
  tavu_profile::visit_fields(EfficiencyFigures{}, [&](std::string_view name, const auto&) {
    // Counting comes before the name test, so "idle" itself is not counted.
    if (after) ++count;
    if (name == "idle") after = true;
  });
  return count;
}

// A tile's CSV row: its first and last under start and end, the fields of an instance empty.
void tile_csv_row(CsvWriter& csv, std::string_view scope, const PhaseInstanceFigures& instance,
                  const PhaseTileFigures& tile) {
  // Four leading cells, then EfficiencyFigures' fields up to idle, filled by position. A field
  // added after idle is covered by fields_after_idle(); one added or moved before it needs a
  // change here.
  csv.text(scope);
  csv.number(instance.phase);
  csv.number(instance.epoch);
  csv.number(tile.tile);
  csv.number(tile.samples);
  csv.empty();
  csv.number(tile.first);
  csv.number(tile.last);
  csv.empty();
  csv.number(tile.compute);
  csv.number(tile.exchange);
  csv.number(tile.synchronization);
  csv.number(tile.idle);
  for (std::size_t field = fields_after_idle(); field > 0; --field)
    csv.empty();
  csv.end_row();
}

}  // namespace

Table instances_table(const PhaseEfficiencyReport& report, bool with_total, std::size_t rows) {
  Table table({{"instance", Align::Left},
               {"tiles"},
               {"window"},
               {"parallel"},
               {"balance"},
               {"comm"},
               {"lost"},
               {"% lost"},
               {"critical"},
               {"compute"},
               {"exchange"},
               {"sync"},
               {"idle"},
               {"gap"}});
  // The total's loss spans every instance's window and the gaps between: no share of the sum.
  if (with_total && report.total) table.add_row(figure_cells("total", *report.total, 0));
  for (const PhaseInstanceFigures& instance : report.phases) {
    // The total's row is not charged against `rows`: with a total and rows = 3, the loop stops at
    // size 4, after three instances.
    if (table.size() >= rows + (with_total && report.total ? 1 : 0)) break;
    table.add_row(
        figure_cells(instance_name(instance), instance.figures, report.instances_lost_cycles));
  }
  return table;
}

std::string phases_json(const PhaseEfficiencyReport& report) {
  return fields_json(report);
}

std::string phases_csv(const PhaseEfficiencyReport& report) {
  std::string out;
  CsvWriter csv(out);
  // These four say what the row is about; the rest of the header comes from the field list that
  // write_csv_cells() uses below.
  for (const char* name : {"scope", "phase", "epoch", "tile"})
    csv.text(name);
  write_csv_header<EfficiencyFigures>(csv);
  csv.end_row();
  if (report.total) {
    csv.text("total");
    // phase, epoch and tile do not apply to the total.
    for (int field = 0; field < 3; ++field)
      csv.empty();
    write_csv_cells(csv, *report.total);
    csv.end_row();
  }
  for (const PhaseInstanceFigures& instance : report.phases) {
    csv.text("instance");
    csv.number(instance.phase);
    csv.number(instance.epoch);
    csv.empty();
    write_csv_cells(csv, instance.figures);
    csv.end_row();
    // Nothing here keeps a tile from being written under several scopes, so a sum over the rows
    // must first select one scope.
    for (const PhaseTileFigures& tile : instance.per_tile)
      tile_csv_row(csv, "tile", instance, tile);
    for (const PhaseTileFigures& tile : instance.slowest)
      tile_csv_row(csv, "slowest", instance, tile);
    for (const PhaseTileFigures& tile : instance.fastest)
      tile_csv_row(csv, "fastest", instance, tile);
  }
  return out;
}

std::string phases_table(const PhaseEfficiencyReport& report, std::string_view file,
                         std::string_view selection, bool colour) {
  std::string out;
  fmt::format_to(std::back_inserter(out), "{}: {} phase instances, {} samples ({})\n",
                 printable(file), report.instances, report.samples, selection);
  out += answer(report);
  // Without a total, answer() has said that nothing was selected, and the code below dereferences
  // report.total.
  if (!report.total) return out;
  out += '\n';
  // The limit is the number of listed instances, so none is dropped; a smaller `rows` would cut
  // the list.
  const Table table = instances_table(report, true, report.phases.size());
  table.render(out, colour);
  fmt::format_to(
      std::back_inserter(out),
      "\nparallel = mean compute / window = balance x comm; balance = mean / max compute; comm = "
      "max compute / window\nlost = tiles x window - compute, in tile-cycles; % lost: share of "
      "the loss of all {} instances{}; critical: the tile with the most compute\ncompute, "
      "exchange, sync, idle, gap: shares of the window's tile-cycles (gap: in no sample of the "
      "tile)\n",
      report.instances,
      report.phases.size() < report.instances
          ? fmt::format(" (the worst {} listed; --limit)", report.phases.size())
          : std::string());
  out += "\ncompute per tile, in cycles: the least and the most with their tiles, the median\n";
  Table spread({{"instance", Align::Left},
                {"least"},
                {"tile"},
                {"median"},
                {"most"},
                {"tile"},
                {"most/median"}});
  spread.add_row(spread_cells("total", *report.total));
  for (const PhaseInstanceFigures& instance : report.phases)
    spread.add_row(spread_cells(instance_name(instance), instance.figures));
  spread.render(out, colour);

  for (const PhaseInstanceFigures& instance : report.phases) {
    // Tests slowest alone: it decides for both halves of the table.
    if (instance.slowest.empty()) continue;
    fmt::format_to(std::back_inserter(out),
                   "\nphase {}: the {} slowest and {} fastest of {} tiles by compute\n",
                   instance_name(instance), instance.slowest.size(), instance.fastest.size(),
                   instance.figures.tiles);
    Table tiles(tile_columns(""));
    for (std::size_t rank = 0; rank < instance.slowest.size(); ++rank) {
      // The label stands on the first row of its group alone; the rows below it leave the cell
      // blank.
      tiles.add_row(
          tile_cells(rank == 0 ? "slowest" : "", instance.slowest[rank], instance.figures));
    }
    for (std::size_t rank = 0; rank < instance.fastest.size(); ++rank) {
      tiles.add_row(
          tile_cells(rank == 0 ? "fastest" : "", instance.fastest[rank], instance.figures));
    }
    tiles.render(out, colour);
  }
  for (const PhaseInstanceFigures& instance : report.phases) {
    if (instance.per_tile.empty()) continue;
    fmt::format_to(std::back_inserter(out), "\nphase {}: {} tiles, most compute first\n",
                   instance_name(instance), instance.per_tile.size());
    Table tiles(tile_columns("rank"));
    for (std::size_t rank = 0; rank < instance.per_tile.size(); ++rank) {
      // Ranks are shown from 1, though the index starts at 0.
      tiles.add_row(
          tile_cells(fmt::format("{}", rank + 1), instance.per_tile[rank], instance.figures));
    }
    tiles.render(out, colour);
  }
  return out;
}

}  // namespace tavu_prof
