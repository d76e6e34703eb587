// What the writer writes reads back into the identical report, in every form, through every
// entry point, and whatever the reader's window and thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "profile_reading.hpp"

namespace {

using tavu_package::ProfileReport;

// Writes profile reports to bytes or files, reads them back and requires the result to equal the
// input, field by field or as a `ProfileTable`. Most cases pass through `write_to_string` with a
// row of `kAllForms`, then through a public entry point or the internal `read_profile_text`, which
// also takes a window size and a thread count. `expect_same` is the common comparison; its fatal
// assertions leave only the helper, so the calling test runs on after a mismatch. Other cases feed
// damaged or hand-written text to the readers and check the error position or the decoded values,
// or check which options a file name selects.
void expect_same(const ProfileReport& read, const ProfileReport& written) {
  ASSERT_EQ(read.clock_hz, written.clock_hz);
  // The sizes must match before the loop, which indexes both reports with one counter; a mismatch
  // returns here instead of running past the shorter list. The samples, metadata and activities
  // below are guarded in the same way.
  ASSERT_EQ(read.tiles.size(), written.tiles.size());
  for (std::size_t tile = 0; tile < read.tiles.size(); ++tile) {
    const auto& a = read.tiles[tile];
    const auto& b = written.tiles[tile];
    ASSERT_EQ(a.physical_tile, b.physical_tile) << tile;
    ASSERT_EQ(a.samples.size(), b.samples.size()) << tile;
    for (std::size_t index = 0; index < a.samples.size(); ++index) {
      const auto& x = a.samples[index];
      const auto& y = b.samples[index];
      // Labels a failure as tile index/sample index, both counted from 0: "0/2" is the third
      // sample of the first tile. The tile part is the position in the report, not
      // `physical_tile`, which may repeat.
      const std::string where = std::to_string(tile) + "/" + std::to_string(index);
      ASSERT_EQ(x.start_cycle, y.start_cycle) << where;
      ASSERT_EQ(x.end_cycle, y.end_cycle) << where;
      ASSERT_EQ(x.step.kind, y.step.kind) << where;
      ASSERT_EQ(x.step.local_index, y.step.local_index) << where;
      ASSERT_EQ(x.step.phase, y.step.phase) << where;
      ASSERT_EQ(x.step.epoch, y.step.epoch) << where;
      ASSERT_EQ(x.step.operation, y.step.operation) << where;
      ASSERT_EQ(x.step.kernel, y.step.kernel) << where;
      ASSERT_EQ(x.step.exchange_event_cycles, y.step.exchange_event_cycles) << where;
      ASSERT_EQ(x.step.metadata.size(), y.step.metadata.size()) << where;
      for (std::size_t entry = 0; entry < x.step.metadata.size(); ++entry) {
        ASSERT_EQ(x.step.metadata[entry].name, y.step.metadata[entry].name) << where;
        ASSERT_EQ(x.step.metadata[entry].value, y.step.metadata[entry].value) << where;
      }
      ASSERT_EQ(x.step.exchange_activities.size(), y.step.exchange_activities.size()) << where;
      for (std::size_t item = 0; item < x.step.exchange_activities.size(); ++item) {
        const auto& p = x.step.exchange_activities[item];
        const auto& q = y.step.exchange_activities[item];
        ASSERT_EQ(p.kind, q.kind) << where;
        ASSERT_EQ(p.start_cycle, q.start_cycle) << where;
        ASSERT_EQ(p.end_cycle, q.end_cycle) << where;
      }
    }
  }
}

// Texts with NUL, escapes, control characters and multi-byte UTF-8, numbers at both ends of
// their range, optional keys at and off their defaults, and empty tiles.
ProfileReport edge_report() {
  using namespace std::string_literals;
  ProfileReport report;
  report.clock_hz = UINT64_MAX;
  auto& tile = report.tiles.emplace_back();
  tile.physical_tile = UINT32_MAX;
  tavu_package::CycleSample first;
  // The end is smaller than the start here, so the pair must come back as given, neither refused
  // nor put in order.
  first.start_cycle = UINT32_MAX;
  first.end_cycle = 0;
  first.step.kind = tavu_package::ProfileStepKind::Exchange;
  first.step.local_index = UINT32_MAX;
  first.step.phase = 1;
  first.step.epoch = UINT32_MAX;
  // The `s` suffix takes the length from the literal. Without it the text would be read as a C
  // string and end at the NUL, leaving just "a".
  first.step.operation = "a\0b\"c\\d/e\n\t\x01\x1f\x7f"s;
  // After the ASCII part come one character of two bytes, one of three and one of four, which
  // covers each multi-byte length of UTF-8.
  first.step.kernel = "gemm \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  // Metadata is an ordered list and not a map: the name "k" occurs twice with different values,
  // and both entries must survive in this order. An empty name and a name that is a single NUL are
  // kept too.
  first.step.metadata = {{"", ""}, {"\0"s, "x"}, {"k", "v"}, {"k", "w"}};
  first.step.exchange_event_cycles = UINT32_MAX;
  // Three kinds with three shapes of interval: the full range, an end before its start, and zero
  // length. `expect_same` compares by position, so their order must hold as well.
  first.step.exchange_activities = {{tavu_package::ExchangeActivityKind::Send, 0, UINT32_MAX},
                                    {tavu_package::ExchangeActivityKind::Receive, 5, 1},
                                    {tavu_package::ExchangeActivityKind::PartnerBusy, 0, 0}};
  tile.samples.push_back(first);
  tavu_package::CycleSample bare;  // every optional key at its default
  bare.step.kind = tavu_package::ProfileStepKind::Idle;
  tile.samples.push_back(bare);
  tavu_package::CycleSample window_only;  // an exchange window without activities
  window_only.step.kind = tavu_package::ProfileStepKind::Synchronization;
  window_only.step.exchange_event_cycles = 7;
  tile.samples.push_back(window_only);
  // `tile` refers to an element of this vector, and growing the vector may move its elements, so
  // every use of `tile` has to come before this line.
  report.tiles.emplace_back();                   // a tile without samples, numbered 0
  // Copying an element of the vector into the same vector is allowed even when it reallocates. The
  // report ends with three tiles, of which the first and last are equal.
  report.tiles.push_back(report.tiles.front());  // a repeated tile number
  return report;
}

std::string write_to_string(const ProfileReport& report, const tavu_io::WriteOptions& options) {
  std::ostringstream out;
  const auto written = tavu_io::write_profile(report, out, "out", options);
  // Fatal assertions need a function returning void, so this one is non-fatal and the caller still
  // receives whatever reached the stream. The message after `<<` is evaluated only on failure,
  // when `error()` may be read.
  EXPECT_TRUE(written.has_value()) << tavu_io::to_string(written.error());
  return out.str();
}

// The order of the rows matters: the line error test takes element 2 and needs plain, uncompressed
// lines to search and cut. The random test picks rows by index modulo the size, so adding or
// moving a row changes which cases its fixed seed produces.
const std::vector<tavu_io::WriteOptions> kAllForms{
    {tavu_io::ProfileForm::Document, false, 3},
    {tavu_io::ProfileForm::Document, true, 3},
    {tavu_io::ProfileForm::Lines, false, 3},
    {tavu_io::ProfileForm::Lines, true, 1},
    {tavu_io::ProfileForm::Columnar, false, 3},
    {tavu_io::ProfileForm::Columnar, true, 3},
};

TEST(ProfileRoundTripTest, EdgeValuesSurviveEveryForm) {
  const ProfileReport report = edge_report();
  const auto table = tavu_package::ProfileTable::from_report(report);
  for (const auto& options : kAllForms) {
    // Twice the form's enum value, plus one if compressed, gives each row its own number in a
    // failure message; a form of value 2 with compression shows as 5.
    SCOPED_TRACE(static_cast<int>(options.form) * 2 + (options.compress ? 1 : 0));
    const std::string bytes = write_to_string(report, options);
    // The reader gets the bytes and a name for messages but no form, so it has to recognise all
    // six rows from the content.
    const auto read = tavu_io::parse_profile(bytes, "mem");
    ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
    expect_same(*read, report);
    // The table writer writes the same bytes, which read back into an equal table.
    std::ostringstream out;
    ASSERT_TRUE(tavu_io::write_profile(table, out, "out", options).has_value());
    // Equality of bytes is stricter than equality of content: both writer overloads must agree on
    // layout and compression too, not just on values.
    EXPECT_EQ(out.str(), bytes);
    const auto read_table = tavu_io::parse_profile_table(bytes, "mem");
    ASSERT_TRUE(read_table.has_value()) << tavu_io::to_string(read_table.error());
    EXPECT_EQ(*read_table, table);
  }
}

TEST(ProfileRoundTripTest, EmptyProfilesSurviveEveryForm) {
  ProfileReport report;
  // A clock of zero has to be accepted. With no tiles, `expect_same` compares just the clock and
  // the tile count.
  report.clock_hz = 0;
  for (const auto& options : kAllForms) {
    const std::string bytes = write_to_string(report, options);
    const auto read = tavu_io::parse_profile(bytes, "mem");
    ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
    expect_same(*read, report);
  }
}

// Generated profiles of random sizes, written in a random form and read back through a random
// entry point with a random window (down to a few bytes, so that lines straddle windows and
// widen them) and thread count.
TEST(ProfileRoundTripTest, RandomGeneratedProfilesReadBackIdentically) {
  // The seed is fixed and the standard defines the generator's output, so each run repeats the
  // same 24 rounds. An added or removed draw shifts all the later ones.
  std::mt19937 random(20261217);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // Gives 0 to 8 tiles and 0 to 39 steps, so profiles without tiles can occur. Initialisers in
    // braces are evaluated left to right, which keeps the order of the three draws fixed.
    const auto report = tavu_package::generate_synthetic_profile(
        {.tiles = static_cast<std::uint32_t>(random() % 9),
         .steps = static_cast<std::uint32_t>(random() % 40),
         .seed = random()});
    const auto& options = kAllForms[random() % kAllForms.size()];
    const std::string bytes = write_to_string(report, options);
    tavu_io::detail::ReadLimits limits;
    limits.line_window = 1 + random() % 4096;
    // An even draw sets the minimum to 0 and an odd one keeps the default, so the rounds mix both
    // settings.
    limits.parallel_minimum = random() % 2 == 0 ? 0 : limits.parallel_minimum;
    tavu_io::ReadOptions read_options;
    read_options.threads = static_cast<unsigned>(1 + random() % 3);
    std::uint64_t last_done = 0;
    // Progress may repeat a value but must not go back. `last_done` is a plain captured variable,
    // so this relies on the calls not overlapping and on none coming after the read returns.
    read_options.progress = [&](std::uint64_t done, std::uint64_t) {
      EXPECT_GE(done, last_done);
      last_done = done;
    };
    std::istringstream stream(bytes);
    // An even draw reads from memory and an odd one from the stream. Both go through
    // `read_profile_text` with the same options and limits, so the source of the bytes is the only
    // difference.
    const auto read = random() % 2 == 0
                          ? tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes),
                                                               "mem", read_options, limits)
                          : tavu_io::detail::read_profile_text(
                                tavu_io::detail::stream_input(stream), "-", read_options, limits);
    ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
    EXPECT_EQ(*read, tavu_package::ProfileTable::from_report(report));
    // Also checks that `to_report` undoes `from_report`, which the table comparison above does not
    // show.
    expect_same(read->to_report(), report);
    // Progress counts the bytes as stored, so for a compressed form the last call must report the
    // compressed size and not the length of the text inside.
    EXPECT_EQ(last_done, bytes.size());
  }
}

