// calibrate(), read_database() and the calibration database with its check against a baseline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_io/calibration_file.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "columns.hpp"
#include "field_values.hpp"
#include "profile_error.hpp"
#include "typed_argument.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

using tavu_profile::CalibrationChange;
using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationCheck;
using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationMeasurement;
using DatabaseHandle = std::shared_ptr<CalibrationDatabase>;
using CheckHandle = std::shared_ptr<CalibrationCheck>;

// Works in three stages: Python arguments become C++ values, then files are read and the database
// is computed without the GIL, then any error is raised with the GIL held again. Code that touches
// Python objects belongs in the first or last stage.
DatabaseHandle calibrate(ProfilesArg profiles, StrArg target_argument, StrArg build_id_argument) {
  const std::string target = parse_text(target_argument, "target");
  const std::string build_id = parse_text(build_id_argument, "build_id");
  // A str or bytes is iterable, so a single path passed without a list would be taken as one path
  // for each character.
  if (!py::isinstance<py::iterable>(profiles) || py::isinstance<py::str>(profiles) ||
      py::isinstance<py::bytes>(profiles)) {
    PyErr_SetString(PyExc_TypeError,
                    "profiles: expected an iterable of Profile objects or profile file paths");
    throw py::error_already_set();
  }
  // Profiles as they are, files as paths to read without the GIL.
  std::vector<ProfileHandle> handles;
  // Runs parallel to handles: at each index either the handle is set or the path is, never both.
  // For [profile, "a"] handles holds {profile, null} and paths holds {nothing, "a"}. Both branches
  // below must add to both vectors, or the indices would drift apart.
  std::vector<std::optional<std::filesystem::path>> paths;
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(profiles)) {
    if (py::isinstance<ProfileData>(item)) {
      // The handle is a share in the profile's data, so the table stays alive while the GIL is
      // released, even if another thread drops the Python object.
      handles.push_back(item.cast<ProfileHandle>());
      paths.emplace_back();
    } else {
      handles.emplace_back();
      paths.push_back(parse_path(item, "profiles"));
    }
  }

  // Both results are declared outside the block so that they outlive it, and raising waits until
  // the GIL is back.
  std::optional<tavu_io::ProfileError> read_error;
  // The error is only a view of text and is read after the block has destroyed the tables, so it
  // must not point into them.
  std::expected<CalibrationDatabase, std::string_view> database;
  {
    py::gil_scoped_release release;
    // Profiles are read in place (one named twice counts twice); files are read into tables held
    // for the call. The deque keeps every table where it is as more are added.
    std::deque<tavu_package::ProfileTable> read_tables;
    std::vector<const tavu_package::ProfileTable*> tables;
    tables.reserve(handles.size());
    // The first unreadable file ends the loop, so later files are not opened. The tables keep the
    // order of the argument, with profiles and files mixed as given.
    for (std::size_t i = 0; i < handles.size() && !read_error; ++i) {
      if (handles[i]) {
        tables.push_back(&handles[i]->table());
        continue;
      }
      // Files are read one after the other, and their tables stay in memory together until the
      // calibration is done. Memory use therefore grows with the number of paths, while Profile
      // objects add nothing.
      auto table = tavu_io::read_profile_table(*paths[i]);
      if (!table) {
        read_error = std::move(table.error());
      } else {
        tables.push_back(&read_tables.emplace_back(std::move(*table)));
      }
    }
    // After a failed read the tables are incomplete, so no database is computed from them.
    if (!read_error) database = tavu_profile::calibrate_tables(tables, target, build_id);
  }
  // This test must come first. After a failed read, database still holds its default value, which
  // counts as success, and would be returned as an empty result.
  if (read_error) raise_profile_error(*read_error);
  if (!database) raise_profile_error(database.error());
  return std::make_shared<CalibrationDatabase>(std::move(*database));
}

// The path is converted before the GIL is released, since that needs Python. A bad path argument
// therefore raises TypeError or ValueError before any file is opened, and only a failed read goes
// through raise_profile_error.
DatabaseHandle read_database(PathArg path_argument) {
  const std::filesystem::path path = parse_path(path_argument, "path");
  std::expected<CalibrationDatabase, tavu_io::ProfileError> database;
  {
    py::gil_scoped_release release;
    database = tavu_io::read_calibration_database(path);
  }
  if (!database) raise_profile_error(database.error());
  return std::make_shared<CalibrationDatabase>(std::move(*database));
}

