// A timeline as Chrome Trace Event JSON (object form), which the Perfetto UI, chrome://tracing
// and speedscope open: one process, one thread per tile named "tile N" and ordered by tile
// number, one complete ("X") event per sample with its time in microseconds.
#pragma once

#include <ostream>
#include <string_view>

#include "timeline_slices.hpp"

namespace tavu_prof {

// Streams the trace to `out` in chunks; `process_name` names the one process.
void write_chrome_trace(const Timeline& timeline, std::string_view process_name, bool args,
                        std::ostream& out);

}  // namespace tavu_prof
