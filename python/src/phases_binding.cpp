// Profile.phases: phase efficiency per phase instance, as dicts shaped like the tool's JSON and as
// frames.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/phase_efficiency.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "columns.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

using tavu_profile::EfficiencyFigures;
using tavu_profile::PhaseEfficiencyReport;
using tavu_profile::PhaseTileFigures;
using tavu_profile::WideCycles;

struct PhasesResult {
  PhaseEfficiencyReport report;
  tavu_profile::PhaseEfficiencyOptions options;
};
using PhasesResultHandle = std::shared_ptr<PhasesResult>;

// The exact value as a Python int, beyond 64 bits too.
py::int_ wide_python_int(WideCycles value) {
  const std::string digits = fmt::format("{}", value);
  PyObject* number = PyLong_FromString(digits.c_str(), nullptr, 10);
  if (number == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(number);
}

void add_efficiency_figures(py::dict& out, const EfficiencyFigures& figures) {
  out["samples"] = figures.samples;
  out["tiles"] = figures.tiles;
  out["start"] = figures.start;
  out["end"] = figures.end;
  out["window"] = figures.window;
  out["compute"] = figures.compute;
  out["exchange"] = figures.exchange;
  out["synchronization"] = figures.synchronization;
  out["idle"] = figures.idle;
  out["max_compute"] = figures.max_compute;
  out["critical_tile"] = figures.critical_tile;
  out["mean_compute"] = figures.mean_compute;
  out["load_balance"] = figures.load_balance;
  out["communication_efficiency"] = figures.communication_efficiency;
  out["parallel_efficiency"] = figures.parallel_efficiency;
  out["lost_cycles"] = wide_python_int(figures.lost_cycles);
}

py::object phases_total_dict(const PhasesResult& result) {
  if (!result.report.total) return py::none();
  py::dict total;
  add_efficiency_figures(total, *result.report.total);
  return total;
}

py::dict phase_tile_dict(const PhaseTileFigures& tile) {
  py::dict out;
  out["tile"] = tile.tile;
  out["samples"] = tile.samples;
  out["first"] = tile.first;
  out["last"] = tile.last;
  out["compute"] = tile.compute;
  out["exchange"] = tile.exchange;
  out["synchronization"] = tile.synchronization;
  out["idle"] = tile.idle;
  return out;
}

py::dict phases_result_dict(const PhasesResult& result) {
  py::dict out;
  out["samples"] = result.report.samples;
  out["instances"] = result.report.instances;
  out["total"] = phases_total_dict(result);
  py::list phases;
  for (const auto& instance : result.report.phases) {
    py::dict entry;
    entry["phase"] = instance.phase;
    entry["epoch"] = instance.epoch;
    add_efficiency_figures(entry, instance.figures);
    if (result.options.per_tile) {
      py::list tiles;
      for (const PhaseTileFigures& tile : instance.per_tile)
        tiles.append(phase_tile_dict(tile));
      entry["per_tile"] = tiles;
    }
    phases.append(entry);
  }
  out["phases"] = phases;
  return out;
}

// An int64 column when every value fits, otherwise a column of exact Python ints.
py::object wide_cycles_column(const std::vector<WideCycles>& values) {
  constexpr auto low = static_cast<WideCycles>(std::numeric_limits<std::int64_t>::min());
  constexpr auto high = static_cast<WideCycles>(std::numeric_limits<std::int64_t>::max());
  bool fits = true;
  for (const WideCycles value : values)
    fits = fits && value >= low && value <= high;
  if (fits) {
    py::array_t<std::int64_t> column(static_cast<py::ssize_t>(values.size()));
    std::int64_t* data = column.mutable_data();
    for (std::size_t row = 0; row < values.size(); ++row)
      data[row] = static_cast<std::int64_t>(values[row]);
    return column;
  }
  py::list column;
  for (const WideCycles value : values)
    column.append(wide_python_int(value));
  return py::module_::import("numpy").attr("array")(column, py::arg("dtype") = "object");
}

py::object phase_instances_frame(const PhasesResult& result) {
  const auto& phases = result.report.phases;
  FrameBuilder frame(phases.size());
  auto* phase = frame.add<std::uint32_t>("phase");
  auto* epoch = frame.add<std::uint32_t>("epoch");
  auto* samples = frame.add<std::uint64_t>("samples");
  auto* tiles = frame.add<std::uint64_t>("tiles");
  auto* start = frame.add<std::uint64_t>("start");
  auto* end = frame.add<std::uint64_t>("end");
  auto* window = frame.add<std::uint64_t>("window");
  auto* compute = frame.add<std::uint64_t>("compute");
  auto* exchange = frame.add<std::uint64_t>("exchange");
  auto* synchronization = frame.add<std::uint64_t>("synchronization");
  auto* idle = frame.add<std::uint64_t>("idle");
  auto* max_compute = frame.add<std::uint64_t>("max_compute");
  auto* critical_tile = frame.add<std::uint32_t>("critical_tile");
  auto* mean_compute = frame.add<double>("mean_compute");
  auto* load_balance = frame.add<double>("load_balance");
  auto* communication = frame.add<double>("communication_efficiency");
  auto* parallel = frame.add<double>("parallel_efficiency");
  std::vector<WideCycles> lost;
  lost.reserve(phases.size());
  for (std::size_t row = 0; row < phases.size(); ++row) {
    const auto& f = phases[row].figures;
    phase[row] = phases[row].phase;
    epoch[row] = phases[row].epoch;
    samples[row] = f.samples;
    tiles[row] = f.tiles;
    start[row] = f.start;
    end[row] = f.end;
    window[row] = f.window;
    compute[row] = f.compute;
    exchange[row] = f.exchange;
    synchronization[row] = f.synchronization;
    idle[row] = f.idle;
    max_compute[row] = f.max_compute;
    critical_tile[row] = f.critical_tile;
    mean_compute[row] = f.mean_compute;
    load_balance[row] = f.load_balance;
    communication[row] = f.communication_efficiency;
    parallel[row] = f.parallel_efficiency;
    lost.push_back(f.lost_cycles);
  }
  frame.add_object("lost_cycles", wide_cycles_column(lost));
  return frame.build();
}

py::object phase_tiles_frame(const PhasesResult& result) {
  if (!result.options.per_tile) {
    PyErr_SetString(PyExc_ValueError,
                    "tiles_frame: the per-tile figures were not asked for; call "
                    "Profile.phases(per_tile=True)");
    throw py::error_already_set();
  }
  std::size_t rows = 0;
  for (const auto& instance : result.report.phases)
    rows += instance.per_tile.size();
  FrameBuilder frame(rows);
  auto* phase = frame.add<std::uint32_t>("phase");
  auto* epoch = frame.add<std::uint32_t>("epoch");
  auto* tile = frame.add<std::uint32_t>("tile");
  auto* samples = frame.add<std::uint64_t>("samples");
  auto* first = frame.add<std::uint64_t>("first");
  auto* last = frame.add<std::uint64_t>("last");
  auto* compute = frame.add<std::uint64_t>("compute");
  auto* exchange = frame.add<std::uint64_t>("exchange");
  auto* synchronization = frame.add<std::uint64_t>("synchronization");
  auto* idle = frame.add<std::uint64_t>("idle");
  std::size_t row = 0;
  for (const auto& instance : result.report.phases) {
    for (const PhaseTileFigures& t : instance.per_tile) {
      phase[row] = instance.phase;
      epoch[row] = instance.epoch;
      tile[row] = t.tile;
      samples[row] = t.samples;
      first[row] = t.first;
      last[row] = t.last;
      compute[row] = t.compute;
      exchange[row] = t.exchange;
      synchronization[row] = t.synchronization;
      idle[row] = t.idle;
      ++row;
    }
  }
  return frame.build();
}

// The options as given to Profile.phases: tiles, phases (numbers, then (phase, epoch) pairs),
// shared_clock, limit (None for all) and per_tile.
py::dict phases_options_dict(const PhasesResult& result) {
  const auto& options = result.options;
  py::list tiles;
  for (const std::uint32_t tile : options.tiles)
    tiles.append(tile);
  py::list phases;
  for (const std::uint32_t phase : options.phases)
    phases.append(phase);
  for (const auto& instance : options.phase_instances)
    phases.append(py::make_tuple(instance.phase, instance.epoch));
  py::dict out;
  out["tiles"] = tiles;
  out["phases"] = phases;
  out["shared_clock"] = options.shared_clock;
  out["limit"] = options.limit ? py::object(py::int_(*options.limit)) : py::object(py::none());
  out["per_tile"] = options.per_tile;
  return out;
}

PhasesResultHandle run_phases(const ProfileData& profile, py::handle tiles, py::handle phases,
                              bool shared_clock, py::handle limit, bool per_tile) {
  tavu_profile::PhaseEfficiencyOptions options;
  options.tiles = parse_number_set(tiles, "tiles");
  PhaseArguments phase_arguments = parse_phase_arguments(phases, "phases");
  options.phases = std::move(phase_arguments.phases);
  options.phase_instances = std::move(phase_arguments.instances);
  options.shared_clock = shared_clock;
  // As the tool's --limit: 0 lists every instance.
  const auto listed =
      parse_optional_unsigned(limit, "limit", std::numeric_limits<std::size_t>::max());
  if (listed && *listed > 0) options.limit = static_cast<std::size_t>(*listed);
  options.per_tile = per_tile;
  auto result = std::make_shared<PhasesResult>();
  result->options = std::move(options);
  py::gil_scoped_release release;
  result->report = tavu_profile::phase_efficiency(profile.table(), result->options);
  return result;
}

}  // namespace

