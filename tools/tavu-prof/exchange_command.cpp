// tavu-prof exchange: how the exchange windows of a profile split into send, receive, both at
// once, waiting on a busy partner, and idle.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <tavu_profile/exchange_report.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "csv_output.hpp"
#include "json_writer.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "table_output.hpp"
#include "terminal.hpp"
#include "tile_selection.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::ExchangeReport;
using tavu_profile::ExchangeRoleCycles;
using tavu_profile::ExchangeRoleTotals;
using tavu_profile::StepExchangeRoles;
using tavu_profile::TileExchangeRoles;

// The five roles and the window length of one row.
struct Roles {
  // The position of a role is its identity: kRoleNames, the headings in role_columns and the
  // entries of kSortKeys from position 2 on follow this same order. Moving a role in one place
  // means moving it in all of them.
  std::array<std::uint64_t, 5> cycles{};  // send, receive, simultaneous, partner_busy, idle
  std::uint64_t window = 0;
};

// Field names for JSON and CSV. The table has its own headings, and --sort spells partner-busy
// with a hyphen, so these names are not interchangeable with either.
constexpr std::array<const char*, 5> kRoleNames = {"send", "receive", "simultaneous",
                                                   "partner_busy", "idle"};

// Totals carry their own window length, so nothing else is needed.
Roles roles_of(const ExchangeRoleTotals& totals) {
  return {{totals.send, totals.receive, totals.simultaneous, totals.partner_busy, totals.idle},
          totals.window};
}

// The roles of a single step come without a window length, so the caller supplies it; here that is
// the step's event_cycles.
Roles roles_of(const ExchangeRoleCycles& cycles, std::uint64_t window) {
  return {{cycles.send(), cycles.receive(), cycles.simultaneous(), cycles.partner_busy(),
           cycles.idle()},
          window};
}

// Writes the five roles as one object, without the window length. The caller must already have
// written the key this object belongs to.
void write_roles(JsonWriter& json, const Roles& roles) {
  json.begin_object();
  for (std::size_t role = 0; role < kRoleNames.size(); ++role) {
    json.field(kRoleNames[role], roles.cycles[role]);
  }
  json.end_object();
}

