#include <tavu_profile/calibration_check.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationKey;
using tavu_profile::CalibrationMeasurement;
using tavu_profile::check_calibration;

CalibrationMeasurement measurement(std::string kernel, std::uint32_t median,
                                   std::map<std::string, std::string> dimensions = {}) {
  return {.key = {.kernel = std::move(kernel), .dimensions = std::move(dimensions)},
          .samples = 1,
          .median_cycles = median};
}

CalibrationDatabase database(std::vector<CalibrationMeasurement> measurements,
                             std::uint64_t clock_hz = 1000) {
  CalibrationDatabase result;
  result.clock_hz = clock_hz;
  result.measurements = std::move(measurements);
  return result;
}

TEST(CalibrationCheck, ClassifiesMovesBeyondTheTolerance) {
  struct Case {
    std::uint32_t baseline;
    std::uint32_t current;
    bool reported;
    CalibrationChangeKind kind;
  };
  const std::vector<Case> cases = {
      {100, 106, true, CalibrationChangeKind::Slower},
      {100, 105, false, {}},  // exactly the tolerance is not a move beyond it
      {100, 95, false, {}},
      {100, 94, true, CalibrationChangeKind::Faster},
      {0, 0, false, {}},
      {0, 1, true, CalibrationChangeKind::Slower},  // any rise from 0 is beyond every tolerance
      {1, 0, true, CalibrationChangeKind::Faster},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baseline) + " -> " + std::to_string(c.current));
    const auto check = check_calibration(database({measurement("k", c.baseline)}),
                                         database({measurement("k", c.current)}), 0.05);
    EXPECT_EQ(check.compared, 1U);
    ASSERT_EQ(check.changes.size(), c.reported ? 1U : 0U);
    EXPECT_EQ(check.any_slower(), c.reported && c.kind == CalibrationChangeKind::Slower);
    if (!c.reported) continue;
    EXPECT_EQ(check.changes[0].kind, c.kind);
    EXPECT_EQ(check.changes[0].baseline_median_cycles, c.baseline);
    EXPECT_EQ(check.changes[0].median_cycles, c.current);
  }
  const auto slower =
      check_calibration(database({measurement("k", 200)}), database({measurement("k", 250)}), 0.05);
  EXPECT_DOUBLE_EQ(slower.changes[0].relative_change, 0.25);
  EXPECT_TRUE(std::isinf(
      check_calibration(database({measurement("k", 0)}), database({measurement("k", 3)}), 0.05)
          .changes[0]
          .relative_change));
}

TEST(CalibrationCheck, ListsAddedAndRemovedKeysInKeyOrderAndNotesTheClock) {
  const auto baseline = database(
      {measurement("a", 10), measurement("b", 10, {{"block", "1"}}), measurement("c", 10)});
  const auto current = database(
      {measurement("b", 10), measurement("b", 10, {{"block", "1"}}), measurement("d", 10)}, 2000);
  const auto check = check_calibration(baseline, current, 0.05);
  EXPECT_EQ(check.compared, 1U);
  EXPECT_TRUE(check.clock_differs);
  EXPECT_FALSE(check.any_slower());  // new and vanished keys do not fail the check
  ASSERT_EQ(check.changes.size(), 4U);
  EXPECT_EQ(check.changes[0].key.kernel, "a");
  EXPECT_EQ(check.changes[0].kind, CalibrationChangeKind::Removed);
  EXPECT_EQ(check.changes[1].key, (CalibrationKey{.kernel = "b", .dimensions = {}}));
  EXPECT_EQ(check.changes[1].kind, CalibrationChangeKind::Added);
  EXPECT_EQ(check.changes[2].kind, CalibrationChangeKind::Removed);
  EXPECT_EQ(check.changes[3].kind, CalibrationChangeKind::Added);
  EXPECT_EQ(check.changes[3].median_cycles, 10U);
}

// The merge pass against a map-based model on random key sets.
TEST(CalibrationCheck, AgreesWithAMapModel) {
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    std::map<CalibrationKey, std::uint32_t> old_keys;
    std::map<CalibrationKey, std::uint32_t> new_keys;
    for (int i = 0; i < 12; ++i) {
      CalibrationKey key{.kernel = std::string(1, static_cast<char>('a' + random() % 6)),
                         .dimensions = {}};
      if (random() % 2) key.dimensions["block"] = std::to_string(random() % 3);
      const auto median = static_cast<std::uint32_t>(random() % 4 * 10);
      (random() % 2 ? old_keys : new_keys)[key] = median;
      if (random() % 3 == 0) (random() % 2 ? old_keys : new_keys)[key] = median + 1;
    }
    CalibrationDatabase baseline;
    CalibrationDatabase current;
    for (const auto& [key, median] : old_keys)
      baseline.measurements.push_back({.key = key, .median_cycles = median});
    for (const auto& [key, median] : new_keys)
      current.measurements.push_back({.key = key, .median_cycles = median});

    std::map<CalibrationKey, CalibrationChangeKind> want;
    std::size_t compared = 0;
    for (const auto& [key, median] : old_keys) {
      const auto found = new_keys.find(key);
      if (found == new_keys.end()) {
        want[key] = CalibrationChangeKind::Removed;
        continue;
      }
      ++compared;
      const double before = median;
      const double after = found->second;
      if (after > before * 1.1) want[key] = CalibrationChangeKind::Slower;
      if (after < before * 0.9) want[key] = CalibrationChangeKind::Faster;
    }
    for (const auto& [key, median] : new_keys) {
      if (!old_keys.contains(key)) want[key] = CalibrationChangeKind::Added;
    }

    const auto check = check_calibration(baseline, current, 0.1);
    EXPECT_EQ(check.compared, compared);
    std::map<CalibrationKey, CalibrationChangeKind> got;
    for (std::size_t i = 0; i < check.changes.size(); ++i) {
      got[check.changes[i].key] = check.changes[i].kind;
      if (i > 0) {
        EXPECT_LT(check.changes[i - 1].key, check.changes[i].key);
      }
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
