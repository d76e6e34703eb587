// A timeline as a native Perfetto trace (protobuf TrackEvent): one process track, one thread
// track per tile named "tile N" with a child track per further lane ("tile N overlap 1"), and a
// begin and an end event per slice on its track. The format counts whole nanoseconds.
#pragma once

#include <ostream>
#include <string_view>

#include "timeline_slices.hpp"

namespace tavu_prof {

void write_perfetto_trace(const Timeline& timeline, std::string_view process_name, bool args,
                          std::ostream& out);

}  // namespace tavu_prof