// The rows appear in the order the report holds them, so any sorting or cutting has to be done
// beforehand by order_rows. The tiles and steps arrays are written even when they are empty, so a
// reader can rely on both keys.
std::string exchange_json(const ExchangeReport& report) {
  std::string out;
  JsonWriter json(out);
  json.begin_object();
  json.field("steps_counted", report.steps_counted);
  json.key("total");
  write_roles(json, roles_of(report.total));
  json.key("tiles");
  json.begin_array();
  for (const auto& tile : report.tiles) {
    json.begin_object();
    json.field("physical_tile", tile.physical_tile);
    json.field("tile_index", tile.tile_index);
    json.key("roles");
    write_roles(json, roles_of(tile.roles));
    json.end_object();
  }
  json.end_array();
  json.key("steps");
  json.begin_array();
  for (const auto& step : report.steps) {
    json.begin_object();
    json.field("physical_tile", step.physical_tile);
    json.field("tile_index", step.tile_index);
    json.field("sample_index", step.sample_index);
    json.field("phase", step.phase);
    json.field("epoch", step.epoch);
    json.key("roles");
    write_roles(json, roles_of(step.roles, step.event_cycles));
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

// Cells of the five roles, each with its share of the window.
void add_role_cells(std::vector<std::string>& cells, const Roles& roles) {
  // Appends 11 cells: the window, then a count and a share for each role. These must match the
  // columns that role_columns adds.
  cells.push_back(fmt::format("{}", roles.window));
  for (const std::uint64_t cycles : roles.cycles) {
    cells.push_back(fmt::format("{}", cycles));
    // With a window of 200, 50 cycles of send give "50" and "25.0%". An empty window has no share
    // to show, and the dash avoids dividing by zero. The shares need not add up to 100%, because
    // cycles of both at once count under send and receive too.
    cells.push_back(roles.window == 0
                        ? std::string("-")
                        : fmt::format("{:.1f}%", 100.0 * static_cast<double>(cycles) /
                                                     static_cast<double>(roles.window)));
  }
}

// Takes the columns that identify a row and adds the 11 that add_role_cells fills, in the same
// order. The tile table therefore has 12 columns and the step table 14.
std::vector<Column> role_columns(std::vector<Column> leading) {
  leading.push_back({"window"});
  for (const char* name : {"send", "receive", "both", "partner busy", "idle"}) {
    leading.push_back({name});
    leading.push_back({"%"});
  }
  return leading;
}

// `order` says how the rows are ordered and cut, for the header.
std::string exchange_table(const ExchangeReport& report, std::string_view file,
                           std::string_view order, bool colour) {
  std::string out;
  fmt::format_to(std::back_inserter(out),
                 "{}: {} exchange steps; cycles of their windows by role (send and receive both "
                 "include the cycles of both at once; partner busy may overlap any role); {}\n\n",
                 printable(file), report.steps_counted, order);
  Table tiles(role_columns({{"tile", Align::Left}}));
  // The total comes from the report, not from adding up the listed rows, so it stays the same when
  // --limit has cut the tiles. Adding it first keeps it at the top under any sort order.
  std::vector<std::string> total{"total"};
  add_role_cells(total, roles_of(report.total));
  tiles.add_row(std::move(total));
  for (const auto& tile : report.tiles) {
    std::vector<std::string> cells{fmt::format("tile {}", tile.physical_tile)};
    add_role_cells(cells, roles_of(tile.roles));
    tiles.add_row(std::move(cells));
  }
  tiles.render(out, colour);
  // Without listed steps the output ends after the tile table, with no empty second heading.
  if (report.steps.empty()) return out;
  out += "\nsteps\n";
  Table steps(role_columns({{"tile", Align::Left}, {"sample"}, {"phase/epoch", Align::Left}}));
  for (const auto& step : report.steps) {
    std::vector<std::string> cells{fmt::format("tile {}", step.physical_tile),
                                   fmt::format("{}", step.sample_index),
                                   fmt::format("{}/{}", step.phase, step.epoch)};
    add_role_cells(cells, roles_of(step.roles, step.event_cycles));
    steps.add_row(std::move(cells));
  }
  steps.render(out, colour);
  return out;
}

// One table: the total, every tile and every listed step, told apart by the "scope" column.
std::string exchange_csv(const ExchangeReport& report) {
  std::string out;
  CsvWriter csv(out);
  // Six columns identify a row; the window and the five roles follow, 12 in all. Each kind of row
  // below must fill all six before its figures.
  for (const char* name :
       {"scope", "physical_tile", "tile_index", "sample_index", "phase", "epoch", "window"}) {
    csv.text(name);
  }
  for (const char* name : kRoleNames)
    csv.text(name);
  csv.end_row();
  // Writes the last six cells and ends the row, so it has to be the final call for a row.
  auto roles = [&csv](const Roles& row) {
    csv.number(row.window);
    for (const std::uint64_t cycles : row.cycles)
      csv.number(cycles);
    csv.end_row();
  };
  csv.text("total");
  // The total belongs to no tile or step: its scope and five empty cells make up the six leading
  // columns.
  for (int field = 0; field < 5; ++field)
    csv.empty();
  roles(roles_of(report.total));
  for (const auto& tile : report.tiles) {
    csv.text("tile");
    csv.number(tile.physical_tile);
    csv.number(tile.tile_index);
    // A tile row fills three leading cells, so three empty ones stand for sample, phase and epoch.
    for (int field = 0; field < 3; ++field)
      csv.empty();
    roles(roles_of(tile.roles));
  }
  for (const auto& step : report.steps) {
    csv.text("step");
    csv.number(step.physical_tile);
    csv.number(step.tile_index);
    csv.number(step.sample_index);
    csv.number(step.phase);
    csv.number(step.epoch);
    roles(roles_of(step.roles, step.event_cycles));
  }
  return out;
}

// What --sort orders the tiles and steps by: the tile number (ascending) or one of the window's
// cycle counts (largest first).
constexpr std::array<const char*, 7> kSortKeys = {"tile",         "window",       "send", "receive",
                                                  "simultaneous", "partner-busy", "idle"};

// The figure a sort key names; `key` is a position in kSortKeys after "tile".
std::uint64_t sort_figure(const Roles& roles, std::size_t key) {
  // Position 1 is the window and positions 2 to 6 are the roles, so "send" at 2 reads cycles[0]
  // and "idle" at 6 reads cycles[4]. Position 0 must not be passed: key - 2 is unsigned and would
  // wrap round to a huge index.
  return key == 1 ? roles.window : roles.cycles[key - 2];
}

// Orders the tiles and steps by `key` (a position in kSortKeys) and keeps the first `limit` of
// each. Ties, and the tile key itself, go by physical tile number, then by place in the file.
void order_rows(ExchangeReport& report, std::size_t key, std::optional<std::size_t> limit) {
  // For the tile key every row gets the same figure, 0, so the comparisons below fall through to
  // the tile number. That gives ascending tiles although figures sort in descending order, and it
  // keeps position 0 away from sort_figure.
  const auto figure = [key](const Roles& roles) {
    return key == 0 ? std::uint64_t{0} : sort_figure(roles, key);
  };
  // If tile 7 idles 500 cycles and tiles 4 and 2 idle 300 each, sorting by idle gives 7, 2, 4. The
  // sort is not stable, so tile_index is compared as well to fix the order of entries that share a
  // physical tile number.
  std::ranges::sort(report.tiles,
                    [&](const TileExchangeRoles& left, const TileExchangeRoles& right) {
                      const std::uint64_t l = figure(roles_of(left.roles));
                      const std::uint64_t r = figure(roles_of(right.roles));
                      if (l != r) return l > r;
                      return std::tie(left.physical_tile, left.tile_index) <
                             std::tie(right.physical_tile, right.tile_index);
                    });
  // Steps of one tile can tie on both tile numbers, so the sample index decides last.
  std::ranges::sort(report.steps,
                    [&](const StepExchangeRoles& left, const StepExchangeRoles& right) {
                      const std::uint64_t l = figure(roles_of(left.roles, left.event_cycles));
                      const std::uint64_t r = figure(roles_of(right.roles, right.event_cycles));
                      if (l != r) return l > r;
                      return std::tie(left.physical_tile, left.tile_index, left.sample_index) <
                             std::tie(right.physical_tile, right.tile_index, right.sample_index);
                    });
  // Cutting has to follow sorting, or the rows kept would not be the leading ones. The two lists
  // are cut separately, so a listed step may belong to a tile that is no longer listed. A limit of
  // 0 empties both, while the total is left alone.
  if (limit) {
    if (report.tiles.size() > *limit) report.tiles.resize(*limit);
    if (report.steps.size() > *limit) report.steps.resize(*limit);
  }
}

}  // namespace

// Registers the subcommand and returns it with its action. The action loads the profile, computes
// the report for the chosen tiles and phases, orders and cuts its rows where needed, then formats
// the result.
Command add_exchange_command(CLI::App& app) {
  struct Options {
    std::vector<std::uint32_t> tiles;
    std::vector<std::uint32_t> phases;
    bool steps = false;
    // Kept optional rather than defaulting to "tile", because the two differ for JSON and CSV: an
    // explicit "tile" sorts the rows, while no --sort can leave them in file order.
    std::optional<std::string> sort;
    std::optional<std::size_t> limit;
    std::string file;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "exchange",
      "Exchange roles (send, receive, both, partner busy, idle) of every exchange step");
  command->footer(
      "The table lists tiles (and steps) in physical tile order; --sort orders them by the tile or "
      "by one of the window's cycle counts, largest first, and --limit keeps the first N. JSON and "
      "CSV keep the file's order unless --sort or --limit is given. The total always covers every "
      "counted step.\n\n"
      "Example:\n"
      "  tavu-prof exchange --phase 3 profile.json\n"
      "  tavu-prof exchange --sort idle --limit 10 profile.json\n"
      "  tavu-prof exchange --format json --steps --tile 12 profile.json");
  command->add_option("--tile", options->tiles, "Only physical tile N (repeatable)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  command->add_option("--phase", options->phases, "Only steps of phase N (repeatable)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  command->add_flag("--steps", options->steps, "Also list every counted step");
  // The accepted values are taken from kSortKeys itself, so the later lookup of the chosen key
  // finds a position. A key added there is accepted at once, but this help text has to be extended
  // by hand.
  command
      ->add_option(
          "--sort", options->sort,
          "Order tiles and steps by tile|window|send|receive|simultaneous|partner-busy|idle")
      ->check(CLI::IsMember(std::vector<std::string>(kSortKeys.begin(), kSortKeys.end())))
      ->option_text("KEY");
  command->add_option("--limit", options->limit, "Show at most N tiles (and N steps)")
      ->check(decimal<std::size_t>())
      ->option_text("N");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  command->add_option("FILE", options->file, "Profile file (.json, .jsonl, .zst; - for stdin)")
      ->required();

  return {
      command, [options] {
        const auto table = load_profile(options->file, options->read);
        warn_about_unmatched_tiles(table, options->tiles, options->file);
        tavu_profile::ExchangeSelection selection;
        selection.tiles.insert(options->tiles.begin(), options->tiles.end());
        selection.phases.insert(options->phases.begin(), options->phases.end());
        selection.steps = options->steps;
        ExchangeReport result = tavu_profile::exchange_report(table, selection);
        // A table is read by tile number; JSON and CSV keep the file's order unless asked.
        if (options->sort || options->limit || options->format == Format::Table) {
          // The fallback value is a std::string, so the keys are compared by their text and not by
          // pointer. The position found is the key that order_rows expects: 0 for "tile", 6 for
          // "idle". With --limit alone the key is "tile", so JSON and CSV then keep the lowest
          // tile numbers.
          const auto key = std::ranges::find(kSortKeys, options->sort.value_or("tile"));
          order_rows(result, static_cast<std::size_t>(key - kSortKeys.begin()), options->limit);
        }
        std::string text;
        switch (options->format) {
          case Format::Json:
            text = exchange_json(result);
            break;
          case Format::Csv:
            text = exchange_csv(result);
            break;
          default:
            // The heading repeats the order applied above, for example "rows by idle cycles,
            // largest first, the first 10". The sort option is dereferenced only when its value
            // differs from "tile", which means it was given. Colour is left out whenever -o names
            // an output.
            text = exchange_table(
                result, options->file,
                fmt::format("{}{}",
                            options->sort.value_or("tile") == "tile"
                                ? std::string("rows in tile order")
                                : fmt::format("rows by {} cycles, largest first", *options->sort),
                            options->limit ? fmt::format(", the first {}", *options->limit) : ""),
                options->output.empty() && colour_on_stdout());
            break;
        }
        write_output(options->output, text);
        return 0;
      }};
}

}  // namespace tavu_prof
