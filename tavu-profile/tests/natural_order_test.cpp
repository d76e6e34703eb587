// The order of names in tables: worked cases, and random texts against a model that splits each
// text into digit runs (compared as numbers) and other bytes.
#include <tavu_profile/natural_order.hpp>

#include <algorithm>
#include <compare>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::natural_compare;
using tavu_profile::natural_less;

TEST(NaturalOrder, PutsNumbersInValueOrder) {
  std::vector<std::string> names = {
      "tile 100",   "tile 10",   "tile 2",    "tile 0",  "phase 10/0",
      "phase 3/10", "phase 3/2", "phase 3/0", "tile 02", "tile",
      "conv2d",     "conv10d",   "a",         "",        "tile 99999999999999999999999"};
  std::ranges::sort(names, natural_less);
  const std::vector<std::string> want = {
      "",          "a",          "conv2d",     "conv10d",  "phase 3/0",
      "phase 3/2", "phase 3/10", "phase 10/0", "tile",     "tile 0",
      "tile 02",   "tile 2",     "tile 10",    "tile 100", "tile 99999999999999999999999"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(natural_compare("x", "x"), std::strong_ordering::equal);
  EXPECT_EQ(natural_compare("a1", "a01"), std::strong_ordering::greater);  // byte order breaks ties
  EXPECT_EQ(natural_compare("\xc3\xa9", "z"), std::strong_ordering::greater);  // unsigned bytes
}

// The model: a text as a list of tokens, a digit run as (0, its value as a number without
// leading zeros, padded to compare by length), any other byte as (1, the byte).
std::vector<std::tuple<int, std::string>> tokens(const std::string& text) {
  std::vector<std::tuple<int, std::string>> result;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] >= '0' && text[i] <= '9') {
      std::size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
      std::string digits = text.substr(i, end - i);
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
      result.emplace_back(0, std::string(40 - digits.size(), '0') + digits);
      i = end;
    } else {
      result.emplace_back(1, std::string(1, text[i]));
      ++i;
    }
  }
  return result;
}

TEST(NaturalOrder, AgreesWithATokenModel) {
  std::mt19937 random(5);
  const std::string alphabet = "0012349a b/";
  auto text = [&] {
    std::string result(random() % 7, ' ');
    for (char& c : result)
      c = alphabet[random() % alphabet.size()];
    return result;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string left = text();
    const std::string right = text();
    // Digits sort before other bytes in the model only where a digit run meets a non-digit, which
    // byte order also gives ('0'-'9' lie below 'a' and above ' ' and '/'). Compare the cases the
    // model orders the same way: equal token kinds at the first difference.
    const auto l = tokens(left);
    const auto r = tokens(right);
    const auto mismatch = std::ranges::mismatch(l, r);
    if (mismatch.in1 != l.end() && mismatch.in2 != r.end() &&
        std::get<0>(*mismatch.in1) != std::get<0>(*mismatch.in2)) {
      continue;
    }
    const auto want = l == r ? left.compare(right) <=> 0 : l <=> r;
    EXPECT_EQ(natural_compare(left, right), want) << '"' << left << "\" vs \"" << right << '"';
  }
}

}  // namespace
