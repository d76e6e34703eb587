/*
 * Tests calibration done in parts: a report becomes a state, states merge, and finishing the
 * merged state must give the database that calibrating all reports at once gives. Random reports
 * check this for arbitrary grouping and order, with the states also passing through their byte
 * form. The other tests cover states without samples or profiles, sample counts at the 64-bit
 * limit, and byte strings a reader must refuse. Bytes spells out the written form: an eight-byte
 * header, then varints and texts preceded by their length.
 */
#include <tavu_profile/calibration_state.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_profile/calibration.hpp>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::calibrate_profiles;
using tavu_profile::calibration_state;
using tavu_profile::calibration_state_bytes;
using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationState;
using tavu_profile::finish_calibration;
using tavu_profile::merge_calibration;
using tavu_profile::parse_calibration_state;
using Result = std::expected<CalibrationDatabase, std::string_view>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Reports with few distinct kernels, dimensions and lengths, so that groups and cycle counts
// repeat within and across reports; invocation entries valid and not; now and then a report at
// another clock.
std::vector<ProfileReport> random_reports(std::mt19937& random) {
  // Both bounds are inclusive, so an index draw ends at the list's size less one: 0 to 3 for the
  // four kernels.
  const auto uniform = [&random](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  const std::vector<std::string> kernels = {"", "a", "b", "gemm"};
  const std::vector<std::string> names = {"block", "dtype", "reason", "invocations", "value"};
  const std::vector<std::string> values = {"0", "1", "2", "+3", "x", ""};
  std::vector<ProfileReport> reports(uniform(0, 6));
  for (auto& r : reports) {
    r.clock_hz = uniform(0, 15) == 0 ? 7 : 1'330'000'000;
    r.tiles.resize(uniform(0, 3));
    for (auto& t : r.tiles) {
      for (std::uint32_t i = uniform(0, 30); i > 0; --i) {
        // Entries are drawn independently, so one sample can carry the same name twice, with equal
        // or different values.
        std::vector<ProfileMetadata> metadata(uniform(0, 3));
        for (auto& entry : metadata)
          entry = {names[uniform(0, 4)], values[uniform(0, 5)]};
        const std::uint32_t start = uniform(0, 4294967295u);
        // One length in ten is drawn from the whole 32-bit range and the rest from 0 to 12, which
        // makes equal cycle counts common. The end, start + length, may pass 2^32 and wrap around,
        // which is well defined for unsigned numbers.
        const std::uint32_t length = uniform(0, 9) == 0 ? uniform(0, 4294967295u) : uniform(0, 12);
        t.samples.push_back(
            sample(uniform(0, 3) == 0 ? ProfileStepKind::Idle : ProfileStepKind::Compute, start,
                   start + length, kernels[uniform(0, 3)], 0, 0, metadata));
      }
    }
  }
  return reports;
}

// Merges `from` into `into`, remembering the first error.
void fold(CalibrationState& into, CalibrationState from, std::optional<std::string_view>& error) {
  // After the first error nothing more is merged, so the error kept is the one met first.
  if (error) return;
  if (const auto merged = merge_calibration(into, std::move(from)); !merged) error = merged.error();
}

// Splitting the profiles into random groups, merging within each group in random order and then
// the groups' states in random pairs gives what one calibration over all of them gives. Every
// state crosses bytes on its way and comes back equal.
TEST(CalibrationState, MergesToOneCalibrationInAnyGroupingAndOrder) {
  std::mt19937 random(2718);
  for (int round = 0; round < 400; ++round) {
    std::vector<ProfileReport> reports = random_reports(random);
    // Holds a database or an error. Rounds without reports or with mixed clocks stay in the test,
    // since the errors are compared too.
    const Result expected = calibrate_profiles(reports, "t", "b");

    // When reading fails, an empty state is handed on, so the test records the failure without
    // touching a missing value.
    const auto through_bytes = [](const CalibrationState& state) {
      const auto read = parse_calibration_state(calibration_state_bytes(state));
      EXPECT_TRUE(read.has_value()) << (read ? "" : read.error());
      EXPECT_EQ(read.value_or(CalibrationState{}), state);
      return read.value_or(CalibrationState{});
    };
    std::vector<CalibrationState> states;
    for (const ProfileReport& report : reports)
      states.push_back(through_bytes(calibration_state(report)));
    std::ranges::shuffle(states, random);

    std::optional<std::string_view> error;
    std::vector<CalibrationState> groups;
    for (std::size_t next = 0; next < states.size();) {
      // The size is at least 1 and at most what is left, so the loop always advances and each
      // state lands in exactly one group.
      const std::size_t size =
          std::uniform_int_distribution<std::size_t>(1, states.size() - next)(random);
      // Starts as the state of no profile, which must add nothing to the group.
      CalibrationState group;
      for (std::size_t i = 0; i < size; ++i)
        fold(group, std::move(states[next + i]), error);
      groups.push_back(through_bytes(group));
      next += size;
    }
    // Each turn merges the last group into the first and drops it, so n groups take n - 1 turns.
    // With no group at all the loop does not run.
    while (groups.size() > 1) {
      std::ranges::shuffle(groups, random);
      fold(groups[0], std::move(groups.back()), error);
      groups.pop_back();
    }
    const CalibrationState merged = groups.empty() ? CalibrationState{} : groups.front();

    // A merge error takes the place of the finished result, because a state that missed a merge
    // would finish into the wrong database.
    const Result actual =
        error ? Result(std::unexpected(*error)) : finish_calibration(merged, "t", "b");
    ASSERT_EQ(actual, expected) << "round " << round;
    if (!error) {
      // Compares the states themselves, not just the databases made from them: folding in report
      // order must give the same state as the shuffled groups.
      CalibrationState in_order;
      for (const ProfileReport& report : reports)
        fold(in_order, calibration_state(report), error);
      ASSERT_EQ(in_order, merged) << "round " << round;
    }
  }
}

TEST(CalibrationState, NoProfileAndProfilesWithoutSamples) {
  const CalibrationState none;
  EXPECT_EQ(finish_calibration(none, "t", "b"),
            Result(std::unexpected(std::string_view("at least one profile is required"))));

  // A profile without kept samples still brings its clock, and finishes into no measurement.
  CalibrationState quiet = calibration_state(report({tile(0, {exchange(0, 9)})}, 1500));
  EXPECT_EQ(quiet.profile_count(), 1u);
  const auto database = finish_calibration(quiet, "t", "b");
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(database->clock_hz, 1500u);
  EXPECT_TRUE(database->measurements.empty());

  // The state of no profile changes nothing on either side.
  const CalibrationState before = quiet;
  ASSERT_TRUE(merge_calibration(quiet, CalibrationState{}).has_value());
  EXPECT_EQ(quiet, before);
  // The mirror case: a state without a clock of its own must take over the clock and the profile
  // count of the other.
  CalibrationState empty;
  ASSERT_TRUE(merge_calibration(empty, quiet).has_value());
  EXPECT_EQ(empty, quiet);

  // Another clock is refused and leaves the state as it was.
  const auto refused =
      merge_calibration(quiet, calibration_state(report({tile(0, {compute(0, 4)})}, 1000)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "profile clock frequencies differ");
  EXPECT_EQ(quiet, before);
}

// Writes the byte form by hand, to say what a reader must refuse.
class Bytes {
 public:
  // Seven letters and the version byte 1 fill bytes 0 to 7, so the body starts at byte 8.
  Bytes() : bytes_("tavucal\x01", 8) {}
  Bytes& raw(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
  }
  // Seven bits go into each byte, lowest first, with the high bit set on all but the last: 300
  // becomes 0xAC 0x02. Zero still takes one byte.
  Bytes& varint(std::uint64_t value) {
    for (; value >= 0x80; value >>= 7)
      bytes_ += static_cast<char>((value & 0x7f) | 0x80);
    bytes_ += static_cast<char>(value);
    return *this;
  }
  Bytes& text(std::string_view text) {
    varint(text.size());
    return raw(text);
  }
  // A group of `kernel` without dimensions, of one sample of 0 cycles.
  Bytes& group(std::string_view kernel) {
    // The four numbers are the dimension count, the length of the count list, the cycle count and
    // the samples less one, so the final 0 means one sample.
    return text(kernel).varint(0).varint(1).varint(0).varint(0);
  }
  // The start of a state of one profile at 100 Hz with `groups` groups: the first group starts
  // at byte 11.
  static Bytes state(std::uint64_t groups) {
    Bytes bytes;
    bytes.varint(1).varint(100).varint(groups);
    return bytes;
  }
  // The view points into this object, so it must not outlive it; the table of refused inputs below
  // copies its temporaries into strings.
  operator std::string_view() const { return bytes_; }

 private:
  std::string bytes_;
};

// Two samples of 2^63 and 2^63 - 1 counts: a sum at the limit, whose percentiles are read
// without forming (count - 1) x 95.
TEST(CalibrationState, SampleCountsUpTo64Bits) {
  // Samples are written less one, and so is each gap after the first. Gap 1 with kMax / 2 means
  // 2^63 samples of 1 cycle; gap 0 with kMax / 2 - 1 means 2^63 - 1 samples of 2 cycles. Together
  // they make 2^64 - 1.
  const Bytes bytes =
      Bytes::state(1).text("k").varint(0).varint(2).varint(1).varint(kMax / 2).varint(0).varint(
          kMax / 2 - 1);
  const auto state = parse_calibration_state(bytes);
  ASSERT_TRUE(state.has_value()) << state.error();
  const auto database = finish_calibration(*state, "t", "b");
  ASSERT_TRUE(database.has_value());
  ASSERT_EQ(database->measurements.size(), 1u);
  const auto& m = database->measurements.front();
  EXPECT_EQ(m.samples, kMax);
  EXPECT_EQ(m.minimum_cycles, 1u);
  EXPECT_EQ(m.median_cycles, 1u);  // position 2^63 - 1, the last of the first count
  EXPECT_EQ(m.p95_cycles, 2u);
  EXPECT_EQ(m.maximum_cycles, 2u);
  // Writing the state that was read gives back the same bytes.
  EXPECT_EQ(calibration_state_bytes(*state), std::string_view(bytes));

  // The sum is already at the limit, so adding the state to itself overflows. That throws, unlike
  // differing clocks, which come back as an error value.
  CalibrationState doubled = *state;
  EXPECT_THROW((void)merge_calibration(doubled, *state), std::overflow_error);
}

TEST(CalibrationState, BytesOtherThanTheWrittenFormAreRefused) {
  const std::string_view prefix = "calibration state: byte ";
  // Nine bytes of seven bits hold 63 bits, leaving room for one more. The byte 2 appended in its
  // case below would set bit 64, one too many.
  const std::string nine_bytes_of_ones(9, '\xff');
  // Messages give the byte where the offending item starts. With dimensions "b" and "a", the
  // kernel takes bytes 11 and 12, the dimension count 13, and "b" with its value 14 to 17, so the
  // misplaced name is at 18.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0: not a calibration state (it starts with \"tavucal\" and a version byte)"},
      {"tavucal", "0: not a calibration state (it starts with \"tavucal\" and a version byte)"},
      {std::string("tavucal\x02", 8), "7: unknown version 2 (this reader knows 1)"},
      {std::string(Bytes().raw(std::string_view("\x81\x00", 2))),
       "8: the profile count is not in its shortest form"},
      {std::string(Bytes().raw(nine_bytes_of_ones).raw("\x02")),
       "8: the profile count does not fit in 64 bits"},
      {std::string(Bytes().varint(0).varint(5).varint(0)), "9: a clock without profiles"},
      {std::string(Bytes().varint(0).varint(0).varint(1).text("k")), "10: groups without profiles"},
      {std::string(Bytes::state(5)), "10: the group count 5 is more than the 0 bytes left"},
      {std::string(Bytes::state(1).group("")), "11: an empty kernel"},
      {std::string(Bytes::state(1).text("k").varint(1).text("invocations").text("2")),
       "14: \"invocations\" is no dimension"},
      {std::string(Bytes::state(1).text("k").varint(2).text("b").text("0").text("a").text("0")),
       "18: dimension names out of order or repeated"},
      {std::string(Bytes::state(1).text("k").varint(2).text("a").text("0").text("a").text("1")),
       "18: dimension names out of order or repeated"},
      {std::string(Bytes::state(2).group("b").group("a")), "17: keys out of order or repeated"},
      {std::string(Bytes::state(2).group("a").group("a")), "17: keys out of order or repeated"},
      {std::string(Bytes::state(1).text("k").varint(0).varint(0)), "14: an empty count list"},
      {std::string(Bytes::state(1).text("k").varint(0).varint(1).varint(std::uint64_t{1} << 32)),
       "15: a gap between cycle counts 4294967296 is out of range (at most 4294967295)"},
      {std::string(Bytes::state(1)
                       .text("k")
                       .varint(0)
                       .varint(2)
                       .varint(4294967295u)
                       .varint(0)
                       .varint(0)
                       .varint(0)),
       "21: cycle counts beyond 2^32 - 1"},
      {std::string(Bytes::state(1)
                       .text("k")
                       .varint(0)
                       .varint(2)
                       .varint(0)
                       .varint(kMax / 2)
                       .varint(0)
                       .varint(kMax / 2)),
       "25: the group's samples add up beyond 2^64 - 1"},
      {std::string(Bytes::state(0).raw("x")), "11: bytes after the state"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto state = parse_calibration_state(bytes);
    ASSERT_FALSE(state.has_value()) << message;
    EXPECT_EQ(state.error(), std::string(prefix) + message);
  }

  // Every proper prefix of a state is refused.
  const std::string whole = calibration_state_bytes(calibration_state(
      report({tile(0, {compute(0, 40, "gemm", 0, 0, {{"block", "0"}}), compute(0, 300, "k")})})));
  // Begins with a complete header and nothing behind it, and ends one byte short of the whole.
  for (std::size_t size = 8; size < whole.size(); ++size) {
    const auto state = parse_calibration_state(std::string_view(whole).substr(0, size));
    EXPECT_FALSE(state.has_value()) << size;
  }
  // Shows that the refusals above come from the cut and not from the state itself.
  EXPECT_TRUE(parse_calibration_state(whole).has_value());
}

}  // namespace