TEST(ProfileRoundTripTest, LineFormErrorsNameTheFileLineWhateverTheWindow) {
  auto report = tavu_package::generate_synthetic_profile({.tiles = 6, .steps = 20, .seed = 3});
  const std::string bytes = write_to_string(report, kAllForms[2]);
  std::vector<std::size_t> line_starts{0};  // the 7 lines (header and 6 tiles), and the end
  // Each newline adds the offset just after it. The last newline therefore adds `bytes.size()`,
  // the eighth entry, and the assertion below would fail if the writer left that newline out.
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
    line_starts.push_back(at + 1);
  ASSERT_EQ(line_starts.size(), 8U);
  // Line n starts at `line_starts[n - 1]`, so `lines(1, 7)` is the header with tiles[0] to
  // tiles[4], and `lines(3, 4)` is the line of tiles[1] alone.
  const auto lines = [&](std::size_t first, std::size_t last) {  // lines [first, last), 1-based
    return bytes.substr(line_starts[first - 1], line_starts[last - 1] - line_starts[first - 1]);
  };
  // A bad value on line 5 (tile 3).
  std::string bad_value = bytes;
  const std::size_t end_key = bad_value.find("\"end\":", line_starts[4]);
  bad_value.insert(end_key + 6, "-");
  // The header counts 6 tiles: a file cut at a line boundary, with or without its last newline,
  // and one with a line more.
  const std::string cut = lines(1, 7);
  const std::string cut_unended = cut.substr(0, cut.size() - 1);
  const std::string longer = bytes + lines(3, 4);
  const std::vector<std::pair<std::string, std::string>> files{
      {bad_value,
       "f:5:" + std::to_string(end_key + 7 - line_starts[4]) + ": tiles[3].samples[0].end: -"},
      {cut, "f:7:1: tiles[5]: the text ends before this tile; the header's tile_count is 6"},
      {cut_unended, "f:6:" + std::to_string(cut.size() - line_starts[5]) +
                        ": tiles[5]: the text ends before this tile; the header's tile_count is 6"},
      {longer, "f:8:1: tiles[6]: a line beyond the header's tile_count of 6"},
  };
  for (const auto& [text, expected] : files) {
    // No line fits in a window of 7 bytes, so the reader has to widen it and still count lines
    // from the start of the file. The same position is expected for each window and thread count.
    for (const std::size_t window : {std::size_t{7}, std::size_t{200}, std::size_t{1} << 20U}) {
      for (const unsigned threads : {1U, 2U, 3U}) {
        tavu_io::detail::ReadLimits limits;
        limits.line_window = window;
        limits.parallel_minimum = 0;
        tavu_io::ReadOptions options;
        options.threads = threads;
        const auto read = tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(text),
                                                             "f", options, limits);
        ASSERT_FALSE(read.has_value());
        // Only the start of the message is compared; for the bad value, the digits after the minus
        // sign depend on the generated profile.
        EXPECT_TRUE(tavu_io::to_string(read.error()).starts_with(expected))
            << tavu_io::to_string(read.error()) << " window " << window << " threads " << threads;
      }
    }
  }
}

