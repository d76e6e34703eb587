// diff(): the group summaries of two profiles side by side, as `tavu-prof diff` compares them.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/group_diff.hpp>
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

using tavu_profile::GroupChange;
using tavu_profile::GroupSummary;

// Owns the joined groups, independent of the two profiles' Python objects as far as the accessors
// go: to_dict(), groups_frame(), len() and repr() read `diff` and nothing else. It is held by
// shared_ptr because that is the holder the Python class is registered with.
struct DiffResult {
  tavu_profile::GroupDiff diff;
};
using DiffResultHandle = std::shared_ptr<DiffResult>;

using DiffArguments =
    RequestArguments<tavu_profile::DiffRequest, tavu_profile::diff_request_fields>;

// Parses the same arguments once for each profile, runs both queries and the join without the GIL,
// and only then raises the warnings. The parse reads Python objects and the warnings create them,
// so both stay outside the released block.
DiffResultHandle run_diff(const ProfileData& a, const ProfileData& b,
                          const DiffArguments& arguments) {
  // Each side's point and window in cycles of its own clock, as the tool does.
  tavu_profile::DiffRequest query_a = arguments.parse(a.table().clock_hz());
  // The same time argument can become a different number of cycles here than in query_a when the
  // clocks differ, so neither request can stand in for the other profile's.
  tavu_profile::DiffRequest query_b = arguments.parse(b.table().clock_hz());
  // The limit applies to the joined groups, not to each side. If it stayed in the queries, a group
  // that ranks third in a and sixth in b would, with limit=5, lose its b summary and look absent
  // there. It has to be copied out before the resets below.
  const std::optional<std::size_t> limit = query_a.limit;
  query_a.limit.reset();
  query_b.limit.reset();
  auto result = std::make_shared<DiffResult>();
  // Declared outside the block so that the misses found without the GIL are still there when it is
  // held again.
  std::vector<tavu_profile::SelectionMiss> misses_a;
  std::vector<tavu_profile::SelectionMiss> misses_b;
  {
    // Nothing from here to the closing brace may touch a Python object. The brace itself matters:
    // it takes the GIL back before the warnings.
    py::gil_scoped_release release;
    // The sort and the options come from query_a alone. Both requests were parsed from the same
    // arguments, and only the clock handed to the parse differs.
    result->diff = tavu_profile::diff_groups(tavu_profile::query(a.table(), query_a),
                                             tavu_profile::query(b.table(), query_b),
                                             query_a.sort_by, limit, query_a.options);
    // Checked for each side separately, since a selection can match in one profile and miss in the
    // other.
    misses_a = tavu_profile::unmatched_selection(a.table(), query_a);
    misses_b = tavu_profile::unmatched_selection(b.table(), query_b);
  }
  // The label tells the caller which of the two profiles the selection missed in.
  warn_about_misses(misses_a, query_a.metadata, "profile a");
  warn_about_misses(misses_b, query_b.metadata, "profile b");
  return result;
}

// Names, nesting and order of the dict come from the library's field list through field_dict, so a
// field added there appears here without a change. The wrapper exists to reach `diff` inside the
// bound type.
py::dict diff_dict(const DiffResult& result) {
  return field_dict(result.diff);
}

// A column of counts with missing values: pandas' nullable Int64 (UInt64 should a count pass
// 2^63 - 1), so that arithmetic on it does not wrap.
class NullableCounts {
 public:
  // Both arrays start with undefined contents, so set() has to be called for each row before
  // column() reads them.
  explicit NullableCounts(std::size_t rows)
      : values_(static_cast<py::ssize_t>(rows)), missing_(static_cast<py::ssize_t>(rows)) {}
  // An absent value is stored as 0 with its mask entry true. The 0 is a placeholder hidden by the
  // mask, and being small it cannot push the column to UInt64.
  void set(std::size_t row, std::optional<std::uint64_t> value) {
    values_.mutable_data()[row] = value.value_or(0);
    missing_.mutable_data()[row] = !value;
  }
  // Call it after the last set(): pandas takes the mask array without copying it, so a later write
  // would show in the finished column.
  py::object column() const {
    const std::uint64_t* values = values_.data();
    // The choice is made for the column as a whole. The largest value that fits is
    // 9223372036854775807; a single 9223372036854775808 makes all rows UInt64. With no rows the
    // test holds and the column is Int64.
    const bool fits = std::all_of(values, values + values_.size(), [](std::uint64_t value) {
      return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    });
    // IntegerArray takes its dtype from the values array and reads true in the mask as missing.
    // Going through it keeps large counts exact, where a float column with NaN would round those
    // above 2^53.
    const auto integer_array = py::module_::import("pandas").attr("arrays").attr("IntegerArray");
    if (!fits) return integer_array(values_, missing_);
    return integer_array(values_.attr("astype")("int64"), missing_);
  }

