// tavu-prof timeline read the way viewers read it: the Chrome JSON's numbers parsed as doubles and
// added (as chrome://tracing does, after subtracting the first time as speedscope does, and
// truncated to nanoseconds as Perfetto's importer does); the Perfetto protobuf decoded with protoc
// and its begin and end events nested per track; the speedscope file replayed event by event.
// Every slice must sit where the library places its sample (as query reports it), and no track
// may hold two overlapping slices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/timeline.hpp>

#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using simdjson::dom::element;
using tavu_package::CycleSample;
using tavu_package::ProfileReport;
using tavu_package::ProfileStepKind;

// One slice as a viewer shows it: its track's tile, its times in cycles and its label.
struct Shown {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  std::string label;
  auto operator<=>(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "{tile " << shown.tile << ", " << shown.offset << "-" << shown.end << ", "
       << ::testing::PrintToString(shown.label) << "}";
}

std::string slice_name(const CycleSample& sample) {
  return sample.step.kernel.empty() ? std::string(tavu_package::kind_name(sample))
                                    : sample.step.kernel;
}

// The operation's non-empty parts and the slice's name, joined by '/'.
std::string frame_path(const CycleSample& sample) {
  std::string path;
  std::string_view rest = sample.step.operation;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (slash != 0) path.append(rest.substr(0, slash)).append("/");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return path + slice_name(sample);
}

// What the slices must be: every sample with cycles on the timeline, placed by the library.
template <typename Label>
std::multiset<Shown> expected_slices(const ProfileReport& report, bool shared_clock,
                                     Label&& label) {
  const std::uint32_t base = tavu_profile::cycle_origin(report);
  const std::uint64_t crop =
      shared_clock ? 0 : tavu_profile::initial_sample_entry_span(report, base);
  std::multiset<Shown> slices;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto placed = tavu_profile::place_sample(sample, base, crop);
      if (placed.sample_duration == 0) continue;
      slices.insert({tile.physical_tile, placed.offset, placed.end, label(sample)});
    }
  }
  return slices;
}

// The most samples of any one tile running at one instant (at least 1 for a tile that is
// shown): how many tracks the tile needs. Brute force over every start.
std::map<std::uint32_t, std::size_t> tracks_needed(const std::multiset<Shown>& slices) {
  std::map<std::uint32_t, std::size_t> needed;
  for (const Shown& at : slices) {
    std::size_t running = 0;
    for (const Shown& other : slices) {
      running += other.tile == at.tile && other.offset <= at.offset && at.offset < other.end;
    }
    needed[at.tile] = std::max(needed[at.tile], running);
  }
  return needed;
}

std::uint64_t to_cycles(double microseconds, std::uint64_t clock_hz) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(microseconds) * clock_hz / 1e6L));
}

std::uint64_t to_nanoseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(cycles) * 1e9L / clock_hz));
}

// "tile 12" and "tile 12 overlap 3" name tile 12.
std::uint32_t tile_of(const std::string& track) {
  EXPECT_TRUE(track.starts_with("tile ")) << track;
  return static_cast<std::uint32_t>(std::stoul(track.substr(5)));
}

class TimelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("tavu-timeline-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  static void write(const ProfileReport& report, const std::string& name) {
    const fs::path path = folder_ / name;
    const auto written = tavu_io::write_profile(report, path, tavu_io::write_options_for(path));
    ASSERT_TRUE(written) << tavu_io::to_string(written.error());
  }

  static tavu_prof_test::Run run(const std::vector<std::string>& args) {
    return tavu_prof_test::run_tool(folder_, args);
  }

  element parse(const std::string& text) {
    parsers_.push_back(std::make_unique<simdjson::dom::parser>());
    element root;
    EXPECT_EQ(parsers_.back()->parse(text).get(root), simdjson::SUCCESS) << text.substr(0, 300);
    return root;
  }

  // Runs `timeline` with `args` on `file` and returns the trace.
  std::string trace(const std::string& file, std::vector<std::string> args) {
    args.insert(args.begin(), "timeline");
    args.insert(args.end(), {"-o", "trace.out", file});
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return tavu_prof_test::read_file(folder_ / "trace.out");
  }

  // The Chrome JSON as a viewer sees it. Checks on the way, per thread in time order: ts + dur
  // of a slice never passes the next ts, in plain doubles, after subtracting the thread's first
  // ts (as speedscope does) and truncated to nanoseconds (as Perfetto's importer does), and
  // equals it exactly where the samples touch.
  std::multiset<Shown> chrome_slices(const std::string& json, std::uint64_t clock_hz,
                                     std::map<std::uint32_t, std::size_t>* tracks = nullptr) {
    std::map<std::uint64_t, std::string> names;
    std::map<std::uint64_t, std::vector<std::pair<double, double>>> by_thread;
    std::map<std::uint64_t, std::vector<std::string>> labels;
    for (element event : parse(json)["traceEvents"].get_array()) {
      const std::string_view phase = event["ph"].get_string().value();
      const std::uint64_t tid = event["tid"].get_uint64().value();
      if (phase == "M" && event["name"].get_string().value() == "thread_name") {
        names[tid] = std::string(event["args"]["name"].get_string().value());
      } else if (phase == "X") {
        by_thread[tid].emplace_back(event["ts"].get_double().value(),
                                    event["dur"].get_double().value());
        labels[tid].emplace_back(event["name"].get_string().value());
      }
    }
    std::multiset<Shown> shown;
    for (const auto& [tid, name] : names) {
      if (tracks != nullptr) ++(*tracks)[tile_of(name)];
      auto& slices = by_thread[tid];
      for (std::size_t i = 0; i < slices.size(); ++i) {
        const auto [ts, dur] = slices[i];
        shown.insert({tile_of(name), to_cycles(ts, clock_hz), to_cycles(ts + dur, clock_hz),
                      labels[tid][i]});
      }
      std::ranges::sort(slices);
      const double first = slices.empty() ? 0.0 : slices.front().first;
      for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
        SCOPED_TRACE(name + " slice " + std::to_string(i));
        const auto [ts, dur] = slices[i];
        const double next = slices[i + 1].first;
        EXPECT_LE(ts + dur, next);
        EXPECT_LE((ts - first) + dur, next - first);
        EXPECT_LE(static_cast<std::int64_t>(ts * 1000.0) + static_cast<std::int64_t>(dur * 1000.0),
                  static_cast<std::int64_t>(next * 1000.0));
        if (to_cycles(ts + dur, clock_hz) == to_cycles(next, clock_hz)) {
          EXPECT_EQ(ts + dur, next);
          EXPECT_EQ((ts - first) + dur, next - first);
        }
      }
    }
    return shown;
  }

  // The protobuf trace decoded by protoc, each track's events sorted stably by time and nested
  // as Perfetto nests them (an end closes the innermost open slice). Times stay in nanoseconds;
  // `tracks` gets each track's name and the name of its parent track ("" for none).
  std::multiset<Shown> perfetto_slices(const std::string& file,
                                       std::map<std::string, std::string>* tracks = nullptr) {
    std::string command = "protoc --proto_path=";
    command += tavu_prof_test::shell_quote(TAVU_PROTO_DIR);
    command += " --decode=Trace trace.proto <";
    command += tavu_prof_test::shell_quote((folder_ / file).string());
    command += " >";
    command += tavu_prof_test::shell_quote((folder_ / "decoded.txt").string());
    EXPECT_EQ(std::system(command.c_str()), 0);

    // Each packet's fields by path ("track_event.name"), from protoc's text format.
    std::vector<std::map<std::string, std::string>> packets;
    std::vector<std::string> path;
    std::istringstream lines(tavu_prof_test::read_file(folder_ / "decoded.txt"));
    for (std::string line; std::getline(lines, line);) {
      line.erase(0, line.find_first_not_of(' '));
      if (line.ends_with(" {")) {
        path.push_back(line.substr(0, line.size() - 2));
        if (path.size() == 1) packets.emplace_back();
      } else if (line == "}") {
        path.pop_back();
      } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
        std::string key;
        for (std::size_t depth = 1; depth < path.size(); ++depth)
          key += path[depth] + ".";
        std::string value = line.substr(colon + 2);
        if (value.starts_with('"')) value = value.substr(1, value.size() - 2);
        packets.back().emplace(key + line.substr(0, colon), value);
      }
    }

    std::map<std::string, std::string> name_of;  // track uuid -> name
    std::map<std::string, std::string> parent_of;
    struct Event {
      std::uint64_t time;
      std::size_t order;  // position in the file
      bool begin;
      std::string name;
    };
    std::map<std::string, std::vector<Event>> events;
    for (std::size_t number = 0; number < packets.size(); ++number) {
      auto& packet = packets[number];
      if (packet.contains("track_descriptor.uuid")) {
        const std::string uuid = packet["track_descriptor.uuid"];
        for (const char* field :
             {"track_descriptor.thread.thread_name", "track_descriptor.process.process_name",
              "track_descriptor.name"}) {
          if (packet.contains(field)) name_of[uuid] = packet[field];
        }
        parent_of[uuid] = packet["track_descriptor.parent_uuid"];
      } else if (packet.contains("track_event.type")) {
        events[packet["track_event.track_uuid"]].push_back(
            {std::stoull(packet["timestamp"]), number,
             packet["track_event.type"] == "TYPE_SLICE_BEGIN", packet["track_event.name"]});
      }
    }
    if (tracks != nullptr) {
      for (const auto& [uuid, name] : name_of) {
        (*tracks)[name] = parent_of[uuid] == "1" ? "" : name_of[parent_of[uuid]];
      }
    }
    std::multiset<Shown> shown;
    for (auto& [uuid, track] : events) {
      // Perfetto keeps the order of events with equal times.
      std::ranges::sort(track, {}, [](const Event& e) { return std::pair(e.time, e.order); });
      std::vector<Event> open;
      for (const Event& event : track) {
        if (event.begin) {
          open.push_back(event);
        } else if (open.empty()) {
          ADD_FAILURE() << name_of[uuid] << ": an end with no slice open";
        } else {
          shown.insert({tile_of(name_of[uuid]), open.back().time, event.time, open.back().name});
          open.pop_back();
        }
      }
      EXPECT_TRUE(open.empty()) << name_of[uuid];
    }
    return shown;
  }

  // A speedscope file's frames and the cycles of its whole-device profile per stack.
  struct SpeedscopeFile {
    std::vector<std::pair<std::string, std::string>> frames;     // name, file (the frame's role)
    std::map<std::vector<std::uint64_t>, std::uint64_t> device;  // stack of frames -> cycles
  };

  // The speedscope file replayed: the first profile is the whole device, sampled, each stack
  // once with a weight; then per track, events in time order, every close closing the frame on
  // top, nothing left open. A frame that opens no other is a sample's; the frames around it must
  // hold samples without a gap from their open to their close. Frames are distinct by name and
  // role. The device's weight of each stack is the time that stack takes on all tracks. Returns
  // each sample's frame with the names of the frames it is nested in as its label
  // ("a/b/kernel").
  std::multiset<Shown> speedscope_slices(const std::string& json, std::uint64_t clock_hz,
                                         std::set<std::string>* profiles = nullptr,
                                         SpeedscopeFile* read = nullptr) {
    const element file = parse(json);
    EXPECT_EQ(file["$schema"].get_string().value(),
              "https://www.speedscope.app/file-format-schema.json");
    EXPECT_EQ(file["activeProfileIndex"].get_uint64().value(), 0U);
    SpeedscopeFile content;
    std::vector<std::string> frames;
    for (element frame : file["shared"]["frames"].get_array()) {
      frames.emplace_back(frame["name"].get_string().value());
      content.frames.emplace_back(frames.back(), frame["file"].get_string().value());
      EXPECT_TRUE(std::set<std::string>({"operation", "kernel", "kind"})
                      .contains(content.frames.back().second));
    }
    EXPECT_EQ(std::set(content.frames.begin(), content.frames.end()).size(), frames.size());
    std::multiset<Shown> shown;
    std::map<std::vector<std::uint64_t>, std::uint64_t> on_tracks;  // stack -> cycles
    bool device = true;
    for (element profile : file["profiles"].get_array()) {
      const std::string name(profile["name"].get_string().value());
      EXPECT_EQ(profile["unit"].get_string().value(), "microseconds");
      if (device) {
        device = false;
        EXPECT_EQ(profile["type"].get_string().value(), "sampled");
        EXPECT_TRUE(name.starts_with("all ") && name.ends_with(" tiles")) << name;
        const auto weights = profile["weights"].get_array().value();
        auto weight = weights.begin();
        double total = 0.0;
        for (element stack : profile["samples"].get_array()) {
          std::vector<std::uint64_t> ids;
          for (element frame : stack.get_array())
            ids.push_back(frame.get_uint64().value());
          EXPECT_FALSE(content.device.contains(ids)) << "a stack given twice";
          content.device[ids] = to_cycles((*weight).get_double().value(), clock_hz);
          total += (*weight).get_double().value();
          ++weight;
        }
        EXPECT_EQ(weight, weights.end());
        EXPECT_EQ(profile["startValue"].get_double().value(), 0.0);
        EXPECT_DOUBLE_EQ(profile["endValue"].get_double().value(), total);
        continue;
      }
      if (profiles != nullptr) profiles->insert(name);
      EXPECT_EQ(profile["type"].get_string().value(), "evented");
      const double start = profile["startValue"].get_double().value();
      const double end = profile["endValue"].get_double().value();
      struct Open {
        std::uint64_t frame;
        double at;
        double last_child_close;
        bool has_child;
      };
      std::vector<Open> open;
      double previous = start;
      for (element event : profile["events"].get_array()) {
        const std::uint64_t frame = event["frame"].get_uint64().value();
        const double at = event["at"].get_double().value();
        EXPECT_LE(previous, at) << name;
        EXPECT_LE(at, end) << name;
        previous = at;
        EXPECT_LT(frame, frames.size());
        if (event["type"].get_string().value() == "O") {
          if (!open.empty()) {
            Open& parent = open.back();
            EXPECT_EQ(at, parent.has_child ? parent.last_child_close : parent.at)
                << name << ": a gap inside frame " << frames[parent.frame];
            parent.has_child = true;
          }
          open.push_back({frame, at, 0.0, false});
          continue;
        }
        EXPECT_EQ(event["type"].get_string().value(), "C");
        if (open.empty() || open.back().frame != frame) {
          ADD_FAILURE() << name << ": closes " << frames[frame] << " not on top of the stack";
          return shown;
        }
        const Open closed = open.back();
        open.pop_back();
        if (closed.has_child) {
          EXPECT_EQ(at, closed.last_child_close) << name << ": " << frames[frame];
        } else {
          std::string label;
          std::vector<std::uint64_t> stack;
          for (const Open& outer : open) {
            label += frames[outer.frame] + "/";
            stack.push_back(outer.frame);
          }
          stack.push_back(frame);
          const Shown slice{tile_of(name), to_cycles(closed.at, clock_hz), to_cycles(at, clock_hz),
                            label + frames[frame]};
          on_tracks[stack] += slice.end - slice.offset;
          shown.insert(slice);
        }
        if (!open.empty()) open.back().last_child_close = at;
      }
      EXPECT_TRUE(open.empty()) << name;
    }
    EXPECT_FALSE(device) << "no whole-device profile";
    EXPECT_EQ(content.device, on_tracks);
    if (read != nullptr) *read = std::move(content);
    return shown;
  }

  // The Perfetto trace of `file` shows `names` (slices in cycles) at their nanosecond times, and
  // its speedscope profile shows the slices that `report` places, framed by operation path.
  void expect_perfetto_and_speedscope_agree(const std::string& file,
                                            const std::vector<std::string>& clock,
                                            const ProfileReport& report, bool shared_clock,
                                            const std::multiset<Shown>& names) {
    std::multiset<Shown> nanoseconds;
    for (const Shown& shown : names) {
      nanoseconds.insert({shown.tile, to_nanoseconds(shown.offset, report.clock_hz),
                          to_nanoseconds(shown.end, report.clock_hz), shown.label});
    }
    std::vector<std::string> perfetto = clock;
    perfetto.push_back("--format=perfetto");
    trace(file, perfetto);
    EXPECT_EQ(perfetto_slices("trace.out"), nanoseconds);

    std::vector<std::string> speedscope = clock;
    speedscope.push_back("--format=speedscope");
    EXPECT_EQ(speedscope_slices(trace(file, speedscope), report.clock_hz),
              expected_slices(report, shared_clock, frame_path));
  }

  static inline fs::path folder_;
  std::vector<std::unique_ptr<simdjson::dom::parser>> parsers_;
};

