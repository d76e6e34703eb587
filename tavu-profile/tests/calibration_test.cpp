/*
 * Exercises calibrate_profiles, which groups compute samples by kernel name and metadata and gives
 * each group its sample count and the minimum, median, 95th percentile and maximum of its cycles
 * per invocation. The earlier tests pin single rules with hand-computed numbers: errors, which
 * samples count, how invocation counts are read, key order and percentiles. The last three build
 * large or random reports, run them through both the library and a plain reference model, and
 * compare the two databases as text made by describe. Generators are local to each test and start
 * from constant seeds, so a failing round can be run again.
 */
#include <tavu_profile/calibration.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reference_model.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ProfileStep;
using tavu_profile::calibrate_profiles;
using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationKey;
using Dimensions = std::map<std::string, std::string>;

// The highest value of the 32-bit cycle counter. Adding one wraps to 0, which the tests use for
// samples that cross the wrap.
constexpr std::uint32_t kCounterTop = 4294967295u;

// The whole database as text, so that a mismatch shows where it lies.
std::string describe(const CalibrationDatabase& database) {
  std::ostringstream out;
  out << "schema " << database.schema_version << " target '" << database.target << "' build '"
      << database.build_id << "' clock " << database.clock_hz << '\n';
  // Measurements are printed in stored order, without sorting, so comparing two descriptions also
  // checks that the groups come out in the same order.
  for (const auto& m : database.measurements) {
    out << "  '" << m.key.kernel << "' {";
    // Dimensions sit in an ordered map, so equal keys print the same text whatever order the
    // metadata entries had in the sample.
    for (const auto& [name, value] : m.key.dimensions)
      out << ' ' << name << '=' << value << ';';
    out << " } samples " << m.samples << " min " << m.minimum_cycles << " p50 " << m.median_cycles
        << " p95 " << m.p95_cycles << " max " << m.maximum_cycles << '\n';
  }
  return out.str();
}

// Runs the library with a fixed target and build id, which reference_describe must repeat because
// both appear in the compared text. A failure is reported with EXPECT, since ASSERT cannot be used
// in a function that returns a value. The caller then gets an empty database, so its own size or
// text check fails as well.
CalibrationDatabase calibrate(const std::vector<ProfileReport>& reports) {
  auto result = calibrate_profiles(reports, "tavu9", "test-build");
  EXPECT_TRUE(result.has_value()) << (result.has_value() ? "" : result.error());
  return result.value_or(CalibrationDatabase{});
}

// One compute sample of kernel "k" per call, in a report of its own.
CalibrationDatabase calibrate_one(CycleSample s) {
  return calibrate({report({tile(0, {s})})});
}

TEST(Calibration, ErrorsAreCheckedBeforeAnySample) {
  const auto empty = calibrate_profiles({}, "t", "b");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "at least one profile is required");

  // No compute sample anywhere, and the mismatch is only in the third report.
  const std::vector<ProfileReport> reports = {report({tile(0, {exchange(0, 10)})}, 1'500'000'000),
                                              report({}, 1'500'000'000), report({}, 1'000'000'000)};
  // The second and third reports hold no tiles at all, so the clocks have to be compared for every
  // report and not just for those that contribute samples.
  const auto mismatch = calibrate_profiles(reports, "t", "b");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), "profile clock frequencies differ");
}

TEST(Calibration, ReportsWithoutUsableSamplesGiveAnEmptyDatabase) {
  // Each sample drops out for one reason: the first is an exchange, the second is a compute step
  // with an empty kernel name, and the last two name a kernel but are not compute steps. The clock
  // of 0 is accepted and passed through, and the call succeeds with no measurements.
  const auto database = calibrate_profiles(
      std::vector{report({tile(0, {exchange(0, 10), compute(10, 20, ""),
                                   sample(ProfileStepKind::Idle, 20, 30, "k"),
                                   sample(ProfileStepKind::Synchronization, 30, 40, "k")})},
                         0)},
      "tavu9", "test-build");
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(describe(*database), "schema 1 target 'tavu9' build 'test-build' clock 0\n");
}

