// Selections that name nothing in a profile, and the names suggested for them.
#include <tavu_profile/name_suggestion.hpp>
#include <tavu_profile/selection_check.hpp>
#include <tavu_profile/vocabulary.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace tavu_profile {
// A miss as its fields, for failure messages.
void PrintTo(const SelectionMiss& miss, std::ostream* out) {
  *out << to_string(miss.part) << " \"" << miss.given << "\"";
  // The name is non-empty only for a missed metadata value, so such a miss prints its value "2",
  // then of "block", then ~1 ~12.
  if (!miss.metadata_name.empty()) *out << " of \"" << miss.metadata_name << "\"";
  for (const std::string& suggestion : miss.suggestions)
    *out << " ~" << suggestion;
}
}  // namespace tavu_profile

namespace {

using namespace tavu_test;
using tavu_profile::Query;
using tavu_profile::SelectionMiss;
using tavu_profile::SelectionPart;

// The optimal string alignment distance over the whole table, as the textbook writes it.
std::size_t full_table_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
  // row and column stand for the empty prefix, so two empty words still have the cell d[0][0],
  // which is 0.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Reaching the empty prefix of b from i characters takes i deletions; the first row below is the
  // same with insertions.
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Each cell reads the row above and the cell to its left, so the table must be filled row by
    // row from left to right.
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0U : 1U)});
      // A swap needs two characters on both sides; the test on i and j also keeps i - 2 and j - 2
      // from wrapping below zero. For softmax and sofmtax it applies at i = j = 5, where d[3][3] +
      // 1 gives 1 in place of two replacements.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

TEST(NameSuggestion, EditDistanceEqualsTheFullTable) {
  // Two letters replaced (k by s, e by i) and a final g added.
  EXPECT_EQ(tavu_profile::edit_distance("kitten", "sitting"), 3U);
  EXPECT_EQ(tavu_profile::edit_distance("softmax", "sofmtax"), 1U);  // a swap of neighbours
  EXPECT_EQ(tavu_profile::edit_distance("", "abc"), 3U);
  // The fixed seed gives the same words on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  // Words of zero to six letters out of a, b and c. So few letters make equal letters and swapped
  // neighbours frequent, and the empty word turns up too.
  const auto word = [&random] {
    std::string text(random() % 7, 'a');
    for (char& c : text)
      c = static_cast<char>('a' + random() % 3);
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string a = word();
    const std::string b = word();
    ASSERT_EQ(tavu_profile::edit_distance(a, b), full_table_distance(a, b)) << a << " " << b;
  }
}