CycleSample make_sample(ProfileStepKind kind, std::uint32_t start, std::uint32_t end,
                        std::string kernel = "", std::string operation = "") {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.step.operation = std::move(operation);
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

// A generated profile at 1.33 GHz, plus a tile of 1-, 2- and 3-cycle samples (under a
// nanosecond to two), in every format and on both clocks: each slice where query puts its
// sample, touching slices touching exactly in every viewer's arithmetic.
TEST_F(TimelineTest, SlicesSitWhereQueryPlacesThemAndTouchExactly) {
  ProfileReport report =
      tavu_package::generate_synthetic_profile({.tiles = 6, .steps = 200, .seed = 5});
  ASSERT_EQ(report.clock_hz, 1'330'000'000U);
  auto& short_tile = report.tiles.emplace_back();
  short_tile.physical_tile = 1000;
  std::uint32_t counter = report.tiles.front().samples.front().start_cycle + 40;
  for (std::uint32_t index = 0; index < 300; ++index) {
    const std::uint32_t length = 1 + index % 3;
    short_tile.samples.push_back(make_sample(ProfileStepKind::Compute, counter, counter + length,
                                             std::string(1, 'k').append(std::to_string(length))));
    counter += length;
  }
  write(report, "generated.json");

  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    const std::vector<std::string> clock =
        shared_clock ? std::vector<std::string>{"--shared-clock"} : std::vector<std::string>{};
    const auto names = expected_slices(report, shared_clock, slice_name);
    // query lists the same samples at the same places.
    std::vector<std::string> query_args = {"query", "--format=json", "--samples=100000",
                                           "generated.json"};
    if (shared_clock) query_args.insert(query_args.begin() + 1, "--shared-clock");
    const auto query = run(query_args);
    ASSERT_EQ(query.status, 0) << query.err;
    std::multiset<Shown> listed;
    for (element sample : parse(query.out)["samples"].get_array()) {
      const std::uint64_t offset = sample["offset"].get_uint64().value();
      listed.insert({static_cast<std::uint32_t>(sample["physical_tile"].get_uint64().value()),
                     offset, offset + sample["duration"].get_uint64().value(), ""});
    }
    std::multiset<Shown> places;
    for (const Shown& shown : names)
      places.insert({shown.tile, shown.offset, shown.end, ""});
    EXPECT_EQ(listed, places);

    EXPECT_EQ(chrome_slices(trace("generated.json", clock), report.clock_hz), names);

    expect_perfetto_and_speedscope_agree("generated.json", clock, report, shared_clock, names);
  }
}

// Samples of one tile that overlap: A 0-800 and B 400-1200 (B must not show as 400-800 nor A as
// 0-1200), D 100-200 inside A, C 1200-1300 after both, stored out of time order. Each is drawn at
// its own time on the fewest tracks: A and C on the tile's own, D and B on one below it.
TEST_F(TimelineTest, OverlappingSamplesGetTracksOfTheirOwn) {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  report.tiles.push_back({.physical_tile = 4,
                          .samples = {make_sample(ProfileStepKind::Compute, 0, 800, "A"),
                                      make_sample(ProfileStepKind::Compute, 400, 1200, "B"),
                                      make_sample(ProfileStepKind::Compute, 1200, 1300, "C"),
                                      make_sample(ProfileStepKind::Compute, 100, 200, "D")}});
  write(report, "overlap.json");
  const std::multiset<Shown> want = {
      {4, 0, 800, "A"}, {4, 400, 1200, "B"}, {4, 1200, 1300, "C"}, {4, 100, 200, "D"}};

  const element chrome = parse(trace("overlap.json", {}));
  std::map<std::uint64_t, std::string> threads;
  std::map<std::string, std::vector<std::string>> on_track;
  for (element event : chrome["traceEvents"].get_array()) {
    if (event["ph"].get_string().value() == "M" &&
        event["name"].get_string().value() == "thread_name") {
      threads[event["tid"].get_uint64().value()] = event["args"]["name"].get_string().value();
    } else if (event["ph"].get_string().value() == "X") {
      on_track[threads[event["tid"].get_uint64().value()]].emplace_back(
          event["name"].get_string().value());
    }
  }
  EXPECT_EQ(on_track, (std::map<std::string, std::vector<std::string>>{
                          {"tile 4", {"A", "C"}}, {"tile 4 overlap 1", {"D", "B"}}}));
  EXPECT_EQ(chrome_slices(trace("overlap.json", {}), report.clock_hz), want);

  std::map<std::string, std::string> tracks;
  trace("overlap.json", {"--format=perfetto"});
  EXPECT_EQ(perfetto_slices("trace.out", &tracks), want);  // 1 GHz: cycles are nanoseconds
  EXPECT_EQ(tracks, (std::map<std::string, std::string>{
                        {"tile 4", ""}, {"tile 4 overlap 1", "tile 4"}, {"overlap.json", ""}}));

  std::set<std::string> profiles;
  EXPECT_EQ(
      speedscope_slices(trace("overlap.json", {"--format=speedscope"}), report.clock_hz, &profiles),
      want);
  EXPECT_EQ(profiles, (std::set<std::string>{"tile 4", "tile 4 overlap 1"}));
}

// An operation part, a kernel and a kind that share a text are three frames, and the whole
// device's profile adds up, per kernel (a kind's frame standing for the steps without one), to
// the work that `query --group-by kernel` reports: so speedscope's Sandwich view shows each
// kernel's total time as its self time.
TEST_F(TimelineTest, SpeedscopeFramesAddUpToTheWorkOfEachKernel) {
  ProfileReport shared_texts;
  shared_texts.clock_hz = 1'330'000'000;
  const auto with_operation = [](CycleSample sample, std::string operation) {
    sample.step.operation = std::move(operation);
    return sample;
  };
  shared_texts.tiles.push_back(
      {.physical_tile = 0,
       .samples = {
           with_operation(make_sample(ProfileStepKind::Compute, 0, 100, "gelu"), "layer9/mlp/gelu"),
           with_operation(make_sample(ProfileStepKind::Compute, 100, 250, "softmax"),
                          "layer9/attention/softmax"),
           with_operation(make_sample(ProfileStepKind::Compute, 250, 300), "layer9/mlp/gelu"),
           with_operation(make_sample(ProfileStepKind::Exchange, 300, 330), "compute"),
           make_sample(ProfileStepKind::Compute, 330, 400, "compute")}});
  shared_texts.tiles.push_back(
      {.physical_tile = 1,
       .samples = {
           with_operation(make_sample(ProfileStepKind::Compute, 0, 50, "gelu"), "gelu"),
           make_sample(ProfileStepKind::Exchange, 50, 80),
           with_operation(make_sample(ProfileStepKind::Compute, 80, 200, "copy"), "layer9/copy")}});
  write(shared_texts, "shared_texts.json");
  write(tavu_package::generate_synthetic_profile({.tiles = 8, .steps = 150, .seed = 11}),
        "generated.json");

  for (const std::string file : {"shared_texts.json", "generated.json"}) {
    SCOPED_TRACE(file);
    const element query = parse(run({"query", "--group-by=kernel", "--format=json", file}).out);
    const std::uint64_t clock_hz = query["clock_hz"].get_uint64().value();
    std::map<std::string, std::uint64_t> work;
    for (element group : query["groups"].get_array()) {
      work[std::string(group["name"].get_string().value())] =
          group["work_cycles"].get_uint64().value();
    }
    SpeedscopeFile content;
    speedscope_slices(trace(file, {"--format=speedscope"}), clock_hz, nullptr, &content);
    // A sample's own frame is the innermost of its stack: its self time is the stack's.
    std::map<std::string, std::uint64_t> self;
    for (const auto& [stack, cycles] : content.device) {
      const auto& [name, role] = content.frames.at(stack.back());
      EXPECT_NE(role, "operation") << name;
      self[role == "kind" ? "(no kernel)" : name] += cycles;
    }
    EXPECT_EQ(self, work);
    if (file == "shared_texts.json") {
      const std::set<std::pair<std::string, std::string>> frames(content.frames.begin(),
                                                                 content.frames.end());
      for (const auto& frame :
           std::vector<std::pair<std::string, std::string>>{{"gelu", "operation"},
                                                            {"gelu", "kernel"},
                                                            {"compute", "operation"},
                                                            {"compute", "kernel"},
                                                            {"compute", "kind"}}) {
        EXPECT_TRUE(frames.contains(frame)) << frame.first << " " << frame.second;
      }
    }
  }
}

// Random tiles whose samples touch, leave gaps, overlap, nest, have no length, run across the
// counter's wrap or are stored out of order, at assorted clocks, cropped and on the shared clock
// in turn: every format shows every sample where the library places it, and each tile gets
// exactly as many tracks as it has samples running at once (at least one).
TEST_F(TimelineTest, RandomProfilesAgainstTheLibraryAndABruteForceTrackCount) {
  std::mt19937_64 random(20240611);
  const auto pick = [&random](std::uint64_t below) {
    return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random);
  };
  const std::vector<std::string> kernels = {"", "k1", "k2"};
  const std::vector<std::string> operations = {"", "a", "a/b", "a/b/c", "a//b/", "x/y"};
  const std::vector<std::uint64_t> clocks = {1'330'000'000, 1'000'000'000, 7, 2'500'000'001};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProfileReport report;
    report.clock_hz = clocks[pick(clocks.size())];
    const std::uint32_t near_wrap = 4294967295U - static_cast<std::uint32_t>(pick(3000));
    for (std::uint32_t tile = 0; tile < 1 + pick(4); ++tile) {
      auto& profile = report.tiles.emplace_back();
      profile.physical_tile = static_cast<std::uint32_t>(pick(50)) * 10 + tile;
      std::uint32_t start = near_wrap + static_cast<std::uint32_t>(pick(500));
      std::uint32_t end = start;
      for (std::uint64_t index = pick(25); index > 0; --index) {
        switch (pick(6)) {
          case 0:
            start = end + static_cast<std::uint32_t>(pick(300));
            break;  // a gap
          case 1:
            start = start + static_cast<std::uint32_t>(pick(end - start + 1));
            break;
          case 2:
            start = start - static_cast<std::uint32_t>(pick(200));
            break;  // earlier
          default:
            start = end;
            break;  // touching
        }
        end = start + static_cast<std::uint32_t>(pick(5) == 0 ? 0 : 1 + pick(400));
        profile.samples.push_back(make_sample(static_cast<ProfileStepKind>(pick(4)), start, end,
                                              kernels[pick(kernels.size())],
                                              operations[pick(operations.size())]));
      }
    }
    write(report, "random.json");
    {
      const bool shared_clock = round % 2 == 1;
      SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
      const std::vector<std::string> clock =
          shared_clock ? std::vector<std::string>{"--shared-clock"} : std::vector<std::string>{};
      const auto names = expected_slices(report, shared_clock, slice_name);
      std::map<std::uint32_t, std::size_t> tracks;
      EXPECT_EQ(chrome_slices(trace("random.json", clock), report.clock_hz, &tracks), names);
      std::map<std::uint32_t, std::size_t> needed = tracks_needed(names);
      for (const auto& tile : report.tiles) {
        needed[tile.physical_tile] = std::max<std::size_t>(needed[tile.physical_tile], 1);
      }
      EXPECT_EQ(tracks, needed);

      expect_perfetto_and_speedscope_agree("random.json", clock, report, shared_clock, names);
    }
  }
}

