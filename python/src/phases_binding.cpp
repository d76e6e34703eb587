// Profile.phases: phase efficiency per phase instance, as dicts shaped like the tool's JSON and as
// frames.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/phase_efficiency.hpp>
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

using tavu_profile::PhaseEfficiencyReport;
using tavu_profile::PhaseTileFigures;

// What Profile.phases returns. The options are kept beside the report because the frames need
// them: an empty per-tile or straggler list does not tell whether the figures were left out or
// never requested.
struct PhasesResult {
  PhaseEfficiencyReport report;
  tavu_profile::PhaseEfficiencyOptions options;
};
using PhasesResultHandle = std::shared_ptr<PhasesResult>;

// total is optional in the report and becomes None in Python when nothing was selected.
py::object phases_total_dict(const PhasesResult& result) {
  return python_value(result.report.total);
}

py::dict phases_result_dict(const PhasesResult& result) {
  return field_dict(result.report);
}

// One row per listed instance, in the report's order. The columns come from the fields of
// PhaseInstanceFigures, so a field added to its visitor shows up here without a change to this
// function.
py::object phase_instances_frame(const PhasesResult& result) {
  const auto& phases = result.report.phases;
  FrameBuilder frame(phases.size());
  add_field_columns<tavu_profile::PhaseInstanceFigures>(frame, phases);
  return frame.build();
}

// A row of the tiles frame: one tile of one listed instance.
struct InstanceTile {
  // Repeated on every row of the instance, so that the flat frame can be grouped or joined by
  // phase and epoch.
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  PhaseTileFigures tile;
};

// Describes a row to add_field_columns by passing each name and value to v. The tile's own figures
// follow through the overload for PhaseTileFigures, so this frame keeps up with that type. v is
// passed on as an lvalue, without forwarding, because it is used more than once.
template <class Visitor>
void visit_fields(const InstanceTile& row, Visitor&& v) {
  v("phase", row.phase);
  v("epoch", row.epoch);
  visit_fields(row.tile, v);
}

py::object phase_tiles_frame(const PhasesResult& result) {
  // Without this check the frame would come out empty, which a caller could take for a profile
  // without tiles.
  if (!result.options.per_tile) {
    PyErr_SetString(PyExc_ValueError,
                    "tiles_frame: the per-tile figures were not asked for; call "
                    "Profile.phases(per_tile=True)");
    throw py::error_already_set();
  }
  // Flattens the nested lists: the outer order is that of the instances, the inner one that of
  // each per_tile list. Two instances with 4 and 3 tiles give 7 rows, the first 4 belonging to the
  // first instance.
  std::vector<InstanceTile> rows;
  for (const auto& instance : result.report.phases) {
    for (const PhaseTileFigures& tile : instance.per_tile)
      rows.push_back({.phase = instance.phase, .epoch = instance.epoch, .tile = tile});
  }
  // The builder needs the row count up front, hence the rows are gathered completely before it is
  // made.
  FrameBuilder frame(rows.size());
  add_field_columns<InstanceTile>(frame, rows);
  return frame.build();
}

// A row of the stragglers frame: one of the slowest or fastest tiles of one listed instance.
struct InstanceStraggler {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // Views a string literal, which lives as long as the program, so rows can be copied and moved
  // freely.
  std::string_view end;    // "slowest" or "fastest"
  std::uint64_t rank = 0;  // 1 for the slowest (or fastest) tile
  PhaseTileFigures tile;
};

// Same scheme as for InstanceTile, with end and rank placed between the instance's key and the
// tile's figures.
template <class Visitor>
void visit_fields(const InstanceStraggler& row, Visitor&& v) {
  v("phase", row.phase);
  v("epoch", row.epoch);
  v("end", row.end);
  v("rank", row.rank);
  visit_fields(row.tile, v);
}

py::object phase_stragglers_frame(const PhasesResult& result) {
  // Zero stragglers means that none were requested, so an error names the missing argument instead
  // of returning an empty frame.
  if (result.options.stragglers == 0) {
    PyErr_SetString(PyExc_ValueError,
                    "stragglers_frame: the stragglers were not asked for; call "
                    "Profile.phases(stragglers=N)");
    throw py::error_already_set();
  }
  std::vector<InstanceStraggler> rows;
  for (const auto& instance : result.report.phases) {
    // Runs the same loop over both lists, slowest first, so the rows of one end stay together
    // within an instance. The pairs hold pointers, which avoids copying the lists.
    for (const auto& [end, tiles] :
         {std::pair<std::string_view, const std::vector<PhaseTileFigures>*>("slowest",
                                                                            &instance.slowest),
          {"fastest", &instance.fastest}}) {
      // Ranks restart at 1 for each end. An instance with two tiles in each list gives the ranks
      // 1, 2 for "slowest" and then 1, 2 for "fastest". An empty list adds no rows.
      for (std::size_t rank = 0; rank < tiles->size(); ++rank) {
        rows.push_back({.phase = instance.phase,
                        .epoch = instance.epoch,
                        .end = end,
                        .rank = rank + 1,
                        .tile = (*tiles)[rank]});
      }
    }
  }
  FrameBuilder frame(rows.size());
  add_field_columns<InstanceStraggler>(frame, rows);
  return frame.build();
}

