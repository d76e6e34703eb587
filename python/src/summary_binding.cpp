// Profile.info: the profile summary, as `tavu-prof info --format json` prints it.
#include <pybind11/pybind11.h>
#include <tavu_profile/profile_summary.hpp>

#include "arguments.hpp"
#include "bindings.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

py::dict profile_info(const ProfileData& profile) {
  tavu_profile::ProfileSummary summary;
  {
    py::gil_scoped_release release;
    summary = tavu_profile::summarize_profile(profile.table());
  }
  py::dict out;
  out["clock_hz"] = summary.clock_hz;
  out["tile_count"] = summary.tile_count;
  out["sample_count"] = summary.sample_count;
  out["profile_span_cycles"] = summary.profile_span_cycles;
  out["profile_span_ms"] = summary.profile_span_ms;
  py::list kinds;
  for (const tavu_profile::KindSummary& kind : summary.kinds) {
    py::dict k;
    k["kind"] = python_text(tavu_package::to_string(kind.kind));
    k["sample_count"] = kind.sample_count;
    k["busy_cycles"] = kind.busy_cycles;
    k["busy_ms"] = kind.busy_ms;
    k["work_cycles"] = kind.work_cycles;
    kinds.append(k);
  }
  out["kinds"] = kinds;
  py::list phases;
  for (const std::uint32_t phase : summary.phases)
    phases.append(phase);
  out["phases"] = phases;
  out["phase_instance_count"] = summary.phase_instance_count;
  return out;
}

}  // namespace

void bind_summary(ProfileClass& profile) {
  profile.def("info", &profile_info, R"doc(
What the profile holds, at a glance, as a dict shaped and named as `tavu-prof info --format json`
prints it: clock_hz, tile_count, sample_count, profile_span_cycles and profile_span_ms (the
normalised timeline, initial entry span cropped), kinds (one dict per step kind: kind,
sample_count, busy_cycles, busy_ms, work_cycles; busy is the union of the kind's intervals, work
the sum of their lengths), phases (the phase numbers present, ascending) and
phase_instance_count. One pass over the samples, with the GIL released.

Example:
    >>> info = tavu_profile.generate(tiles=4, steps=50).info()
    >>> info["sample_count"], [k["kind"] for k in info["kinds"]]
    (200, ['exchange', 'compute', 'synchronization', 'idle'])
)doc");
}

}  // namespace tavu_python