// --at, --from and --to take cycles or a time with a unit, converted exactly with the profile's
// clock: an instant falls in the cycle running at it, the end of a window in the first cycle
// that starts at or after it.
TEST_F(TimelineTest, TimeArgumentsConvertExactlyOrFailAsUsageErrors) {
  ProfileReport report;
  report.clock_hz = 1'330'000'000;
  report.tiles.push_back(
      {.physical_tile = 0, .samples = {make_sample(ProfileStepKind::Idle, 0, 4'000'000'000U)}});
  write(report, "long.json");
  ProfileReport no_clock = report;
  no_clock.clock_hz = 0;
  write(no_clock, "no_clock.json");

  const std::vector<std::pair<std::string, std::uint64_t>> converted = {
      {"136591", 136591},    {"18446744073709551615", 18446744073709551615U},
      {"102.7us", 136591},  // 102.7e-6 s x 1.33e9 Hz, exactly
      {"102.700us", 136591}, {"0.5ms", 665000},
      {"2s", 2'660'000'000}, {"250ns", 332},  // 332.5 cycles: the instant lies in cycle 332
      {"1.5\u00b5s", 1995},  {"0001us", 1330},
      {"0.000000001s", 1},   {"0.75ns", 0},
  };
  for (const auto& [argument, cycles] : converted) {
    SCOPED_TRACE(argument);
    const auto result = run({"query", "--format=json", "--at", argument, "long.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(parse(result.out)["at_offset"].get_uint64().value(), cycles);
  }

  struct Refused {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {{"query", "--at=1.5", "long.json"}, 2, "neither a whole number of cycles nor a time"},
      {{"query", "--at=1e3us", "long.json"}, 2, "neither"},
      {{"query", "--at=-1us", "long.json"}, 2, "neither"},
      {{"query", "--at=1 us", "long.json"}, 2, "neither"},
      {{"query", "--at=us", "long.json"}, 2, "neither"},
      {{"query", "--at=.5us", "long.json"}, 2, "neither"},
      {{"query", "--at=5.us", "long.json"}, 2, "neither"},
      {{"query", "--at=1.2.3us", "long.json"}, 2, "neither"},
      {{"query", "--at=5ks", "long.json"}, 2, "neither"},
      {{"query", "--at=1.23456789012345678901us", "long.json"}, 2, "significant digits"},
      {{"query", "--at=18446744073709551616", "long.json"}, 2, "out of range"},
      {{"query", "--at=99999999999s", "long.json"}, 2, "more than 2^64 - 1 cycles"},
      {{"diff", "--at=99999999999s", "long.json", "long.json"}, 2, "more than 2^64 - 1 cycles"},
      {{"query", "--at=1us", "no_clock.json"}, 1, "--at 1us: the profile's clock_hz is 0"},
      {{"timeline", "--from=100", "--to=50", "-o", "never.json", "long.json"},
       2,
       "--to 50 is not after --from 100"},
      {{"timeline", "--from=5", "--to=5", "-o", "never.json", "missing.json"}, 2, "not after"},
      {{"timeline", "--from=1us", "--to=500ns", "-o", "never.json", "long.json"},
       2,
       "--to 500ns (665 cycles) is not after --from 1us (1330 cycles)"},
      {{"timeline", "--from=1us", "-o", "never.json", "no_clock.json"}, 1, "clock_hz is 0"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("tavu-prof: ")) << result.err;
    EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(folder_ / "never.json"));
  EXPECT_EQ(run({"query", "--at=5", "no_clock.json"}).status, 0);
}

// --from and --to keep the samples that overlap the window, whole; a time at the window's start
// rounds down to the cycle running at it, one at its end up to the next cycle boundary.
TEST_F(TimelineTest, WindowKeepsTheSamplesThatOverlapIt) {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;  // a cycle is a nanosecond
  report.tiles.push_back({.physical_tile = 9,
                          .samples = {make_sample(ProfileStepKind::Compute, 100, 107, "a"),
                                      make_sample(ProfileStepKind::Idle, 107, 151),
                                      make_sample(ProfileStepKind::Compute, 151, 151, "empty")}});
  report.tiles.push_back(
      {.physical_tile = 2, .samples = {make_sample(ProfileStepKind::Compute, 100, 141, "b")}});
  write(report, "window.json");
  const std::vector<std::pair<std::vector<std::string>, std::set<std::string>>> cases = {
      {{}, {"a", "idle", "b"}},  // the zero-length sample has no slice
      {{"--from=7"}, {"idle", "b"}},
      {{"--from=6.5ns"}, {"a", "idle", "b"}},  // cycle 6 runs at 6.5 ns; a ends at 7
      {{"--from=7.5ns"}, {"idle", "b"}},
      {{"--to=7"}, {"a", "b"}},
      {{"--to=7.5ns"}, {"a", "idle", "b"}},  // idle starts at 7, before 7.5 ns
      {{"--from=41", "--to=45"}, {"idle"}},
      {{"--tile=2", "--from=0.01us"}, {"b"}},
      {{"--from=51"}, {}},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::set<std::string> names;
    for (element event : parse(trace("window.json", args))["traceEvents"].get_array()) {
      if (event["ph"].get_string().value() == "X") {
        names.emplace(event["name"].get_string().value());
      }
    }
    EXPECT_EQ(names, want);
  }
}

}  // namespace
