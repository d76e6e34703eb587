// CalibrationState, calibration_state() and merge_states(): calibration in parts, for fleets of
// profiles calibrated on many threads, processes or machines (tavu_profile.fleet).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <tavu_io/profile_reader.hpp>
#include <tavu_profile/calibration_state.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "profile_error.hpp"
#include "typed_argument.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationState;
using StateHandle = std::shared_ptr<CalibrationState>;

// Takes the state either straight from a Profile in memory or from a file whose table lives only
// for this call. `threads` is parsed before the two paths part, so an unusable value is refused
// for a Profile too, although only the file path uses it.
StateHandle state_of(ProfileOrPathArg source, IntArg threads_argument) {
  const auto threads = static_cast<unsigned>(
      parse_unsigned(threads_argument, "threads", std::numeric_limits<unsigned>::max()));
  if (py::isinstance<ProfileData>(source)) {
    // The cast works on a Python object, so it comes before the GIL is released. The handle is
    // declared ahead of `release` and is therefore destroyed after the GIL is back.
    const ProfileHandle profile = source.value.cast<ProfileHandle>();
    py::gil_scoped_release release;
    return std::make_shared<CalibrationState>(tavu_profile::calibration_state(profile->table()));
  }
  const std::filesystem::path path = parse_path(source, "profile");
  // Both results are declared outside the block, because the outcome is found without the GIL
  // while raising a Python exception needs it.
  std::optional<tavu_io::ProfileError> error;
  StateHandle state;
  {
    py::gil_scoped_release release;
    tavu_io::ReadOptions options;
    options.threads = threads;
    // The table is declared after `release`, so it is freed before the GIL is taken again, and
    // other Python threads need not wait for that.
    auto table = tavu_io::read_profile_table(path, options);
    if (table) {
      state = std::make_shared<CalibrationState>(tavu_profile::calibration_state(*table));
    } else {
      // Moved out because `table` ends with this block, before the error is raised.
      error = std::move(table.error());
    }
  }
  if (error) raise_profile_error(*error);
  return state;
}

// Works in two passes: the first walks the Python iterable with the GIL and collects handles, the
// second merges them without it.
StateHandle merge_states(StatesArg states) {
  // A str is itself iterable and has to be refused by name: "" would give no items and so pass as
  // a merge of nothing, returning the state of no profile.
  if (!py::isinstance<py::iterable>(states) || py::isinstance<py::str>(states)) {
    PyErr_SetString(PyExc_TypeError, "states: expected an iterable of CalibrationState objects");
    throw py::error_already_set();
  }
  // Iterating may run Python code, such as a generator's body, so it is finished before the GIL
  // goes. The shared handles keep each state alive even when the generator held the only other
  // reference to it.
  std::vector<StateHandle> parts;
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(states)) {
    // Checked before the cast so that a wrong item gives this TypeError instead of pybind11's own
    // cast error.
    if (!py::isinstance<CalibrationState>(item)) {
      PyErr_SetString(PyExc_TypeError, "states: expected CalibrationState objects");
      throw py::error_already_set();
    }
    parts.push_back(item.cast<StateHandle>());
  }
  // Merging starts from a new state, so the target is never one of the parts, even if the same
  // state is given twice. With no parts it is returned as constructed.
  auto merged = std::make_shared<CalibrationState>();
  // Only a view of the message leaves the loop, so the text must outlive `folded`, which ends with
  // each turn.
  std::optional<std::string_view> error;
  {
    py::gil_scoped_release release;
    for (const StateHandle& part : parts) {
      const auto folded = tavu_profile::merge_calibration(*merged, *part);
      if (!folded) {
        error = folded.error();
        // The first failure ends the merge. What has been merged so far is dropped, since the
        // error is raised below instead of returning it.
        break;
      }
    }
  }
  if (error) raise_profile_error(*error);
  return merged;
}

// Serves both to_bytes() and pickling. The bytes are gathered in a C++ string because a Python
// bytes object can only be made with the GIL, which costs one copy at the end.
py::bytes state_bytes(const CalibrationState& state) {
  std::string bytes;
  {
    py::gil_scoped_release release;
    bytes = tavu_profile::calibration_state_bytes(state);
  }
  return py::bytes(bytes);
}

StateHandle state_from_bytes(const py::bytes& data) {
  // A view into the Python object, not a copy. It stays valid without the GIL because bytes are
  // immutable and the caller's argument keeps the object alive.
  const std::string_view bytes = data;
  std::expected<CalibrationState, std::string> state;
  {
    py::gil_scoped_release release;
    state = tavu_profile::parse_calibration_state(bytes);
  }
  // The next line dereferences `state`, so raise_profile_error must not return.
  if (!state) raise_profile_error(state.error());
  return std::make_shared<CalibrationState>(std::move(*state));
}

