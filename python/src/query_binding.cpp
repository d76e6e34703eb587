// Profile.query: the library's query with the command line's vocabulary, and its result.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/query.hpp>
#include <tavu_profile/selection_check.hpp>
#include <tavu_profile/vocabulary.hpp>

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

// A query's report, owned by the Python result; groups and samples refer into it. The query is
// kept to say what was asked.
struct QueryResult {
  // The groups and samples properties hand out views into the vectors in here, so the report must
  // not be changed or replaced once the result has reached Python.
  tavu_profile::QueryReport report;
  // Points in time are held in cycles here, already converted with the profile's clock, whatever
  // form the call gave them in.
  tavu_profile::Query query;
};
using QueryResultHandle = std::shared_ptr<QueryResult>;

using QueryArguments = RequestArguments<tavu_profile::Query, tavu_profile::query_request_fields>;

// Works in three steps: parse the arguments with the GIL held, run the library with it released,
// then take the GIL back to warn and return. An argument error is raised before any query work
// starts.
QueryResultHandle run_query(const ProfileData& profile, const QueryArguments& arguments) {
  // Parsing reads Python objects, so it has to come before the release below. The clock is needed
  // to turn times such as "2us" into cycles.
  tavu_profile::Query query = arguments.parse(profile.table().clock_hz());
  auto result = std::make_shared<QueryResult>();
  // Declared outside the block because it is filled without the GIL and read after the GIL is
  // back.
  std::vector<tavu_profile::SelectionMiss> misses;
  {
    // Nothing in this block may touch a Python object: the profile table, the query, the report
    // and the misses are all plain C++ data. The closing brace takes the GIL back, also when the
    // library throws.
    py::gil_scoped_release release;
    result->report = tavu_profile::query(profile.table(), query);
    // Works from the same query that has just run, looking for selected names and values that the
    // profile does not have. A miss leads to a warning, not to a failed call.
    misses = tavu_profile::unmatched_selection(profile.table(), query);
  }
  // The move has to follow both library calls, which still read the local query. From here on the
  // query is read through the result.
  result->query = std::move(query);
  // Python warnings need the GIL, hence the place after the block. The metadata filters come from
  // result->query because the local query has been moved from.
  warn_about_misses(misses, result->query.metadata, "the profile");
  return result;
}

// The arguments of Profile.query that differ from their defaults, as keyword arguments that
// give the same query again.
py::dict query_arguments(const QueryResult& result) {
  // The flag true leaves out arguments equal to their default, even if the call spelled them out.
  // Times come back as cycles: at="2us" on a 1 GHz clock is returned as 2000, which means the same
  // point on this profile but another time on a profile with a different clock.
  return keyword_arguments<tavu_profile::query_request_fields>(result.query, true);
}

// Builds one row per group. The dimensions field is a map from name to text, so it is spread over
// several columns by a custom entry, while the other fields go through the shared field list.
py::object groups_frame(const QueryResult& result) {
  const auto& groups = result.report.groups;
  FrameBuilder frame(groups.size());
  // One column per dimension of the grouping (every group of a query has them all).
  const CustomColumns custom{{"dimensions", [&groups, &result](FrameBuilder& columns) {
                                // The names come from the query's grouping rather than from the
                                // first group, so the columns are known even when no group
                                // matched.
                                for (const std::string_view dimension :
                                     tavu_profile::dimension_names(result.query.group_by)) {
                                  const std::string key(dimension);
                                  py::list values;
                                  for (const auto& group : groups) {
                                    // A lookup that finds nothing gives None for that row, so the
                                    // list keeps one entry per group and stays aligned with the
                                    // other columns.
                                    const auto found = group.dimensions.find(key);
                                    values.append(found == group.dimensions.end()
                                                      ? py::object(py::none())
                                                      : py::object(python_text(found->second)));
                                  }
                                  // Each dimension becomes a column of its own, so a grouping by
                                  // phase adds one for epoch and one for phase.
                                  columns.add_object(key, values);
                                }
                              }}};
  add_field_columns<tavu_profile::GroupSummary>(frame, groups, custom);
  return frame.build();
}