 private:
  py::array_t<std::uint64_t> values_;
  py::array_t<bool> missing_;
};

// Fills one array per figure in a single pass over the groups, then adds the arrays to the frame.
// The order of the add_object calls is the order of the documented columns, so moving one changes
// the output.
py::object diff_frame(const DiffResult& result) {
  const auto& groups = result.diff.groups;
  const std::size_t rows = groups.size();
  // The compared figure names two columns: with "phase_cycles" they become "a_phase_cycles" and
  // "b_phase_cycles".
  const std::string field(result.diff.compared);
  FrameBuilder frame(rows);
  py::list names;
  py::list present;
  for (const GroupChange& change : groups) {
    names.append(python_text(change.name));
    // A missing a summary means the group is in b only, and a missing b summary that it is in a
    // only.
    present.append(!change.a ? "b" : !change.b ? "a" : "both");
  }
  frame.add_object("name", names);
  frame.add_object("present", present);
  NullableCounts value_a(rows);
  NullableCounts value_b(rows);
  NullableCounts samples_a(rows);
  NullableCounts samples_b(rows);
  NullableCounts p50_a(rows);
  NullableCounts p50_b(rows);
  // These arrays are allocated without initial values, so the loop below writes each of them in
  // each row, with NaN where there is no figure.
  py::array_t<double> change(static_cast<py::ssize_t>(rows));
  py::array_t<double> relative(static_cast<py::ssize_t>(rows));
  py::array_t<double> mean_a(static_cast<py::ssize_t>(rows));
  py::array_t<double> mean_b(static_cast<py::ssize_t>(rows));
  py::array_t<double> mean_relative(static_cast<py::ssize_t>(rows));
  py::array_t<double> p50_relative(static_cast<py::ssize_t>(rows));
  py::array_t<bool> within_noise(static_cast<py::ssize_t>(rows));
  // Float columns carry their own missing value and so need no mask, unlike the counts.
  constexpr double missing = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t row = 0; row < rows; ++row) {
    const GroupChange& c = groups[row];
    // Calls `figure` only when the side has a summary; otherwise the empty optional becomes <NA>
    // in the column.
    const auto side = [](const std::optional<GroupSummary>& g, auto figure) {
      return g ? std::optional<std::uint64_t>(figure(*g)) : std::nullopt;
    };
    // value_a and value_b are plain numbers that cannot say "absent", so presence is read from the
    // summary beside them. Without this test an absent side would show a number instead of <NA>.
    value_a.set(row, c.a ? std::optional(c.value_a) : std::nullopt);
    value_b.set(row, c.b ? std::optional(c.value_b) : std::nullopt);
    samples_a.set(row, side(c.a, [](const GroupSummary& g) { return g.sample_count; }));
    samples_b.set(row, side(c.b, [](const GroupSummary& g) { return g.sample_count; }));
    p50_a.set(row, side(c.a, [](const GroupSummary& g) { return g.p50_cycles; }));
    p50_b.set(row, side(c.b, [](const GroupSummary& g) { return g.p50_cycles; }));
    // The change is not optional and is written as it stands, also for a group that only one
    // profile has.
    change.mutable_data()[row] = c.change;
    relative.mutable_data()[row] = c.relative_change.value_or(missing);
    mean_a.mutable_data()[row] = c.a ? c.a->mean_cycles : missing;
    mean_b.mutable_data()[row] = c.b ? c.b->mean_cycles : missing;
    mean_relative.mutable_data()[row] = c.mean_relative_change.value_or(missing);
    p50_relative.mutable_data()[row] = c.p50_relative_change.value_or(missing);
    within_noise.mutable_data()[row] = c.within_noise;
  }
  frame.add_object("a_" + field, value_a.column());
  frame.add_object("b_" + field, value_b.column());
  frame.add_object("change", change);
  frame.add_object("relative_change", relative);
  // Compared on samples, the counts are the compared figure's columns already.
  if (field != "sample_count") {
    frame.add_object("a_sample_count", samples_a.column());
    frame.add_object("b_sample_count", samples_b.column());
  }
  frame.add_object("a_mean_cycles", mean_a);
  frame.add_object("b_mean_cycles", mean_b);
  frame.add_object("mean_relative_change", mean_relative);
  frame.add_object("a_p50_cycles", p50_a.column());
  frame.add_object("b_p50_cycles", p50_b.column());
  frame.add_object("p50_relative_change", p50_relative);
  frame.add_object("within_noise", within_noise);
  return frame.build();
}

}  // namespace

