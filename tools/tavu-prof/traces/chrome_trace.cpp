/*
 * Builds the JSON as text in the buffer of a ChunkedOutput, mixing fixed fragments with values
 * written by JsonWriter. The events that name the process and the tracks come first, then the
 * slices, track by track. The buffer is handed on between slices, so the whole trace need not be
 * held in memory. The process event is the only one without a leading comma, so it must stay
 * first.
 */
#include "chrome_trace.hpp"

#include <fmt/format.h>

#include <tavu_io/json_writer.hpp>
#include "chunked_output.hpp"
#include "json_text_cache.hpp"

namespace tavu_prof {

void write_chrome_trace(const Timeline& timeline, std::string_view process_name, bool args,
                        std::ostream& out) {
  ChunkedOutput output(out);
  std::string& buffer = output.text();
  const tavu_package::ProfileTable& table = timeline.table();
  JsonTextCache texts(table.texts());

  buffer += R"({"displayTimeUnit":"ns","traceEvents":[)";
  {
    tavu_io::JsonWriter json(buffer);
    buffer += R"({"ph":"M","pid":1,"tid":0,"name":"process_name","args":{"name":)";
    json.value(process_name);
    buffer += "}}";
  }
  for (const TimelineTrack& track : timeline.tracks()) {
    // Doubled braces are fmt's escape for a single one. The track at rank 0 gets tid 1 and
    // sort_index 0, which leaves tid 0 to the process event. The track name is inserted without
    // escaping, so it must hold no quotes, backslashes or control characters.
    fmt::format_to(
        std::back_inserter(buffer),
        R"(,{{"ph":"M","pid":1,"tid":{0},"name":"thread_name","args":{{"name":"{1}"}}}})"
        R"(,{{"ph":"M","pid":1,"tid":{0},"name":"thread_sort_index","args":{{"sort_index":{2}}}}})",
        track.rank + 1, track.name(), track.rank);
  }
  for (const TimelineTrack& track : timeline.tracks()) {
    const std::uint32_t tid = track.rank + 1;
    timeline.for_each_slice(track, [&](const TimelineSlice& slice) {
      const std::size_t sample = slice.sample;
      // Both times come from the grid, so dur is exact and ts + dur is exactly the next slice's
      // ts where two slices touch.
      const double start = timeline.microseconds(slice.offset);
      tavu_io::JsonWriter json(buffer);
      fmt::format_to(std::back_inserter(buffer), R"(,{{"ph":"X","pid":1,"tid":{},"ts":)", tid);
      json.value(start);
      buffer += R"(,"dur":)";
      json.value(timeline.microseconds(slice.end) - start);
      buffer += R"(,"name":)";
      // The kernel, or the kind (a fixed name) for a step without one.
      const tavu_package::TextId kernel = table.kernels()[sample];
      if (table.text(kernel).empty()) {
        json.value(timeline.kind_name_of(sample));
      } else {
        json.literal(texts.literal(kernel));
      }
      // The category is the kind even when the name is a kernel, so slices can still be told apart
      // by kind.
      buffer += R"(,"cat":")";
      buffer += timeline.kind_name_of(sample);
      buffer += '"';
      if (args) {
        fmt::format_to(std::back_inserter(buffer),
                       R"(,"args":{{"phase":{},"epoch":{},"operation":)", table.phases()[sample],
                       table.epochs()[sample]);
        json.literal(texts.literal(table.operations()[sample]));
        buffer += R"(,"metadata":)";
        // Metadata is an array of [name, value] pairs, not an object, so that order and repeated
        // names survive: [["a","1"],["a","2"]] keeps both entries.
        json.begin_array();
        for (const tavu_package::MetadataIds& entry : table.metadata(sample)) {
          json.begin_array();
          json.literal(texts.literal(entry.name));
          json.literal(texts.literal(entry.value));
          json.end_array();
        }
        json.end_array();
        buffer += '}';
      }
      buffer += '}';
      // Called only once the event is closed.
      output.flush_if_full();
    });
  }
  buffer += "]}\n";
  // Writes what the last flush_if_full left behind, including the closing brackets.
  output.flush();
}

}  // namespace tavu_prof