// Builds one row per listed sample, not per matched sample, so a query that lists no samples gives
// a frame without rows. Kind, operation and kernel have custom columns; the remaining fields
// follow the shared field list.
py::object result_samples_frame(const QueryResult& result) {
  const auto& samples = result.report.samples;
  FrameBuilder frame(samples.size());
  // The kind as a Categorical of every kind, operation and kernel of the texts they use.
  const auto categorical_texts = [&samples](const char* name,
                                            std::string tavu_profile::SampleRecord::*text) {
    // The name and the member pointer are captured by value because this lambda outlives the call
    // that made it. The samples can be captured by reference, as the result outlives the building
    // of the frame.
    return [&samples, name, text](FrameBuilder& columns) {
      CategoricalColumn column(columns, name);
      for (std::size_t row = 0; row < samples.size(); ++row)
        column.set(row, samples[row].*text);
      // Runs after the loop, when the column has seen the text of every row. Keep the order set,
      // prepare, sort, finish.
      column.prepare();
      column.sort();
      column.finish(columns);
    };
  };
  const CustomColumns custom{
      {"kind",
       [&samples](FrameBuilder& columns) {
         // Needs no prepare or sort step, unlike the text columns, because its categories are the
         // fixed set of kinds and do not depend on the rows.
         KindColumn column(columns, "kind");
         for (std::size_t row = 0; row < samples.size(); ++row)
           column.set(row, samples[row].kind);
         column.finish(columns);
       }},
      {"operation", categorical_texts("operation", &tavu_profile::SampleRecord::operation)},
      {"kernel", categorical_texts("kernel", &tavu_profile::SampleRecord::kernel)}};
  add_field_columns<tavu_profile::SampleRecord>(frame, samples, custom);
  return frame.build();
}

// Converts the report alone; the query's arguments are not part of the dict and are available
// through the query property.
py::dict result_dict(const QueryResult& result) {
  return field_dict(result.report);
}

}  // namespace

