// Profile.summary and Profile.report: the findings of `tavu-prof summary` as a dict, and the page
// of `tavu-prof report` written to a file, from the same overview of the library.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <pybind11/pybind11.h>
#include <tavu_io/baseline_file.hpp>
#include <tavu_io/output_file.hpp>
#include <tavu_io/report_page.hpp>
#include <tavu_profile/profile_overview.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "field_values.hpp"
#include "profile_error.hpp"
#include "typed_argument.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

// What the overview is compared with, held for the duration of the call.
struct Baseline {
  // parse_baseline sets at most one of read, profile and database. With none of them set there is
  // no baseline, and name stays empty too.
  std::optional<tavu_io::Baseline> read;                        // a baseline read from a file
  ProfileHandle profile;                                        // a Profile given
  std::shared_ptr<tavu_profile::CalibrationDatabase> database;  // a CalibrationDatabase given
  std::optional<std::string> name;                              // what the page and commands name

  // Hands out raw pointers into this object's members, so the Baseline must outlive every use of
  // the view. run_overview keeps it as a local until the comparison has returned.
  tavu_profile::OverviewBaseline view() const {
    tavu_profile::OverviewBaseline baseline;
    if (profile) baseline.profile = &profile->table();
    if (database) baseline.database = database.get();
    if (read) {
      // get_if gives null when the file held the other kind, and std::get then refers to the
      // database in place, so neither kind is copied out of the variant.
      if (const auto* table = std::get_if<tavu_package::ProfileTable>(&*read)) {
        baseline.profile = table;
      } else {
        baseline.database = &std::get<tavu_profile::CalibrationDatabase>(*read);
      }
    }
    return baseline;
  }
};

// None; a Profile; a CalibrationDatabase; or the path of either kind of file.
Baseline parse_baseline(py::handle value) {
  // The bound C++ types are tried before the path, so parse_path sees only what is neither None, a
  // Profile nor a CalibrationDatabase, and it is the one to judge other values.
  Baseline baseline;
  if (value.is_none()) return baseline;
  if (py::isinstance<ProfileData>(value)) {
    // Sharing ownership keeps the other profile alive while run_overview works without the GIL,
    // even if Python drops its last reference meanwhile.
    baseline.profile = value.cast<ProfileHandle>();
    // A profile read from "old.json" is named "old.json" in the commands; a generated one is built
    // without a source, so the placeholder BASELINE stands in.
    baseline.name = baseline.profile->source().empty() ? "BASELINE" : baseline.profile->source();
    return baseline;
  }
  if (py::isinstance<tavu_profile::CalibrationDatabase>(value)) {
    baseline.database = value.cast<std::shared_ptr<tavu_profile::CalibrationDatabase>>();
    baseline.name = "BASELINE";
    return baseline;
  }
  const std::filesystem::path path = parse_path(value, "baseline");
  // Raising a Python exception needs the GIL, so a failure inside the block below is only stored
  // here and raised once the block has ended.
  std::optional<tavu_io::ProfileError> error;
  {
    py::gil_scoped_release release;
    auto read = tavu_io::read_baseline(path);
    if (read) {
      baseline.read = std::move(*read);
    } else {
      error = std::move(read.error());
    }
  }
  if (error) raise_profile_error(*error);
  // Reached only after a successful read, so a baseline from a file has both its contents and its
  // name.
  baseline.name = path.string();
  return baseline;
}

// Pairs the analysis with the names used for it: profile_summary takes only the findings from
// overview, while profile_report hands both members to the page writer.
struct Overview {
  tavu_profile::ProfileOverview overview;
  tavu_io::ReportPageNames names;
};

// Common path of summary() and report(): it turns the Python arguments into options while the GIL
// is held, then runs the analysis without it. The two callers differ in how many instances they
// ask for and in the heatmap, which stays empty for summary().
Overview run_overview(const ProfileData& profile, py::handle baseline_argument,
                      py::handle tolerance, py::handle min_samples, bool shared_clock,
                      py::handle name, std::size_t instances,
                      const std::optional<tavu_profile::TileHeatmapOptions>& heatmap = {}) {
  tavu_profile::OverviewOptions options;
  options.shared_clock = shared_clock;
  options.instances = instances;
  options.heatmap = heatmap;
  // The tolerance and min_samples are parsed before the baseline, so a bad value in either fails
  // before a baseline file is read.
  options.check.tolerance = parse_tolerance(tolerance);
  options.check.min_samples =
      parse_unsigned(min_samples, "min_samples", std::numeric_limits<std::uint64_t>::max());
  const Baseline baseline = parse_baseline(baseline_argument);
  Overview result;
  // An explicit name wins, then the profile's source, then a placeholder. With name=None, a source
  // of "run.json" gives "run.json" and an empty source gives "PROFILE".
  result.names.profile =
      name.is_none() ? (profile.source().empty() ? std::string("PROFILE") : profile.source())
                     : parse_text(name, "name");
  result.names.baseline = baseline.name;
  result.names.generator = "tavu_profile";
  // The same name goes to the options and to the page's names, so that the commands in the
  // findings and the page agree.
  options.profile_name = result.names.profile;
  if (baseline.name) options.baseline_name = *baseline.name;
  // Declared after baseline, so it is destroyed first: the GIL is held again before baseline lets
  // go of what it owns.
  py::gil_scoped_release release;
  result.overview = tavu_profile::profile_overview(profile.table(), options, baseline.view());
  return result;
}