py::str database_json(const CalibrationDatabase& database) {
  const auto text = tavu_io::calibration_database_json(database);
  if (!text) raise_profile_error(text.error());
  return python_text(*text);
}

// The database is read by reference while other Python threads may run. That relies on nothing
// changing it meanwhile: the class binds its own attributes read-only, and a method that modifies
// a database would break this.
void write_database(const CalibrationDatabase& database, PathArg path_argument) {
  const std::filesystem::path path = parse_path(path_argument, "path");
  std::expected<void, tavu_io::ProfileError> written;
  {
    py::gil_scoped_release release;
    written = tavu_io::write_calibration_database(database, path);
  }
  if (!written) raise_profile_error(written.error());
}

[[noreturn]] void raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw py::error_already_set();
}

// The kinds of change that fail a check: a str of comma-separated names, or an iterable of names.
std::set<CalibrationChangeKind> parse_fail_on(py::handle value) {
  std::vector<std::string> texts;
  // A str stays one text here, and the library's parser splits it at the commas. bytes is kept out
  // of the next branch because iterating it gives integers, for which the error about names would
  // mislead.
  if (py::isinstance<py::str>(value)) {
    texts.push_back(parse_text(value, "fail_on"));
  } else if (py::isinstance<py::iterable>(value) && !py::isinstance<py::bytes>(value)) {
    for (const py::handle item : py::reinterpret_borrow<py::iterable>(value)) {
      if (!py::isinstance<py::str>(item)) {
        PyErr_SetString(PyExc_TypeError, "fail_on: expected names of kinds of change (str)");
        throw py::error_already_set();
      }
      texts.push_back(parse_text(item, "fail_on"));
    }
    if (texts.empty()) texts.emplace_back();  // refused below: the check must fail on something
  } else {
    PyErr_SetString(PyExc_TypeError,
                    "fail_on: expected a str such as \"slower,new\" or an iterable of such names");
    throw py::error_already_set();
  }
  std::set<CalibrationChangeKind> kinds;
  for (const std::string& text : texts) {
    // Each item goes through the same parser as a whole str, so ["slower,new", "vanished"] gives
    // three kinds, just as "slower,new,vanished" does.
    auto parsed = tavu_profile::parse_calibration_change_kinds(text);
    if (!parsed) raise_value_error("fail_on: " + parsed.error());
    // merge moves over only the kinds not yet present, so a kind named twice counts once.
    kinds.merge(*parsed);
  }
  return kinds;
}

CheckHandle check_database(const CalibrationDatabase& current, const CalibrationDatabase& baseline,
                           ToleranceArg tolerance, IntArg min_samples, ChangeKindsArg fail_on) {
  // The initializers run in the order written, so a bad tolerance is reported before a bad
  // min_samples or fail_on. They use Python objects and must finish before the GIL is released.
  // The default min_samples of 0 leaves out no key, as no count is below 0.
  const tavu_profile::CalibrationCheckOptions options{
      .tolerance = parse_tolerance(tolerance),
      .min_samples =
          parse_unsigned(min_samples, "min_samples", std::numeric_limits<std::uint64_t>::max()),
      .fail_on = parse_fail_on(fail_on)};
  py::gil_scoped_release release;
  // The library takes the baseline first, the reverse of this function's own parameters. Both have
  // the same type, so swapping them would compile and turn slower into faster and new into
  // vanished.
  return std::make_shared<CalibrationCheck>(
      tavu_profile::check_calibration(baseline, current, options));
}

py::str change_kind_name(CalibrationChangeKind kind) {
  return py::str(std::string(tavu_profile::to_string(kind)));
}

// Gives one row per measurement, in the order the database holds them. The number of rows is set
// when the builder is created, before columns are added.
py::object measurements_frame(const CalibrationDatabase& database) {
  FrameBuilder frame(database.measurements.size());
  add_field_columns<CalibrationMeasurement>(frame, database.measurements);
  return frame.build();
}

