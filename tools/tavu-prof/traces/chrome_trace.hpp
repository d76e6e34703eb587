// A timeline as Chrome Trace Event JSON (object form), which the Perfetto UI, chrome://tracing
// and speedscope open: one process, one thread per track ("tile N", "tile N overlap 1", ...)
// ordered as the timeline orders its tracks, one complete ("X") event per slice with its time in
// microseconds, fractions of a nanosecond kept.
#pragma once

#include <ostream>
#include <string_view>

#include "timeline_slices.hpp"

namespace tavu_prof {

// Streams the trace to `out` in chunks; `process_name` names the one process.
void write_chrome_trace(const Timeline& timeline, std::string_view process_name, bool args,
                        std::ostream& out);

}  // namespace tavu_prof