void bind_query(py::module_& module, ProfileClass& profile) {
  // No constructor is bound for Group, Sample or QueryResult, so Python code obtains them from a
  // query and cannot create them itself.
  py::class_<tavu_profile::GroupSummary> group(module, "Group", R"doc(
The summary of one group of a query result (fields as in C++). Cycle values lie on the normalised
timeline; phase_ms is the only value in milliseconds.

Example:
    >>> group = tavu_profile.generate(tiles=4, steps=50).query(limit=1).groups[0]
    >>> group.phase_cycles <= group.work_cycles
    True
)doc");
  def_field_attributes(
      group, {{"dimensions",
               "The group's dimensions as a dict, e.g. {'epoch': '0', 'phase': '3'} by phase."},
              {"phase_cycles", "Busy cycles: the union of the group's sample intervals."},
              {"work_cycles", "Total work: the sum of the samples' lengths."}});
  // The name passes through Python's repr, which adds quotes and escapes special characters, so a
  // group named compute starts as Group('compute', sample_count=.
  group.def("__repr__", [](const tavu_profile::GroupSummary& g) {
    return fmt::format(
        "Group({}, sample_count={}, phase_cycles={}, work_cycles={}, "
        "maximum_cycles={})",
        std::string(py::repr(python_text(g.name))), g.sample_count, g.phase_cycles, g.work_cycles,
        g.maximum_cycles);
  });

  py::class_<tavu_profile::SampleRecord> sample(module, "Sample", R"doc(
One listed sample of a query result (fields as in C++): its place on the normalised timeline, its
step's phase, epoch, kind, operation and kernel, and all its metadata as (name, value) pairs.

Example:
    >>> sample = tavu_profile.generate(tiles=4, steps=50).query(samples=1).samples[0]
    >>> sample.duration > 0
    True
)doc");
  def_field_attributes(
      sample,
      {{"metadata",
        "The step's metadata entries as a list of (name, value) tuples, in stored order."}});
  // Leaves out phase, epoch and metadata to keep the text short; they remain readable as
  // attributes.
  sample.def("__repr__", [](const tavu_profile::SampleRecord& s) {
    return fmt::format(
        "Sample(physical_tile={}, offset={}, duration={}, kind={}, "
        "kernel={}, operation={})",
        s.physical_tile, s.offset, s.duration, std::string(py::repr(python_text(s.kind))),
        std::string(py::repr(python_text(s.kernel))),
        std::string(py::repr(python_text(s.operation))));
  });

  // The holder has to be the shared_ptr type that run_query returns, since pybind11 requires a
  // returned smart pointer to match the holder of its class.
  py::class_<QueryResult, QueryResultHandle>(module, "QueryResult", R"doc(
The result of Profile.query: the report's fields as in C++ (clock_hz, tile_count, sample_count,
matched_sample_count, profile_span_cycles, profile_span_ms, at_offset, and the window
from_offset and to_offset in cycles), the ordered groups and the listed samples. It holds no
copy of the profile.

Example:
    >>> result = tavu_profile.generate(tiles=4, steps=50).query(group_by="kind")
    >>> sorted(group.name for group in result.groups)
    ['compute', 'exchange', 'synchronization']
)doc")
      .def_property_readonly("clock_hz", [](const QueryResult& r) { return r.report.clock_hz; })
      .def_property_readonly("tile_count", [](const QueryResult& r) { return r.report.tile_count; })
      .def_property_readonly("sample_count",
                             [](const QueryResult& r) { return r.report.sample_count; })
      .def_property_readonly("matched_sample_count",
                             [](const QueryResult& r) { return r.report.matched_sample_count; })
      .def_property_readonly("profile_span_cycles",
                             [](const QueryResult& r) { return r.report.profile_span_cycles; })
      .def_property_readonly("profile_span_ms",
                             [](const QueryResult& r) { return r.report.profile_span_ms; })
      .def_property_readonly("at_offset",
                             [](const QueryResult& r) -> py::object {
                               // Tests whether a value is present, not whether it is zero: a query
                               // at offset 0 gives 0, and None means that no point was asked for.
                               // The explicit return type is needed because the two branches
                               // return different types.
                               if (!r.report.at_offset) return py::none();
                               return py::int_(*r.report.at_offset);
                             })
      .def_property_readonly("from_offset",
                             [](const QueryResult& r) -> py::object {
                               // None stands for a window open at its start, which differs from a
                               // stored offset of 0.
                               if (!r.report.from_offset) return py::none();
                               return py::int_(*r.report.from_offset);
                             })
      .def_property_readonly("to_offset",
                             [](const QueryResult& r) -> py::object {
                               // None stands for a window open at its end. A query with just start
                               // set therefore has a number in from_offset and None here.
                               if (!r.report.to_offset) return py::none();
                               return py::int_(*r.report.to_offset);
                             })
      .def_property_readonly("query", &query_arguments, R"doc(
The arguments of the Profile.query call that differ from their defaults, as a dict:
profile.query(**result.query) runs the same query again. Plots title themselves with it.

Example:
    >>> tavu_profile.generate(tiles=2, steps=10).query(kind="compute", limit=3).query
    {'kind': 'compute', 'limit': 3}
)doc")
      .def_property_readonly(
          "groups",
          [](py::handle self) {
            // Takes the Python object instead of a C++ reference because the views need their
            // owner: they refer into the report, so the result has to stay alive as long as they
            // do. Casting to a reference avoids copying the report.
            return element_views(self.cast<const QueryResult&>().report.groups, self);
          },
          "The group summaries (Group), in the query's order, cut to its limit.")
      .def_property_readonly(
          "samples",
          [](py::handle self) {
            // Passes self for the same reason as groups: a sample kept by the caller still refers
            // into this result.
            return element_views(self.cast<const QueryResult&>().report.samples, self);
          },
          "The listed samples (Sample), longest first.")
      .def("groups_frame", &groups_frame, R"doc(
The groups as a pandas DataFrame, one row per group in order: name, one column per dimension
(text), then the summary fields (counts and cycles as int64, ms and means as floats).

Example:
    >>> frame = tavu_profile.generate(tiles=4, steps=50).query(group_by="phase").groups_frame()
    >>> list(frame.columns[:3])
    ['name', 'epoch', 'phase']
)doc")
      .def("samples_frame", &result_samples_frame, R"doc(
The listed samples as a pandas DataFrame: physical_tile, offset, duration, phase, epoch, kind,
operation and kernel (Categorical), and metadata (a list of (name, value) tuples per row).

Example:
    >>> tavu_profile.generate(tiles=4, steps=50).query(samples=3).samples_frame().shape
    (3, 9)
)doc")
      .def("to_dict", &result_dict, R"doc(
The result as plain Python values, shaped and named as `tavu-prof query --format json` prints it
(metadata pairs as tuples).

Example:
    >>> import json
    >>> text = json.dumps(tavu_profile.generate(tiles=2, steps=10).query().to_dict())
)doc")
      .def("__repr__", [](const QueryResult& r) {
        // The first two numbers count what the result holds after limit and samples were applied,
        // while the matched count covers the whole selection. A query with limit=5 and samples=3
        // can thus show 5 groups and 3 samples listed next to thousands matched.
        return fmt::format(
            "<tavu_profile.QueryResult: {} groups, {} samples listed, {} of {} "
            "samples matched, span {} cycles>",
            r.report.groups.size(), r.report.samples.size(), r.report.matched_sample_count,
            r.report.sample_count, r.report.profile_span_cycles);
      });

  // ProfileData is the leading parameter and receives self, which takes no py::arg, so the tuple
  // of leading arguments is empty. The keyword arguments, their order and their defaults come from
  // query_request_fields, so the text below has to be kept in step with that list.
  def_request_function<tavu_profile::Query, tavu_profile::query_request_fields,
                       const ProfileData&>(profile, "query", &run_query, std::tuple<>(), R"doc(
Runs one query over the profile; the names and values are those of `tavu-prof query`.

group_by: "kind", "kernel", "operation", "phase", "tile" or "metadata" (the value of the
    metadata entry named metadata_key).
sort: "busy-cycles" (busy cycles, the field phase_cycles; "phase-cycles" too), "work-cycles",
    "maximum-cycles", "samples" or "name".
kind: None or "exchange", "compute", "synchronization", "idle".
kernel: the exact kernel ("" selects steps without one); operation: a text the operation contains.
tiles: physical tile numbers to select (one number or an iterable; empty selects all).
phases: phases to select: a phase number selects every epoch of it, a (phase, epoch) pair one
    phase instance (as --phase N/E); one number or an iterable of both; empty selects all.
metadata: filters that must all hold: "NAME", "NAME=VALUE" (split at the first "="), a
    (NAME, VALUE-or-None) pair, or a dict NAME -> VALUE-or-None.
at: a point of the normalised timeline, in cycles or as a time with a unit ("102.7us", "0.5ms",
    "250ns", "2s"), converted exactly with the profile's clock; selects the samples running at it.
shared_clock: True keeps the initial entry span (no crop).
limit: at most this many groups; samples: list this many of the longest samples.
start, end: a window of the normalised timeline, as `tavu-prof query --from --to`: selects the
    samples that end after start and begin before end. Cycles, or times with a unit ("40us",
    "0.1ms"), converted with the profile's clock; None leaves that side open.

Invalid values raise ValueError (wrong types TypeError) naming the argument and what it accepts.
A tile, kernel, operation, phase or metadata name or value that no sample has is warned about
with a SelectionWarning that names the nearest ones that occur. The GIL is released while the
query runs.

Example:
    >>> profile = tavu_profile.generate(tiles=8, steps=100)
    >>> result = profile.query(kind="compute", metadata=["dtype=f16"], limit=5, samples=3)
    >>> result.groups_frame()[["name", "phase_cycles", "work_cycles"]]  # doctest: +SKIP
    >>> window = profile.query(group_by="tile", start="1us", end="2us")
)doc");
}

}  // namespace tavu_python