// The options as given to Profile.phases, every one of them.
py::dict phases_options_dict(const PhasesResult& result) {
  // Reads the options through the same field list that parses the arguments, so the reported names
  // match the accepted keywords.
  return keyword_arguments<tavu_profile::phase_efficiency_request_fields>(result.options, false);
}

using PhasesArguments = RequestArguments<tavu_profile::PhaseEfficiencyOptions,
                                         tavu_profile::phase_efficiency_request_fields>;

// Body of Profile.phases: parses the arguments against the profile's clock, runs the analysis
// without the GIL, then warns about selections that matched nothing. The result owns its report
// and options together.
PhasesResultHandle run_phases(const ProfileData& profile, const PhasesArguments& arguments) {
  // A limit of 0 lists every instance, as the tool's --limit.
  tavu_profile::PhaseEfficiencyOptions options = arguments.parse(profile.table().clock_hz());
  auto result = std::make_shared<PhasesResult>();
  // options is moved from here on, so the analysis below must read result->options.
  result->options = std::move(options);
  std::vector<tavu_profile::SelectionMiss> misses;
  {
    // Parsing is over and no Python object is touched in this block, so other Python threads can
    // run meanwhile. misses is declared outside because it is needed after the GIL is back.
    py::gil_scoped_release release;
    result->report = tavu_profile::phase_efficiency(profile.table(), result->options);
    // Uses the very options of the analysis, so the warnings speak of the selection that was
    // really applied.
    misses = tavu_profile::unmatched_selection(profile.table(), result->options);
  }
  // Issued after the block because Python's warning machinery needs the GIL.
  warn_about_misses(misses, {}, "the profile");
  return result;
}

}  // namespace

