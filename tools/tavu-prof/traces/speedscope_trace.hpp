// A timeline as a speedscope file (its own JSON format). A sample is a frame named by its kernel
// (its kind when it has none), nested under one frame per part of its operation path
// ("layer0/attention/matmul"), so that speedscope's Left Heavy and Sandwich views add up time by
// operation and by kernel. Frames of operation parts, of kernels and of kinds are distinct even
// where their texts are equal; each frame's "file" says which it is ("operation", "kernel",
// "kind"). The first profile, shown on opening, is the whole device: a sampled profile of every
// distinct stack of every tile, weighted by its samples' time. Then one evented profile per track
// ("tile N", "tile N overlap 1", ...), in which consecutive samples that touch keep their common
// operation frames open.
#pragma once

#include <ostream>
#include <string_view>

#include "timeline_slices.hpp"

namespace tavu_prof {

// Streams the file to `out` in chunks; `name` names the file in speedscope, `exporter` says what
// wrote it.
void write_speedscope_trace(const Timeline& timeline, std::string_view name,
                            std::string_view exporter, std::ostream& out);

}  // namespace tavu_prof