TEST(Calibration, TwoGemmSamplesWithMergedInvocations) {
  const std::vector<ProfileMetadata> metadata = {
      {"block", "0"}, {"kernelSpec", "Gemm"}, {"invocations", "2"}, {"reason", "OperatorKernel"}};
  // The samples last 40 and 60 cycles and each stands for 2 invocations, so the group holds the
  // counts 20 and 30. It has 2 samples and not 4, because merged invocations divide the cycles
  // without multiplying the count.
  const auto database = calibrate_profiles(
      std::vector{report({tile(4, {compute(10, 50, "gemm-f16", 0, 0, metadata),
                                   compute(100, 160, "gemm-f16", 0, 0, metadata)})},
                         1'500'000'000)},
      "tavu9", "test-build");
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(database->schema_version, 1u);
  EXPECT_EQ(database->clock_hz, 1'500'000'000u);
  // This check has to be fatal, because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(database->measurements.size(), 1u);
  const auto& m = database->measurements.front();
  // The invocations and reason entries are consumed or dropped, so samples that differ only in
  // those would still share this key.
  EXPECT_EQ(m.key, (CalibrationKey{"gemm-f16", {{"block", "0"}, {"kernelSpec", "Gemm"}}}));
  EXPECT_EQ(m.samples, 2u);
  EXPECT_EQ(m.minimum_cycles, 20u);
  EXPECT_EQ(m.median_cycles, 20u);
  // With two counts both percentiles pick the lower one. Rounding the rank up instead (0.95 * 2 =
  // 1.9, so the second count) would give 30 for the 95th percentile.
  EXPECT_EQ(m.p95_cycles, 20u);
  EXPECT_EQ(m.maximum_cycles, 30u);
  EXPECT_EQ(database->target, "tavu9");
  EXPECT_EQ(database->build_id, "test-build");
}

TEST(Calibration, InvocationValuesAreParsedStrictly) {
  struct Case {
    // No value means the sample has no invocations entry, which is a different case from an entry
    // with empty text.
    std::optional<std::string> value;
    std::uint32_t invocations;
  };
  // Text that is not a whole number from 1 to 4294967295 counts as one invocation. That covers
  // "0", which would otherwise divide by zero, and "4294967296", which would wrap to 0. A single
  // leading plus and any number of leading zeros are accepted, so the length of the text alone
  // cannot decide whether it is too large.
  const std::vector<Case> cases = {
      {std::nullopt, 1},
      {"0", 1},
      {"abc", 1},
      {"-2", 1},
      {" 2", 1},
      {"2 ", 1},
      {"", 1},
      {"2.0", 1},
      {"4294967296", 1},
      {"99999999999999999999999", 1},
      {"++2", 1},
      {"+", 1},
      {"+-2", 1},
      {"+2", 2},
      {"0002", 2},
      {"+0000000000000000000000003", 3},
      {"4294967295", kCounterTop},
  };
  for (const auto& c : cases) {
    std::vector<ProfileMetadata> metadata;
    if (c.value) metadata.push_back({"invocations", *c.value});
    // A sample of 2^32 - 1 cycles tells every invocation count of the table apart.
    const auto database = calibrate_one(compute(0, kCounterTop, "k", 0, 0, metadata));
    ASSERT_EQ(database.measurements.size(), 1u);
    const auto& m = database.measurements.front();
    // Division rounded up, written with the remainder because adding the divisor minus one first
    // could overflow 32 bits. For 2 invocations it gives 2147483647 + 1 = 2147483648, and for 3
    // the division is exact at 1431655765.
    const std::uint32_t expected = kCounterTop / c.invocations + (kCounterTop % c.invocations != 0 ? 1u : 0u);
    EXPECT_EQ(m.minimum_cycles, expected) << "value '" << c.value.value_or("(none)") << "'";
    // The invocations entry stays out of the key even when its value could not be parsed.
    EXPECT_TRUE(m.key.dimensions.empty());
  }
}

TEST(Calibration, CyclesPerInvocation) {
  struct Case {
    std::uint32_t start;
    std::uint32_t end;
    std::string invocations;
    std::uint32_t cycles;
  };
  // Length is end minus start in unsigned 32-bit arithmetic. From 4294967290 to 10 that is 6
  // cycles up to the wrap plus 10 after it, so 16. From 10 to 5 it is -5, which becomes
  // 4294967291.
  const std::vector<Case> cases = {
      {0, 41, "2", 21},         // rounded up
      {0, 40, "3", 14},         // rounded up
      {0, 40, "4", 10},         // exact
      {kCounterTop - 5, 10, "1", 16},  // across the counter wrap
      {7, 7, "3", 0},           // zero length still counts
      {10, 5, "1", kCounterTop - 4},   // taken modulo 2^32
  };
  for (const auto& c : cases) {
    const auto database =
        calibrate_one(compute(c.start, c.end, "k", 0, 0, {{"invocations", c.invocations}}));
    ASSERT_EQ(database.measurements.size(), 1u);
    EXPECT_EQ(database.measurements.front().samples, 1u);
    EXPECT_EQ(database.measurements.front().maximum_cycles, c.cycles)
        << c.start << " to " << c.end << " over " << c.invocations;
  }
}

TEST(Calibration, MetadataNamesAndDimensions) {
  struct Case {
    const char* what;
    std::vector<ProfileMetadata> metadata;
    Dimensions dimensions;
    std::uint32_t cycles;  // of a 60-cycle sample
  };
  // Duplicates follow opposite rules: the first invocations entry decides, while for a dimension
  // the last entry does. In the first case "x" makes the count 1, and the valid "4" behind it is
  // not tried, so all 60 cycles remain. In the last case 60 / 2 = 30.
  const std::vector<Case> cases = {
      {"only the first invocations entry counts",
       {{"invocations", "x"}, {"invocations", "4"}},
       {},
       60},
      {"a later invocations entry is ignored",
       {{"invocations", "3"}, {"invocations", "x"}},
       {},
       20},
      {"reason and value are left out",
       {{"reason", "r"}, {"block", "1"}, {"value", "v"}},
       {{"block", "1"}},
       60},
      {"names differing in case are ordinary dimensions",
       {{"Invocations", "2"}, {"Reason", "r"}, {"VALUE", "v"}},
       {{"Invocations", "2"}, {"Reason", "r"}, {"VALUE", "v"}},
       60},
      {"the last occurrence of a name wins",
       {{"shape", "a"}, {"block", "1"}, {"shape", "b"}, {"invocations", "2"}, {"block", "2"}},
       {{"block", "2"}, {"shape", "b"}},
       30},
  };
  for (const auto& c : cases) {
    const auto database = calibrate_one(compute(0, 60, "k", 0, 0, c.metadata));
    ASSERT_EQ(database.measurements.size(), 1u) << c.what;
    EXPECT_EQ(database.measurements.front().key.dimensions, c.dimensions) << c.what;
    EXPECT_EQ(database.measurements.front().minimum_cycles, c.cycles) << c.what;
  }
}

TEST(Calibration, MeasurementsFollowKeyOrder) {
  // Given in scrambled order; names and values chosen so that splitting one text differently
  // ("ab" = "c" against "a" = "bc") must still give different groups.
  const std::vector<std::pair<std::string, std::vector<ProfileMetadata>>> steps = {
      {"gemm", {{"b", "0"}}},
      {"b", {}},
      {"gemm", {{"a", "2"}}},
      {"gemm", {}},
      {"Gemm", {}},
      {"gemm", {{"a", "1"}, {"b", "0"}}},
      {"a", {}},
      {"gemm", {{"a", "1"}}},
      {"gemm", {{"ab", "c"}}},
      {"gemm", {{"a", "bc"}}},
      {"\xff", {}},
      {"gemm", {{"a", "1"}}},
  };
  std::vector<CycleSample> samples;
  for (const auto& [kernel, metadata] : steps)
    samples.push_back(compute(0, 5, kernel, 0, 0, metadata));
  const auto database = calibrate({report({tile(0, samples)})});

  // Kernels compare first, byte by byte as unsigned values, so "Gemm" precedes "a" and "\xff"
  // comes last. Within a kernel the dimensions compare entry by entry: none at all comes first,
  // {a: 1} precedes {a: 1, b: 0} as its prefix, and {a: 2} follows both because its first entry
  // already differs.
  const std::vector<CalibrationKey> expected = {
      {"Gemm", {}},
      {"a", {}},
      {"b", {}},
      {"gemm", {}},
      {"gemm", {{"a", "1"}}},
      {"gemm", {{"a", "1"}, {"b", "0"}}},
      {"gemm", {{"a", "2"}}},
      {"gemm", {{"a", "bc"}}},
      {"gemm", {{"ab", "c"}}},
      {"gemm", {{"b", "0"}}},
      {"\xff", {}},
  };
  // The full list of keys is compared, so a group that is missing, extra or split in two fails as
  // well as one out of place.
  std::vector<CalibrationKey> keys;
  for (const auto& m : database.measurements)
    keys.push_back(m.key);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(database.measurements[4].samples, 2u);  // gemm {a: 1}, found twice
}

TEST(Calibration, PercentilesOfTheSortedCounts) {
  struct Case {
    std::vector<std::uint32_t> lengths;
    std::array<std::uint32_t, 4> expected;  // minimum, median, p95, maximum
  };
  std::vector<std::uint32_t> one_to_twenty(20);
  for (std::uint32_t i = 0; i < 20; ++i)
    one_to_twenty[i] = 20 - i;  // descending on purpose
  // The expected values match index floor((n - 1) * p) in the sorted counts. For 20 counts the
  // median index is floor(9.5) = 9, which holds 10, and the 95th percentile index is floor(18.05)
  // = 18, which holds 19.
  const std::vector<Case> cases = {
      {{7}, {7, 7, 7, 7}},
      {{20, 10}, {10, 10, 10, 20}},
      {one_to_twenty, {1, 10, 19, 20}},
  };
  for (const auto& c : cases) {
    std::vector<CycleSample> samples;
    for (const auto length : c.lengths)
      samples.push_back(compute(100, 100 + length));
    const auto database = calibrate({report({tile(0, samples)})});
    ASSERT_EQ(database.measurements.size(), 1u);
    const auto& m = database.measurements.front();
    EXPECT_EQ(m.samples, c.lengths.size());
    EXPECT_EQ((std::array{m.minimum_cycles, m.median_cycles, m.p95_cycles, m.maximum_cycles}),
              c.expected);
  }
}

// ---- Randomised cross-check against the plain algorithm ----

// The plain model's database, described like the library's.
std::string reference_describe(const std::vector<ProfileReport>& reports) {
  // The model's result is dereferenced without a check, so callers must pass at least one report
  // and the same clock in all of them.
  return describe(*tavu_reference::calibrate(reports, "tavu9", "test-build"));
}

// Random reports with repeated metadata names, reason/value/invocations entries (valid and not),
// empty kernels, every step kind, wrapped and zero-length samples, and long texts. Shuffling the
// reports, tiles and samples must not change the result.
TEST(Calibration, MatchesThePlainAlgorithm) {
  std::mt19937 random(7321);
  // The pool must not be empty, because size() - 1 would then wrap to a huge index.
  const auto pick = [&random](const auto& pool) {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
  };
  const auto uniform = [&random](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  const std::vector<std::string> kernels = {"", "k", "K", "gemm", "gemm-f16", "\xff"};
  const std::vector<std::string> names = {
      "a",     "ab",          "b",           "shape", "reason",
      "value", "invocations", "Invocations", "",      std::string(130, 'n')};
  // Together with the names "a" and "ab", the values "bc" and "c" form pairs that read the same
  // when joined. The two longest values differ only in length, so comparing just a prefix would
  // merge their groups.
  const std::vector<std::string> values = {"",
                                           "0",
                                           "1",
                                           "2",
                                           "+3",
                                           "bc",
                                           "c",
                                           "0007",
                                           "4294967296",
                                           " 2",
                                           "x",
                                           "++2",
                                           "-1",
                                           std::string(130, 'v'),
                                           std::string(131, 'v')};
  // Compute is listed three times so that about half the samples reach the database.
  const std::vector<ProfileStepKind> kinds = {
      ProfileStepKind::Compute,  ProfileStepKind::Compute,         ProfileStepKind::Compute,
      ProfileStepKind::Exchange, ProfileStepKind::Synchronization, ProfileStepKind::Idle};
  for (int round = 0; round < 200; ++round) {
    std::vector<ProfileReport> reports(uniform(1, 3));
    for (auto& r : reports) {
      // All reports share one clock, since differing clocks are an error and would leave nothing
      // to compare.
      r.clock_hz = 1'330'000'000;
      r.tiles.resize(uniform(0, 4));
      for (std::uint32_t t = 0; t < r.tiles.size(); ++t) {
        r.tiles[t].physical_tile = t;
        const std::uint32_t count = uniform(0, 40);
        for (std::uint32_t i = 0; i < count; ++i) {
          std::vector<ProfileMetadata> metadata(uniform(0, 6));
          for (auto& entry : metadata)
            entry = {pick(names), pick(values)};
          // One start in ten lies within 20 cycles of the counter top, so adding up to 100 cycles
          // to it often wraps the end around.
          const std::uint32_t start = uniform(0, 9) == 0 ? kCounterTop - uniform(0, 20) : uniform(0, 1000);
          const std::uint32_t end = uniform(0, 19) == 0 ? start : start + uniform(0, 100);
          r.tiles[t].samples.push_back(
              sample(pick(kinds), start, end, pick(kernels), 0, 0, metadata));
        }
      }
    }

    // Computed once, before the shuffles, so the second check below compares the shuffled input
    // with the answer for the original order.
    const std::string expected = reference_describe(reports);
    ASSERT_EQ(describe(calibrate(reports)), expected) << "round " << round;

    std::ranges::shuffle(reports, random);
    for (auto& r : reports) {
      std::ranges::shuffle(r.tiles, random);
      for (auto& t : r.tiles)
        std::ranges::shuffle(t.samples, random);
    }
    ASSERT_EQ(describe(calibrate(reports)), expected) << "round " << round << ", shuffled";
  }
}

// Tiles that run one program, as profiles usually do, where now and then a step differs from the
// program in one detail: a byte of its kernel or of a metadata name or value (anywhere in short and
// long texts, the invocation count included), the order or number of its entries, or its kind.
// Tiles also differ in length, so that positions exist on some tiles only.
TEST(Calibration, TilesRunningOneProgramMatchThePlainAlgorithm) {
  std::mt19937 random(4242);
  const auto uniform = [&random](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  const auto text = [&](std::size_t longest) {
    std::string result(uniform(0, longest), 'a');
    for (char& c : result)
      c = "ab0+"[uniform(0, 3)];
    return result;
  };
  const std::vector<std::string> names = {"block",  "kernelSpec", "dtype", "invocations",
                                          "reason", "value",      "",      std::string(40, 'n')};
  const std::vector<std::string> kernels = {"gemm", "softmax_stable_fwd_f16", "k", ""};

  for (int round = 0; round < 80; ++round) {
    std::vector<ProfileStep> program(uniform(1, 30));
    for (auto& step : program) {
      step.kind = uniform(0, 4) == 0 ? ProfileStepKind::Exchange : ProfileStepKind::Compute;
      step.kernel = uniform(0, 3) == 0 ? text(40) : kernels[uniform(0, kernels.size() - 1)];
      step.metadata.resize(uniform(0, 5));
      for (auto& entry : step.metadata) {
        entry.name = names[uniform(0, names.size() - 1)];
        // Counts from 0 to 4 include the 0 that is read as one invocation, as well as counts that
        // divide the cycles.
        entry.value = entry.name == "invocations" ? std::to_string(uniform(0, 4)) : text(40);
      }
    }
    const auto flip_a_byte = [&](std::string& target) {
      if (target.empty()) {
        target = "a";
      } else {
        // Flipping the lowest bit changes one character and keeps the length, for example 'b' to
        // 'c' or '2' to '3'. A comparison of lengths alone cannot notice it.
        target[uniform(0, target.size() - 1)] ^= 1;
      }
    };
    const auto vary = [&](ProfileStep& step) {
      auto& metadata = step.metadata;
      switch (uniform(0, 4)) {
        case 0:
          return flip_a_byte(step.kernel);
        case 1:
          // Steps with too few entries for the chosen change get a changed kernel byte instead,
          // which also avoids indexing an empty vector.
          if (metadata.empty()) return flip_a_byte(step.kernel);
          return flip_a_byte(uniform(0, 1) == 0 ? metadata[uniform(0, metadata.size() - 1)].name
                                                : metadata[uniform(0, metadata.size() - 1)].value);
        case 2:
          if (metadata.size() < 2) return flip_a_byte(step.kernel);
          // Swapping entries with different names leaves the key as it was, so the sample must
          // still join the same group. If both are named "block", the swap changes which value
          // wins.
          return std::swap(metadata.front(), metadata.back());
        case 3:
          if (!metadata.empty() && uniform(0, 1) == 0) return metadata.pop_back();
          return metadata.push_back({names[uniform(0, names.size() - 1)], text(3)});
        default:
          step.kind = step.kind == ProfileStepKind::Compute ? ProfileStepKind::Idle
                                                            : ProfileStepKind::Compute;
      }
    };

    std::vector<ProfileReport> reports(uniform(1, 2));
    for (auto& r : reports) {
      r.clock_hz = 1'330'000'000;
      r.tiles.resize(uniform(1, 6));
      for (auto& t : r.tiles) {
        // A tile may be empty, stop early or run up to three steps past the end, where the modulo
        // below starts the program again.
        const std::size_t length = uniform(0, program.size() + 3);
        for (std::size_t position = 0; position < length; ++position) {
          // Works on a copy, so that a varied step does not change the program for later tiles.
          ProfileStep step = program[position % program.size()];
          if (uniform(0, 3) == 0) vary(step);
          const auto start = static_cast<std::uint32_t>(uniform(0, 1000));
          t.samples.push_back({.step = std::move(step),
                               .start_cycle = start,
                               .end_cycle = start + static_cast<std::uint32_t>(uniform(0, 100))});
        }
      }
    }
    ASSERT_EQ(describe(calibrate(reports)), reference_describe(reports)) << "round " << round;
  }
}

// Groups long enough to take the linear sort: counts spread over all four bytes, counts below 256
// only, and counts that are all equal. Groups of 511 to 513 and 1024 counts, found interleaved
// with the others, end just before, at and just after the boundaries of the 512-count blocks that
// hold a group's counts while they are collected.
TEST(Calibration, LargeGroupsMatchThePlainAlgorithm) {
  std::mt19937 random(99);
  std::vector<CycleSample> samples;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t start = static_cast<std::uint32_t>(random());
    // Both ends are random 32-bit values, so their difference covers the whole range, often across
    // the counter wrap.
    samples.push_back(compute(start, static_cast<std::uint32_t>(random()), "wide"));
    samples.push_back(compute(start, start + static_cast<std::uint32_t>(random() % 256), "narrow"));
    samples.push_back(compute(start, start + 77, "flat"));
    // Each sized group gains one count per pass until it has as many as its name says, so the
    // groups grow side by side and finish at different times.
    for (const int size : {511, 512, 513, 1024}) {
      if (i < size) {
        samples.push_back(compute(start, start + static_cast<std::uint32_t>(random() % 4096),
                                  "sized-" + std::to_string(size)));
      }
    }
  }
  // These two samples put the extreme counts 0 and 4294967295 into the "wide" group, which brings
  // it to 3002 counts and fixes its minimum and maximum.
  samples.push_back(compute(0, 0, "wide"));
  samples.push_back(compute(0, kCounterTop, "wide"));
  const std::vector<ProfileReport> reports = {report({tile(0, samples)})};
  EXPECT_EQ(describe(calibrate(reports)), reference_describe(reports));
}

}  // namespace