py::dict profile_summary(const ProfileData& profile, BaselineArg baseline, ToleranceArg tolerance,
                         IntArg min_samples, bool shared_clock, OptionalStrArg name) {
  // The findings need the worst phase instance only.
  const Overview result =
      run_overview(profile, baseline, tolerance, min_samples, shared_clock, name, 1);
  // Building the dict creates Python objects, which is why it happens here, after run_overview has
  // taken the GIL back.
  return field_dict(result.overview.findings);
}

void profile_report(const ProfileData& profile, PathArg path_argument, BaselineArg baseline,
                    ToleranceArg tolerance, IntArg min_samples, bool shared_clock,
                    OptionalStrArg name) {
  // Parsed first, so an unusable path argument fails before the analysis is paid for.
  const std::filesystem::path path = parse_path(path_argument, "path");
  const Overview result =
      run_overview(profile, baseline, tolerance, min_samples, shared_clock, name,
                   tavu_io::kReportPageInstances, tavu_io::report_page_heatmap());
  std::optional<tavu_io::ProfileError> error;
  {
    py::gil_scoped_release release;
    // The page is complete in memory before the output file is created, so a failure in the
    // analysis or in rendering leaves the target path untouched.
    const std::string page = tavu_io::report_page(result.overview, result.names);
    auto file = tavu_io::OutputFile::create(path);
    if (!file) {
      error = std::move(file.error());
    } else {
      file->stream() << page;
      // done lives only as long as this if statement, so its error is moved out to the variable
      // that survives the block.
      if (auto done = file->commit(); !done) error = std::move(done.error());
    }
  }
  if (error) raise_profile_error(*error);
}

}  // namespace

// Adds to the class that bind_profile made, so it must be called with that class and after it.
void bind_overview(ProfileClass& profile) {
  // Arguments after baseline are keyword-only. The default "5%" passes through parse_tolerance
  // just like a caller's value, so it must stay in a form that function accepts.
  profile.def("summary", &profile_summary, py::arg("baseline") = py::none(), py::kw_only(),
              py::arg("tolerance") = "5%", py::arg("min_samples") = 0,
              py::arg("shared_clock") = false, py::arg("name") = py::none(), R"doc(
The findings of `tavu-prof summary` as a dict shaped and named as its --format json: the phase
instance that loses the most tile-cycles and why (worst_instance), its slowest tiles against the
median (slowest_tiles), the kernels that hold the compute work (top_kernels), the share of
exchange cycles waiting on a busy partner (partner_busy) and, with a baseline, the kernel
measurements slower per call beyond the tolerance (slower_kernels). Each is None when the
profile gives it nothing to say, and holds its figures, a sentence (text) and the tavu-prof
command that shows more (command).

baseline: None, another Profile, a CalibrationDatabase, or the path of either kind of file.
tolerance: how far a median per call may move before it counts: "5%" or a fraction below 1.
min_samples: leave out kernel measurements with fewer samples on either side.
shared_clock: True keeps the initial entry span (no crop).
name: the profile's file name in the commands (default: the file it was read from).

The GIL is released while the analyses run.

Example:
    >>> findings = tavu_profile.generate(tiles=8, steps=100).summary()
    >>> findings["worst_instance"]["cause"] in ("balance", "communication")
    True
)doc");
  profile.def("report", &profile_report, py::arg("path"), py::arg("baseline") = py::none(),
              py::kw_only(), py::arg("tolerance") = "5%", py::arg("min_samples") = 0,
              py::arg("shared_clock") = false, py::arg("name") = py::none(), R"doc(
Writes the page of `tavu-prof report` to `path`: one self-contained HTML file (its scripts,
styles and data inside; it makes no network request) with the findings of summary(), then the
kernels, phase efficiency, the stragglers, the tiles over time, exchange roles and, with a
baseline, the calibration check and the kernels' diff. Tables sort by any column; hovering over
a chart shows its figures.

The file appears complete or not at all. Arguments as for summary(); `name` is also the page's
title. Raises ProfileError when the file cannot be written or the baseline cannot be read.

Example:
    >>> profile = tavu_profile.read("examples/profiles/example.json")   # doctest: +SKIP
    >>> profile.report("report.html")                                     # doctest: +SKIP
)doc");
}

}  // namespace tavu_python