TEST(ProfileRoundTripTest, WritesAndReadsFilesByName) {
  const auto folder = std::filesystem::temp_directory_path() / "tavu_io_round_trip";
  // A fatal assertion below returns before the removal at the end, so an earlier failed run may
  // have left files here. Removing a folder that does not exist is not an error.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto report =
      tavu_package::generate_synthetic_profile({.tiles = 5, .steps = 30, .seed = 9});
  for (const char* name : {"p.json", "p.json.zst", "p.jsonl", "p.jsonl.zst", "p.parquet"}) {
    const auto path = folder / name;
    const auto written = tavu_io::write_profile(report, path, tavu_io::write_options_for(path));
    ASSERT_TRUE(written.has_value()) << tavu_io::to_string(written.error());
    const auto read = tavu_io::read_profile(path);
    ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
    expect_same(*read, report);
  }
  // The form is told from the content, never the name.
  std::filesystem::rename(folder / "p.jsonl.zst", folder / "q.json");
  // The file holds compressed JSON Lines, while its new name would select an uncompressed document
  // when writing, so a reader that went by the name would fail here.
  const auto renamed = tavu_io::read_profile(folder / "q.json");
  ASSERT_TRUE(renamed.has_value()) << tavu_io::to_string(renamed.error());
  expect_same(*renamed, report);
  std::filesystem::remove_all(folder);
}