// Leaves the state unchanged, so one state can be finished several times with different targets or
// build ids.
std::shared_ptr<CalibrationDatabase> finish(const CalibrationState& state, StrArg target_argument,
                                            StrArg build_id_argument) {
  // Both texts become C++ strings while the GIL is held, so the calculation below touches no
  // Python object.
  const std::string target = parse_text(target_argument, "target");
  const std::string build_id = parse_text(build_id_argument, "build_id");
  // Holds an empty database until the assignment below. It is declared out here so that the error
  // can be raised once the GIL is back.
  std::expected<CalibrationDatabase, std::string_view> database;
  {
    py::gil_scoped_release release;
    database = tavu_profile::finish_calibration(state, target, build_id);
  }
  if (!database) raise_profile_error(database.error());
  return std::make_shared<CalibrationDatabase>(std::move(*database));
}

}  // namespace

void bind_calibration_state(py::module_& module) {
  // StateHandle is the holder type, so the handles returned by the functions above share ownership
  // with Python instead of being copied. Pickling uses the same two functions as to_bytes() and
  // from_bytes(), so damaged pickled bytes raise the same ProfileError. As __eq__ is defined
  // without __hash__, pybind11 sets __hash__ to None, and a state cannot be a dict key or a set
  // member.
  py::class_<CalibrationState, StateHandle>(module, "CalibrationState", R"doc(
What calibration gathers from some profiles: per kernel and dimensions, how many samples had each
cycle count per invocation, and the profiles' common clock. States of different profiles merge
(merge_states) in any grouping and order, and finish() into exactly the database that calibrate()
gives over all their profiles. A state pickles as its compact bytes (to_bytes), so that it
crosses processes and machines; its size grows with the distinct cycle counts, not with the
samples or the profiles.

Example:
    >>> runs = [tavu_profile.generate(tiles=2, steps=50, seed=seed) for seed in (1, 2)]
    >>> state = tavu_profile.merge_states(tavu_profile.calibration_state(run) for run in runs)
    >>> state.finish(target="t", build_id="b") == tavu_profile.calibrate(runs, "t", "b")
    True
)doc")
      .def(py::init<>(), "The state of no profile: merging it changes nothing.")
      .def_property_readonly("profile_count", &CalibrationState::profile_count,
                             "The number of profiles gathered.")
      .def_property_readonly("clock_hz", &CalibrationState::clock_hz,
                             "Their common clock frequency; 0 for the state of no profile.")
      .def_property_readonly(
          "group_count", [](const CalibrationState& state) { return state.groups().size(); },
          "The number of (kernel, dimensions) groups.")
      .def("finish", &finish, py::arg("target"), py::arg("build_id"), R"doc(
The calibration database of the state's profiles, with this target and build id. Raises
ProfileError "at least one profile is required" for the state of no profile.

Example:
    >>> database = state.finish(target="tavu9", build_id="nightly")  # doctest: +SKIP
)doc")
      .def("to_bytes", &state_bytes, R"doc(
The state as compact bytes that from_bytes reads back; one state has exactly one byte form.

Example:
    >>> tavu_profile.CalibrationState.from_bytes(state.to_bytes()) == state  # doctest: +SKIP
    True
)doc")
      .def_static("from_bytes", &state_from_bytes, py::arg("data"), R"doc(
Reads the bytes of to_bytes. Anything else raises ProfileError "calibration state: byte N: what".

Example:
    >>> state = tavu_profile.CalibrationState.from_bytes(data)  # doctest: +SKIP
)doc")
      .def(py::pickle([](const CalibrationState& state) { return state_bytes(state); },
                      [](const py::bytes& data) { return state_from_bytes(data); }))
      .def("__eq__", &equal_values<CalibrationState>)
      .def("__repr__", [](const CalibrationState& state) {
        // Shows only totals, so the text stays one short line however many groups there are.
        return fmt::format("<tavu_profile.CalibrationState: {} profiles, clock {} Hz, {} groups>",
                           state.profile_count(), state.clock_hz(), state.groups().size());
      });

  // `threads` is keyword-only: calibration_state(path, 4) is a TypeError.
  module.def("calibration_state", &state_of, py::arg("profile"), py::kw_only(),
             py::arg("threads") = 0, R"doc(
The calibration state of one profile: a Profile, or a profile file read for the call (with
`threads` reader threads, 0 for every core) and dropped once its state is taken. The GIL is
released throughout. A file that cannot be read raises ProfileError.

Example:
    >>> state = tavu_profile.calibration_state("run-1.jsonl.zst", threads=1)  # doctest: +SKIP
)doc");

  // Takes one iterable, not separate arguments: merge_states([a, b]) works, merge_states(a, b) is
  // a TypeError.
  module.def("merge_states", &merge_states, py::arg("states"), R"doc(
The state of the profiles of all `states` (the state of no profile for none); the states given
are left as they are. Profiles of different clock frequencies raise ProfileError "profile clock
frequencies differ". The GIL is released while merging.

Example:
    >>> merged = tavu_profile.merge_states([state_a, state_b])  # doctest: +SKIP
)doc");
}

}  // namespace tavu_python
