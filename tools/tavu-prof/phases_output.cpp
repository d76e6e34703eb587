/*
 * Writes a phase efficiency report as JSON, as CSV or as text for people. The text form puts a
 * heading and a one-sentence answer first, then a table of the instances, a legend, and a table of
 * tiles for each instance that carries them. The report arrives computed and ordered; the code
 * here formats it, sums the loss of the leading instances and derives the uncovered tile-cycles.
 * Its list of instances may be shorter than its instance count, so shares of the loss are taken
 * against the report's own sum over all instances, not against the listed ones.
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

// The table's answer names the share of the loss held by this many of the worst instances.
constexpr std::size_t kWorstNamed = 5;

// A share in percent with one decimal; "-" when the whole is not positive.
std::string percent(WideCycles part, WideCycles whole) {
  // Guards the division and gives callers a way to ask for "-": a whole of 0. Otherwise 1 of 8
  // gives "12.5%".
  if (whole <= 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

std::string efficiency(double value) {
  return fmt::format("{:.2f}", value);
}

// Tile-cycles of the window: tiles x window.
WideCycles tile_cycles(const EfficiencyFigures& figures) {
  // Both factors are widened before the multiplication, so the product is formed in the wide type
  // and not in that of the fields.
  return static_cast<WideCycles>(figures.tiles) * static_cast<WideCycles>(figures.window);
}

// The instance's (or total's) cells: size, efficiencies, loss and where the tile-cycles went;
// the loss also as a share of `all_lost` ("-" when that is not positive).
std::vector<std::string> figure_cells(std::string name, const EfficiencyFigures& figures,
                                      WideCycles all_lost) {
  // With 4 tiles and a window of 100 the whole is 400; compute 300, exchange 40, synchronization
  // 20 and idle 20 leave 20 uncovered, shown as 5.0%.
  const WideCycles whole = tile_cycles(figures);
  // The tile-cycles of the window that no sample of the tile covers: before its first sample,
  // after its last, and between. Negative where samples overlap.
  const WideCycles uncovered =
      whole - static_cast<WideCycles>(figures.compute) - static_cast<WideCycles>(figures.exchange) -
      static_cast<WideCycles>(figures.synchronization) - static_cast<WideCycles>(figures.idle);
  // The order must match the columns of instances_table, 14 in all. Table::add_row pads or cuts a
  // row of another length, so a mismatch shows up as shifted columns and not as an error.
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

// The answer in one sentence: the total's efficiencies and how much of the loss the worst
// listed instances hold.
std::string answer(const PhaseEfficiencyReport& report) {
  // The total is absent when nothing was selected, and it must be tested before it is dereferenced
  // below.
  if (!report.total) return "nothing selected: no sample of the selected tiles and phases\n";
  const EfficiencyFigures& total = *report.total;
  std::string text =
      fmt::format("parallel efficiency {} = load balance {} x communication {}",
                  efficiency(total.parallel_efficiency), efficiency(total.load_balance),
                  efficiency(total.communication_efficiency));
  // Bounded by the listed instances, since the list can be shorter than both the constant and the
  // full count.
  const std::size_t named = std::min(kWorstNamed, report.phases.size());
  // With no positive loss there is nothing to share out, and the sentence ends after the
  // efficiencies.
  if (named > 0 && report.instances_lost_cycles > 0) {
    // Sums from the front of the list, so "the worst" holds only while the report lists the
    // largest losses first.
    WideCycles lost = 0;
    for (std::size_t index = 0; index < named; ++index)
      lost += report.phases[index].figures.lost_cycles;
    // Compared with the full count, not the listed one: 5 named of 12 reads "the worst 5 of 12
    // instances", 3 named of 3 reads "3 instances".
    const std::string instances =
        named == report.instances
            ? fmt::format("{} instance{}", named, named == 1 ? "" : "s")
            : fmt::format("the worst {} of {} instances", named, report.instances);
    text += fmt::format("; {} lose {} of all lost tile-cycles", instances,
                        percent(lost, report.instances_lost_cycles));
  }
  return text + "\n";
}

// Phase 4 in epoch 2 is named "4/2"; the table rows and the headings of the tile tables share this
// form.
std::string instance_name(const PhaseInstanceFigures& instance) {
  return fmt::format("{}/{}", instance.phase, instance.epoch);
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
    // The total's row does not use up the limit: with 3 rows asked for and a total present, the
    // loop stops at a table size of 4.
    if (table.size() >= rows + (with_total && report.total ? 1 : 0)) break;
    table.add_row(
        figure_cells(instance_name(instance), instance.figures, report.instances_lost_cycles));
  }
  return table;
}

std::string phases_json(const PhaseEfficiencyReport& report) {
  return fields_json(report);
}

// Three kinds of row share one header, told apart by the scope column: the total, then each
// instance followed directly by its tiles. Every row fills all columns, with empty cells where a
// field does not apply, so the columns stay aligned.
std::string phases_csv(const PhaseEfficiencyReport& report) {
  std::string out;
  CsvWriter csv(out);
  for (const char* name : {"scope", "phase", "epoch", "tile"})
    csv.text(name);
  // The figure columns come from the EfficiencyFigures type, and write_csv_cells fills them for
  // the total and the instances.
  write_csv_header<EfficiencyFigures>(csv);
  csv.end_row();
  if (report.total) {
    csv.text("total");
    // The total belongs to no phase, epoch or tile.
    for (int field = 0; field < 3; ++field)
      csv.empty();
    write_csv_cells(csv, *report.total);
    csv.end_row();
  }
  for (const PhaseInstanceFigures& instance : report.phases) {
    csv.text("instance");
    csv.number(instance.phase);
    csv.number(instance.epoch);
    // An instance has a phase and an epoch but no single tile.
    csv.empty();
    write_csv_cells(csv, instance.figures);
    csv.end_row();
    // A tile's row: its first and last under start and end, the fields of an instance empty.
    for (const PhaseTileFigures& tile : instance.per_tile) {
      // This row is written cell by cell: 4 leading cells, 9 up to idle and 7 empty ones, 20 in
      // all. A field added to, removed from or moved within EfficiencyFigures changes the header
      // by itself but not this list, which must then be adapted by hand.
      csv.text("tile");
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
      for (int field = 0; field < 7; ++field)
        csv.empty();
      csv.end_row();
    }
  }
  return out;
}

std::string phases_table(const PhaseEfficiencyReport& report, std::string_view file,
                         std::string_view selection, bool colour) {
  std::string out;
  fmt::format_to(std::back_inserter(out), "{}: {} phase instances, {} samples ({})\n",
                 printable(file), report.instances, report.samples, selection);
  out += answer(report);
  // Without a total, the heading and the "nothing selected" sentence are the whole output.
  if (!report.total) return out;
  out += '\n';
  // The row limit is the length of the list, so every listed instance appears below the total.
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
  // Tile tables follow in the order of the main table; an instance without per-tile figures gets
  // none.
  for (const PhaseInstanceFigures& instance : report.phases) {
    if (instance.per_tile.empty()) continue;
    // The tiles are not sorted here, so the heading depends on the order the report gives them.
    fmt::format_to(std::back_inserter(out), "\nphase {}: {} tiles, most compute first\n",
                   instance_name(instance), instance.per_tile.size());
    Table tiles({{"tile", Align::Left},
                 {"samples"},
                 {"first"},
                 {"last"},
                 {"compute"},
                 {"of window"},
                 {"exchange"},
                 {"synchronization"},
                 {"idle"}});
    for (const PhaseTileFigures& tile : instance.per_tile) {
      // A single tile's share is of the window alone, not of tiles x window: compute 80 in a
      // window of 100 is 80.0%, however many tiles there are.
      tiles.add_row({fmt::format("tile {}", tile.tile), fmt::format("{}", tile.samples),
                     fmt::format("{}", tile.first), fmt::format("{}", tile.last),
                     fmt::format("{}", tile.compute),
                     percent(tile.compute, instance.figures.window),
                     fmt::format("{}", tile.exchange), fmt::format("{}", tile.synchronization),
                     fmt::format("{}", tile.idle)});
    }
    tiles.render(out, colour);
  }
  return out;
}

}  // namespace tavu_prof
