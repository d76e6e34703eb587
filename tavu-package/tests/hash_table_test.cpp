#include <tavu_package/detail/hash_table.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_package::detail::HashTable;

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

}  // namespace
