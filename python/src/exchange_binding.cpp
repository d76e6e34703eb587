// Profile.exchange: exchange roles of every exchange step, as totals and frames.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/selection_check.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "columns.hpp"
#include "field_values.hpp"
#include "request_arguments.hpp"
#include "selection_warnings.hpp"
#include "typed_argument.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

// The two frames are built once, when the result is made, and each access returns the same object,
// so a caller's change to a frame stays visible. As they are Python references, copying or
// destroying a result needs the GIL.
struct ExchangeResult {
  std::size_t steps_counted = 0;
  tavu_profile::ExchangeRoleTotals total;
  py::object tiles;
  py::object steps;
};

// The roles in line, then the window (named `window_name`) after them.
template <class Row>
py::object roles_frame(const std::vector<Row>& rows, const char* window_name,
                       std::uint64_t (*window)(const Row&)) {
  FrameBuilder frame(rows.size());
  // Row is spelled out because a vector does not let the compiler deduce the span parameter's
  // type.
  add_field_columns<Row>(frame, rows);
  // The windows are widened to the type wide_cycles_column takes. It gives int64, or exact Python
  // ints for the whole column once one window passes 2^63 - 1.
  std::vector<tavu_profile::WideCycles> windows;
  windows.reserve(rows.size());
  for (const Row& row : rows)
    windows.emplace_back(window(row));
  frame.add_object(window_name, wide_cycles_column(windows));
  return frame.build();
}

// Row is given explicitly, since a lambda converts to the function pointer parameter only when
// that type is already known. For the same reason the lambda must not capture anything.
py::object tiles_frame(const tavu_profile::ExchangeReport& report) {
  return roles_frame<tavu_profile::TileExchangeRoles>(
      report.tiles, "window",
      [](const tavu_profile::TileExchangeRoles& tile) { return tile.roles.window; });
}

// With no steps listed the frame has no rows but keeps its columns, because add_field_columns lays
// them out from a default Row before it looks at the data.
py::object steps_frame(const tavu_profile::ExchangeReport& report) {
  return roles_frame<tavu_profile::StepExchangeRoles>(
      report.steps, "event_cycles",
      [](const tavu_profile::StepExchangeRoles& step) { return step.event_cycles; });
}

using ExchangeArguments =
    RequestArguments<tavu_profile::ExchangeSelection, tavu_profile::exchange_request_fields>;

// Works in three stages: parse the arguments with the GIL, count without it, then warn and build
// the frames with it again. The report is plain C++ data, which is what lets it cross the middle
// stage.
ExchangeResult run_exchange(const ProfileData& profile, const ExchangeArguments& arguments) {
  const tavu_profile::ExchangeSelection selection = arguments.parse(profile.table().clock_hz());
  tavu_profile::ExchangeReport report;
  std::vector<tavu_profile::SelectionMiss> misses;
  {
    // Only the profile's table, the parsed selection and C++ results may be used until the brace.
    py::gil_scoped_release release;
    report = tavu_profile::exchange_report(profile.table(), selection);
    misses = tavu_profile::unmatched_selection(profile.table(), selection);
  }
  // No metadata filter is passed on from this selection, hence the empty second argument.
  warn_about_misses(misses, {}, "the profile");
  // Both frames are built from the local report and do not refer to it afterwards, so it can go
  // when the function returns.
  return ExchangeResult{.steps_counted = report.steps_counted,
                        .total = report.total,
                        .tiles = tiles_frame(report),
                        .steps = steps_frame(report)};
}

// Serves both classes: it is the repr of ExchangeRoles and the tail of ExchangeResult's repr.
std::string totals_repr(const tavu_profile::ExchangeRoleTotals& t) {
  return fmt::format(
      "ExchangeRoles(send={}, receive={}, simultaneous={}, partner_busy={}, "
      "idle={}, window={})",
      t.send, t.receive, t.simultaneous, t.partner_busy, t.idle, t.window);
}

}  // namespace

// ExchangeRoles is registered first because ExchangeResult exposes one as `total`, and its Python
// name is then known when that property's signature is written.
void bind_exchange(py::module_& module, ProfileClass& profile) {
  using Totals = tavu_profile::ExchangeRoleTotals;
  // Defining __eq__ without __hash__ makes pybind11 mark the class unhashable, so these totals can
  // be compared but not used as dict keys or in sets.
  py::class_<Totals>(module, "ExchangeRoles", R"doc(
Cycles of exchange windows by role, summed over steps: send, receive, simultaneous (both at once),
partner_busy and idle; window is the sum of the windows' lengths. The counts are not a partition:
send and receive both include the simultaneous cycles, and partner-busy cycles may coincide with
any of them.

Example:
    >>> total = tavu_profile.generate(tiles=4, steps=50).exchange().total
    >>> total.simultaneous <= min(total.send, total.receive)
    True
)doc")
      .def_readonly("send", &Totals::send)
      .def_readonly("receive", &Totals::receive)
      .def_readonly("simultaneous", &Totals::simultaneous)
      .def_readonly("partner_busy", &Totals::partner_busy)
      .def_readonly("idle", &Totals::idle)
      .def_readonly("window", &Totals::window)
      .def("__eq__", [](const Totals& left, const Totals& right) { return left == right; })
      .def("__repr__", &totals_repr);

  // No shared holder is needed: run_exchange returns the result by value and pybind11 moves it
  // into the Python object.
  py::class_<ExchangeResult>(module, "ExchangeResult", R"doc(
The exchange roles of the selected exchange steps (as `tavu-prof exchange`): steps_counted, total
(ExchangeRoles), tiles (a DataFrame with one row per selected tile in file order: physical_tile,
tile_index, the five roles and window) and steps (one row per counted step in file order:
physical_tile, tile_index, sample_index, phase, epoch, the five roles and event_cycles; empty
unless steps=True). Numbers are int64 columns.

Example:
    >>> result = tavu_profile.generate(tiles=4, steps=50).exchange(steps=True)
    >>> len(result.steps) == result.steps_counted
    True
)doc")
      .def_readonly("steps_counted", &ExchangeResult::steps_counted)
      .def_readonly("total", &ExchangeResult::total)
      .def_readonly("tiles", &ExchangeResult::tiles)
      .def_readonly("steps", &ExchangeResult::steps)
      .def("__repr__", [](const ExchangeResult& r) {
        return fmt::format("<tavu_profile.ExchangeResult: {} steps counted, {}>", r.steps_counted,
                           totals_repr(r.total));
      });

  // The argument tuple is empty because the profile is `self`: the function is defined on the
  // Profile class, where diff() is a module function that names its two profiles.
  def_request_function<tavu_profile::ExchangeSelection, tavu_profile::exchange_request_fields,
                       const ProfileData&>(profile, "exchange", &run_exchange, std::tuple<>(),
                                           R"doc(
Exchange roles of every exchange step of the selected physical tiles and phases (empty selects
all), summed per tile and over the profile; with steps=True also listed per step. phases takes
phase numbers (every epoch) and (phase, epoch) pairs (one phase instance), as Profile.query.
Tiles and phases that occur nowhere are warned about (SelectionWarning). The GIL is released
while counting.

Example:
    >>> result = tavu_profile.generate(tiles=4, steps=50).exchange(phases=[1, (2, 0)])
    >>> result.tiles[["physical_tile", "send", "receive", "idle"]]  # doctest: +SKIP
)doc");
}

}  // namespace tavu_python
