// A timeline as a native Perfetto trace (protobuf TrackEvent): one process track, one thread
// track per tile named "tile N", and a begin and an end event per sample on its tile's track.
#pragma once

#include <ostream>
#include <string_view>

#include "timeline_slices.hpp"

namespace tavu_prof {

void write_perfetto_trace(const Timeline& timeline, std::string_view process_name, bool args,
                          std::ostream& out);

}  // namespace tavu_prof
