#include "speedscope_trace.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tavu_io/json_writer.hpp>
#include "chunked_output.hpp"

namespace tavu_prof {
namespace {

// One frame per distinct name, numbered in order of first use.
class FrameTable {
 public:
  std::uint32_t id(std::string_view name) {
    const auto found = ids_.find(name);
    if (found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(names_.back(), id);
    return id;
  }
  const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

// The frames of the samples of one timeline. A sample's frames, outermost first, are the
// non-empty parts of its operation path, then its own frame (named as Timeline::name_of). Each
// distinct operation text is split and looked up once, on its first use, and each kernel text
// once: frames are numbered in the order in which a walk over the samples first meets them, as
// when every sample was split anew.
class SampleFrames {
 public:
  explicit SampleFrames(const Timeline& timeline)
      : timeline_(timeline),
        operations_(timeline.table().texts().size(), {kNotYet, kNotYet}),
        kernels_(timeline.table().texts().size(), kNoFrame) {}

  // Sets `stack` to the frames of the sample at a position.
  void frames_of(std::size_t sample, std::vector<std::uint32_t>& stack) {
    const tavu_package::ProfileTable& table = timeline_.table();
    auto& [begin, end] = operations_[table.operations()[sample]];
    if (begin == kNotYet) {
      begin = parts_.size();
      std::string_view path = table.text(table.operations()[sample]);
      while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts_.push_back(frames_.id(part));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      }
      end = parts_.size();
    }
    stack.assign(parts_.begin() + static_cast<std::ptrdiff_t>(begin),
                 parts_.begin() + static_cast<std::ptrdiff_t>(end));
    const tavu_package::TextId kernel = table.kernels()[sample];
    if (table.text(kernel).empty()) {
      // The kind's name, a handful of fixed texts.
      stack.push_back(frames_.id(timeline_.kind_name_of(sample)));
    } else {
      if (kernels_[kernel] == kNoFrame) kernels_[kernel] = frames_.id(table.text(kernel));
      stack.push_back(kernels_[kernel]);
    }
  }

  const std::vector<std::string>& names() const noexcept { return frames_.names(); }

 private:
  static constexpr std::size_t kNotYet = std::numeric_limits<std::size_t>::max();
  static constexpr std::uint32_t kNoFrame = std::numeric_limits<std::uint32_t>::max();

  const Timeline& timeline_;
  FrameTable frames_;
  std::vector<std::uint32_t> parts_;  // the part frames of every operation met, end to end
  std::vector<std::pair<std::size_t, std::size_t>> operations_;  // by text id: range in parts_
  std::vector<std::uint32_t> kernels_;                           // by text id: the kernel's frame
};

// Writes the open and close events of one track and keeps its stack of open frames.
class EventWriter {
 public:
  EventWriter(std::string& out, const Timeline& timeline) : out_(out), timeline_(timeline) {}

  void sample(const TimelineSlice& slice, const std::vector<std::uint32_t>& stack) {
    // After a gap nothing stays open; where two samples touch, the operation frames they share
    // stay open and only the sample's own frame closes.
    std::size_t keep = 0;
    if (!open_.empty() && end_ == slice.offset) {
      const std::size_t shared_parts = std::min(open_.size(), stack.size()) - 1;
      while (keep < shared_parts && open_[keep] == stack[keep])
        ++keep;
    }
    close_to(keep, end_);
    for (std::size_t depth = keep; depth < stack.size(); ++depth) {
      event('O', stack[depth], slice.offset);
      open_.push_back(stack[depth]);
    }
    end_ = slice.end;
  }

  void finish() { close_to(0, end_); }

 private:
  void close_to(std::size_t depth, std::uint64_t at) {
    while (open_.size() > depth) {
      event('C', open_.back(), at);
      open_.pop_back();
    }
  }

  void event(char type, std::uint32_t frame, std::uint64_t at) {
    out_ += first_ ? "{\"type\":\"" : ",{\"type\":\"";
    first_ = false;
    out_ += type;
    out_ += "\",\"frame\":";
    out_ += std::to_string(frame);
    out_ += ",\"at\":";
    tavu_io::JsonWriter(out_).value(timeline_.microseconds(at));
    out_ += '}';
  }

  std::string& out_;
  const Timeline& timeline_;
  std::vector<std::uint32_t> open_;
  std::uint64_t end_ = 0;
  bool first_ = true;
};

}  // namespace

void write_speedscope_trace(const Timeline& timeline, std::string_view name,
                            std::string_view exporter, std::ostream& out) {
  ChunkedOutput output(out);
  std::string& buffer = output.text();
  SampleFrames frames(timeline);
  std::vector<std::uint32_t> stack;

  {
    tavu_io::JsonWriter json(buffer);
    json.begin_object();
    json.field("$schema", "https://www.speedscope.app/file-format-schema.json");
    json.field("exporter", exporter);
    json.field("name", name);
    json.field("activeProfileIndex", std::uint64_t{0});
    json.key("profiles");
  }
  buffer += '[';
  // Every profile spans the whole timeline, so that all of them share one time axis.
  const double start = timeline.microseconds(timeline.first_offset());
  const double end = timeline.microseconds(timeline.last_end());
  bool first = true;
  for (const TimelineTrack& track : timeline.tracks()) {
    tavu_io::JsonWriter json(buffer);
    if (!first) buffer += ',';
    first = false;
    json.begin_object();
    json.field("type", "evented");
    json.field("name", track.name());
    json.field("unit", "microseconds");
    json.field("startValue", start);
    json.field("endValue", end);
    json.key("events");
    buffer += '[';
    EventWriter events(buffer, timeline);
    timeline.for_each_slice(track, [&](const TimelineSlice& slice) {
      frames.frames_of(slice.sample, stack);
      events.sample(slice, stack);
      output.flush_if_full();
    });
    events.finish();
    buffer += "]}";
  }
  buffer += "],\"shared\":{\"frames\":[";
  for (std::size_t id = 0; id < frames.names().size(); ++id) {
    if (id > 0) buffer += ',';
    tavu_io::JsonWriter json(buffer);
    json.begin_object();
    json.field("name", frames.names()[id]);
    json.end_object();
    output.flush_if_full();
  }
  buffer += "]}}\n";
  output.flush();
}

}  // namespace tavu_prof
