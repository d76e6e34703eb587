// tavu-prof end to end: the JSON of query, exchange and calibrate against the library's results
// for the same report and options; errors, exit status and output files; the calibration check.
// The timeline exports have their own file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <tavu_io/calibration_file.hpp>
#include <tavu_io/field_json.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/tavu_profile.hpp>

#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using simdjson::dom::element;
using tavu_package::ProfileReport;
using tavu_prof_test::run_tool;

// Two small synthetic profiles at the same clock, and one hand-made profile whose texts need
// escaping (quote, backslash, control characters, NUL, non-ASCII) and which holds a zero-length
// sample and a sample across the counter wrap.
class ToolTest : public ::testing::Test {
 protected:
  // Runs once, before the first test, so every test finds the same input files and may add its own
  // beside them. The folder comes first because write() joins file names to folder_. Each report
  // is also kept in memory: a test runs the tool on the file and the library on the kept report,
  // then compares the two answers.
  static void SetUpTestSuite() {
    // The process id in the name keeps two test processes that run at the same time in different
    // folders; otherwise the clean-up of one would delete the inputs of the other.
    folder_ = fs::temp_directory_path() / ("tavu-prof-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // Five tiles with 60 steps give 5 x 60 = 300 samples, the count the summary test expects in
    // the tool's header line. A change of these numbers has to be made there too.
    first_ = tavu_package::generate_synthetic_profile({.tiles = 5, .steps = 60, .seed = 3});
    second_ = tavu_package::generate_synthetic_profile({.tiles = 3, .steps = 40, .seed = 4});
    texts_ = texts_profile();
    write(first_, "first.json");
    // The line form, compressed, so that tests which take this file read a second format as well.
    // Its name is what write() derives the writing options from.
    write(second_, "second.jsonl.zst");
    write(texts_, "texts.json");
    // The same samples with a clock of 0: the timeline command has to refuse this file, and the
    // tests on errors and on kept output files use it for a failure that comes after the input was
    // read.
    ProfileReport zero_clock = texts_;
    zero_clock.clock_hz = 0;
    write(zero_clock, "zero_clock.json");
    overlap_ = overlap_profile();
    write(overlap_, "overlap.json");
    // Calibrating this profile together with one at the usual clock must fail, since the clock is
    // a single value of the whole database. Only the clock differs from second_, so nothing else
    // can cause the error.
    ProfileReport other_clock = second_;
    other_clock.clock_hz = 7;
    write(other_clock, "other_clock.json");
  }
  // Removes everything below the folder, including what single tests wrote there, so tests need no
  // clean-up of their own. It also means that a failed run leaves no files to look at.
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  // The tiles are numbered 9, 2 and 9 again: out of order, with a repeated number and with one
  // tile that has no samples. Tests quote the phases, names and metadata of this profile in
  // expected warnings, so an edit here changes those texts too.
  static ProfileReport texts_profile() {
    using tavu_package::ProfileStepKind;
    auto sample = [](ProfileStepKind kind, std::uint32_t start, std::uint32_t end,
                     std::string kernel, std::string operation,
                     std::vector<tavu_package::ProfileMetadata> metadata) {
      tavu_package::CycleSample result;
      result.step.kind = kind;
      result.step.kernel = std::move(kernel);
      result.step.operation = std::move(operation);
      result.step.metadata = std::move(metadata);
      // Spreads the samples over phases without another argument. 4294967290 % 3 is 1, while 6 and
      // 4294967295 both give 0, so the profile has the phases 0 and 1, which the warnings about an
      // unmatched --phase suggest. The epoch keeps its default, and the suggestions show it as 0.
      result.step.phase = start % 3;
      result.start_cycle = start;
      result.end_cycle = end;
      return result;
    };
    ProfileReport report;
    report.clock_hz = 1'000'000'000;
    // The first sample runs from 4294967290 to 6: six cycles up to 2^32 and six after it, 12 in
    // all. The next starts and ends at 6, the last runs from 6 to 50. The block value is built
    // with a length of 3, as a plain literal would end at its NUL, and the name block occurs twice
    // in one sample.
    report.tiles.push_back(
        {.physical_tile = 9,
         .samples = {sample(ProfileStepKind::Compute, 4294967290U, 6, "q\"b\\s\n\x01", "é/ü",
                            {{"block", std::string("a\0b", 3)}, {"block", "2"}}),
                     sample(ProfileStepKind::Compute, 6, 6, "zero", "op", {}),
                     sample(ProfileStepKind::Idle, 6, 50, "", "", {{"", "empty name"}})}});
    // From 4294967295 to 40 is 41 cycles, one before the wrap and 40 after it. The value 3 of
    // invocations is what the tool has to suggest when a test asks for 4.
    report.tiles.push_back({.physical_tile = 2,
                            .samples = {sample(ProfileStepKind::Compute, 4294967295U, 40, "😀",
                                               "Ωmega", {{"invocations", "3"}})}});
    // A second entry for tile 9, without samples: code that looks tiles up by number meets a
    // duplicate, and code that takes the first sample of each tile meets an empty list.
    report.tiles.push_back({.physical_tile = 9, .samples = {}});
    return report;
  }

  // Tile 1's compute samples overlap (more compute than window: negative lost cycles); tile 3's
  // second sample starts behind the shared base, so its window passes 2^32.
  static ProfileReport overlap_profile() {
    using tavu_package::ProfileStepKind;
    // Takes phase and epoch as arguments, unlike the helper of texts_profile(), because here the
    // instances matter: two samples belong to the same instance only if both numbers agree.
    auto sample = [](ProfileStepKind kind, std::uint32_t start, std::uint32_t end,
                     std::uint32_t phase, std::uint32_t epoch) {
      tavu_package::CycleSample result;
      result.step.kind = kind;
      result.step.phase = phase;
      result.step.epoch = epoch;
      result.start_cycle = start;
      result.end_cycle = end;
      return result;
    };
    ProfileReport report;
    report.clock_hz = 1'000'000'000;
    // Instance 4/1 holds 100 to 110 and 105 to 115: 10 + 10 = 20 compute cycles inside a window of
    // 15, hence the negative loss. The exchange sample has the same phase but epoch 2, so it forms
    // an instance of its own, 4/2.
    report.tiles.push_back({.physical_tile = 1,
                            .samples = {sample(ProfileStepKind::Compute, 100, 110, 4, 1),
                                        sample(ProfileStepKind::Compute, 105, 115, 4, 1),
                                        sample(ProfileStepKind::Exchange, 115, 120, 4, 2)}});
    // Counted from 100, the start at 90 is -10, which wraps to 4294967286 in 32 bits. Its 50
    // cycles then end at 4294967336, which is 40 past 2^32 and needs a 64-bit window.
    report.tiles.push_back({.physical_tile = 3,
                            .samples = {sample(ProfileStepKind::Synchronization, 100, 104, 6, 0),
                                        sample(ProfileStepKind::Compute, 90, 140, 5, 0)}});
    return report;
  }

  // The ASSERT ends only this function, so a caller goes on after a failed write and the tool then
  // reports the file as missing or old. Look at the first failure in the log in that case. The
  // function has to return void for ASSERT to compile.
  static void write(const ProfileReport& report, const std::string& name) {
    const fs::path path = folder_ / name;
    // The options are derived from the path, so the name a test chooses, such as .json or
    // .jsonl.zst, decides in which form the report is stored.
    const auto written = tavu_io::write_profile(report, path, tavu_io::write_options_for(path));
    ASSERT_TRUE(written) << tavu_io::to_string(written.error());
  }

  // Names in args are relative to folder_, because the runner changes into it first. Standard
  // input is /dev/null; tests that feed the tool or redirect its output call run_tool directly.
  static tavu_prof_test::Run run(const std::vector<std::string>& args) {
    return run_tool(folder_, args);
  }

  // An element is only a reference into the document its parser owns. Each call therefore makes a
  // new parser and keeps it in documents_; one shared parser would overwrite earlier results, and
  // tests do hold several at once. The text itself may be a temporary, as strings are copied into
  // the parser's own buffer.
  static element parse(const std::string& text) {
    documents_.push_back(std::make_unique<simdjson::dom::parser>());
    element root;
    // Only the first 300 characters are printed on a failure, as a full report can be very long.
    // The check does not stop the test, so look-ups on the returned element may fail after it.
    EXPECT_EQ(documents_.back()->parse(text).get(root), simdjson::SUCCESS) << text.substr(0, 300);
    return root;
  }

  // Static, since googletest makes a new fixture object for each test while these inputs are built
  // once. Tests read the reports and copy them before changing anything; an edit in place would no
  // longer match the files on disk.
  static inline fs::path folder_;
  static inline ProfileReport first_;
  static inline ProfileReport second_;
  static inline ProfileReport texts_;
  static inline ProfileReport overlap_;
  // Holds pointers rather than parsers: when the vector grows, the pointers move but the parsers
  // stay where they are, and elements already handed out keep pointing to a live document. Nothing
  // is removed before the process ends.
  static inline std::vector<std::unique_ptr<simdjson::dom::parser>> documents_;
};

// value() throws if the field is absent, is no integer or is negative, and googletest reports the
// exception as a failure of the running test. Comparisons can thus name a field without first
// checking that it exists.
std::uint64_t u64(element value) {
  return value.get_uint64().value();
}
// Also accepts a number written without a fraction, which simdjson converts, so 5 and 5.0 are the
// same here. Callers compare with EXPECT_EQ, so the tool must print enough digits for the double
// to come back exactly.
double f64(element value) {
  return value.get_double().value();
}
// "LABEL0.62": a label and an efficiency with two decimals, as the tables print them.
std::string fmt_efficiency(const std::string& label, double value) {
  char digits[32];
  // Rounds as the table does: the label "parallel efficiency " with 0.617 gives "parallel
  // efficiency 0.62". The size argument keeps the text within the 32 bytes whatever the value.
  std::snprintf(digits, sizeof digits, "%.2f", value);
  return label + digits;
}
// Copies by length, not up to a NUL, so the three bytes of the metadata value a, NUL, b arrive
// complete and can be compared with the library's string.
std::string text(element value) {
  return std::string(value.get_string().value());
}
// A table's text with every run of spaces as one space, for finding a row by its cells.
std::string squeezed(const std::string& table) {
  std::string out;
  for (const char c : table) {
    // A space is dropped only if the last character kept is a space; the empty() test comes before
    // back(), which needs a character. Line ends stay, so a search text that begins with a line
    // end still finds the start of a row. "4/1    20" becomes "4/1 20".
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  }
  return out;
}

// Uses EXPECT throughout, so one run shows every field that differs. Milliseconds and averages are
// compared exactly, because both sides come from the same calculation and the JSON must not lose
// digits.
void expect_group(element got, const tavu_profile::GroupSummary& want) {
  EXPECT_EQ(text(got["name"]), want.name);
  // Collected as a list of pairs in the order of the document, so a wrong order or a repeated key
  // shows up too, which a map would hide.
  std::vector<std::pair<std::string, std::string>> dimensions;
  for (auto [key, value] : got["dimensions"].get_object()) {
    dimensions.emplace_back(std::string(key), text(value));
  }
  const std::vector<std::pair<std::string, std::string>> want_dimensions(want.dimensions.begin(),
                                                                         want.dimensions.end());
  EXPECT_EQ(dimensions, want_dimensions);
  EXPECT_EQ(u64(got["sample_count"]), want.sample_count);
  EXPECT_EQ(u64(got["tile_count"]), want.tile_count);
  EXPECT_EQ(u64(got["phase_count"]), want.phase_count);
  EXPECT_EQ(u64(got["phase_cycles"]), want.phase_cycles);
  EXPECT_EQ(f64(got["phase_ms"]), want.phase_ms);
  EXPECT_EQ(u64(got["work_cycles"]), want.work_cycles);
  EXPECT_EQ(f64(got["average_active_tiles"]), want.average_active_tiles);
  EXPECT_EQ(f64(got["mean_cycles"]), want.mean_cycles);
  EXPECT_EQ(u64(got["p50_cycles"]), want.p50_cycles);
  EXPECT_EQ(u64(got["p95_cycles"]), want.p95_cycles);
  EXPECT_EQ(u64(got["maximum_cycles"]), want.maximum_cycles);
  EXPECT_EQ(u64(got["first_offset"]), want.first_offset);
  EXPECT_EQ(u64(got["last_offset"]), want.last_offset);
}

// Checks the head of the report, then the groups, then the samples, in the order the library
// returns them. Since both sides were sorted and limited by the same query, position i must match
// position i; a different order is a failure.
void expect_query_report(element got, const tavu_profile::QueryReport& want) {
  EXPECT_EQ(u64(got["clock_hz"]), want.clock_hz);
  EXPECT_EQ(u64(got["tile_count"]), want.tile_count);
  EXPECT_EQ(u64(got["sample_count"]), want.sample_count);
  EXPECT_EQ(u64(got["matched_sample_count"]), want.matched_sample_count);
  EXPECT_EQ(u64(got["profile_span_cycles"]), want.profile_span_cycles);
  EXPECT_EQ(f64(got["profile_span_ms"]), want.profile_span_ms);
  // The JSON states an unset offset as null rather than leaving the field out, so both branches
  // look at the same key.
  if (want.at_offset) {
    EXPECT_EQ(u64(got["at_offset"]), *want.at_offset);
  } else {
    EXPECT_TRUE(got["at_offset"].is_null());
  }
  const auto groups = got["groups"].get_array().value();
  // Must stop here on a difference: the loop below indexes want.groups by the count of JSON rows
  // and would run past its end. The ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(groups.size(), want.groups.size());
  std::size_t index = 0;
  for (element group : groups)
    expect_group(group, want.groups[index++]);
  const auto samples = got["samples"].get_array().value();
  // Guards the indexing of want.samples in the same way; the counter is set back to 0 for the
  // second list.
  ASSERT_EQ(samples.size(), want.samples.size());
  index = 0;
  for (element sample : samples) {
    const tavu_profile::SampleRecord& record = want.samples[index++];
    EXPECT_EQ(u64(sample["physical_tile"]), record.physical_tile);
    EXPECT_EQ(u64(sample["offset"]), record.offset);
    EXPECT_EQ(u64(sample["duration"]), record.duration);
    EXPECT_EQ(u64(sample["phase"]), record.phase);
    EXPECT_EQ(u64(sample["epoch"]), record.epoch);
    EXPECT_EQ(text(sample["kind"]), record.kind);
    EXPECT_EQ(text(sample["operation"]), record.operation);
    EXPECT_EQ(text(sample["kernel"]), record.kernel);
    // Metadata is an array of [name, value] pairs and not an object, because one sample may carry
    // a name twice, as block does in the hand-made profile. Order and repeats are therefore part
    // of the comparison.
    std::vector<std::pair<std::string, std::string>> metadata;
    for (element entry : sample["metadata"].get_array()) {
      ASSERT_EQ(entry.get_array().size(), 2U);
      metadata.emplace_back(text(entry.at(0)), text(entry.at(1)));
    }
    std::vector<std::pair<std::string, std::string>> want_metadata;
    for (const auto& entry : record.metadata)
      want_metadata.emplace_back(entry.name, entry.value);
    EXPECT_EQ(metadata, want_metadata);
  }
}

// One request written twice: as command line arguments and as the query the library is given. The
// test holds the two answers against each other, so an option that is parsed wrongly shows as a
// difference in the report.
struct QueryCase {
  std::vector<std::string> args;  // before the file name
  tavu_profile::Query query;
};

// The cases mix the spellings --option=value and --option value, repeated options and boundary
// numbers. They run against every profile of the calling test, so a case may select nothing in one
// of them; the library then gives the expected empty answer.
std::vector<QueryCase> query_cases() {
  using tavu_profile::GroupBy;
  using tavu_profile::SortBy;
  std::vector<QueryCase> cases;
  // Takes the change to a default query as a function, so each case names only the fields its
  // options set and all the others are checked at their defaults.
  auto add = [&cases](std::vector<std::string> args, auto set) {
    tavu_profile::Query query;
    set(query);
    cases.push_back({std::move(args), std::move(query)});
  };
  // No options at all: the tool's defaults must be the library's defaults.
  add({}, [](auto&) {});
  add({"--group-by=kind", "--sort=name"}, [](auto& q) {
    q.group_by = GroupBy::Kind;
    q.sort_by = SortBy::Name;
  });
  add({"--group-by", "phase", "--sort", "work-cycles", "--limit", "3", "--samples", "5"},
      [](auto& q) {
        q.group_by = GroupBy::Phase;
        q.sort_by = SortBy::WorkCycles;
        q.limit = 3;
        q.sample_limit = 5;
      });
  // The tiles are given as 9, then 2, and expected as a set, so the order on the command line must
  // not matter.
  add({"--group-by=tile", "--sort=maximum-cycles", "--tile=9", "--tile=2"}, [](auto& q) {
    q.group_by = GroupBy::Tile;
    q.sort_by = SortBy::MaximumCycles;
    q.tiles = {2, 9};
  });
  // A limit of 1000 is above the 300 samples of first.json, so every sample of the report is
  // printed and compared, not just a first few.
  add({"--group-by=metadata", "--metadata-key=block", "--sort=samples", "--samples=1000"},
      [](auto& q) {
        q.group_by = GroupBy::Metadata;
        q.metadata_key = "block";
        q.sort_by = SortBy::Samples;
        q.sample_limit = 1000;
      });
  add({"--group-by=metadata", "--metadata-key="}, [](auto& q) {
    q.group_by = GroupBy::Metadata;
    q.metadata_key = "";
  });
  add({"--group-by=operation", "--operation=attention", "--samples=7"}, [](auto& q) {
    q.group_by = GroupBy::Operation;
    q.operation_contains = "attention";
    q.sample_limit = 7;
  });
  // Repeating --phase adds to the selection instead of replacing it: both 1 and 2 have to be in
  // the set.
  add({"--kind=compute", "--phase=1", "--phase=2", "--samples=3"}, [](auto& q) {
    q.kind = tavu_package::ProfileStepKind::Compute;
    q.phases = {1, 2};
    q.sample_limit = 3;
  });
  // Plain numbers and instances may be mixed. 1/0 and 0/0 go to phase_instances as phase and
  // epoch, while 2 goes to phases and covers every epoch of that phase.
  add({"--group-by=phase", "--phase=1/0", "--phase=2", "--phase", "0/0"}, [](auto& q) {
    q.group_by = GroupBy::Phase;
    q.phases = {2};
    q.phase_instances = {{.phase = 1, .epoch = 0}, {.phase = 0, .epoch = 0}};
  });
  add({"--kernel=", "--samples=2"}, [](auto& q) {
    q.kernel = "";
    q.sample_limit = 2;
  });
  // Numbers with leading zeros are decimal, never octal.
  add({"--tile=010", "--limit", "010", "--samples=007"}, [](auto& q) {
    // Read as octal, 010 would mean 8, so the value 10 in both fields tells the two readings
    // apart. 007 is 7 either way and only shows that leading zeros are accepted.
    q.tiles = {10};
    q.limit = 10;
    q.sample_limit = 7;
  });
  add({"--kernel", "", "--limit=0"}, [](auto& q) {
    q.kernel = "";
    q.limit = 0;
  });
  // The name of the first sample of texts.json, with a quote, a backslash, a line end and a
  // control character. It has to survive the shell quoting on the way in and the JSON escaping on
  // the way out to match and compare equal.
  add({"--kernel=q\"b\\s\n\x01", "--samples=1"}, [](auto& q) {
    q.kernel = "q\"b\\s\n\x01";
    q.sample_limit = 1;
  });
  add({"--metadata=block", "--metadata=invocations=3", "--shared-clock", "--samples=4"}, [](auto&
                                                                                                q) {
    // A name alone asks for samples that carry the name, whatever the value; the second option is
    // split at the equals sign after invocations and asks for the value 3. An unset value and a
    // given one are different requests.
    q.metadata = {{.name = "block", .value = std::nullopt}, {.name = "invocations", .value = "3"}};
    q.shared_clock = true;
    q.sample_limit = 4;
  });
  add({"--metadata=", "--group-by=kind"}, [](auto& q) {
    q.metadata = {{.name = "", .value = std::nullopt}};
    q.group_by = GroupBy::Kind;
  });
  // The one case here that sets at_offset, and so the one that reaches the comparison of a number
  // instead of null in expect_query_report().
  add({"--at=1000", "--samples=10", "--kind=synchronization"}, [](auto& q) {
    q.at_offset = 1000;
    q.sample_limit = 10;
    q.kind = tavu_package::ProfileStepKind::Synchronization;
  });
  // 18446744073709551615 is 2^64 - 1, the largest value a 64-bit size can hold. The next number up
  // is among the refused options further down, so the two cases together fix the border.
  add({"--kind=exchange", "--limit=18446744073709551615"}, [](auto& q) {
    q.kind = tavu_package::ProfileStepKind::Exchange;
    q.limit = SIZE_MAX;
  });
  // The name the table shows for busy cycles sorts as the result's key; a window of cycles.
  add({"--sort=busy-cycles", "--from=30000", "--to", "60000", "--samples=3"}, [](auto& q) {
    q.sort_by = SortBy::PhaseCycles;
    q.from_offset = 30000;
    q.to_offset = 60000;
    q.sample_limit = 3;
  });
  // An upper bound without a lower one: from_offset stays unset, and the tool must not ask for
  // both.
  add({"--group-by=tile", "--to=20"}, [](auto& q) {
    q.group_by = GroupBy::Tile;
    q.to_offset = 20;
  });
  return cases;
}

// The warning for --tile numbers that are no tile of `report`, or "" when every one is.
std::string unmatched_tiles_warning(const ProfileReport& report,
                                    const std::set<std::uint32_t>& tiles, const std::string& file) {
  // Filled by walking a std::set, so the numbers come out ascending and once each, however they
  // were typed. The expected text relies on that order.
  std::vector<std::uint32_t> unmatched;
  for (const std::uint32_t tile : tiles) {
    if (std::ranges::none_of(report.tiles,
                             [tile](const auto& t) { return t.physical_tile == tile; })) {
      unmatched.push_back(tile);
    }
  }
  if (unmatched.empty()) return "";
  std::string numbers;
  for (const std::uint32_t tile : unmatched) {
    // The separator is added before every number but the first: 99999 and 4294967295 give "99999,
    // 4294967295", and the verb below then is "match" instead of "matches".
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(tile);
  }
  return "tavu-prof: warning: --tile " + numbers + (unmatched.size() == 1 ? " matches" : " match") +
         " no tile in " + file + "\n";
}

// The warnings about --tile among the lines of standard error, which must all be warnings (a
// selection of other things that no sample has is warned about too).
std::string tile_warnings(const std::string& err) {
  // Splits standard error into lines and keeps those about --tile. Any line that is not a warning
  // fails the running test, so callers need no separate check for stray messages.
  std::string tiles;
  for (std::size_t start = 0, end; start < err.size(); start = end + 1) {
    end = err.find('\n', start);
    // The extra character keeps the line end, so the collected text can be compared directly with
    // unmatched_tiles_warning(), which ends its line as well. No tile warning gives an empty
    // string on both sides.
    const std::string line = err.substr(start, end - start + 1);
    EXPECT_TRUE(line.starts_with("tavu-prof: warning: ")) << line;
    if (line.starts_with("tavu-prof: warning: --tile ")) tiles += line;
  }
  return tiles;
}

TEST_F(ToolTest, QueryJsonEqualsTheLibrary) {
  // Pairs each file name with the report it was written from. Every query runs on the generated
  // profile and on the one with the awkward texts and the counter wrap.
  for (const auto& [file, report] : std::vector<std::pair<std::string, const ProfileReport*>>{
           {"first.json", &first_}, {"texts.json", &texts_}}) {
    for (const QueryCase& c : query_cases()) {
      std::vector<std::string> args{"query", "--format=json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(file);
      SCOPED_TRACE(::testing::PrintToString(args));
      const auto result = run(args);
      ASSERT_EQ(result.status, 0) << result.err;
      // Expected for every case, not just those with --tile: without unmatched tiles the expected
      // text is empty, so a needless tile warning fails too.
      EXPECT_EQ(tile_warnings(result.err), unmatched_tiles_warning(*report, c.query.tiles, file));
      // Checks the end of the raw text before parsing, as a parser does not care whether the last
      // line is closed by a line end.
      ASSERT_TRUE(result.out.ends_with("}\n"));
      expect_query_report(parse(result.out), tavu_profile::query(*report, c.query));
    }
  }
}

TEST_F(ToolTest, ExchangeJsonEqualsTheLibrary) {
  struct Case {
    std::vector<std::string> args;
    tavu_profile::ExchangeSelection selection;
  };
  // The first of the three stays as it is: no options against a default selection, so it also
  // covers the report without --steps.
  std::vector<Case> cases(3);
  cases[1].args = {"--steps"};
  cases[1].selection.steps = true;
  // Takes the number from the profile, as --tile means the physical tile and not the position in
  // the list, which is 1 here.
  const std::uint32_t tile = first_.tiles[1].physical_tile;
  cases[2].args = {"--steps", "--tile=" + std::to_string(tile), "--phase", "2", "--phase=3"};
  cases[2].selection = {.tiles = {tile}, .phases = {2, 3}, .steps = true};
  // A single phase instance, as query and phases take it.
  cases.push_back({.args = {"--steps", "--phase=1/0", "--phase=3"},
                   .selection = {.tiles = {},
                                 .phases = {3},
                                 .steps = true,
                                 .phase_instances = {{.phase = 1, .epoch = 0}}}});

  // Used for the total and for each tile, which both hold plain fields. The roles of a single step
  // are methods in the library, so those are compared one by one below.
  auto roles_equal = [](element got, const tavu_profile::ExchangeRoleTotals& want) {
    EXPECT_EQ(u64(got["send"]), want.send);
    EXPECT_EQ(u64(got["receive"]), want.receive);
    EXPECT_EQ(u64(got["simultaneous"]), want.simultaneous);
    EXPECT_EQ(u64(got["partner_busy"]), want.partner_busy);
    EXPECT_EQ(u64(got["idle"]), want.idle);
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"exchange", "--format=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("first.json");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const element got = parse(result.out);
    const auto want = tavu_profile::exchange_report(first_, c.selection);
    // Makes sure the selection counted something; otherwise two empty reports would agree and the
    // case would prove nothing.
    EXPECT_GT(want.steps_counted, 0U);
    EXPECT_EQ(u64(got["steps_counted"]), want.steps_counted);
    roles_equal(got["total"], want.total);
    const auto tiles = got["tiles"].get_array().value();
    ASSERT_EQ(tiles.size(), want.tiles.size());
    std::size_t index = 0;
    for (element t : tiles) {
      EXPECT_EQ(u64(t["physical_tile"]), want.tiles[index].physical_tile);
      EXPECT_EQ(u64(t["tile_index"]), want.tiles[index].tile_index);
      roles_equal(t["roles"], want.tiles[index].roles);
      ++index;
    }
    const auto steps = got["steps"].get_array().value();
    ASSERT_EQ(steps.size(), want.steps.size());
    index = 0;
    for (element s : steps) {
      // The JSON and the library list the steps in the same order, so the position alone pairs
      // them; the size check above keeps the index in range.
      const auto& step = want.steps[index++];
      EXPECT_EQ(u64(s["physical_tile"]), step.physical_tile);
      EXPECT_EQ(u64(s["tile_index"]), step.tile_index);
      EXPECT_EQ(u64(s["sample_index"]), step.sample_index);
      EXPECT_EQ(u64(s["phase"]), step.phase);
      EXPECT_EQ(u64(s["epoch"]), step.epoch);
      EXPECT_EQ(u64(s["roles"]["send"]), step.roles.send());
      EXPECT_EQ(u64(s["roles"]["receive"]), step.roles.receive());
      EXPECT_EQ(u64(s["roles"]["simultaneous"]), step.roles.simultaneous());
      EXPECT_EQ(u64(s["roles"]["partner_busy"]), step.roles.partner_busy());
      EXPECT_EQ(u64(s["roles"]["idle"]), step.roles.idle());
    }
  }
}

// Serves both the total, an object of its own, and a phase instance, whose figures lie in the same
// object as its phase and epoch. Efficiencies are compared exactly, like the other doubles.
void expect_figures(element got, const tavu_profile::EfficiencyFigures& want) {
  EXPECT_EQ(u64(got["samples"]), want.samples);
  EXPECT_EQ(u64(got["tiles"]), want.tiles);
  EXPECT_EQ(u64(got["start"]), want.start);
  EXPECT_EQ(u64(got["end"]), want.end);
  EXPECT_EQ(u64(got["window"]), want.window);
  EXPECT_EQ(u64(got["compute"]), want.compute);
  EXPECT_EQ(u64(got["exchange"]), want.exchange);
  EXPECT_EQ(u64(got["synchronization"]), want.synchronization);
  EXPECT_EQ(u64(got["idle"]), want.idle);
  EXPECT_EQ(u64(got["max_compute"]), want.max_compute);
  EXPECT_EQ(u64(got["critical_tile"]), want.critical_tile);
  EXPECT_EQ(f64(got["mean_compute"]), want.mean_compute);
  EXPECT_EQ(f64(got["load_balance"]), want.load_balance);
  EXPECT_EQ(f64(got["communication_efficiency"]), want.communication_efficiency);
  EXPECT_EQ(f64(got["parallel_efficiency"]), want.parallel_efficiency);
  EXPECT_EQ(u64(got["min_compute"]), want.min_compute);
  EXPECT_EQ(u64(got["min_compute_tile"]), want.min_compute_tile);
  EXPECT_EQ(u64(got["median_compute"]), want.median_compute);
  // Every profile a test can write loses less than 2^63 tile-cycles.
  EXPECT_TRUE(static_cast<tavu_profile::WideCycles>(got["lost_cycles"].get_int64().value()) ==
              want.lost_cycles);
}

// Shared by the per-tile list, the slowest and the fastest. The order counts: for stragglers it is
// the ranking itself, so the same tiles in another order are a failure.
void expect_tiles(element got, const std::vector<tavu_profile::PhaseTileFigures>& want) {
  const auto tiles = got.get_array().value();
  ASSERT_EQ(tiles.size(), want.size());
  std::size_t position = 0;
  for (element tile : tiles) {
    const auto& t = want[position++];
    EXPECT_EQ(u64(tile["tile"]), t.tile);
    EXPECT_EQ(u64(tile["samples"]), t.samples);
    EXPECT_EQ(u64(tile["first"]), t.first);
    EXPECT_EQ(u64(tile["last"]), t.last);
    EXPECT_EQ(u64(tile["compute"]), t.compute);
    EXPECT_EQ(u64(tile["exchange"]), t.exchange);
    EXPECT_EQ(u64(tile["synchronization"]), t.synchronization);
    EXPECT_EQ(u64(tile["idle"]), t.idle);
  }
}

// The options are passed in because they decide which keys may be present: a list that was not
// asked for has to be missing from the JSON, not merely empty.
void expect_phases_report(element got, const tavu_profile::PhaseEfficiencyReport& want,
                          const tavu_profile::PhaseEfficiencyOptions& options) {
  EXPECT_EQ(u64(got["samples"]), want.samples);
  EXPECT_EQ(u64(got["instances"]), want.instances);
  // A selection without samples has no total. The JSON then says null, so a reader cannot take
  // zeros for measured figures.
  if (want.total) {
    expect_figures(got["total"], *want.total);
  } else {
    EXPECT_TRUE(got["total"].is_null());
  }
  const auto phases = got["phases"].get_array().value();
  ASSERT_EQ(phases.size(), want.phases.size());
  std::size_t index = 0;
  for (element instance : phases) {
    const auto& expected = want.phases[index++];
    EXPECT_EQ(u64(instance["phase"]), expected.phase);
    EXPECT_EQ(u64(instance["epoch"]), expected.epoch);
    expect_figures(instance, expected.figures);
    if (options.per_tile) {
      expect_tiles(instance["per_tile"], expected.per_tile);
    } else {
      // Asks for the error code instead of the value, as reading the value of an absent key would
      // throw. Only NO_SUCH_FIELD is accepted, so an empty list fails as well.
      EXPECT_EQ(instance["per_tile"].error(), simdjson::NO_SUCH_FIELD);
    }
    if (options.stragglers > 0) {
      // Without this, two empty lists would pass and a request for stragglers could go unanswered
      // unnoticed.
      EXPECT_FALSE(expected.slowest.empty());
      expect_tiles(instance["slowest"], expected.slowest);
      expect_tiles(instance["fastest"], expected.fastest);
    } else {
      EXPECT_EQ(instance["slowest"].error(), simdjson::NO_SUCH_FIELD);
      EXPECT_EQ(instance["fastest"].error(), simdjson::NO_SUCH_FIELD);
    }
  }
}

TEST_F(ToolTest, PhasesJsonEqualsTheLibrary) {
  struct Case {
    std::vector<std::string> args;  // before the file name
    tavu_profile::PhaseEfficiencyOptions options;
  };
  // The first case shows a default that belongs to the tool: without --limit it lists 20
  // instances, so the library is asked for 20. --limit=0 lists all, which is what the library does
  // when its limit is left alone. Tile 4242 is in none of the profiles and leads to the empty
  // report with a null total.
  const std::vector<Case> cases = {
      {{}, {.limit = 20}},
      {{"--limit=0", "--per-tile"}, {.per_tile = true}},
      {{"--limit", "2", "--shared-clock", "--per-tile"},
       {.shared_clock = true, .limit = 2, .per_tile = true}},
      {{"--tile=9", "--tile=3", "--phase=2", "--phase=4/1", "--phase", "0/0", "--per-tile"},
       {.tiles = {3, 9},
        .phases = {2},
        .phase_instances = {{.phase = 4, .epoch = 1}, {.phase = 0, .epoch = 0}},
        .limit = 20,
        .per_tile = true}},
      {{"--tile=4242"}, {.tiles = {4242}, .limit = 20}},
      {{"--limit=3", "--stragglers=2"}, {.limit = 3, .stragglers = 2}},
  };
  // overlap.json joins the two usual profiles here, for the signed loss and the window above 32
  // bits.
  for (const auto& [file, report] : std::vector<std::pair<std::string, const ProfileReport*>>{
           {"first.json", &first_}, {"texts.json", &texts_}, {"overlap.json", &overlap_}}) {
    for (const Case& c : cases) {
      std::vector<std::string> args{"phases", "--format=json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(file);
      SCOPED_TRACE(::testing::PrintToString(args));
      const auto result = run(args);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(tile_warnings(result.err), unmatched_tiles_warning(*report, c.options.tiles, file));
      ASSERT_TRUE(result.out.ends_with("}\n"));
      expect_phases_report(parse(result.out), tavu_profile::phase_efficiency(*report, c.options),
                           c.options);
    }
  }
  // The fixture shows what it is for: a negative loss, and a window beyond 2^32.
  const auto overlap = tavu_profile::phase_efficiency(overlap_, {});
  // Checks the input and not the tool: if someone edits the hand-made profile so that its special
  // cases vanish, the comparisons above would still pass but no longer cover them. The ASSERT
  // comes before the total is dereferenced.
  ASSERT_TRUE(overlap.total.has_value());
  EXPECT_GT(overlap.total->window, std::uint64_t{1} << 32);
  EXPECT_TRUE(
      std::ranges::any_of(overlap.phases, [](const auto& p) { return p.figures.lost_cycles < 0; }));
}

TEST_F(ToolTest, PhasesTableLeadsWithTheAnswer) {
  // The answer names as many of the worst instances as the table lists (here more than five).
  const ProfileReport many =
      tavu_package::generate_synthetic_profile({.tiles = 5, .steps = 200, .seed = 3});
  // Written by this test alone, as it needs more than seven instances; the ASSERT on
  // summary.instances below confirms that it has them. With seven or fewer, "the worst 7 of" would
  // not describe the list.
  write(many, "phases.json");
  const auto result = run({"phases", "--limit=7", "--per-tile", "--stragglers=1", "phases.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The library is asked without per_tile, since the table's tile lists are only checked by their
  // headings, which need no more than the tile count of each instance.
  const auto summary = tavu_profile::phase_efficiency(many, {.limit = 7, .stragglers = 1});
  ASSERT_GT(summary.instances, 7U);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < result.out.size(); start = end + 1) {
    end = result.out.find('\n', start);
    // Leaves out the line end, so lines[0] and lines[1] can be checked by their beginning. The
    // first names the file and the number of instances, the second holds the answer.
    lines.push_back(result.out.substr(start, end - start));
  }
  ASSERT_GT(lines.size(), 4U);
  EXPECT_TRUE(lines[0].starts_with("phases.json: " + std::to_string(summary.instances) +
                                   " phase instances"))
      << lines[0];
  EXPECT_EQ(
      lines[1].find(fmt_efficiency("parallel efficiency ", summary.total->parallel_efficiency)), 0U)
      << lines[1];
  EXPECT_NE(lines[1].find("the worst 7 of " + std::to_string(summary.instances) + " instances"),
            std::string::npos)
      << lines[1];
  // The spread of every listed instance's compute, then its stragglers and its tiles under the
  // instance's name.
  for (const auto& instance : summary.phases) {
    const std::string name = std::to_string(instance.phase) + "/" + std::to_string(instance.epoch);
    const auto& f = instance.figures;
    // The line end in front and the space behind pin the cells: without them, instance 4/1 would
    // also be found inside 14/1, and a tile 12 inside 123. Spaces are squeezed first, because the
    // column widths depend on the values.
    const std::string spread =
        fmt::format("\n{} {} {} {} {} {} ", name, f.min_compute, f.min_compute_tile,
                    f.median_compute, f.max_compute, f.critical_tile);
    EXPECT_NE(squeezed(result.out).find(spread), std::string::npos) << spread;
    const std::string stragglers =
        fmt::format("\nphase {}: the 1 slowest and 1 fastest of {} tiles", name, f.tiles);
    EXPECT_NE(result.out.find(stragglers), std::string::npos) << stragglers;
    // With one straggler asked for, the slowest tile must be the critical tile, the one with the
    // most compute, and the fastest the one with the least. This ties the straggler list to the
    // spread printed above it.
    EXPECT_NE(squeezed(result.out).find(fmt::format("\nslowest tile {} ", f.critical_tile)),
              std::string::npos);
    EXPECT_NE(squeezed(result.out).find(fmt::format("\nfastest tile {} ", f.min_compute_tile)),
              std::string::npos);
    EXPECT_NE(result.out.find("\nphase " + name + ": " + std::to_string(f.tiles) + " tiles"),
              std::string::npos);
  }
  // An empty selection is an answer and not an error: the exit status stays 0 and the table says
  // so in words.
  const auto nothing = run({"phases", "--tile=4242", "first.json"});
  ASSERT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_NE(nothing.out.find("\nnothing selected"), std::string::npos) << nothing.out;
}

TEST_F(ToolTest, SummaryLeadsWithTheFindingsOfTheLibrary) {
  const auto table = tavu_package::ProfileTable::from_report(first_);
  tavu_profile::OverviewOptions options;
  // The findings are compared byte for byte, so the library has to be given the profile's name
  // just as the command line spells it.
  options.profile_name = "first.json";
  const auto overview = tavu_profile::profile_overview(table, options);
  const auto json = run({"summary", "--format=json", "first.json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Compares the raw text rather than parsed values: the tool must print exactly what the
  // library's field writer gives, spacing and order included.
  EXPECT_EQ(json.out, tavu_io::fields_json(overview.findings));

  // The header line, a blank line, then each finding's sentence with its command under it.
  const auto table_run = run({"summary", "first.json"});
  ASSERT_EQ(table_run.status, 0) << table_run.err;
  EXPECT_TRUE(table_run.out.starts_with("first.json: 5 tiles, 300 samples, span ")) << table_run.out;
  std::string expected;
  // Adds one finding as the table prints it: a dash and the sentence, then the command on an
  // indented line. The ASSERT ends only this lambda, so a missing finding is reported and the rest
  // are still collected.
  const auto add = [&expected](const auto& finding) {
    ASSERT_TRUE(finding.has_value());
    expected += "- " + finding->text + "\n    $ " + finding->command + "\n";
  };
  add(overview.findings.worst_instance);
  add(overview.findings.slowest_tiles);
  add(overview.findings.top_kernels);
  add(overview.findings.partner_busy);
  // The four findings must stand together in this order. The two line ends in front demand a blank
  // line before the block, and the one added behind demands a blank line after it.
  EXPECT_NE(table_run.out.find("\n\n" + expected + "\n"), std::string::npos) << table_run.out;

  // A baseline database gives the fifth finding; a profile baseline too.
  ASSERT_EQ(run({"calibrate", "--target=t", "--build-id=1", "-o", "first.db.json", "first.json"})
                .status,
            0);
  // Either form of baseline is taken from the same run that is being summarised, so no kernel can
  // be slower and the sentence must say so. The text after the threshold depends on the data and
  // is left open.
  for (const char* baseline : {"first.db.json", "first.json"}) {
    const auto against = run({"summary", "--baseline", baseline, "first.json"});
    ASSERT_EQ(against.status, 0) << against.err;
    EXPECT_NE(against.out.find("\n- no kernel is slower per call than the baseline beyond 5% ("),
              std::string::npos)
        << against.out;
  }
}

TEST_F(ToolTest, CalibrateJsonEqualsTheLibraryAndReadsBack) {
  const std::vector<ProfileReport> reports = {first_, second_};
  const auto want = tavu_profile::calibrate_profiles(reports, "tavu9 é", "build 42");
  // Stops if the library itself fails, since everything below dereferences the result. The two
  // profiles have different sizes and formats but one clock, which a common database needs.
  ASSERT_TRUE(want);
  // The target holds a space and a non-ASCII letter, so it tests the way through the command line
  // and the JSON text as well as the figures.
  const auto result = run({"calibrate", "--format=json", "--target=tavu9 é", "--build-id",
                           "build 42", "first.json", "second.jsonl.zst"});
  ASSERT_EQ(result.status, 0) << result.err;
  const element got = parse(result.out);
  EXPECT_EQ(u64(got["schema_version"]), 1U);
  EXPECT_EQ(text(got["target"]), "tavu9 é");
  EXPECT_EQ(text(got["build_id"]), "build 42");
  EXPECT_EQ(u64(got["clock_hz"]), want->clock_hz);
  const auto measurements = got["measurements"].get_array().value();
  ASSERT_EQ(measurements.size(), want->measurements.size());
  std::size_t index = 0;
  for (element m : measurements) {
    const auto& w = want->measurements[index++];
    EXPECT_EQ(text(m["kernel"]), w.key.kernel);
    // A map, as in the library's key, so the order in which the JSON names the dimensions is not
    // part of this check.
    std::map<std::string, std::string> dimensions;
    for (auto [key, value] : m["dimensions"].get_object()) {
      dimensions.emplace(std::string(key), text(value));
    }
    EXPECT_EQ(dimensions, w.key.dimensions);
    EXPECT_EQ(u64(m["samples"]), w.samples);
    EXPECT_EQ(u64(m["minimum_cycles"]), w.minimum_cycles);
    EXPECT_EQ(u64(m["median_cycles"]), w.median_cycles);
    EXPECT_EQ(u64(m["p95_cycles"]), w.p95_cycles);
    EXPECT_EQ(u64(m["maximum_cycles"]), w.maximum_cycles);
  }

  // -o stores the database as JSON, which reads back equal, and prints nothing.
  const auto stored = run({"calibrate", "--target=tavu9 é", "--build-id=build 42", "-o",
                           "database.json", "first.json", "second.jsonl.zst"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, "");
  const auto read = tavu_io::read_calibration_database(folder_ / "database.json");
  ASSERT_TRUE(read) << tavu_io::to_string(read.error());
  EXPECT_EQ(read->measurements.size(), want->measurements.size());
  // Compares both databases through the same writer, which covers each stored field at once, where
  // the line above only compares the number of measurements.
  EXPECT_EQ(tavu_io::calibration_database_json(*read).value(),
            tavu_io::calibration_database_json(*want).value());
}

// Baselines made from the real database: medians scaled, one key removed and one added.
TEST_F(ToolTest, CalibrateCheckFailsOnlyForSlowerMeasurements) {
  const std::vector<ProfileReport> reports = {first_};
  const auto current = tavu_profile::calibrate_profiles(reports, "t", "b");
  ASSERT_TRUE(current);
  ASSERT_GE(current->measurements.size(), 3U);
  // Starts each baseline from a fresh copy of the measured database, so changes do not add up from
  // one file to the next, and stores it under the name the cases use.
  auto baseline_with = [&](const std::string& name, auto change) {
    tavu_profile::CalibrationDatabase baseline = *current;
    change(baseline);
    const auto written = tavu_io::write_calibration_database(baseline, folder_ / name);
    EXPECT_TRUE(written) << tavu_io::to_string(written.error());
  };
  // Returns the change as a function for baseline_with(). The scaled median is cut to a whole
  // number: 5 with factor 0.5 becomes 2, so the new run is then 150% above it and not 100%.
  auto scale = [](double factor) {
    return [factor](tavu_profile::CalibrationDatabase& database) {
      for (auto& m : database.measurements) {
        m.median_cycles = static_cast<std::uint32_t>(m.median_cycles * factor);
      }
    };
  };
  baseline_with("same.json", [](auto&) {});
  baseline_with("slower.json", scale(0.5));  // the new run takes twice the baseline's cycles
  baseline_with("faster.json", scale(2.0));
  // About 3% slower now (medians below 34 unchanged).
  baseline_with("within.json", [](tavu_profile::CalibrationDatabase& database) {
    // Integer division decides what moves: 33 x 3 / 100 is 0, while 34 x 3 / 100 is 1 and gives
    // 33. For 100 the baseline becomes 97, and the new run is 3 / 97, or about 3.1%, slower. That
    // passes the default tolerance but not one of 0.1%.
    for (auto& m : database.measurements)
      m.median_cycles -= m.median_cycles * 3 / 100;
  });
  baseline_with("keys.json", [](tavu_profile::CalibrationDatabase& database) {
    // A key missing from the baseline counts as new in the current run, and the one appended below
    // counts as vanished. By default neither fails the check, so the case expects status 0.
    database.measurements.erase(database.measurements.begin());
    tavu_profile::CalibrationMeasurement vanished;
    // The tilde is 0x7E and sorts behind all ASCII letters and digits, so appending this entry
    // keeps the list in the order of the kernel names.
    vanished.key.kernel = "~vanished";  // after every generated kernel name
    vanished.samples = 1;
    vanished.median_cycles = 9;
    database.measurements.push_back(vanished);
  });

  struct Case {
    std::string baseline;
    std::vector<std::string> extra;
    int status;
    std::uint64_t slower, faster, added, removed;
  };
  // A median of 0 stays 0 when scaled, so it must not be counted as slower or faster. A median of
  // 1 halves to 0, which is a change and does count.
  std::size_t nonzero = 0;  // medians that halving or doubling moves at all
  for (const auto& m : current->measurements) {
    if (m.median_cycles > 0) ++nonzero;
  }
  // Status 3 means that the comparison worked and found a regression, unlike 1 and 2, which stand
  // for errors. Faster, new and vanished measurements alone leave the status at 0.
  const std::vector<Case> cases = {
      {"same.json", {}, 0, 0, 0, 0, 0},
      {"slower.json", {}, 3, nonzero, 0, 0, 0},
      {"faster.json", {}, 0, 0, nonzero, 0, 0},
      {"within.json", {}, 0, 0, 0, 0, 0},
      {"within.json", {"--tolerance=0.1%"}, 3, 0, 0, 0, 0},  // slower counted below
      {"keys.json", {}, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"calibrate",     "--target=t", "--build-id=b",
                                  "--format=json", "--check",    c.baseline};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("first.json");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = run(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // A failed check is a result and goes to standard output; standard error stays empty even with
    // status 3, because target and build id are those of the baseline.
    EXPECT_EQ(result.err, "");
    const element got = parse(result.out);
    // The case with the tight tolerance is left out here, as its count depends on how many medians
    // were large enough to move by the 3%. Its status still shows that at least one was found.
    if (c.extra.empty()) {
      EXPECT_EQ(u64(got["slower"]), c.slower);
    }
    EXPECT_EQ(u64(got["faster"]), c.faster);
    EXPECT_EQ(u64(got["new"]), c.added);
    EXPECT_EQ(u64(got["vanished"]), c.removed);
    // The JSON carries the verdict as well, so a script that reads only the output comes to the
    // same conclusion as one that looks at the exit status.
    EXPECT_EQ(got["passed"].get_bool().value(), c.status == 0);
  }
  // The table form says the same and keeps the exit status; the verdict comes first.
  const auto table =
      run({"calibrate", "--target=t", "--build-id=b", "--check", "slower.json", "first.json"});
  EXPECT_EQ(table.status, 3);
  EXPECT_TRUE(table.out.starts_with("FAILED: ")) << table.out;

  // --fail-on chooses what fails the gate; --min-samples leaves thin measurements out.
  std::uint64_t most_samples = 0;
  for (const auto& m : current->measurements)
    most_samples = std::max(most_samples, m.samples);
  // The same baseline passes or fails depending on what is asked: keys.json has one new and one
  // vanished key, so it fails for new or for a list with vanished, and passes for faster. A
  // --min-samples one above the largest sample count leaves nothing to compare, so even
  // slower.json passes.
  const std::vector<std::pair<std::vector<std::string>, int>> gates = {
      {{"--check=keys.json"}, 0},
      {{"--check=keys.json", "--fail-on=new"}, 3},
      {{"--check=keys.json", "--fail-on", "slower,vanished"}, 3},
      {{"--check=keys.json", "--fail-on=faster"}, 0},
      {{"--check=faster.json", "--fail-on=faster"}, 3},
      {{"--check=slower.json", "--min-samples", std::to_string(most_samples + 1)}, 0},
  };
  for (const auto& [extra, status] : gates) {
    std::vector<std::string> args{"calibrate", "--target=t", "--build-id=b", "--format=json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("first.json");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = run(args);
    EXPECT_EQ(result.status, status) << result.err;
    const element got = parse(result.out);
    EXPECT_EQ(got["passed"].get_bool().value(), status == 0);
  }
  // Shows why the last gate passes: every measurement was set aside as too thin, and none was
  // compared. All are reported as ignored, so the empty comparison can be seen.
  const element ignored =
      parse(run({"calibrate", "--target=t", "--build-id=b", "--format=json", "--check=slower.json",
                 "--min-samples", std::to_string(most_samples + 1), "first.json"})
                .out);
  EXPECT_EQ(u64(ignored["ignored"]), current->measurements.size());
  EXPECT_EQ(u64(ignored["compared"]), 0U);
}

// The report a person reads: the verdict first, then slower measurements worst first, faster
// ones largest fall first, new and vanished ones counted (listed with --verbose and in JSON).
TEST_F(ToolTest, CalibrateCheckListsTheWorstChangesFirst) {
  const std::vector<ProfileReport> reports = {first_};
  auto baseline = tavu_profile::calibrate_profiles(reports, "t", "b").value();
  ASSERT_GE(baseline.measurements.size(), 8U);
  // Medians now 1 to 4 times the baseline's, every fifth twice as fast; one key vanished, one new.
  for (std::size_t i = 0; i < baseline.measurements.size(); ++i) {
    auto& median = baseline.measurements[i].median_cycles;
    // Index 0 and every fifth are doubled in the baseline, so the run looks twice as fast. The
    // others are divided by 1 + i % 4: index 3 by 4, so 120 becomes 30 and the run is 300% slower,
    // while index 4 is divided by 1 and unchanged. The varied factors give the order something to
    // sort.
    median = i % 5 == 0 ? median * 2 : median / static_cast<std::uint32_t>(1 + i % 4);
  }
  // Index 1 exists because at least 8 measurements were asked for above. With 8, the indexes 2, 3,
  // 6 and 7 remain as slower ones and 0 and 5 as faster ones, enough for the order checks below.
  baseline.measurements.erase(baseline.measurements.begin() + 1);
  baseline.measurements.push_back(
      {.key = {.kernel = "~vanished", .dimensions = {}}, .samples = 2, .median_cycles = 9});
  ASSERT_TRUE(tavu_io::write_calibration_database(baseline, folder_ / "mixed.json"));

  const auto json = run({"calibrate", "--target=t", "--build-id=b", "--format=json",
                         "--check=mixed.json", "first.json"});
  ASSERT_EQ(json.status, 3) << json.err;
  const element got = parse(json.out);
  std::vector<std::string> kinds;
  std::vector<std::pair<std::string, double>> moves;
  for (element change : got["changes"].get_array()) {
    kinds.push_back(text(change["change"]));
    // An entry without a relative change takes no part in the order of sizes, but its kind has
    // been noted and still counts for the order of the sections.
    if (!change["relative_change"].is_null()) {
      moves.emplace_back(kinds.back(), f64(change["relative_change"]));
    }
  }
  // Maps each kind to its position in the text: slower 0, faster 7, new 14, vanished 18. The list
  // is in order if these numbers never fall, which allows any number of each kind.
  EXPECT_TRUE(std::ranges::is_sorted(kinds, {}, [](const std::string& kind) {
    return std::string("slower faster new vanished").find(kind);
  })) << json.out;
  EXPECT_EQ(std::ranges::count(kinds, "new"), 1);
  EXPECT_EQ(std::ranges::count(kinds, "vanished"), 1);
  for (std::size_t i = 1; i < moves.size(); ++i) {
    // Only neighbours of the same kind are compared; at the change from slower to faster the sign
    // flips and the two values have no common order.
    if (moves[i - 1].first != moves[i].first) continue;
    // Slower: largest rise first; faster: largest fall (most negative) first.
    if (moves[i].first == "slower") {
      EXPECT_GE(moves[i - 1].second, moves[i].second);
    } else {
      EXPECT_LE(moves[i - 1].second, moves[i].second);
    }
  }
  // Without several slower entries the loop above would have had nothing to compare, so the test
  // makes sure its input was rich enough.
  ASSERT_GT(std::ranges::count(kinds, "slower"), 2);
  ASSERT_GT(std::ranges::count(kinds, "faster"), 0);

  const auto table =
      run({"calibrate", "--target=t", "--build-id=b", "--check=mixed.json", "first.json"});
  EXPECT_EQ(table.status, 3);
  const std::string& out = table.out;
  EXPECT_TRUE(out.starts_with("FAILED: ")) << out;
  // The line end in front finds the heading of the section and not the word inside another
  // sentence. Both must exist before their positions are compared.
  const auto slower = out.find("\nslower (");
  const auto faster = out.find("\nfaster (");
  ASSERT_NE(slower, std::string::npos) << out;
  ASSERT_NE(faster, std::string::npos) << out;
  EXPECT_LT(slower, faster);
  EXPECT_EQ(out.find("~vanished"), std::string::npos);  // listed only with --verbose
  EXPECT_NE(out.find("1 new, 1 vanished: listed with --verbose"), std::string::npos) << out;
  const auto verbose =
      run({"calibrate", "--target=t", "--build-id=b", "--check=mixed.json", "-v", "first.json"});
  // --verbose changes what is listed but not the verdict, so the status is still 3.
  EXPECT_EQ(verbose.status, 3);
  EXPECT_LT(verbose.out.find("\nnew (1)"), verbose.out.find("\nvanished (1)")) << verbose.out;
  EXPECT_NE(verbose.out.find("~vanished"), std::string::npos);
}

TEST_F(ToolTest, CalibrateCheckTakesOneToleranceConventionAndWarnsOfOtherBuilds) {
  const std::vector<ProfileReport> reports = {first_};
  // Written again under a name another test uses too. Each test makes the baseline it needs, so it
  // works alone and in any order.
  ASSERT_TRUE(tavu_io::write_calibration_database(
      tavu_profile::calibrate_profiles(reports, "t", "b").value(), folder_ / "same.json"));
  // Leaves the build id fixed and varies the target, so a caller can create a difference in the
  // target alone. It captures nothing, since run() is a static member.
  const auto check = [](std::vector<std::string> extra, const std::string& target) {
    std::vector<std::string> args{"calibrate", "--target=" + target, "--build-id=b",
                                  "--format=json", "--check=same.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("first.json");
    return run(args);
  };
  // 5% written either way is the same check.
  const auto percent = check({"--tolerance=5%"}, "t");
  const auto fraction = check({"--tolerance", "0.05"}, "t");
  ASSERT_EQ(percent.status, 0) << percent.err;
  // Compares the whole output, so the tolerance must be stored as the same number in both cases; a
  // percentage kept as 5 would show here.
  EXPECT_EQ(percent.out, fraction.out);
  EXPECT_EQ(f64(parse(percent.out)["tolerance"]), 0.05);
  EXPECT_EQ(percent.err, "");

  // Another target or build is a warning on standard error, not a failure.
  const auto other =
      run({"calibrate", "--target=t2", "--build-id=b2", "--check=same.json", "first.json"});
  // Measurements from another target or build may still be compared, so the check passes and both
  // differences are told on standard error, each on its own line.
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(other.out.starts_with("passed: ")) << other.out;
  EXPECT_NE(other.err.find("tavu-prof: warning: the baseline was taken on target \"t\", this run "
                           "on target \"t2\"\n"),
            std::string::npos)
      << other.err;
  EXPECT_NE(other.err.find("tavu-prof: warning: the baseline comes from build \"b\", this run "
                           "from build \"b2\"\n"),
            std::string::npos)
      << other.err;
  // The JSON states the two differences as separate flags. Only the target was changed in this
  // run, so one flag is set and the other must not be.
  const element flags = parse(check({}, "t2").out);
  EXPECT_TRUE(flags["target_differs"].get_bool().value());
  EXPECT_FALSE(flags["build_id_differs"].get_bool().value());
}

// A fleet of profiles read on several threads, or listed in a file or on standard input, gives
// what the library gives over all of them; the first file, in list order, that cannot be used
// stops the run whatever the threads.
TEST_F(ToolTest, CalibrateStreamsItsFilesOnAnyNumberOfThreads) {
  std::vector<ProfileReport> reports;
  std::vector<std::string> files;
  // Seven profiles with 2, 3 or 4 tiles and seeds from 10 to 16, alternating between plain JSON
  // and compressed lines. The differing sizes and formats make it likely that files finish in
  // another order than they were listed.
  for (std::uint64_t seed = 0; seed < 7; ++seed) {
    reports.push_back(tavu_package::generate_synthetic_profile(
        {.tiles = 2 + static_cast<std::uint32_t>(seed % 3), .steps = 50, .seed = 10 + seed}));
    files.push_back("fleet-" + std::to_string(seed) + (seed % 2 == 0 ? ".json" : ".jsonl.zst"));
    write(reports.back(), files.back());
  }
  // Computed once from the reports in memory. Every way of naming the files and every thread count
  // below has to give this text, byte for byte.
  const std::string want = tavu_io::calibration_database_json(
                               tavu_profile::calibrate_profiles(reports, "t", "b").value())
                               .value();
  // One thread, fewer threads than files, and more threads than the seven files, where some have
  // nothing to do.
  for (const std::string threads : {"1", "3", "16"}) {
    std::vector<std::string> args{"calibrate", "--target=t", "--build-id=b", "--format=json",
                                  "--threads=" + threads};
    args.insert(args.end(), files.begin(), files.end());
    const auto result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, want) << "--threads " << threads;
  }

  // The same files listed, with a line end of either kind and blank lines, from a file or from
  // standard input, after a FILE named on the command line.
  {
    std::ofstream list(folder_ / "fleet.txt", std::ios::binary);
    // Starts at 1, because the first file is named on the command line. Files 2, 4 and 6 end with
    // a carriage return and a line feed, the others with a line feed, and a blank line follows
    // file 3. A reader that kept the carriage return would look for a file that does not exist.
    for (std::size_t i = 1; i < files.size(); ++i)
      list << files[i] << (i % 2 == 0 ? "\r\n" : "\n") << (i == 3 ? "\n" : "");
  }
  for (const std::string list : {"fleet.txt", "-"}) {
    // For the list on standard input the same file is passed as input; the runner opens it after
    // changing into the folder, so the bare name is enough.
    const auto result = run_tool(folder_,
                                 {"calibrate", "--target=t", "--build-id=b", "--format=json",
                                  "--files-from", list, files[0]},
                                 list == "-" ? "fleet.txt" : "/dev/null");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, want) << "--files-from " << list;
  }

  // Each list holds more than one possible error or a late one, and the message must belong to the
  // first in list order: with missing.json before other_clock.json the missing file is named, and
  // the other way round the clock. On several threads a later file may fail earlier in time, and
  // that must not show.
  const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
      {{files[0], "missing.json", "bad.json"}, "missing.json"},
      {{files[0], "bad.json", files[1], "missing.json"}, "bad.json:2:11"},
      {{files[0], "other_clock.json", files[1], "missing.json"},
       "profile clock frequencies differ"},
      {{files[0], files[1], "missing.json", "other_clock.json"}, "missing.json"},
      {{"other_clock.json", files[0], files[1], files[2]}, "profile clock frequencies differ"},
  };
  {
    std::ofstream bad(folder_ / "bad.json");
    // The value 7 stands where a list belongs. It is the 11th character of the second line,
    // counting the leading space, the quoted name, the colon and the space, which is where the
    // expected bad.json:2:11 comes from.
    bad << "{\"format\": \"tavu-profile\", \"version\": 1, \"clock_hz\": 5,\n \"tiles\": 7}";
  }
  for (const auto& [listed, message] : failures) {
    for (const std::string threads : {"1", "4"}) {
      std::vector<std::string> args{"calibrate", "--target=t", "--build-id=b",
                                    "--threads=" + threads};
      args.insert(args.end(), listed.begin(), listed.end());
      const auto result = run(args);
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_EQ(result.status, 1);
      // Nothing of a half-finished database may be printed, and the single line below says that
      // the errors of other files are not reported besides the first.
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
      EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
  }
}

// --check takes the target and build id from the baseline unless they are given; given and
// different, they are warned about.
TEST_F(ToolTest, CalibrateCheckTakesTargetAndBuildFromTheBaseline) {
  const std::vector<ProfileReport> reports = {first_};
  ASSERT_TRUE(tavu_io::write_calibration_database(
      tavu_profile::calibrate_profiles(reports, "board", "nightly").value(),
      folder_ / "baseline.json"));
  // Neither --target nor --build-id is given. Without --check that would be refused, but here the
  // baseline supplies both, and since they then agree there is nothing to warn about.
  const auto taken = run({"calibrate", "--format=json", "--check=baseline.json", "first.json"});
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
  const element check = parse(taken.out);
  EXPECT_EQ(text(check["target"]), "board");
  EXPECT_EQ(text(check["build_id"]), "nightly");

  const auto given = run({"calibrate", "--build-id=43", "--check=baseline.json", "first.json"});
  ASSERT_EQ(given.status, 0) << given.err;
  // Compares the whole of standard error: only the build differs and gets a line. The target was
  // not given, so it comes from the baseline and must cause no second warning.
  EXPECT_EQ(given.err,
            "tavu-prof: warning: the baseline comes from build \"nightly\", this run from build "
            "\"43\"\n");
}

struct BadCase {
  std::vector<std::string> args;
  // 2 stands for a command line that is refused, 1 for a run that failed over a file it had to
  // read or write. Scripts can tell the two apart, so a new case has to say which it is.
  int status;
  std::string message;  // part of the one error line
};

TEST_F(ToolTest, BadOptionsAndFilesFailWithOneLineAndNoOutput) {
  {
    // Written here again, although another test makes the same file, because either test may be
    // run alone. The inner block closes the file before the tool opens it.
    std::ofstream bad(folder_ / "bad.json");
    bad << "{\"format\": \"tavu-profile\", \"version\": 1, \"clock_hz\": 5,\n \"tiles\": 7}";
  }
  // Some borders: 4294967296 is 2^32, one above the largest tile or phase number, and
  // 18446744073709551616 is 2^64. The byte 0xff never occurs in UTF-8, and 0xc3 starts a two-byte
  // character that is cut short. In "--kernel first.json" the name is taken as the option's value,
  // so the file is missing. A bare tolerance of 5 is refused, as it could mean 5% or 500%.
  const std::vector<BadCase> cases = {
      {{"query"}, 2, "FILE is required"},
      {{"query", "--bogus", "first.json"},
       2,
       "query: unknown option \"--bogus\" (see tavu-prof query --help)"},
      // A misspelt option or subcommand names the nearest one, even where the misspelling made
      // another error (the value of an unknown option taken for the file).
      {{"query", "--grup-by=kind", "first.json"},
       2,
       "query: unknown option \"--grup-by\"; did you mean --group-by?"},
      {{"query", "--kernal", "x", "first.json"}, 2, "\"--kernal\"; did you mean --kernel?"},
      {{"query", "--group", "kind", "first.json"}, 2, "\"--group\"; did you mean --group-by?"},
      {{"exchange", "--tiles=1", "first.json"}, 2, "\"--tiles\"; did you mean --tile?"},
      {{"calibrate", "--targt", "t", "--build-id=b", "first.json"}, 2, "did you mean --target?"},
      {{"timeline", "--fromat=json", "first.json"}, 2, "did you mean --format?"},
      {{"--verison"}, 2, "unknown option \"--verison\"; did you mean --version?"},
      {{"qurey", "first.json"}, 2, "unknown subcommand \"qurey\"; did you mean query?"},
      {{"calibate", "first.json"}, 2, "unknown subcommand \"calibate\"; did you mean calibrate?"},
      {{"gen"}, 2, "unknown subcommand \"gen\"; did you mean generate?"},
      {{"query", "-q", "first.json"},
       2,
       "query: unknown option \"-q\" (see tavu-prof query --help)"},
      {{"query", "--group-by=metadata", "first.json"},
       2,
       "--group-by metadata needs --metadata-key NAME"},
      {{"diff", "--group-by", "metadata", "first.json", "first.json"},
       2,
       "--group-by metadata needs --metadata-key NAME"},
      {{"calibrate", "--target=t", "--build-id=b", "-", "-"},
       2,
       "standard input (\"-\") is named more than once; it can be read only once"},
      {{"diff", "-", "-"}, 2, "standard input (\"-\") is named more than once"},
      {{"calibrate", "--target=\xff", "--build-id=b", "first.json"},
       2,
       "--target: the text is not valid UTF-8"},
      {{"calibrate", "--target=t", "--build-id", "b\xc3", "-o", "db.json", "first.json"},
       2,
       "--build-id: the text is not valid UTF-8"},
      {{"query", "first.json", "second.jsonl.zst"}, 2, "second.jsonl.zst"},
      {{"query", "--tile=-1", "first.json"}, 2, "--tile"},
      {{"query", "--tile=0x10", "first.json"}, 2, "not a decimal number"},
      {{"query", "--tile=4294967296", "first.json"}, 2, "out of range"},
      {{"query", "--limit=18446744073709551616", "first.json"}, 2, "out of range"},
      {{"query", "--samples= 5", "first.json"}, 2, "not a decimal number"},
      {{"query", "--at=", "first.json"}, 2, "--at"},
      {{"query", "--from=2000", "--to=1000", "first.json"},
       2,
       "--to 1000 is not after --from 2000"},
      {{"diff", "--sort=phase", "first.json", "first.json"}, 2, "--sort"},
      {{"query", "--group-by=kernels", "first.json"}, 2, "--group-by"},
      {{"query", "--sort=time", "first.json"}, 2, "--sort"},
      {{"query", "--kind=Compute", "first.json"}, 2, "--kind"},
      {{"query", "--format=xml", "first.json"}, 2, "--format"},
      {{"query", "--kernel", "first.json"}, 2, "FILE is required"},
      {{"exchange", "--phase=x", "first.json"}, 2, "--phase"},
      {{"query", "--phase=1/", "first.json"}, 2, "not a phase N or a phase instance N/E"},
      {{"phases", "--phase=1/2/3", "first.json"}, 2, "not a phase N or a phase instance N/E"},
      {{"phases", "--phase=4294967296/0", "first.json"}, 2, "out of range"},
      {{"phases", "--limit=-1", "first.json"}, 2, "--limit"},
      {{"phases", "--format=perfetto", "first.json"}, 2, "--format"},
      {{"phases", "missing.json"}, 1, "missing.json"},
      {{"calibrate", "--target=t", "first.json"}, 2, "--build-id is required (unless --check)"},
      {{"calibrate", "--target=t", "--build-id=b"}, 2, "no profile file"},
      {{"calibrate", "--target=t", "--build-id=b", "--files-from=-", "-"},
       2,
       "standard input (\"-\") is named more than once"},
      {{"calibrate", "--target=t", "--build-id=b", "--files-from=no-list.txt"},
       1,
       "no-list.txt: cannot open the list of files"},
      {{"calibrate", "--target=t", "--build-id=b", "--threads=-1", "first.json"}, 2, "--threads"},
      {{"calibrate", "--target=t", "--build-id=b", "--tolerance=-1", "first.json"},
       2,
       "--tolerance"},
      {{"calibrate", "--target=t", "--build-id=b", "--check=x.json", "--tolerance=-1%",
        "first.json"},
       2,
       "is negative"},
      {{"calibrate", "--target=t", "--build-id=b", "--check=x.json", "--tolerance=5", "first.json"},
       2,
       "\"5\" is ambiguous: write \"5%\" for a percentage, or a fraction below 1 such as 0.05"},
      {{"calibrate", "--target=t", "--build-id=b", "--check=x.json", "--fail-on=added",
        "first.json"},
       2,
       "\"added\" is not a kind of change"},
      {{"calibrate", "--target=t", "--build-id=b", "--fail-on=new", "first.json"},
       2,
       "--fail-on requires --check"},
      {{"calibrate", "--target=t", "--build-id=b", "--check=x.json", "--min-samples=-1",
        "first.json"},
       2,
       "--min-samples"},
      {{"timeline", "--format=csv", "first.json"}, 2, "--format"},
      {{"diff", "first.json"}, 2, "B is required"},
      {{"generate", "--tiles=many"}, 2, "--tiles"},
      {{"generate", "--slow=gem=1.2", "-o", "g.json"},
       2,
       "--slow: \"gem\" is not one of the generator's kernels: add, mul,"},
      {{"generate", "--slow=gemm", "-o", "g.json"}, 2, "\"gemm\" is not KERNEL=FACTOR"},
      {{"generate", "--slow=gemm=-1", "-o", "g.json"}, 2, "\"-1\" is not a decimal number"},
      {{"generate", "--slow=gemm=1e3", "-o", "g.json"}, 2, "\"1e3\" is not a decimal number"},
      {{"generate", "--slow=gemm=0", "-o", "g.json"},
       2,
       "--slow: the factor of \"gemm\" is out of range (above 0, at most 100)"},
      {{"generate", "--slow=gemm=2", "--slow=gemm=3", "-o", "g.json"},
       2,
       "\"gemm\" is named twice"},
      {{"generate", "--noise=1", "-o", "g.json"}, 2, "--noise: out of range (0 to below 1)"},
      {{"generate", "--noise=2%", "-o", "g.json"}, 2, "\"2%\" is not a decimal number"},
      {{"frobnicate"}, 2, "unknown subcommand \"frobnicate\" (see tavu-prof --help)"},
      {{"query", "missing.json"}, 1, "missing.json"},
      {{"query", "bad.json"}, 1, "bad.json:2:11: tiles"},
      // The reader's message on its limit, with the tool's own ways to raise it.
      {{"query", "--max-document-size=100", "first.json"},
       1,
       "tavu-prof: first.json: the document is longer than 100 bytes, the limit on one JSON text; "
       "raise it with tavu-prof --max-document-size, read(max_document_size=) in Python or "
       "ReadOptions::max_document_bytes, or write the profile in the line form (JSON Lines)\n"},
      {{"calibrate", "--target=t", "--build-id=b", "first.json", "other_clock.json"},
       1,
       "profile clock frequencies differ"},
      {{"calibrate", "--target=t", "--build-id=b", "--check", "missing-baseline.json",
        "first.json"},
       1,
       "missing-baseline.json"},
      {{"calibrate", "--target=t", "--build-id=b", "--check", "first.json", "first.json"},
       1,
       "first.json"},
      {{"timeline", "zero_clock.json"}, 1, "clock_hz is 0"},
      {{"query", "-o", "no/such/folder/out.json", "first.json"}, 1, "no/such/folder/out.json"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Standard output has to stay empty on every error, so that a pipe behind the tool never
    // receives part of a report.
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("tavu-prof: ")) << result.err;
    // Exactly one line end means one message: no usage text, no second error that follows from the
    // first. The long message about the document size is a single line too.
    EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// --verbose says why a document is parsed whole rather than tile by tile, and changes nothing else.
TEST_F(ToolTest, VerboseSaysWhyADocumentIsParsedWhole) {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the tool starts. The document has 61 bytes, far below the 1048576, or 2^20, named in
  // the note.
  std::ofstream(folder_ / "tiny.json")
      << R"({"format":"tavu-profile","version":1,"clock_hz":5,"tiles":[]})";
  const auto quiet = run({"info", "tiny.json"});
  const auto verbose = run({"info", "--verbose", "tiny.json"});
  EXPECT_EQ(verbose.status, 0);
  // The note goes to standard error, and the answer is the same byte for byte, so --verbose can be
  // added to a script without changing what it reads.
  EXPECT_EQ(verbose.out, quiet.out);
  EXPECT_EQ(verbose.err,
            "tavu-prof: note: tiny.json is parsed whole, not tile by tile: it is smaller than "
            "1048576 bytes\n");
  // The line form is read tile by tile: nothing to say.
  EXPECT_EQ(run({"info", "--verbose", "second.jsonl.zst"}).err, "");
}

// --tile that matches no tile of the profile: a warning on standard error, and the answer (empty
// for those tiles) as without it.
TEST_F(ToolTest, UnmatchedTilesWarnAndKeepTheAnswer) {
  const std::uint32_t present = first_.tiles[0].physical_tile;
  const std::string warning = unmatched_tiles_warning(first_, {99999}, "first.json");
  // Spells the text out once. The helper builds the expected warnings of other tests, so a mistake
  // in its wording would otherwise need to be spotted there.
  ASSERT_EQ(warning, "tavu-prof: warning: --tile 99999 matches no tile in first.json\n");
  const std::string present_tile = "--tile=" + std::to_string(present);
  struct Case {
    std::vector<std::string> args;
    std::string warnings;
  };
  // Covers each way to name the input: a file, two files for diff, where each gives a line of its
  // own, and standard input, which is called by that name. Two unmatched tiles share one warning
  // with a plural verb, and a tile that exists gives none.
  const std::vector<Case> cases = {
      {{"query", "--format=json", "--tile=99999", "first.json"}, warning},
      {{"exchange", "--format=json", "--tile", "99999", present_tile, "first.json"}, warning},
      {{"exchange", "--format=json", "--tile=99999", "--tile=4294967295", "first.json"},
       "tavu-prof: warning: --tile 99999, 4294967295 match no tile in first.json\n"},
      {{"timeline", "--tile=99999", "-o", "trace.json", "first.json"}, warning},
      {{"diff", "--format=json", "--tile=99999", "first.json", "texts.json"},
       warning + unmatched_tiles_warning(texts_, {99999}, "texts.json")},
      {{"query", "--format=json", "--tile=99999", "-"},
       "tavu-prof: warning: --tile 99999 matches no tile in standard input\n"},
      {{"query", "--format=json", present_tile, "first.json"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Every run gets first.json on standard input, but only the case with "-" reads it. That way
    // all query cases have the same expected report below.
    const auto result =
        tavu_prof_test::run_tool(folder_, c.args, (folder_ / "first.json").string());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.warnings);
    if (c.args.front() == "query") {
      tavu_profile::Query query;
      // In the query cases the third argument is the --tile option, so it tells which of the two
      // tiles was asked for. Keep that position when adding a query case.
      query.tiles = {c.args[2] == present_tile ? present : 99999U};
      expect_query_report(parse(result.out), tavu_profile::query(first_, query));
    }
  }
}

TEST_F(ToolTest, FailedRunLeavesAnExistingOutputFileUntouched) {
  { std::ofstream(folder_ / "kept.json") << "old"; }
  // Counts all entries of the folder, so a temporary file that a failed run leaves behind is
  // noticed by the count without knowing its name.
  const auto before = std::distance(fs::directory_iterator(folder_), fs::directory_iterator());
  // Three points of failure: an input that cannot be opened, one that is read but cannot be
  // exported, and a second input that does not fit the first. In each the old content must remain,
  // so the output may replace the file only after the result is complete.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "-o", "kept.json", "missing.json"},
        std::vector<std::string>{"timeline", "-o", "kept.json", "zero_clock.json"},
        std::vector<std::string>{"calibrate", "--target=t", "--build-id=b", "-o", "kept.json",
                                 "first.json", "other_clock.json"}}) {
    const auto result = run(args);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(tavu_prof_test::read_file(folder_ / "kept.json"), "old");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), before);

  // The counterpart: a run that succeeds does replace the old content, and with -o nothing goes to
  // standard output.
  const auto written = run({"query", "--format=json", "-o", "kept.json", "first.json"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  expect_query_report(parse(tavu_prof_test::read_file(folder_ / "kept.json")),
                      tavu_profile::query(first_, {}));
}

// -o replaces a regular file (through its links, keeping its mode), writes a FIFO, a device or
// /dev/stdout in place, clears the twins a killed run left, and a failed write says why.
TEST_F(ToolTest, OutputGoesWhereThePathLeads) {
  const fs::path place = folder_ / "outputs";
  fs::create_directory(place);
  // The path is relative to the working folder of the tool, hence the "outputs/" in the calls,
  // while absolute paths such as /dev/null pass through unchanged.
  const auto query_into = [](const std::string& output) {
    return run({"query", "--format=json", "-o", output, "first.json"});
  };
  const auto expect_report = [](const std::string& text) {
    expect_query_report(parse(text), tavu_profile::query(first_, {}));
  };

  { std::ofstream(place / "real.json") << "old"; }
  // Owner-only access differs from what a newly created file would usually get, so the check below
  // can tell a kept mode from a fresh one.
  ASSERT_EQ(::chmod((place / "real.json").c_str(), 0600), 0);
  // The target of the link is relative to the folder the link is in, so the name alone is right
  // here.
  fs::create_symlink("real.json", place / "link.json");
  // A twin left by a run that was killed: its PID is no live process and nobody holds its lock.
  const pid_t dead = ::fork();
  // _exit() ends the child without destructors and exit handlers. A normal exit would run the
  // clean-up of a copy of the test program and could write its buffered output twice.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  { std::ofstream(place / (".real.json.tmp-" + std::to_string(dead) + "-7")) << "stale"; }
  const auto linked = query_into("outputs/link.json");
  ASSERT_EQ(linked.status, 0) << linked.err;
  // The link has to be followed and not replaced: it is still a link, and the new report is found
  // in the file it points to.
  EXPECT_TRUE(fs::is_symlink(place / "link.json"));
  expect_report(tavu_prof_test::read_file(place / "real.json"));
  EXPECT_EQ(fs::status(place / "real.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Counts the two entries real.json and link.json. A third would be the stale file planted above
  // or a temporary of the run that just ended.
  EXPECT_EQ(std::distance(fs::directory_iterator(place), {}), 2);  // the stale twin is gone

  ASSERT_EQ(::mkfifo((place / "fifo").c_str(), 0600), 0);
  std::string from_fifo;
  // Opening a FIFO for reading waits for a writer and the other way round, so the reader needs a
  // thread of its own while the tool runs. The read ends when the tool closes its side.
  std::thread reader([&] { from_fifo = tavu_prof_test::read_file(place / "fifo"); });
  const auto fifo = query_into("outputs/fifo");
  // Must come before from_fifo is used: the thread writes that string, and only join() makes its
  // content visible here.
  reader.join();
  ASSERT_EQ(fifo.status, 0) << fifo.err;
  expect_report(from_fifo);
  // Still a FIFO, so the tool wrote into it rather than putting a regular file in its place.
  EXPECT_TRUE(fs::is_fifo(place / "fifo"));

  const auto null = query_into("/dev/null");
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // For the tool, /dev/stdout is the file the runner redirected its output to, so the report turns
  // up in out as if -o had not been given.
  const auto stdout_path = query_into("/dev/stdout");
  ASSERT_EQ(stdout_path.status, 0) << stdout_path.err;
  expect_report(stdout_path.out);

  // /dev/full is a Linux device on which every write fails for lack of space. It brings about the
  // error without filling a disk, and the message has to name the path and the reason.
  const auto full = query_into("/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "tavu-prof: /dev/full: cannot write: No space left on device\n");
  const auto full_stdout =
      tavu_prof_test::run_tool(folder_, {"query", "first.json"}, "/dev/null", "/dev/full");
  EXPECT_EQ(full_stdout.status, 1);
  // The same failure without -o: there is no path to name, so the message says standard output. An
  // unnoticed error here would leave a cut-off report with status 0.
  EXPECT_EQ(full_stdout.err, "tavu-prof: standard output: cannot write: No space left on device\n");
}

TEST_F(ToolTest, ReadsStandardInput) {
  const auto result = tavu_prof_test::run_tool(folder_, {"query", "--format=json", "-"},
                                               (folder_ / "second.jsonl.zst").string());
  ASSERT_EQ(result.status, 0) << result.err;
  // Standard input has no file name whose ending could tell the form, and the bytes are the
  // compressed line form, so the tool has to recognise it by the content.
  expect_query_report(parse(result.out), tavu_profile::query(second_, {}));
}

TEST_F(ToolTest, GenerateWritesTheSyntheticProfile) {
  // "011" is eleven, as every number of the command line.
  const auto result =
      run({"generate", "--tiles=3", "--steps=20", "--seed=011", "-o", "gen.jsonl.zst"});
  // Read as octal, 011 would be seed 9 and give another profile; the expected one below is made
  // with seed 11.
  ASSERT_EQ(result.status, 0) << result.err;
  const auto expected =
      tavu_package::generate_synthetic_profile({.tiles = 3, .steps = 20, .seed = 11});
  const auto query = run({"query", "--format=json", "--samples=100", "gen.jsonl.zst"});
  ASSERT_EQ(query.status, 0) << query.err;
  tavu_profile::Query options;
  // 3 tiles with 20 steps have 60 samples, so a limit of 100 lists them all and the file is
  // compared sample by sample with the generated profile.
  options.sample_limit = 100;
  expect_query_report(parse(query.out), tavu_profile::query(expected, options));
}

// Every field of a subcommand's request list is one of its options, each with the field's value
// name and help, listed by role and then in list order.
template <class Fields>
void expect_options_of(const std::string& help, const Fields& fields) {
  // Each option gets its role and its place in the list. Pairs compare by the first number and
  // then by the second, which is just the order the help should have: by role, then as listed.
  std::vector<std::pair<int, std::size_t>> ranks;
  std::vector<std::size_t> places;
  std::size_t index = 0;
  tavu_profile::for_each_field(fields, [&](const auto& field) {
    // The space added in the search ends the name, so an option is not found inside a longer one
    // such as --group in --group-by. The value name is part of the search when there is one.
    std::string option = "  --" + std::string(field.option);
    if (!field.value_name.empty()) option += " " + std::string(field.value_name);
    const std::size_t place = help.find(option + " ");
    // Leaves only the lambda for this field. Both vectors are filled after it, so they stay
    // equally long and the sorting below still works on the options that were found.
    ASSERT_NE(place, std::string::npos) << option;
    // The library's help text may hold {} where the tool fills in a default or a list of names, so
    // only the words before it are compared. Without a {} the whole text is taken, since find()
    // then gives the largest position.
    const std::string_view words = field.help.substr(0, field.help.find("{}"));
    EXPECT_NE(help.find(std::string(words), place), std::string::npos) << option;
    ranks.emplace_back(static_cast<int>(field.role), index++);
    places.push_back(place);
  });
  std::vector<std::size_t> by_rank(places.size());
  for (std::size_t i = 0; i < by_rank.size(); ++i)
    by_rank[i] = i;
  // Sorts positions instead of the pairs, so the places can be looked up afterwards. With roles 1,
  // 0, 1 in list order the pairs are (1,0), (0,1), (1,2) and the result is 1, 0, 2.
  std::ranges::sort(by_rank,
                    [&ranks](std::size_t l, std::size_t r) { return ranks[l] < ranks[r]; });
  // The places in the help text must rise strictly in that order. Two options at the same place
  // would mean that the search found one line twice.
  for (std::size_t i = 1; i < by_rank.size(); ++i)
    EXPECT_LT(places[by_rank[i - 1]], places[by_rank[i]]) << help;
}

TEST_F(ToolTest, RequestOptionsComeFromTheLibrarysFieldLists) {
  // Runs the tool for each call and returns what it prints; asking for help is a success and goes
  // to standard output.
  const auto help = [](const std::string& command) {
    const auto result = run({command, "--help"});
    EXPECT_EQ(result.status, 0);
    return result.out;
  };
  // The field lists belong to the library, so a field added there without an option in the tool
  // fails here with the option's name.
  expect_options_of(help("query"), tavu_profile::query_request_fields);
  expect_options_of(help("diff"), tavu_profile::diff_request_fields);
  expect_options_of(help("phases"), tavu_profile::phase_efficiency_request_fields);
  expect_options_of(help("exchange"), tavu_profile::exchange_request_fields);
  expect_options_of(help("timeline"), tavu_profile::timeline_request_fields);
  // A count's default and a choice's names fill the help line.
  EXPECT_NE(help("diff").find("within noise (default 10)"), std::string::npos);
  EXPECT_NE(help("phases").find("instances (default 20); 0 lists all"), std::string::npos);
  EXPECT_NE(help("query").find("Group by kind|kernel|operation|phase|tile|metadata"),
            std::string::npos);
}

// The same program with one kernel slower and some noise: the check against the first run fails
// for that kernel's measurements and no other.
TEST_F(ToolTest, GenerateMakesAnAfterRunThatTheCheckCatches) {
  // The order matters: the two profiles are made first and the baseline is calibrated from
  // before.json. The generator gets the same size both times and no seed, so the runs differ only
  // by the factor for gemm and the noise.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"generate", "--tiles=16", "--steps=400", "-o", "before.json"},
        std::vector<std::string>{"generate", "--tiles=16", "--steps=400", "--slow", "gemm=1.25",
                                 "--noise=0.02", "-o", "after.json"},
        std::vector<std::string>{"calibrate", "--target=t", "--build-id=1", "-o", "base.json",
                                 "before.json"}}) {
    const auto result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const auto check = run({"calibrate", "--target=t", "--build-id=2", "--format=json",
                          "--check=base.json", "after.json"});
  // The build ids 1 and 2 differ, which causes a warning, so standard error is shown on a failure
  // but not required to be empty.
  EXPECT_EQ(check.status, 3) << check.err;
  const element got = parse(check.out);
  // Enough measurements have to be compared for the statement that no other kernel is slower to
  // mean something, and the next line shows that both runs have the same keys.
  EXPECT_GT(u64(got["compared"]), 20U);
  EXPECT_EQ(u64(got["new"]) + u64(got["vanished"]), 0U);
  std::size_t slower = 0;
  for (element change : got["changes"].get_array()) {
    if (text(change["change"]) != "slower") continue;
    ++slower;
    EXPECT_EQ(text(change["kernel"]), "gemm");
    // A factor of 1.25 is a relative change of 0.25. The margin of 0.04 leaves room for the noise
    // of 0.02 and for medians being whole numbers.
    EXPECT_NEAR(f64(change["relative_change"]), 0.25, 0.04);
  }
  EXPECT_GT(slower, 0U);
  // The count in the head of the report has to agree with the entries listed, so none may be left
  // out of the list.
  EXPECT_EQ(u64(got["slower"]), slower);
}

TEST_F(ToolTest, DiffJoinsGroupsAndOrdersByChange) {
  const auto result = run({"diff", "--format=json", "--kind=compute", "--sort=busy-cycles",
                           "first.json", "second.jsonl.zst"});
  ASSERT_EQ(result.status, 0) << result.err;
  tavu_profile::Query query;
  query.kind = tavu_package::ProfileStepKind::Compute;
  const auto a = tavu_profile::query(first_, query);
  const auto b = tavu_profile::query(second_, query);
  // Joined by group name, with one number for each profile. A name that only one of them has keeps
  // the 0 that the map's new entry starts with, matching the null handled below.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> want;
  for (const auto& g : a.groups)
    want[g.name].first = g.phase_cycles;
  for (const auto& g : b.groups)
    want[g.name].second = g.phase_cycles;

  const element got = parse(result.out);
  EXPECT_EQ(text(got["metric"]), "phase_cycles");
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> seen;
  // Larger than any change a profile can have, so the first row passes the comparison with its
  // predecessor.
  double previous = 1e300;
  for (element row : got["groups"].get_array()) {
    const std::string name = text(row["name"]);
    // A group that one profile lacks has null on that side and counts as 0 cycles, so its change
    // is the full amount of the other side.
    const std::uint64_t value_a = row["a"].is_null() ? 0 : u64(row["a"]["phase_cycles"]);
    const std::uint64_t value_b = row["b"].is_null() ? 0 : u64(row["b"]["phase_cycles"]);
    seen[name] = {value_a, value_b};
    // Both counts are turned into doubles before the subtraction; as unsigned numbers a fall from
    // 10 to 4 would wrap to a huge value instead of giving -6.
    EXPECT_EQ(f64(row["change"]), static_cast<double>(value_b) - static_cast<double>(value_a));
    const double magnitude = std::abs(f64(row["change"]));
    // The rows are ordered by the size of the change whatever its sign, so large falls stand
    // beside large rises.
    EXPECT_LE(magnitude, previous);
    previous = magnitude;
  }
  // Comparing the whole maps also finds rows that are missing or that neither query has, which the
  // loop over the output cannot see.
  EXPECT_EQ(seen, want);
}

// A run in which softmax got 25% slower per call, beside a kernel called three times as often,
// steps without a kernel that doubled, and a kernel with two samples that tripled: the slowdown
// leads by default, the rare kernel is marked as within noise, and --sort picks other orders.
TEST_F(ToolTest, DiffPutsPerCallSlowdownsFirst) {
  // Builds one tile from four blocks of compute samples: 20 of softmax, calls of busy, 2 of rare
  // and 10 without a kernel. The arguments are the cycles of one call or the number of calls, so
  // each effect can be changed alone.
  const auto profile = [](std::uint32_t softmax, std::size_t calls, std::uint32_t rare,
                          std::uint32_t plain) {
    ProfileReport report;
    report.clock_hz = 1'000'000'000;
    auto& tile = report.tiles.emplace_back();
    std::uint32_t at = 0;
    const auto add = [&](std::string kernel, std::uint32_t length) {
      tavu_package::CycleSample sample;
      sample.step.kind = tavu_package::ProfileStepKind::Compute;
      sample.step.kernel = std::move(kernel);
      sample.start_cycle = at;
      // Moves the position on and takes the new value as the end, so the next sample starts where
      // this one stops and no gap or overlap adds cycles.
      sample.end_cycle = at += length;
      tile.samples.push_back(std::move(sample));
    };
    for (int n = 0; n < 20; ++n)
      add("softmax", softmax);
    for (std::size_t n = 0; n < calls; ++n)
      add("busy", 50);
    for (int n = 0; n < 2; ++n)
      add("rare", rare);
    for (int n = 0; n < 10; ++n)
      add("", plain);
    return report;
  };
  // Total cycles go from 2000 to 2500 for softmax, 1000 to 3000 for busy, 20 to 60 for rare and
  // 100 to 200 for the steps without a kernel. Per call that is +25%, 0%, +200% and +100%, so each
  // order expected below can be worked out from these figures.
  write(profile(100, 20, 10, 10), "before.json");
  write(profile(125, 60, 30, 20), "after.json");
  const auto order = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"diff", "--format=json"});
    args.insert(args.end(), {"before.json", "after.json"});
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> names;
    // Two samples are too few unless --min-samples says otherwise.
    const bool rare_within_noise = std::ranges::find(args, "--min-samples=2") == args.end();
    for (element row : parse(result.out)["groups"].get_array()) {
      names.push_back(text(row["name"]));
      // Only rare may carry the mark, as the default limit is 10 samples: it has 2, while the
      // steps without a kernel have exactly 10 and are not marked.
      EXPECT_EQ(row["within_noise"].get_bool().value(), rare_within_noise && names.back() == "rare")
          << names.back();
    }
    return names;
  };
  using Names = std::vector<std::string>;
  // By default softmax leads and rare comes last for its few samples; named kernels stand before
  // the steps without one, even though those doubled. Once two samples are enough, rare leads with
  // +200%.
  EXPECT_EQ(order({}), (Names{"softmax", "busy", "(no kernel)", "rare"}));
  EXPECT_EQ(order({"--min-samples=2"}), (Names{"rare", "softmax", "busy", "(no kernel)"}));
  // Sorted by total cycles the changes are +2000, +500, +100 and +40, so the kernel that is merely
  // called more often comes first. Sorted by mean the relative change per call decides, which puts
  // rare and the steps without a kernel in front.
  EXPECT_EQ(order({"--sort=busy-cycles"}), (Names{"busy", "softmax", "(no kernel)", "rare"}));
  EXPECT_EQ(order({"--sort=mean"}), (Names{"rare", "(no kernel)", "softmax", "busy"}));
  EXPECT_EQ(order({"--sort=p50", "--limit=1"}), (Names{"rare"}));

  const auto table = run({"diff", "before.json", "after.json"}).out;
  EXPECT_NE(table.find("rows: per-call slowdowns first"), std::string::npos) << table;
  // The cells for rare: 2 x 10 = 20 cycles before and 2 x 30 = 60 after, +40 or +200.0%, two
  // samples on each side, the per-call changes, and the note that explains its place at the end.
  EXPECT_NE(squeezed(table).find("\nrare 20 60 +40 +200.0% 2 2 +200.0% +200.0% few samples\n"),
            std::string::npos)
      << table;
  const auto csv = run({"diff", "--format=csv", "before.json", "after.json"}).out;
  // Shows that within_noise is the last column, that lines end with a carriage return and line
  // feed, and that the CSV has the same first row as the default order.
  EXPECT_NE(csv.find(",\"within_noise\"\r\n\"softmax\","), std::string::npos) << csv;
}

// A kernel, operation, phase or metadata that no sample has is warned about with the nearest
// that occur; the answer and the exit status stay.
TEST_F(ToolTest, UnmatchedSelectionsWarnWithTheNearestNames) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  };
  const std::string in = " in texts.json";
  // The suggestions depend on what texts.json holds: its phases are 0 and 1, so 7 gives "1 or 0"
  // with the nearer one first. If the metadata name exists and just the value is unknown, a value
  // is suggested instead of a name. Nothing resembles matmul, so that warning ends without a
  // question.
  const std::vector<Case> cases = {
      {{"query", "--kernel=zeroo"},
       "--kernel \"zeroo\" matches no kernel" + in + "; did you mean \"zero\"?"},
      {{"query", "--operation=Ωmgea"},
       "--operation \"Ωmgea\" matches no operation" + in + "; did you mean \"Ωmega\"?"},
      {{"query", "--phase=7"}, "--phase 7 matches no phase" + in + "; did you mean 1 or 0?"},
      {{"query", "--phase=1/3"},
       "--phase 1/3 matches no phase instance" + in + "; did you mean 1/0?"},
      {{"query", "--metadata=invocation=3"},
       "--metadata \"invocation=3\" matches no metadata name" + in +
           "; did you mean \"invocations\"?"},
      {{"query", "--metadata=invocations=4"},
       "--metadata \"invocations=4\" matches no value of \"invocations\"" + in +
           "; did you mean \"3\"?"},
      {{"query", "--kernel=matmul"}, "--kernel \"matmul\" matches no kernel" + in},
      {{"phases", "--phase=9/9"},
       "--phase 9/9 matches no phase instance" + in + "; did you mean 1/0 or 0/0?"},
      {{"exchange", "--phase=5"}, "--phase 5 matches no phase" + in + "; did you mean 1 or 0?"},
      {{"diff", "--kernel=zeroo", "texts.json"},
       "--kernel \"zeroo\" matches no kernel" + in + "; did you mean \"zero\"?"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Puts the format right after the subcommand, so the option cases can be listed without it.
    // For diff, the file added at the end is the second of its two.
    args.insert(args.begin() + 1, "--format=json");
    args.push_back("texts.json");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string line = "tavu-prof: warning: " + c.warning + "\n";
    // diff reads the profile twice and warns for each.
    EXPECT_EQ(result.err, args[0] == "diff" ? line + line : line);
    EXPECT_TRUE(result.out.ends_with("}\n"));
  }
  // The answer of a query that warns is the library's.
  const auto warned =
      run({"query", "--format=json", "--kernel=zeroo", "--samples=2", "texts.json"});
  tavu_profile::Query query;
  query.kernel = "zeroo";
  query.sample_limit = 2;
  expect_query_report(parse(warned.out), tavu_profile::query(texts_, query));
}

// The tool's own outputs given where a profile or a calibration database belongs are named.
TEST_F(ToolTest, OutputsGivenAsInputsAreNamed) {
  // Makes one file of each kind of output first, all from a profile that can be read, so the
  // errors below can only come from using them in the wrong place.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"timeline", "-o", "trace.json", "first.json"},
        std::vector<std::string>{"timeline", "--format=perfetto", "-o", "trace.pftrace",
                                 "first.json"},
        std::vector<std::string>{"calibrate", "--target=t", "--build-id=b", "-o", "db.json",
                                 "first.json"}}) {
    const auto made = run(args);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // The position 1:1 says that the file as a whole is of the wrong kind. The message names what it
  // is, for text and binary traces alike, and the last case turns the mistake round by giving a
  // profile as the baseline.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"info", "trace.json"},
       "trace.json:1:1: the file is a trace (Chrome Trace Event JSON), not a profile"},
      {{"query", "trace.pftrace"},
       "trace.pftrace:1:1: the file is a trace (Perfetto protobuf), not a profile"},
      {{"exchange", "db.json"}, "db.json:1:1: the file is a calibration database, not a profile"},
      {{"calibrate", "--target=t", "--build-id=b", "--check", "second.jsonl.zst", "first.json"},
       "second.jsonl.zst:1:1: the file is a profile, not a calibration database"},
  };
  for (const auto& [args, message] : cases) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 1);
    // The whole of standard error is compared, so no parse error may come before or after the line
    // that names the kind of file.
    EXPECT_EQ(result.err, "tavu-prof: " + message + "\n");
  }
}

}  // namespace