// Registers the result class before the function that returns it, so that pybind11 can write the
// Python class name into the signature of diff(). The holder type has to match run_diff's return
// type.
void bind_diff(py::module_& module) {
  py::class_<DiffResult, DiffResultHandle>(module, "DiffResult", R"doc(
The result of diff(): every group of either profile, in the order its sort asks (by default
the per-call slowdowns first: see diff), equal keys in the natural order of their names ("k2"
before "k10").

Example:
    >>> before = tavu_profile.generate(tiles=4, steps=50, seed=1)
    >>> after = tavu_profile.generate(tiles=4, steps=50, seed=2)
    >>> tavu_profile.diff(before, after, group_by="kind").metric
    'phase_cycles'
)doc")
      .def_property_readonly(
          "metric", [](const DiffResult& r) { return python_text(r.diff.compared); },
          "The compared figure, a group field: phase_cycles, work_cycles, maximum_cycles or "
          "sample_count.")
      .def_property_readonly(
          "order", [](const DiffResult& r) { return python_text(to_string(r.diff.order)); },
          "The order of the groups: slowdown, change, mean or p50.")
      .def("to_dict", &diff_dict, R"doc(
The result as plain Python values, shaped and named as `tavu-prof diff --format json` prints it,
less the two file names the tool adds ("a" and "b" at the top): metric, groups, order and
min_samples; each group with its name, its summaries "a" and "b" (None on the side where it is
absent), change (b - a), the relative changes of the figure, of the mean and of the p50 length
(None where a is absent or 0), and within_noise.

Example:
    >>> profile = tavu_profile.generate(tiles=4, steps=50)
    >>> rows = tavu_profile.diff(profile, profile, group_by="kind").to_dict()["groups"]
    >>> {row["change"] for row in rows}
    {0.0}
)doc")
      .def("groups_frame", &diff_frame, R"doc(
The changes as a pandas DataFrame with the columns of `tavu-prof diff --format csv`: name,
present ("a", "b" or "both"), a_METRIC, b_METRIC, change, relative_change, a_sample_count,
b_sample_count, a_mean_cycles, b_mean_cycles, mean_relative_change, a_p50_cycles, b_p50_cycles,
p50_relative_change, within_noise (a_sample_count and b_sample_count once when the metric is
sample_count). Counts are nullable Int64 (<NA> on an absent side); within_noise is bool; the other
figures are floats (NaN where absent).

Example:
    >>> before = tavu_profile.generate(tiles=4, steps=50, seed=1)
    >>> frame = tavu_profile.diff(before, tavu_profile.generate(tiles=2, steps=50)).groups_frame()
    >>> str(frame["a_phase_cycles"].dtype), str(frame["relative_change"].dtype)
    ('Int64', 'float64')
)doc")
      .def("__len__", [](const DiffResult& r) { return r.diff.groups.size(); })
      .def("__repr__", [](const DiffResult& r) {
        // Counts the groups that are left after the limit, not all the groups of the two profiles.
        return fmt::format("<tavu_profile.DiffResult: {} groups compared on {}>",
                           r.diff.groups.size(), r.diff.compared);
      });

  // The two profiles may be passed by position; py::kw_only() makes what follows keyword-only. So
  // diff(x, y, kind="compute") is accepted, while a third positional argument raises TypeError.
  def_request_function<tavu_profile::DiffRequest, tavu_profile::diff_request_fields,
                       const ProfileData&, const ProfileData&>(
      module, "diff", &run_diff, std::make_tuple(py::arg("a"), py::arg("b"), py::kw_only()),
      R"doc(
The group summaries of two profiles side by side, as `tavu-prof diff A B`: the same query runs
on both (arguments as Profile.query, less samples), and the groups are joined by name.

sort: "slowdown" (the default) puts the per-call slowdowns first: the groups whose mean sample
    length rose, the largest relative rise first, among those with min_samples samples or more on
    each side and other than "(no kernel)"; then every other group, the largest change of busy
    cycles first. "mean" or "p50" orders by the largest change of the mean or median length;
    "busy-cycles" ("phase-cycles"), "work-cycles", "maximum-cycles", "samples" or "name" compare
    that figure (busy cycles for "name"), the largest change first.
min_samples: a group with fewer samples on either side changes within noise (within_noise).
limit keeps the first rows. `at`, start and end are cycles of each profile's own timeline, or
times converted with its clock. Selections that match nothing in a profile are warned about
(SelectionWarning). The GIL is released while the queries run.

Example:
    >>> before = tavu_profile.generate(tiles=4, steps=50, seed=1)
    >>> after = tavu_profile.generate(tiles=4, steps=50, seed=2)
    >>> frame = tavu_profile.diff(before, after, kind="compute", limit=5).groups_frame()
    >>> list(frame.columns[:4])
    ['name', 'present', 'a_phase_cycles', 'b_phase_cycles']
)doc");
}

}  // namespace tavu_python