void bind_phases(py::module_& module, ProfileClass& profile) {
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
start, end, window, compute, exchange, synchronization, idle, max_compute, critical_tile (unsigned
integers), mean_compute and the three efficiencies (floats), lost_cycles (int64, or Python ints
where a value passes 64 bits).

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
      .def("to_dict", &phases_result_dict, R"doc(
The result as plain Python values, shaped and named as `tavu-prof phases --format json` prints it
for the same options ("per_tile" lists only with per_tile=True).

Example:
    >>> import json
    >>> text = json.dumps(tavu_profile.generate(tiles=2, steps=10).phases().to_dict())
)doc")
      .def("__repr__", [](const PhasesResult& r) {
        if (!r.report.total) return std::string("<tavu_profile.PhasesResult: nothing selected>");
        const auto& total = *r.report.total;
        return fmt::format(
            "<tavu_profile.PhasesResult: {} instances ({} listed), {} samples, parallel "
            "efficiency {:.3f} = load balance {:.3f} x communication {:.3f}>",
            r.report.instances, r.report.phases.size(), r.report.samples, total.parallel_efficiency,
            total.load_balance, total.communication_efficiency);
      });

  profile.def("phases", &run_phases, py::arg("tiles") = py::tuple(),
              py::arg("phases") = py::tuple(), py::arg("shared_clock") = false,
              py::arg("limit") = py::none(), py::arg("per_tile") = false, R"doc(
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

The GIL is released while the analysis runs.

Example:
    >>> profile = tavu_profile.generate(tiles=8, steps=100)
    >>> result = profile.phases(phases=[1, (2, 0)], limit=5, per_tile=True)
    >>> result.instances_frame()[["phase", "epoch", "parallel_efficiency"]]  # doctest: +SKIP
)doc");
}

}  // namespace tavu_python
