#include "hash_table.hpp"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dense_ids.hpp"
#include "seen_pairs.hpp"

namespace {

using tavu_profile::detail::DenseIds;
using tavu_profile::detail::HashTable;
using tavu_profile::detail::SeenPairs;

// Texts keyed by a deliberately poor 32-bit hash, so that many share one and the table has to
// ask which entry is which; checked against a map that numbers keys in order of first sight.
TEST(HashTable, NumbersTextsInOrderOfFirstSightDespiteSharedHashes) {
  std::mt19937 random(1209);
  HashTable<std::uint32_t> table;
  std::vector<std::string> texts;  // by number
  std::map<std::string, std::uint32_t> model;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = std::to_string(random() % 3000);
    const auto hash = static_cast<std::uint32_t>(text.size() * 7 + (text.back() & 3));
    const auto [number, added] =
        table.find_or_add(hash, [&](std::uint32_t known) { return texts.at(known) == text; });
    const auto [expected, first] = model.emplace(text, static_cast<std::uint32_t>(model.size()));
    ASSERT_EQ(number, expected->second) << text;
    ASSERT_EQ(added, first) << text;
    if (added) texts.push_back(text);
  }
  EXPECT_EQ(table.size(), model.size());
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find_or_add(5, [](std::uint32_t) { return true; }),
            std::make_pair(std::uint32_t{0}, true));
}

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
