#include "duration_percentiles.hpp"

#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::percentile;

TEST(Percentile, Table) {
  std::vector<std::uint32_t> one_to_twenty(20);
  for (std::uint32_t i = 0; i < 20; ++i)
    one_to_twenty[i] = i + 1;
  std::vector<std::uint32_t> one_to_hundred(100);
  for (std::uint32_t i = 0; i < 100; ++i)
    one_to_hundred[i] = i + 1;
  struct Case {
    std::vector<std::uint32_t> sorted;
    std::size_t percentage;
    std::uint32_t value;
  };
  const std::vector<Case> cases{
      {{}, 0, 0},
      {{}, 50, 0},
      {{}, 95, 0},
      {{7}, 0, 7},
      {{7}, 50, 7},
      {{7}, 100, 7},
      {{10, 20}, 50, 10},
      {{10, 20}, 95, 10},
      {{10, 20}, 100, 20},
      {one_to_twenty, 50, 10},
      {one_to_twenty, 95, 19},
      {one_to_hundred, 50, 50},
      {one_to_hundred, 95, 95},
      {{8, 8, 10, 10}, 50, 8},
      {{8, 8, 10, 10}, 95, 10},
      // Beyond 100 the last element is read rather than one past the end.
      {{1, 2, 3}, 250, 3},
      {{1, 2, 3}, std::numeric_limits<std::size_t>::max(), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentile(c.sorted, c.percentage), c.value)
        << ::testing::PrintToString(c.sorted) << " at " << c.percentage;
  }
}

// Both ways of sorting, short lists and radix-sorted long ones, against the plain sort: values
// that differ in every byte, only in the low byte, only in the high byte, or not at all.
TEST(SortDurations, EqualsThePlainSort) {
  std::mt19937 random(913);
  std::vector<std::uint32_t> scratch;
  for (const std::size_t size : {0UL, 1UL, 2UL, 511UL, 512UL, 513UL, 5000UL}) {
    for (const auto& [mask, base] : {std::pair{0xFFFF'FFFFU, 0U}, std::pair{0xFFU, 70000U},
                                     std::pair{0xFF00'0000U, 5U}, std::pair{0U, 42U}}) {
      std::vector<std::uint32_t> values(size);
      for (auto& value : values)
        value = base + (static_cast<std::uint32_t>(random()) & mask);
      std::vector<std::uint32_t> expected = values;
      std::sort(expected.begin(), expected.end());
      tavu_profile::detail::sort_durations(values, scratch);
      ASSERT_EQ(values, expected) << size << " " << mask;
    }
  }
}

// The banded percentiles against a full sort. Groups long enough to fix bands, some whose later
// durations drift far from their first ones so that a band misses its percentile: then, as the
// query does, every duration is added once more after keep_all, and the read must succeed.
TEST(DurationPercentiles, EqualThePercentilesOfAllDurations) {
  std::mt19937 random(5150);
  int second_walks = 0;
  for (int round = 0; round < 60; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 30000)(random);
    const bool drift = round % 3 == 0;
    std::vector<std::uint32_t> durations(size);
    for (std::size_t index = 0; index < size; ++index) {
      const std::uint32_t base = drift && index > 5000 ? 50000 : 1000;
      durations[index] = base + static_cast<std::uint32_t>(random() % (round % 2 == 0 ? 7 : 4000));
    }
    tavu_profile::detail::DurationPercentiles percentiles;
    for (const auto duration : durations)
      percentiles.add(duration);
    tavu_profile::detail::MedianAndP95 read;
    if (!percentiles.read(size, read)) {
      ++second_walks;
      percentiles.keep_all();
      for (const auto duration : durations)
        percentiles.add(duration);
      ASSERT_TRUE(percentiles.read(size, read));
    }
    std::sort(durations.begin(), durations.end());
    ASSERT_EQ(read.p50, percentile(durations, 50)) << round;
    ASSERT_EQ(read.p95, percentile(durations, 95)) << round;
  }
  EXPECT_GT(second_walks, 0);
}

}  // namespace
