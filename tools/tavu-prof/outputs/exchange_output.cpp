/*
 * Renders an exchange report as a table for people and as CSV. For the table, roles_of() brings a
 * total, a tile or a step into one Roles value, add_role_cells() turns that into cells, and
 * role_columns() makes the matching headings, so the tile and step tables share one layout after
 * their leading columns. The CSV bypasses Roles and writes the role fields from the field list.
 * The total and the tiles carry their own window; a step's window is its event_cycles.
 */
#include "exchange_output.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tavu_profile/exchange.hpp>
#include <tavu_profile/vocabulary.hpp>

#include "csv_output.hpp"
#include "field_output.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::ExchangeReport;
using tavu_profile::ExchangeRole;
using tavu_profile::ExchangeRoleTotals;

// The five roles and the window length of one row.
struct Roles {
  std::array<std::uint64_t, 5> cycles{};  // by ExchangeRole
  std::uint64_t window = 0;
};

template <class Counts>
Roles roles_of(const Counts& counts, std::uint64_t window) {
  Roles roles{.cycles = {}, .window = window};
  // Index and enumerator are the same number, so the five ExchangeRole values must run from 0 to 4
  // without gaps.
  for (std::size_t role = 0; role < roles.cycles.size(); ++role)
    roles.cycles[role] = tavu_profile::role_cycles(counts, static_cast<ExchangeRole>(role));
  return roles;
}

// The call with two arguments picks the template above, so this does not call itself.
Roles roles_of(const ExchangeRoleTotals& totals) {
  return roles_of(totals, totals.window);
}

// Cells of the five roles, each with its share of the window.
void add_role_cells(std::vector<std::string>& cells, const Roles& roles) {
  cells.push_back(fmt::format("{}", roles.window));
  for (const std::uint64_t cycles : roles.cycles) {
    cells.push_back(fmt::format("{}", cycles));
    // A window of 0 has no shares, and the test avoids dividing by it. With a window of 1000, 250
    // cycles give "25.0%".
    cells.push_back(roles.window == 0
                        ? std::string("-")
                        : fmt::format("{:.1f}%", 100.0 * static_cast<double>(cycles) /
                                                     static_cast<double>(roles.window)));
  }
}

std::vector<Column> role_columns(std::vector<Column> leading) {
  // One window column, then two per role, in the order add_role_cells() pushes: eleven cells for
  // five roles. The number of names must equal the size of Roles::cycles, or headings and cells
  // drift apart.
  leading.push_back({"window"});
  for (std::size_t role = 0; role < tavu_profile::exchange_role_names().size(); ++role) {
    leading.push_back({std::string(tavu_profile::shown_name(static_cast<ExchangeRole>(role)))});
    leading.push_back({"%"});
  }
  return leading;
}

}  // namespace

// `order` says how the rows are ordered and cut, for the header.
std::string exchange_table(const ExchangeReport& report, std::string_view file,
                           std::string_view order, bool colour) {
  std::string out;
  fmt::format_to(std::back_inserter(out),
                 "{}: {} exchange steps; cycles of their windows by role (send and receive both "
                 "include the cycles of both at once; partner busy may overlap any role); {}\n\n",
                 printable(file), report.steps_counted, order);
  Table tiles(role_columns({{"tile", Align::Left}}));
  std::vector<std::string> total{"total"};
  add_role_cells(total, roles_of(report.total));
  tiles.add_row(std::move(total));
  for (const auto& tile : report.tiles) {
    std::vector<std::string> cells{fmt::format("tile {}", tile.physical_tile)};
    add_role_cells(cells, roles_of(tile.roles));
    tiles.add_row(std::move(cells));
  }
  tiles.render(out, colour);
  // Without listed steps the text ends after the tile table, with no "steps" heading.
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
  for (const char* name :
       {"scope", "physical_tile", "tile_index", "sample_index", "phase", "epoch", "window"}) {
    csv.text(name);
  }
  write_csv_header<ExchangeRoleTotals>(csv);
  csv.end_row();
  // The window, then the roles.
  auto roles = [&csv](const auto& counts, std::uint64_t window) {
    csv.number(window);
    write_csv_cells(csv, counts);
    csv.end_row();
  };
  csv.text("total");
  // The total has no tile or step: these are physical_tile, tile_index, sample_index, phase and
  // epoch.
  for (int field = 0; field < 5; ++field)
    csv.empty();
  roles(report.total, report.total.window);
  for (const auto& tile : report.tiles) {
    csv.text("tile");
    csv.number(tile.physical_tile);
    csv.number(tile.tile_index);
    // A tile's row belongs to no single step, so sample_index, phase and epoch stay empty.
    for (int field = 0; field < 3; ++field)
      csv.empty();
    roles(tile.roles, tile.roles.window);
  }
  for (const auto& step : report.steps) {
    csv.text("step");
    csv.number(step.physical_tile);
    csv.number(step.tile_index);
    csv.number(step.sample_index);
    csv.number(step.phase);
    csv.number(step.epoch);
    roles(step.roles, step.event_cycles);
  }
  return out;
}

}  // namespace tavu_prof
