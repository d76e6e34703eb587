#include "phases_output.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "csv_output.hpp"
#include "json_writer.hpp"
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

void write_figures_json(JsonWriter& json, const EfficiencyFigures& figures) {
  json.field("samples", figures.samples);
  json.field("tiles", figures.tiles);
  json.field("start", figures.start);
  json.field("end", figures.end);
  json.field("window", figures.window);
  json.field("compute", figures.compute);
  json.field("exchange", figures.exchange);
  json.field("synchronization", figures.synchronization);
  json.field("idle", figures.idle);
  json.field("max_compute", figures.max_compute);
  json.field("critical_tile", figures.critical_tile);
  json.field("mean_compute", figures.mean_compute);
  json.field("load_balance", figures.load_balance);
  json.field("communication_efficiency", figures.communication_efficiency);
  json.field("parallel_efficiency", figures.parallel_efficiency);
  json.field("lost_cycles", figures.lost_cycles);
}

void write_tile_json(JsonWriter& json, const PhaseTileFigures& tile) {
  json.begin_object();
  json.field("tile", tile.tile);
  json.field("samples", tile.samples);
  json.field("first", tile.first);
  json.field("last", tile.last);
  json.field("compute", tile.compute);
  json.field("exchange", tile.exchange);
  json.field("synchronization", tile.synchronization);
  json.field("idle", tile.idle);
  json.end_object();
}

// A share in percent with one decimal; "-" when the whole is not positive.
std::string percent(WideCycles part, WideCycles whole) {
  if (whole <= 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

std::string efficiency(double value) {
  return fmt::format("{:.2f}", value);
}

// Tile-cycles of the window: tiles x window.
WideCycles tile_cycles(const EfficiencyFigures& figures) {
  return static_cast<WideCycles>(figures.tiles) * static_cast<WideCycles>(figures.window);
}

// The instance's (or total's) cells: size, efficiencies, loss and where the tile-cycles went;
// the loss also as a share of `all_lost` ("-" when that is not positive).
std::vector<std::string> figure_cells(std::string name, const EfficiencyFigures& figures,
                                      WideCycles all_lost) {
  const WideCycles whole = tile_cycles(figures);
  // The tile-cycles of the window that no sample of the tile covers: before its first sample,
  // after its last, and between. Negative where samples overlap.
  const WideCycles uncovered =
      whole - static_cast<WideCycles>(figures.compute) - static_cast<WideCycles>(figures.exchange) -
      static_cast<WideCycles>(figures.synchronization) - static_cast<WideCycles>(figures.idle);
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
  if (!report.total) return "nothing selected: no sample of the selected tiles and phases\n";
  const EfficiencyFigures& total = *report.total;
  std::string text =
      fmt::format("parallel efficiency {} = load balance {} x communication {}",
                  efficiency(total.parallel_efficiency), efficiency(total.load_balance),
                  efficiency(total.communication_efficiency));
  const std::size_t named = std::min(kWorstNamed, report.phases.size());
  if (named > 0 && report.instances_lost_cycles > 0) {
    WideCycles lost = 0;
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

}  // namespace

std::string phases_json(const PhaseEfficiencyReport& report, bool per_tile) {
  std::string out;
  JsonWriter json(out);
  json.begin_object();
  json.field("samples", report.samples);
  json.field("instances", report.instances);
  json.key("total");
  if (report.total) {
    json.begin_object();
    write_figures_json(json, *report.total);
    json.end_object();
  } else {
    json.null();
  }
  json.key("phases");
  json.begin_array();
  for (const PhaseInstanceFigures& instance : report.phases) {
    json.begin_object();
    json.field("phase", instance.phase);
    json.field("epoch", instance.epoch);
    write_figures_json(json, instance.figures);
    if (per_tile) {
      json.key("per_tile");
      json.begin_array();
      for (const PhaseTileFigures& tile : instance.per_tile)
        write_tile_json(json, tile);
      json.end_array();
    }
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

std::string phases_csv(const PhaseEfficiencyReport& report) {
  std::string out;
  CsvWriter csv(out);
  for (const char* name : {"scope",
                           "phase",
                           "epoch",
                           "tile",
                           "samples",
                           "tiles",
                           "start",
                           "end",
                           "window",
                           "compute",
                           "exchange",
                           "synchronization",
                           "idle",
                           "max_compute",
                           "critical_tile",
                           "mean_compute",
                           "load_balance",
                           "communication_efficiency",
                           "parallel_efficiency",
                           "lost_cycles"}) {
    csv.text(name);
  }
  csv.end_row();
  // From "samples" on, for the total and an instance.
  const auto figures = [&csv](const EfficiencyFigures& f) {
    csv.number(f.samples);
    csv.number(f.tiles);
    csv.number(f.start);
    csv.number(f.end);
    csv.number(f.window);
    csv.number(f.compute);
    csv.number(f.exchange);
    csv.number(f.synchronization);
    csv.number(f.idle);
    csv.number(f.max_compute);
    csv.number(f.critical_tile);
    csv.number(f.mean_compute);
    csv.number(f.load_balance);
    csv.number(f.communication_efficiency);
    csv.number(f.parallel_efficiency);
    csv.number(f.lost_cycles);
    csv.end_row();
  };
  if (report.total) {
    csv.text("total");
    for (int field = 0; field < 3; ++field)
      csv.empty();
    figures(*report.total);
  }
  for (const PhaseInstanceFigures& instance : report.phases) {
    csv.text("instance");
    csv.number(instance.phase);
    csv.number(instance.epoch);
    csv.empty();
    figures(instance.figures);
    // A tile's row: its first and last under start and end, the fields of an instance empty.
    for (const PhaseTileFigures& tile : instance.per_tile) {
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
  if (!report.total) return out;
  out += '\n';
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
  table.add_row(figure_cells("total", *report.total, 0));
  for (const PhaseInstanceFigures& instance : report.phases) {
    table.add_row(
        figure_cells(instance_name(instance), instance.figures, report.instances_lost_cycles));
  }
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
  for (const PhaseInstanceFigures& instance : report.phases) {
    if (instance.per_tile.empty()) continue;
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
