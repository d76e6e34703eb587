// Profile.info: the profile summary, as `tavu-prof info --format json` prints it.
#include <pybind11/pybind11.h>
#include <tavu_profile/profile_summary.hpp>

#include "bindings.hpp"
#include "field_values.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

py::dict profile_info(const ProfileData& profile) {
  // Declared outside the inner block so that the result outlives the GIL release and can be
  // converted afterwards.
  tavu_profile::ProfileSummary summary;
  {
    // Other Python threads may run during the pass, so nothing in this block may touch Python
    // objects. The closing brace takes the GIL back, also when an exception leaves the block, and
    // field_dict needs it to build the dict.
    py::gil_scoped_release release;
    summary = tavu_profile::summarize_profile(profile.table());
  }
  return field_dict(summary);
}

}  // namespace

// The ProfileData parameter of profile_info becomes self, so Python calls info() without
// arguments.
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