TEST(NameSuggestion, NearestNamesWithinTheAllowanceOrBegun) {
  // The order here differs from the expected ones on purpose: k10 stands before k2 and gelu before
  // Gelu, so a result in the order of the input would fail.
  const std::vector<std::string_view> names{"softmax", "softmax_fwd", "gelu", "k10",
                                            "k2",      "matmul",      "Gelu"};
  struct Case {
    std::string_view word;
    std::vector<std::string> near;
  };
  // The lists are compared with their order. k2 (one letter replaced) and k10 (one added) are both
  // one edit from k1, and natural order puts 2 before 10, where plain text order would put k10
  // first.
  const Case cases[] = {
      {"sofmax", {"softmax"}},          // one edit; softmax_fwd is too far
      {"gelu_typo", {"Gelu", "gelu"}},  // begun by a name; case aside, equally near
      {"SOFTMAX", {"softmax"}},         // a name begun counts only when none is near
      {"k1", {"k2", "k10"}},            // ties in natural order
      {"softmax", {"softmax_fwd"}},     // the word itself is not suggested
      {"xyz", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tavu_profile::nearest_names(c.word, names), c.near) << c.word;
  // The limit applies after the ordering: of the tied k2 and k10 the first is kept.
  EXPECT_EQ(tavu_profile::nearest_names("k1", names, 1), std::vector<std::string>{"k2"});
}

// Tile 3 runs softmax and softmax_fwd in phases 1/0 and 2/0; tile 5 an exchange step without a
// kernel in 2/1. "gemm" and "f16" are texts of the profile, but no kernel and no block value.
ProfileReport fixture() {
  // The block values 1 and 12 are both one edit from 2, which a case below relies on.
  auto first = compute(0, 10, "softmax", 1, 0, {{"block", "1"}, {"dtype", "f16"}});
  first.step.operation = "layer0/attention/softmax";
  auto second = compute(10, 20, "softmax_fwd", 2, 0, {{"block", "12"}, {"op", "gemm"}});
  second.step.operation = "layer0/mlp/gelu";
  // The empty kernel name is stored like any other, so selecting the kernel "" finds this step and
  // is no miss.
  auto third = sample(ProfileStepKind::Exchange, 0, 5, "", 2, 1);
  third.step.operation = "gemm/fwd";
  return report({tile(3, {first, second}), tile(5, {third})});
}

// Builds an expected miss. The name is passed only for a metadata value, to say under which name
// the value was looked for; a missed metadata name is itself the given text.
SelectionMiss miss(SelectionPart part, std::string given, std::vector<std::string> near,
                   std::string name = {}) {
  return {.part = part,
          .given = std::move(given),
          .metadata_name = std::move(name),
          .suggestions = std::move(near)};
}

TEST(SelectionCheck, NamesEveryPartThatOccursNowhere) {
  const auto table = tavu_package::ProfileTable::from_report(fixture());
  // set changes only the parts a case is about. The others keep their defaults, which select
  // nothing and so cannot miss, as the first case shows.
  struct Case {
    const char* what;
    std::function<void(Query&)> set;
    std::vector<SelectionMiss> misses;
  };
  using Part = SelectionPart;
  const std::vector<Case> cases{
      {"nothing selected", [](Query&) {}, {}},
      {"kernel present", [](Query& q) { q.kernel = "softmax"; }, {}},
      {"kernel misspelt",
       [](Query& q) { q.kernel = "sofmax"; },
       {miss(Part::Kernel, "sofmax", {"softmax"})}},
      {"kernel in capitals",
       [](Query& q) { q.kernel = "SOFTMAX"; },
       {miss(Part::Kernel, "SOFTMAX", {"softmax"})}},
      {"a text of the profile that is no kernel",
       [](Query& q) { q.kernel = "gemm"; },
       {miss(Part::Kernel, "gemm", {})}},
      {"the empty kernel of a step without one", [](Query& q) { q.kernel = ""; }, {}},
      {"operation part misspelt",
       [](Query& q) { q.operation_contains = "atention"; },
       {miss(Part::Operation, "atention", {"attention"})}},
      {"operation path misspelt",
       [](Query& q) { q.operation_contains = "layer0/mpl"; },
       {miss(Part::Operation, "layer0/mpl", {"layer0/mlp"})}},
      {"operation inside a part", [](Query& q) { q.operation_contains = "mlp/ge"; }, {}},
      {"empty operation", [](Query& q) { q.operation_contains = ""; }, {}},
      {"phase absent",
       [](Query& q) {
         // Phase 1 exists, so only 7 is reported, with 2 (five away) ahead of 1 (six away). In the
         // next two cases, an absent epoch of a present phase brings up that phase's own epochs,
         // nearest first, while an absent phase brings up instances of other phases, the nearest
         // phase first.
         q.phases = {1, 7};
       },
       {miss(Part::Phase, "7", {"2", "1"})}},
      {"epoch absent from a present phase",
       [](Query& q) { q.phase_instances = {{.phase = 2, .epoch = 5}}; },
       {miss(Part::PhaseInstance, "2/5", {"2/1", "2/0"})}},
      {"instance of an absent phase",
       [](Query& q) { q.phase_instances = {{.phase = 9, .epoch = 0}}; },
       {miss(Part::PhaseInstance, "9/0", {"2/0", "2/1", "1/0"})}},
      {"metadata name misspelt, given twice",
       [](Query& q) {
         // The repeated pair gives one miss, and it is for the name alone: the value 1 is not
         // reported as well.
         q.metadata = {{"blok", "1"}, {"blok", "1"}};
       },
       {miss(Part::MetadataName, "blok", {"block"})}},
      {"metadata value present",
       [](Query& q) {
         q.metadata = {{"block", "12"}};
       },
       {}},
      {"metadata value absent",
       [](Query& q) {
         q.metadata = {{"block", "2"}};
       },
       {miss(Part::MetadataValue, "2", {"1", "12"}, "block")}},
      {"metadata value of another name",
       [](Query& q) {
         // f16 does occur in the profile, but under dtype. A value has to occur under the name it
         // is given with.
         q.metadata = {{"block", "f16"}};
       },
       {miss(Part::MetadataValue, "f16", {}, "block")}},
      {"tiles",
       [](Query& q) {
         // Tile 3 exists and is passed over; the absent tiles come in the order given. Tiles get
         // no suggestions, even where a neighbour such as 3 for 4 exists.
         q.tiles = {3, 4, 99};
       },
       {miss(Part::Tile, "4", {}), miss(Part::Tile, "99", {})}},
      {"every part, in order",
       [](Query& q) {
         // The parts are set in the reverse of the expected order, which is tile, kernel,
         // operation, phase, metadata. f32 is two edits from f16, too far in a word of three
         // letters to be suggested.
         q.metadata = {{"dtype", "f32"}};
         q.phases = {0};
         q.operation_contains = "q";
         q.kernel = "y";
         q.tiles = {0};
       },
       {miss(Part::Tile, "0", {}), miss(Part::Kernel, "y", {}), miss(Part::Operation, "q", {}),
        miss(Part::Phase, "0", {"1", "2"}), miss(Part::MetadataValue, "f32", {}, "dtype")}},
  };
  for (const Case& c : cases) {
    // A fresh query for each case, so that no selection carries over from the one before.
    Query query;
    c.set(query);
    EXPECT_EQ(tavu_profile::unmatched_selection(table, query), c.misses) << c.what;
  }
  // The selections of the phase efficiency analysis and of the exchange report.
  EXPECT_EQ(
      tavu_profile::unmatched_selection(
          table, tavu_profile::PhaseEfficiencyOptions{.tiles = {4}, .phases = {7}}),
      (std::vector<SelectionMiss>{miss(Part::Tile, "4", {}), miss(Part::Phase, "7", {"2", "1"})}));
  // The same absent instance as in the query case above must give the same miss through this
  // selection type.
  tavu_profile::ExchangeSelection exchange;
  exchange.phase_instances = {{.phase = 2, .epoch = 5}};
  EXPECT_EQ(tavu_profile::unmatched_selection(table, exchange),
            std::vector<SelectionMiss>{miss(Part::PhaseInstance, "2/5", {"2/1", "2/0"})});
}

}  // namespace
