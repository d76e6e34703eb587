#include <cstdint>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "dense_ids.hpp"
#include "seen_pairs.hpp"

namespace {

using tavu_profile::detail::DenseIds;
using tavu_profile::detail::SeenPairs;

TEST(DenseIds, NumbersKeysThatDifferOnlyInHighOrLowBits) {
  DenseIds ids;
  std::map<std::uint64_t, std::uint32_t> model;
  std::mt19937_64 random(77);
  for (int round = 0; round < 50000; ++round) {
    const std::uint64_t pick = random() % 400;
    // Keys laid out as (group << 32 | value), as the walk forms them.
    const std::uint64_t key = (pick % 20) << 32 | (pick / 20);
    const auto [number, added] = ids.insert(key);
    const auto [expected, first] = model.emplace(key, static_cast<std::uint32_t>(model.size()));
    ASSERT_EQ(number, expected->second);
    ASSERT_EQ(added, first);
  }
  EXPECT_EQ(model.size(), 400u);
}

TEST(SeenPairs, FirstSightPerGroupAndValue) {
  SeenPairs seen(false);
  EXPECT_TRUE(seen.first_tile(0, 7));
  EXPECT_FALSE(seen.first_tile(0, 7));
  EXPECT_TRUE(seen.first_tile(1, 7));
  EXPECT_TRUE(seen.first_phase(0, 7));  // tiles and phases are counted apart
  EXPECT_FALSE(seen.first_phase(0, 7));
  // With unique physical numbers every call is a new tile: the caller asks once per position.
  SeenPairs unique(true);
  EXPECT_TRUE(unique.first_tile(0, 7));
  EXPECT_TRUE(unique.first_tile(0, 7));
}

}  // namespace