TEST(ProfileRoundTripTest, WriteOptionsFollowTheName) {
  // Reduces the options to form and compression, leaving the third field of `WriteOptions` out of
  // these checks.
  const auto options = [](const char* name) {
    const auto chosen = tavu_io::write_options_for(name);
    return std::pair{chosen.form, chosen.compress};
  };
  using tavu_io::ProfileForm;
  EXPECT_EQ(options("a/p.json"), std::pair(ProfileForm::Document, false));
  EXPECT_EQ(options("p.json.zst"), std::pair(ProfileForm::Document, true));
  EXPECT_EQ(options("p.jsonl"), std::pair(ProfileForm::Lines, false));
  EXPECT_EQ(options("p.jsonl.zst"), std::pair(ProfileForm::Lines, true));
  // Only the file name counts, so "jsonl" in the folder name has no effect. A bare `.zst` gives a
  // compressed document.
  EXPECT_EQ(options("jsonl.d/p.zst"), std::pair(ProfileForm::Document, true));
  // Columnar output has compression on without a `.zst` ending. Adding that ending, as in the next
  // case, no longer selects the columnar form but a compressed document.
  EXPECT_EQ(options("p.parquet"), std::pair(ProfileForm::Columnar, true));
  EXPECT_EQ(options("p.parquet.zst"), std::pair(ProfileForm::Document, true));
}