// Registers the result class before the method that returns it, so that pybind11 knows the type
// when it writes the method's signature.
void bind_phases(py::module_& module, ProfileClass& profile) {
  // The holder type must be the shared pointer that run_phases returns, or pybind11 could not take
  // over its ownership.
  py::class_<PhasesResult, PhasesResultHandle>(module, "PhasesResult", R"doc(
The phase efficiency of Profile.phases: options (what was analysed), samples (selected samples),
instances (phase instances before the limit), total (the figures of the whole selection as a dict, None when nothing is
selected) and the listed instances, worst first, as frames or as to_dict(). Cycle counts are
exact integers; lost_cycles may pass 64 bits and is negative where compute samples overlap.

Example:
    >>> result = tavu_profile.generate(tiles=4, steps=50).phases(limit=3)
    >>> len(result.instances_frame()), result.total["tiles"]
    (3, 4)
)doc")
      .def_property_readonly("samples", [](const PhasesResult& r) { return r.report.samples; })
      .def_property_readonly("instances", [](const PhasesResult& r) { return r.report.instances; })
      .def_property_readonly("options", &phases_options_dict,
                             "What was analysed, as a dict: tiles and phases (sorted; phases "
                             "numbers first, then (phase, epoch) pairs), shared_clock, limit "
                             "(None for all) and per_tile.")
      .def_property_readonly("total", &phases_total_dict,
                             "The figures of all selected samples as one instance (a dict, keys "
                             "as in to_dict), or None when nothing is selected.")
      .def("instances_frame", &phase_instances_frame, R"doc(
The listed phase instances as a pandas DataFrame, worst first: phase, epoch, samples, tiles,
start, end, window, compute, exchange, synchronization, idle, max_compute, critical_tile (int64),
mean_compute and the three efficiencies (floats), lost_cycles (int64, or Python ints where a value
passes 64 bits), and the spread of the tiles' compute: min_compute, min_compute_tile and
median_compute (the lower median).

Example:
    >>> frame = tavu_profile.generate(tiles=4, steps=50).phases().instances_frame()
    >>> list(frame.columns[:3])
    ['phase', 'epoch', 'samples']
)doc")
      .def("tiles_frame", &phase_tiles_frame, R"doc(
The per-tile figures of the listed instances as a pandas DataFrame: phase, epoch, tile, samples,
first, last, compute, exchange, synchronization, idle; the instances in their order, each one's
tiles most compute first. Needs per_tile=True in Profile.phases (ValueError otherwise).

Example:
    >>> result = tavu_profile.generate(tiles=4, steps=50).phases(per_tile=True, limit=2)
    >>> len(result.tiles_frame())
    8
)doc")
      .def("stragglers_frame", &phase_stragglers_frame, R"doc(
The stragglers of the listed instances as a pandas DataFrame: phase, epoch, end ("slowest": the
tiles with the most compute, which the others wait for; "fastest": those with the least), rank
(1 for the slowest or fastest), then the tile's figures as in tiles_frame. The two ends share no
tile. Needs stragglers=N in Profile.phases (ValueError otherwise).

Example:
    >>> result = tavu_profile.generate(tiles=8, steps=50).phases(stragglers=2, limit=1)
    >>> list(result.stragglers_frame()["end"])
    ['slowest', 'slowest', 'fastest', 'fastest']
)doc")
      .def("to_dict", &phases_result_dict, R"doc(
The result as plain Python values, shaped and named as `tavu-prof phases --format json` prints it
for the same options ("per_tile" lists only with per_tile=True, "slowest" and "fastest" only
with stragglers).

Example:
    >>> import json
    >>> text = json.dumps(tavu_profile.generate(tiles=2, steps=10).phases().to_dict())
)doc")
      .def("__repr__", [](const PhasesResult& r) {
        // total must be tested before it is dereferenced below; an empty selection has no
        // efficiencies to print.
        if (!r.report.total) return std::string("<tavu_profile.PhasesResult: nothing selected>");
        const auto& total = *r.report.total;
        // The product holds because the largest compute cancels out: with a mean of 60, a maximum
        // of 80 and a window of 100 cycles, load balance is 0.750, communication 0.800 and
        // parallel efficiency 0.600. The first count is taken before the limit and the second
        // after it, so they differ when limit cuts the list.
        return fmt::format(
            "<tavu_profile.PhasesResult: {} instances ({} listed), {} samples, parallel "
            "efficiency {:.3f} = load balance {:.3f} x communication {:.3f}>",
            r.report.instances, r.report.phases.size(), r.report.samples, total.parallel_efficiency,
            total.load_balance, total.communication_efficiency);
      });

  // The options type and field list given here must be those of PhasesArguments, since run_phases
  // receives its arguments in that form. Changing one without the other breaks the match between
  // the method's keywords and what is parsed.
  def_request_function<tavu_profile::PhaseEfficiencyOptions,
                       tavu_profile::phase_efficiency_request_fields, const ProfileData&>(
      profile, "phases", &run_phases, std::tuple<>(), R"doc(
Phase efficiency per phase instance, as `tavu-prof phases`: for every (phase, epoch) with a
selected sample, its window on the one timeline, the compute, exchange, synchronization and idle
cycles of its tiles, load balance (mean / max compute), communication efficiency (max compute /
window), parallel efficiency (mean compute / window), the critical tile and the tile-cycles lost;
the instances ordered by lost cycles, the worst first.

tiles: physical tile numbers to select (one number or an iterable; empty selects all).
phases: a phase number selects every epoch of it, a (phase, epoch) pair one instance; one number
    or an iterable of both, e.g. [4, (5, 1)]; empty selects all.
shared_clock: True keeps the initial entry span (no crop).
limit: list at most this many instances; None or 0 lists all.
per_tile: also list every listed instance's tiles (to_dict()["phases"][i]["per_tile"],
    tiles_frame()).
stragglers: also list the N tiles with the most compute (slowest) and the N with the least
    (fastest) of every listed instance (to_dict()["phases"][i]["slowest"], stragglers_frame()).
Every instance has the spread of its tiles' compute: min_compute with min_compute_tile,
median_compute, and max_compute with critical_tile.

Tiles and phases that occur nowhere in the profile are warned about (SelectionWarning). The GIL
is released while the analysis runs.

Example:
    >>> profile = tavu_profile.generate(tiles=8, steps=100)
    >>> result = profile.phases(phases=[1, (2, 0)], limit=5, per_tile=True)
    >>> result.instances_frame()[["phase", "epoch", "parallel_efficiency"]]  # doctest: +SKIP
)doc");
}

}  // namespace tavu_python
