/*
 * Writes a timeline as JSON in the Chrome trace event format. Metadata events name the process and
 * the tracks, then each slice becomes a complete event with start and duration. Fixed text and
 * JsonWriter values go into one shared buffer, which is passed to the stream between slices as it
 * fills and once more at the end.
 */
#include "chrome_trace.hpp"

#include <fmt/format.h>

#include "chunked_output.hpp"
#include "json_writer.hpp"

namespace tavu_prof {

void write_chrome_trace(const Timeline& timeline, std::string_view process_name, bool args,
                        std::ostream& out) {
  ChunkedOutput output(out);
  std::string& buffer = output.text();

  buffer += R"({"displayTimeUnit":"ns","traceEvents":[)";
  {
    JsonWriter json(buffer);
    // This event is written unconditionally and first, so every later one can start with a comma.
    buffer += R"({"ph":"M","pid":1,"tid":0,"name":"process_name","args":{"name":)";
    json.value(process_name);
    buffer += "}}";
  }
  for (const TimelineTrack& track : timeline.tracks()) {
    // Doubled braces are fmt's escape for a single one. The track of rank 0 gets tid 1, and
    // sort_index keeps the viewer's order by rank.
    fmt::format_to(
        std::back_inserter(buffer),
        R"(,{{"ph":"M","pid":1,"tid":{0},"name":"thread_name","args":{{"name":"{1}"}}}})"
        R"(,{{"ph":"M","pid":1,"tid":{0},"name":"thread_sort_index","args":{{"sort_index":{2}}}}})",
        track.rank + 1, track.name(), track.rank);
  }
  for (const TimelineTrack& track : timeline.tracks()) {
    const std::uint32_t tid = track.rank + 1;
    timeline.for_each_slice(track, [&](const TimelineSlice& slice) {
      const auto& step = slice.sample->step;
      // Both times come from the grid, so dur is exact and ts + dur is exactly the next slice's
      // ts where two slices touch.
      const double start = timeline.microseconds(slice.offset);
      JsonWriter json(buffer);
      fmt::format_to(std::back_inserter(buffer), R"(,{{"ph":"X","pid":1,"tid":{},"ts":)", tid);
      json.value(start);
      buffer += R"(,"dur":)";
      json.value(timeline.microseconds(slice.end) - start);
      buffer += R"(,"name":)";
      json.value(Timeline::name_of(*slice.sample));
      buffer += R"(,"cat":")";
      buffer += tavu_package::kind_name(*slice.sample);
      buffer += '"';
      if (args) {
        fmt::format_to(std::back_inserter(buffer),
                       R"(,"args":{{"phase":{},"epoch":{},"operation":)", step.phase, step.epoch);
        json.value(step.operation);
        buffer += R"(,"metadata":)";
        json.begin_array();
        // Pairs in an array keep the order of the entries and any repeated names, which an object
        // might not.
        for (const auto& entry : step.metadata) {
          json.begin_array();
          json.value(entry.name);
          json.value(entry.value);
          json.end_array();
        }
        json.end_array();
        buffer += '}';
      }
      buffer += '}';
      // Called only after a complete event, which keeps the buffer from growing with the whole
      // trace.
      output.flush_if_full();
    });
  }
  buffer += "]}\n";
  output.flush();
}

}  // namespace tavu_prof