// Gives one row per change in the order of check.changes. The entry for "change" adds no column of
// its own; the one for "dimensions" adds two, which puts "kind" directly after it. The functions
// refer to changes without copying it, so they must run while the check exists.
py::object changes_frame(const CalibrationCheck& check) {
  const auto& changes = check.changes;
  FrameBuilder frame(changes.size());
  // The kind of change follows the key, under the name of CalibrationChange.kind.
  const CustomColumns custom{{"change", [](FrameBuilder&) {}},
                             {"dimensions", [&changes](FrameBuilder& columns) {
                                // One pass fills both lists, one item per change, so the two
                                // columns line up row by row.
                                py::list dimensions;
                                py::list kinds;
                                for (const auto& change : changes) {
                                  dimensions.append(python_dict(change.key.dimensions));
                                  kinds.append(change_kind_name(change.kind));
                                }
                                columns.add_object("dimensions", dimensions);
                                columns.add_object("kind", kinds);
                              }}};
  add_field_columns<CalibrationChange>(frame, changes, custom);
  return frame.build();
}

}  // namespace

// The types come before the functions and methods that return them, so that pybind11 can write
// their Python names into the signatures. Profile is not registered here: calibrate() recognises
// Profile objects only once bind_profile has run, and would otherwise treat them as paths.
void bind_calibration(py::module_& module) {
  py::class_<CalibrationMeasurement> measurement(module, "Measurement", R"doc(
The cycles per invocation of one kernel under one set of metadata dimensions: samples and the
minimum, median, 95th percentile and maximum cycles.

Example:
    >>> database = tavu_profile.calibrate([tavu_profile.generate(tiles=2, steps=50)],
    ...                                   target="t", build_id="b")
    >>> m = database.measurements[0]
    >>> m.minimum_cycles <= m.median_cycles <= m.p95_cycles <= m.maximum_cycles
    True
)doc");
  def_field_attributes(measurement);
  measurement.def("__repr__", [](const CalibrationMeasurement& m) {
    // Kernel and dimensions go through Python's repr, so quotes and control characters are escaped
    // as Python shows them: a kernel named it's prints as "it's" in double quotes.
    return fmt::format("Measurement({}, {}, samples={}, median_cycles={})",
                       std::string(py::repr(python_text(m.key.kernel))),
                       std::string(py::repr(python_dict(m.key.dimensions))), m.samples,
                       m.median_cycles);
  });

  // No constructor is bound: Python gets these objects from CalibrationCheck.changes, as views
  // that do not own the C++ value. kernel and dimensions lift the two parts of the nested key to
  // the top level. dimensions is a new dict at each access, so editing it does not alter the
  // change.
  py::class_<CalibrationChange>(module, "CalibrationChange", R"doc(
One difference found by CalibrationDatabase.check: kernel, dimensions, kind ("slower", "faster",
"new" or "vanished", the words of `tavu-prof calibrate --check`), baseline_median_cycles and
median_cycles (0 on the side where the key is absent), baseline_samples and samples (likewise),
and relative_change ((median - baseline) / baseline; inf from a baseline of 0; 0.0 for new and
vanished keys).

Example:
    >>> [change.kind for change in check.changes]  # doctest: +SKIP
    ['slower']
)doc")
      .def_property_readonly("kernel",
                             [](const CalibrationChange& c) { return python_text(c.key.kernel); })
      .def_property_readonly(
          "dimensions", [](const CalibrationChange& c) { return python_dict(c.key.dimensions); })
      .def_property_readonly("kind",
                             [](const CalibrationChange& c) { return change_kind_name(c.kind); })
      .def_readonly("baseline_median_cycles", &CalibrationChange::baseline_median_cycles)
      .def_readonly("median_cycles", &CalibrationChange::median_cycles)
      .def_readonly("baseline_samples", &CalibrationChange::baseline_samples)
      .def_readonly("samples", &CalibrationChange::samples)
      .def_readonly("relative_change", &CalibrationChange::relative_change)
      .def("__repr__", [](const CalibrationChange& c) {
        return fmt::format(
            "CalibrationChange({}, {}, kind='{}', baseline_median_cycles={}, "
            "median_cycles={})",
            std::string(py::repr(python_text(c.key.kernel))),
            std::string(py::repr(python_dict(c.key.dimensions))), tavu_profile::to_string(c.kind),
            c.baseline_median_cycles, c.median_cycles);
      });

  // The holder type must stay the one check_database returns, or the result could not be handed to
  // Python with shared ownership.
  py::class_<CalibrationCheck, CheckHandle>(module, "CalibrationCheck", R"doc(
The verdict of CalibrationDatabase.check, as `tavu-prof calibrate --check` gives it: passed is
False when some change of a kind in fail_on was found (the tool then exits with 3); any_slower is
True when some median rose beyond the tolerance. changes lists every measurement that moved
beyond it and every key found in only one database, in review order: slower ones (the largest
rise first), faster ones (the largest fall first), new ones, vanished ones. compared counts the
keys in both; ignored the keys left out by min_samples; clock_differs, target_differs and
build_id_differs say how the two databases were taken differently.

Example:
    >>> check = database.check(baseline)  # doctest: +SKIP
    >>> check.passed, check.changes_frame()  # doctest: +SKIP
)doc")
      .def_property_readonly("changes",
                             [](py::handle self) {
                               // The property takes the Python object rather than a C++ reference
                               // because element_views ties each view to it. A change taken from
                               // the list therefore stays valid after the caller drops the check.
                               // The list is new at each access, but its items refer to the same
                               // C++ changes.
                               return element_views(self.cast<const CalibrationCheck&>().changes,
                                                    self);
                             })
      .def_readonly("compared", &CalibrationCheck::compared)
      .def_readonly("ignored", &CalibrationCheck::ignored)
      .def_readonly("clock_differs", &CalibrationCheck::clock_differs)
      .def_readonly("target_differs", &CalibrationCheck::target_differs)
      .def_readonly("build_id_differs", &CalibrationCheck::build_id_differs)
      .def_property_readonly(
          "fail_on",
          [](const CalibrationCheck& c) {
            // The names are collected anew at each access, so the tuple is a copy and nothing done
            // with it reaches the verdict.
            py::list names;
            for (const CalibrationChangeKind kind : c.fail_on)
              names.append(change_kind_name(kind));
            return py::tuple(names);
          },
          "The kinds of change that fail the check, as names in review order.")
      .def_property_readonly("any_slower", &CalibrationCheck::any_slower)
      .def_property_readonly("passed", &CalibrationCheck::passed)
      .def("changes_frame", &changes_frame, R"doc(
The changes as a pandas DataFrame, in review order: kernel, dimensions, kind,
baseline_median_cycles, median_cycles, relative_change, baseline_samples and samples.

Example:
    >>> check.changes_frame().query("kind == 'slower'")  # doctest: +SKIP
)doc")
      .def("__repr__", [](const CalibrationCheck& c) {
        // The last four fields are empty unless they apply, and each brings its own leading comma.
        // A passed check with 12 keys compared, one faster and different targets reads "passed, 12
        // compared, 0 slower, 1 faster, 0 new, 0 vanished, targets differ".
        return fmt::format(
            "<tavu_profile.CalibrationCheck: {}, {} compared, {} slower, {} faster, {} new, "
            "{} vanished{}{}{}{}>",
            c.passed() ? "passed" : "failed", c.compared, c.count(CalibrationChangeKind::Slower),
            c.count(CalibrationChangeKind::Faster), c.count(CalibrationChangeKind::New),
            c.count(CalibrationChangeKind::Vanished),
            c.ignored > 0 ? fmt::format(", {} ignored", c.ignored) : "",
            c.target_differs ? ", targets differ" : "", c.build_id_differs ? ", builds differ" : "",
            c.clock_differs ? ", clocks differ" : "");
      });

  // Both calibrate() and read_database() return this holder type, and a change to it has to be
  // made in DatabaseHandle so that they keep matching. No constructor is bound, so Python code
  // gets a database from functions that build a complete one.
  py::class_<CalibrationDatabase, DatabaseHandle>(module, "CalibrationDatabase", R"doc(
Per-kernel cycles per invocation across profiles: schema_version, target, build_id, clock_hz and
measurements (Measurement, ascending by kernel and dimensions). Made by calibrate() or
read_database().

Example:
    >>> database = tavu_profile.calibrate([tavu_profile.generate(tiles=2, steps=50)],
    ...                                   target="tavu9", build_id="nightly")
    >>> database.measurements_frame().columns[0]
    'kernel'
)doc")
      .def_readonly("schema_version", &CalibrationDatabase::schema_version)
      .def_property_readonly("target",
                             [](const CalibrationDatabase& d) { return python_text(d.target); })
      .def_property_readonly("build_id",
                             [](const CalibrationDatabase& d) { return python_text(d.build_id); })
      .def_readonly("clock_hz", &CalibrationDatabase::clock_hz)
      .def_property_readonly(
          "measurements",
          [](py::handle self) {
            // The views point into the measurements vector and keep the database alive, so
            // calibrate(...).measurements[0] works although the database itself was never stored.
            // Adding or removing measurements later would leave such views dangling, so a bound
            // method must not do that.
            return element_views(self.cast<const CalibrationDatabase&>().measurements, self);
          },
          "The measurements (Measurement), ascending by kernel, then dimensions.")
      .def("measurements_frame", &measurements_frame, R"doc(
The measurements as a pandas DataFrame: kernel, dimensions (a dict per row), samples and the four
cycle statistics as int64.

Example:
    >>> database.measurements_frame().sort_values("median_cycles")  # doctest: +SKIP
)doc")
      .def("to_json", &database_json, R"doc(
The database as the JSON document `tavu-prof calibrate --format json` prints (with its final
newline).

Example:
    >>> import json
    >>> json.loads(database.to_json())["schema_version"]  # doctest: +SKIP
    1
)doc")
      .def("write", &write_database, py::arg("path"), R"doc(
Writes to_json() to a file, as Profile.write does (a regular file appears complete or not at all;
a FIFO or a device is written in place); read_database() reads it back.

Example:
    >>> database.write("baseline.json")  # doctest: +SKIP
)doc")
      .def("check", &check_database, py::arg("baseline"), py::arg("tolerance") = 0.05,
           py::arg("min_samples") = 0, py::arg("fail_on") = "slower", R"doc(
Compares this database with a stored baseline (as `tavu-prof calibrate --check`): medians that
moved by more than the tolerance of the baseline median, and keys found in only one of them.

tolerance: "5%" (a percentage), or a fraction below 1 as a number or a str (0.05 is 5%); a
    number of 1 or more is refused as ambiguous (write "150%"), and so is a negative one.
min_samples: keys with fewer samples than this in either database are left out (counted in
    ignored).
fail_on: the kinds of change that fail the check: "slower" (the default), "faster", "new",
    "vanished", as a comma-separated str or an iterable of names.

Returns a CalibrationCheck whose passed is the verdict.

Example:
    >>> baseline = tavu_profile.read_database("baseline.json")  # doctest: +SKIP
    >>> database.check(baseline, tolerance="2%", fail_on=["slower", "vanished"]).passed  # doctest: +SKIP
    True
)doc")
      .def("__eq__", &equal_values<CalibrationDatabase>)
      .def("__repr__", [](const CalibrationDatabase& d) {
        return fmt::format(
            "<tavu_profile.CalibrationDatabase: target {}, build {}, clock {} Hz, "
            "{} measurements>",
            std::string(py::repr(python_text(d.target))),
            std::string(py::repr(python_text(d.build_id))), d.clock_hz, d.measurements.size());
      });

  // There is no call guard that releases the GIL, because calibrate() first has to walk the Python
  // iterable. It releases the GIL itself once the arguments are C++ values; a guard here would
  // release it too early.
  module.def("calibrate", &calibrate, py::arg("profiles"), py::arg("target"), py::arg("build_id"),
             R"doc(
The calibration database of several profiles taken at one clock frequency (as
`tavu-prof calibrate`): compute samples with a kernel, grouped by kernel and metadata dimensions,
their cycles divided by their "invocations" count. `profiles` holds Profile objects or profile file
paths. The library's errors ("at least one profile is required", "profile clock frequencies
differ") and unreadable files raise ProfileError. The GIL is released while calibrating; the
profiles are read in place, not copied.

Example:
    >>> database = tavu_profile.calibrate(
    ...     [tavu_profile.generate(seed=1, tiles=4, steps=100),
    ...      tavu_profile.generate(seed=2, tiles=4, steps=100)],
    ...     target="tavu9", build_id="nightly")
    >>> database.schema_version
    1
)doc");

  // The argument keeps the name "path" that the function passes to parse_path, so an error message
  // names the keyword the caller wrote. The same holds for write().
  module.def("read_database", &read_database, py::arg("path"), R"doc(
Reads a calibration database written by CalibrationDatabase.write (or `tavu-prof calibrate
--format json`), plain or zstd-compressed. Raises ProfileError for a bad file.

Example:
    >>> baseline = tavu_profile.read_database("baseline.json")  # doctest: +SKIP
)doc");
}

}  // namespace tavu_python