TEST(ProfileRoundTripTest, EscapedKeysAndAnyKeyOrderAreRead) {
  const std::string text =
      R"({"tiles":[{"samples":[{"kind":"idle","\u0065nd":2,"start":1}],"physical_tile":3}],)"
      R"("clock_hz":5,"version":1,"format":"tavu-profile"})";
  const auto read = tavu_io::parse_profile(text, "mem");
  ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
  ASSERT_EQ(read->tiles.size(), 1U);
  EXPECT_EQ(read->tiles[0].physical_tile, 3U);
  EXPECT_EQ(read->tiles[0].samples[0].end_cycle, 2U);
  EXPECT_EQ(read->clock_hz, 5U);
  // Lists and texts given before the fields that come first in the table, in the line form too.
  const std::string lines =
      "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":5,\"lines\":\"tiles\"}\n"
      R"({"samples":[{"exchange":{"activities":[["receive",4,5]],"event_cycles":9},)"
      R"("metadata":[["b","k"]],"kernel":"k","operation":"op","start":1,"kind":"compute",)"
      R"("end":2}],"physical_tile":7})";
  // This header has no `tile_count` and the last line has no newline; neither may be required for
  // the text to read.
  const auto table = tavu_io::parse_profile_table(lines, "mem");
  ASSERT_TRUE(table.has_value()) << tavu_io::to_string(table.error());
  constexpr auto receive = tavu_package::ExchangeActivityKind::Receive;
  // Designated initialisers must follow the order in which the members are declared, so this order
  // differs from that of the JSON above. The equality below then shows that the order of keys
  // leaves no trace in the table.
  const ProfileReport expected{
      .clock_hz = 5,
      .tiles = {{.physical_tile = 7,
                 .samples = {{.step = {.operation = "op",
                                       .kind = tavu_package::ProfileStepKind::Compute,
                                       .kernel = "k",
                                       .metadata = {{"b", "k"}},
                                       .exchange_activities = {{receive, 4, 5}},
                                       .exchange_event_cycles = 9},
                              .start_cycle = 1,
                              .end_cycle = 2}}}}};
  EXPECT_EQ(*table, tavu_package::ProfileTable::from_report(expected));
}

}  // namespace
