#include "speedscope_trace.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tavu_io/json_writer.hpp>

#include "chunked_output.hpp"

namespace tavu_prof {
namespace {

// What a frame stands for. Frames of different roles are distinct even where their texts are
// equal (an operation path's part "gelu" and the kernel "gelu"): each role's frames add up their
// own time. The role is the frame's "file" in the file, so that a viewer tells them apart.
enum class FrameRole : std::uint8_t { Operation = 0, Kernel = 1, Kind = 2 };

std::string_view role_name(FrameRole role) {
  switch (role) {
    case FrameRole::Operation:
      return "operation";
    case FrameRole::Kernel:
      return "kernel";
    default:
      return "kind";
  }
}

// One frame per distinct (role, text), numbered in order of first use.
class FrameTable {
 public:
  struct Frame {
    FrameRole role;
    std::string name;
  };

  std::uint32_t id(FrameRole role, std::string_view name) {
    std::string key(1, static_cast<char>(role));
    key += name;
    const auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(frames_.size());
    frames_.push_back({role, std::string(name)});
    ids_.emplace(std::move(key), id);
    return id;
  }
  const std::vector<Frame>& frames() const noexcept { return frames_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::vector<Frame> frames_;
  // By the role's byte followed by the text.
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

// The frames of the samples of one timeline. A sample's frames, outermost first, are the
// non-empty parts of its operation path, then its own frame: its kernel, or its kind when it has
// none. Each distinct operation text is split and looked up once, on its first use, and each
// kernel text once: frames are numbered in the order in which a walk over the samples first meets
// them, as when every sample was split anew.
class SampleFrames {
 public:
  explicit SampleFrames(const Timeline& timeline)
      : timeline_(timeline),
        operations_(timeline.table().texts().size(), {kNotYet, kNotYet}),
        paths_(timeline.table().texts().size(), 0),
        kernels_(timeline.table().texts().size(), kNoFrame) {}

  // Sets `stack` to the frames of the sample at a position.
  void frames_of(std::size_t sample, std::vector<std::uint32_t>& stack) {
    const auto [begin, end] = parts_of(sample);
    stack.assign(parts_.begin() + static_cast<std::ptrdiff_t>(begin),
                 parts_.begin() + static_cast<std::ptrdiff_t>(end));
    stack.push_back(own_frame(sample));
  }

  // A number that equal stacks share, and only they: the sample's path of operation frames
  // (texts such as "a/b" and "a//b" give one path) and its own frame.
  std::uint64_t stack_key(std::size_t sample) {
    parts_of(sample);
    return std::uint64_t{paths_[timeline_.table().operations()[sample]]} << 32 | own_frame(sample);
  }

  const std::vector<FrameTable::Frame>& frames() const noexcept { return frames_.frames(); }

 private:
  static constexpr std::size_t kNotYet = std::numeric_limits<std::size_t>::max();
  static constexpr std::uint32_t kNoFrame = std::numeric_limits<std::uint32_t>::max();

  // The range in parts_ of the part frames of the sample's operation, numbered on first use.
  std::pair<std::size_t, std::size_t> parts_of(std::size_t sample) {
    const tavu_package::ProfileTable& table = timeline_.table();
    auto& [begin, end] = operations_[table.operations()[sample]];
    if (begin == kNotYet) {
      begin = parts_.size();
      std::string_view path = table.text(table.operations()[sample]);
      while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts_.push_back(frames_.id(FrameRole::Operation, part));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      }
      end = parts_.size();
      std::vector<std::uint32_t> frames(parts_.begin() + static_cast<std::ptrdiff_t>(begin),
                                        parts_.end());
      paths_[table.operations()[sample]] =
          path_ids_.try_emplace(std::move(frames), static_cast<std::uint32_t>(path_ids_.size()))
              .first->second;
    }
    return {begin, end};
  }

  // The sample's own frame: its kernel, or its kind's name (a handful of fixed texts).
  std::uint32_t own_frame(std::size_t sample) {
    const tavu_package::ProfileTable& table = timeline_.table();
    const tavu_package::TextId kernel = table.kernels()[sample];
    if (table.text(kernel).empty()) {
      return frames_.id(FrameRole::Kind, timeline_.kind_name_of(sample));
    }
    if (kernels_[kernel] == kNoFrame) {
      kernels_[kernel] = frames_.id(FrameRole::Kernel, table.text(kernel));
    }
    return kernels_[kernel];
  }

  const Timeline& timeline_;
  FrameTable frames_;
  std::vector<std::uint32_t> parts_;  // the part frames of every operation met, end to end
  std::vector<std::pair<std::size_t, std::size_t>> operations_;  // by text id: range in parts_
  std::vector<std::uint32_t> paths_;  // by text id: the number of its path of part frames
  std::map<std::vector<std::uint32_t>, std::uint32_t> path_ids_;  // each distinct path, numbered
  std::vector<std::uint32_t> kernels_;                            // by text id: the kernel's frame
};

// The samples of every track as one sampled profile: each distinct stack once, weighted by the
// cycles of its samples, in the order the walk first meets the stacks.
struct DeviceStacks {
  std::vector<std::vector<std::uint32_t>> stacks;
  std::vector<std::uint64_t> cycles;
  std::size_t tiles = 0;  // distinct physical tiles among the tracks
};

DeviceStacks device_stacks(const Timeline& timeline, SampleFrames& frames) {
  DeviceStacks device;
  std::unordered_map<std::uint64_t, std::size_t> position_of;  // by SampleFrames::stack_key
  std::optional<std::uint32_t> last_tile;
  for (const TimelineTrack& track : timeline.tracks()) {
    // Tracks come in physical tile order.
    if (last_tile != track.physical_tile) ++device.tiles;
    last_tile = track.physical_tile;
    timeline.for_each_slice(track, [&](const TimelineSlice& slice) {
      const auto [found, is_new] =
          position_of.try_emplace(frames.stack_key(slice.sample), device.stacks.size());
      if (is_new) {
        frames.frames_of(slice.sample, device.stacks.emplace_back());
        device.cycles.push_back(0);
      }
      // The slices of one track do not overlap, so each track adds less than 2^33 cycles: the
      // sums fit 64 bits below 2^31 tracks.
      device.cycles[found->second] += slice.end - slice.offset;
    });
  }
  return device;
}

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
  const DeviceStacks device = device_stacks(timeline, frames);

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
  {
    // First the whole device: every tile's stacks, each weighted by its samples' time, so that
    // Left Heavy and Sandwich answer for all tiles at once. Weights are exact conversions of
    // the summed cycles, not sums of rounded times.
    const double clock = static_cast<double>(timeline.table().clock_hz());
    double total = 0.0;
    std::vector<double> weights;
    for (const std::uint64_t cycles : device.cycles) {
      weights.push_back(static_cast<double>(cycles) * 1e6 / clock);
      total += weights.back();
    }
    tavu_io::JsonWriter json(buffer);
    json.begin_object();
    json.field("type", "sampled");
    json.field("name", fmt::format("all {} tiles", device.tiles));
    json.field("unit", "microseconds");
    json.field("startValue", 0.0);
    json.field("endValue", total);
    json.key("samples");
    json.begin_array();
    for (const std::vector<std::uint32_t>& frames_of_stack : device.stacks) {
      json.begin_array();
      for (const std::uint32_t frame : frames_of_stack)
        json.value(std::uint64_t{frame});
      json.end_array();
    }
    json.end_array();
    json.key("weights");
    json.begin_array();
    for (const double weight : weights)
      json.value(weight);
    json.end_array();
    json.end_object();
  }
  // Every tile's profile spans the whole timeline, so that all of them share one time axis.
  const double start = timeline.microseconds(timeline.first_offset());
  const double end = timeline.microseconds(timeline.last_end());
  for (const TimelineTrack& track : timeline.tracks()) {
    tavu_io::JsonWriter json(buffer);
    buffer += ',';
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
  for (std::size_t id = 0; id < frames.frames().size(); ++id) {
    if (id > 0) buffer += ',';
    tavu_io::JsonWriter json(buffer);
    json.begin_object();
    json.field("name", frames.frames()[id].name);
    json.field("file", role_name(frames.frames()[id].role));
    json.end_object();
    output.flush_if_full();
  }
  buffer += "]}}\n";
  output.flush();
}

}  // namespace tavu_prof
