#include "busy_union.hpp"

#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::union_length;
using Intervals = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(UnionLength, Table) {
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  const std::vector<std::pair<Intervals, std::uint64_t>> cases{
      {{}, 0},
      {{{5, 5}}, 0},
      {{{0, 10}, {10, 20}}, 20},
      {{{0, 10}, {2, 5}}, 10},
      {{{20, 25}, {0, 10}}, 15},
      {{{0, 10}, {0, 4}, {3, 12}}, 12},
      {{{30, 40}, {20, 25}, {10, 15}, {0, 5}}, 25},
      {{{7, 7}, {0, 3}, {7, 7}, {3, 3}}, 3},
      // An interval ending before it starts covers nothing.
      {{{5, 3}}, 0},
      {{{0, 10}, {12, 11}, {4, 2}}, 10},
      {{{k32 - 1, 2 * k32 - 2}, {0, k32}}, 2 * k32 - 2},
      {{{0, 2 * k32 - 2}, {k32 - 1, 2 * k32 - 2}}, 2 * k32 - 2},
  };
  for (const auto& [intervals, length] : cases) {
    const Intervals before = intervals;
    EXPECT_EQ(union_length(intervals), length) << ::testing::PrintToString(intervals);
    EXPECT_EQ(intervals, before);
  }
}

TEST(UnionLength, MatchesCountOfCoveredCycles) {
  std::mt19937 random(7741);
  const auto draw = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  for (int round = 0; round < 4000; ++round) {
    Intervals intervals(draw(0, 14));
    // Mostly ascending stretches with restarts, like a group's samples tile after tile, and now
    // and then a fully random order.
    std::uint64_t position = draw(0, 10);
    const bool shuffled = draw(0, 4) == 0;
    for (auto& interval : intervals) {
      if (shuffled || draw(0, 3) == 0) position = draw(0, 30);
      const auto start = position;
      const auto end = start + draw(0, 8);
      interval = {start, end};
      position = draw(0, 1) == 0 ? end : start + draw(0, 3);
    }
    std::vector<bool> covered(200, false);
    for (const auto& [start, end] : intervals) {
      for (auto cycle = start; cycle < end; ++cycle)
        covered[cycle] = true;
    }
    const auto expected =
        static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), true));
    ASSERT_EQ(union_length(intervals), expected) << ::testing::PrintToString(intervals);
  }
}

// The running union against the covered cycles, fed as the walk feeds it: tile after tile, each
// tile's intervals in time order, with gaps that leave runs apart and restarts that fall between
// them, so that intervals go both to the runs and to the pending list.
TEST(BusyUnion, CoverageMatchesCoveredCycles) {
  std::mt19937 random(4410);
  const auto draw = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  for (int round = 0; round < 1500; ++round) {
    tavu_profile::detail::BusyUnion busy;
    std::vector<bool> covered(700, false);
    const auto tiles = draw(0, 6);
    for (std::uint64_t tile = 0; tile < tiles; ++tile) {
      std::uint64_t position = draw(0, 40);
      for (auto count = draw(0, 30); count > 0; --count) {
        const auto start = position + (draw(0, 2) == 0 ? draw(0, 15) : 0);
        const auto end = start + draw(1, 10);
        if (end >= covered.size()) break;
        busy.add(start, end);
        for (auto cycle = start; cycle < end; ++cycle)
          covered[cycle] = true;
        position = end;
      }
    }
    const auto coverage = busy.coverage();
    const auto first = std::find(covered.begin(), covered.end(), true);
    const auto last = std::find(covered.rbegin(), covered.rend(), true);
    ASSERT_EQ(coverage.cycles,
              static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), true)));
    ASSERT_EQ(coverage.first,
              first == covered.end() ? 0 : static_cast<std::uint64_t>(first - covered.begin()));
    ASSERT_EQ(coverage.last,
              last == covered.rend() ? 0 : static_cast<std::uint64_t>(covered.rend() - last));
  }
}

}  // namespace
