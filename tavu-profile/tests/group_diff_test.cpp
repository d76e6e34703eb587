// Diffs of group summaries: a worked example of the figures, and random pairs of reports against
// a plain join by name.
#include <tavu_profile/group_diff.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_profile/natural_order.hpp>

#include "random_report.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ProfileTable;
using tavu_profile::DiffOrder;
using tavu_profile::GroupSummary;
using tavu_profile::SortBy;

// Fills the figures that these diffs compare; all other fields keep their defaults.
GroupSummary group(std::string name, std::uint64_t phase_cycles, std::size_t samples, double mean,
                   std::uint32_t p50) {
  GroupSummary g;
  g.name = std::move(name);
  g.phase_cycles = phase_cycles;
  g.sample_count = samples;
  g.mean_cycles = mean;
  g.p50_cycles = p50;
  return g;
}

TEST(GroupDiff, JoinsByNameAndOrdersByLargestChange) {
  tavu_profile::QueryReport a;
  tavu_profile::QueryReport b;
  // The rows cover four situations: k10 and k2 are in both, gone only in A, new only in B, and
  // zero has figures of 0 in A.
  a.groups = {group("k10", 100, 4, 25.0, 20), group("gone", 30, 1, 30.0, 30),
              group("zero", 0, 2, 0.0, 0), group("k2", 50, 1, 50.0, 50)};
  b.groups = {group("k2", 80, 2, 40.0, 40), group("k10", 70, 2, 35.0, 30),
              group("zero", 10, 2, 5.0, 5), group("new", 10, 1, 10.0, 10)};
  const auto diff = tavu_profile::diff_groups(a, b, SortBy::PhaseCycles, std::nullopt,
                                              {.order = DiffOrder::Change});
  EXPECT_EQ(diff.compared, "phase_cycles");
  ASSERT_EQ(diff.groups.size(), 5u);
  // |change|: k2 30, k10 30, gone 30, new 10, zero 10; ties in natural order of names.
  const std::vector<std::string> order = {"gone", "k2", "k10", "new", "zero"};
  // Natural order puts k2 before k10, because the digits compare as numbers; a plain text
  // comparison would put k10 first.
  for (std::size_t at = 0; at < order.size(); ++at)
    EXPECT_EQ(diff.groups[at].name, order[at]);

  const auto& gone = diff.groups[0];
  EXPECT_TRUE(gone.a && !gone.b);
  // A missing side counts as 0, so the change is 0 - 30 = -30. Relative changes need both sides
  // and stay empty.
  EXPECT_EQ(gone.value_a, 30u);
  EXPECT_EQ(gone.change, -30.0);
  EXPECT_FALSE(gone.relative_change || gone.mean_relative_change || gone.p50_relative_change);

  const auto& k2 = diff.groups[1];
  EXPECT_EQ(k2.change, 30.0);
  // 80 against 50 phase cycles is 30 / 50 = 0.6, while mean and p50 both fall from 50 to 40, which
  // is -10 / 50 = -0.2: more cycles overall, but faster per call.
  EXPECT_DOUBLE_EQ(*k2.relative_change, 0.6);
  EXPECT_DOUBLE_EQ(*k2.mean_relative_change, -0.2);
  EXPECT_DOUBLE_EQ(*k2.p50_relative_change, -0.2);

  const auto& zero = diff.groups[4];
  EXPECT_TRUE(zero.a && zero.b);
  EXPECT_EQ(zero.change, 10.0);
  // A figure of 0 in A has no relative change.
  EXPECT_FALSE(zero.relative_change || zero.mean_relative_change || zero.p50_relative_change);

  // The limit applies after the ordering, so the first two rows of the full diff survive.
  const auto limited =
      tavu_profile::diff_groups(a, b, SortBy::PhaseCycles, 2, {.order = DiffOrder::Change});
  ASSERT_EQ(limited.groups.size(), 2u);
  EXPECT_EQ(limited.groups[1].name, "k2");
}

// A run in which softmax got 25% slower per call: it leads by default, ahead of larger changes
// of busy cycles (a kernel called three times as often, the steps without a kernel) and of a
// kernel with too few samples to tell.
TEST(GroupDiff, PerCallSlowdownsOfKernelsWithEnoughSamplesLeadByDefault) {
  tavu_profile::QueryReport a;
  tavu_profile::QueryReport b;
  a.groups = {group("(no kernel)", 100, 50, 10.0, 10), group("softmax", 100, 40, 100.0, 100),
              group("rare", 10, 2, 10.0, 10),          group("busy", 100, 40, 50.0, 50),
              group("faster", 100, 40, 100.0, 100),    group("gelu", 100, 40, 100.0, 90)};
  b.groups = {group("(no kernel)", 200, 50, 20.0, 20), group("softmax", 125, 40, 125.0, 125),
              group("rare", 30, 2, 30.0, 30),          group("busy", 300, 120, 50.0, 50),
              group("faster", 100, 40, 80.0, 80),      group("gelu", 110, 40, 110.0, 90),
              group("new", 10, 40, 10.0, 10)};
  // Returns just the order of the names under the given options, over the same two reports.
  const auto names = [&](const tavu_profile::DiffOptions& options) {
    std::vector<std::string> order;
    for (const auto& change :
         tavu_profile::diff_groups(a, b, SortBy::PhaseCycles, {}, options).groups)
      order.push_back(change.name);
    return order;
  };
  using Names = std::vector<std::string>;
  // Only softmax (mean up 25%) and gelu (up 10%) qualify as slowdowns. The rest follow by change
  // in phase cycles: busy 200, (no kernel) 100, rare 20, new 10, faster 0.
  EXPECT_EQ(names({}), (Names{"softmax", "gelu", "busy", "(no kernel)", "rare", "new", "faster"}));
  // Two samples now suffice, so rare leads with its mean up 200%. (no kernel) still does not
  // qualify, although its mean doubled.
  EXPECT_EQ(names({.order = DiffOrder::Slowdown, .min_samples = 2}),
            (Names{"rare", "softmax", "gelu", "busy", "(no kernel)", "new", "faster"}));
  // Mean order goes by the size of the relative change in either direction, with no condition on
  // samples or name: rare 2.0, (no kernel) 1.0, softmax 0.25, faster 0.2, gelu 0.1, busy 0. The
  // row without an A side has none and comes last.
  EXPECT_EQ(names({.order = DiffOrder::Mean}),
            (Names{"rare", "(no kernel)", "softmax", "faster", "gelu", "busy", "new"}));
  // busy and gelu both have an unchanged p50, so the change in phase cycles decides: 200 against
  // 10.
  EXPECT_EQ(names({.order = DiffOrder::P50}),
            (Names{"rare", "(no kernel)", "softmax", "faster", "busy", "gelu", "new"}));
  // gelu and new both change by 10, and the name breaks the tie.
  EXPECT_EQ(names({.order = DiffOrder::Change}),
            (Names{"busy", "(no kernel)", "softmax", "rare", "gelu", "new", "faster"}));

  const auto diff = tavu_profile::diff_groups(a, b, SortBy::PhaseCycles);
  EXPECT_EQ(diff.order, DiffOrder::Slowdown);
  EXPECT_EQ(diff.min_samples, tavu_profile::kDefaultDiffMinSamples);
  // rare has 2 samples on each side, too few for the default minimum. new is not flagged, since
  // the flag needs both sides.
  for (const auto& change : diff.groups)
    EXPECT_EQ(change.within_noise, change.name == "rare") << change.name;
}

TEST(GroupDiff, ComparesTheFigureOfTheOrder) {
  GroupSummary g;
  // Distinct values, so that reading the wrong field shows up. Ordering by name has no figure of
  // its own and compares phase cycles.
  g.phase_cycles = 1;
  g.work_cycles = 2;
  g.maximum_cycles = 3;
  g.sample_count = 4;
  const std::pair<SortBy, std::uint64_t> cases[] = {{SortBy::PhaseCycles, 1},
                                                    {SortBy::Name, 1},
                                                    {SortBy::WorkCycles, 2},
                                                    {SortBy::MaximumCycles, 3},
                                                    {SortBy::Samples, 4}};
  for (const auto& [sort_by, value] : cases) {
    EXPECT_EQ(tavu_profile::compared_value(sort_by, g), value);
  }
  EXPECT_EQ(tavu_profile::compared_field(SortBy::Name), "phase_cycles");
  EXPECT_EQ(tavu_profile::compared_field(SortBy::Samples), "sample_count");
}

// Random pairs of profiles under every grouping and order: every group of either side appears
// once with its own summaries, the order holds, and a limit keeps the first rows.
TEST(GroupDiff, AgreesWithAPlainJoinOnRandomReports) {
  Random random(7);
  const tavu_profile::GroupBy groupings[] = {
      tavu_profile::GroupBy::Kind, tavu_profile::GroupBy::Kernel, tavu_profile::GroupBy::Phase,
      tavu_profile::GroupBy::Tile};
  for (int round = 0; round < 300; ++round) {
    const auto a = ProfileTable::from_report(random_report(random, 4, 10));
    const auto b = ProfileTable::from_report(random_report(random, 4, 10));
    tavu_profile::Query query;
    query.group_by = groupings[random.below(4)];
    query.sort_by = static_cast<SortBy>(random.below(5));
    // Some rounds set a limit from 0 to 4, and a limit of 0 must give no rows.
    if (random.one_in(3)) query.limit = random.below(5);
    const tavu_profile::DiffOptions options{.order = static_cast<DiffOrder>(random.below(4)),
                                            .min_samples = random.below(4)};
    const auto diff = tavu_profile::diff_profiles(a, b, query, options);

    // The plain join needs every group of both sides. A limited query could leave a group out of
    // one side only, and the join would then take it for missing there.
    tavu_profile::Query whole = query;
    whole.limit.reset();
    std::map<std::string, std::pair<std::optional<GroupSummary>, std::optional<GroupSummary>>>
        joined;
    for (const auto& g : tavu_profile::query(a, whole).groups)
      joined[g.name].first = g;
    for (const auto& g : tavu_profile::query(b, whole).groups)
      joined[g.name].second = g;
    const std::size_t want = query.limit ? std::min(*query.limit, joined.size()) : joined.size();
    ASSERT_EQ(diff.groups.size(), want);

    // Each row's rank under the order: a tier (rows with a key first), the key (larger first),
    // then the magnitude of the change (larger first), then the name.
    const auto key = [&](const tavu_profile::GroupChange& change) -> std::optional<double> {
      // DiffOrder::Change falls to the default: no row has a key, so the magnitude alone ranks
      // them before the name.
      switch (options.order) {
        case DiffOrder::Slowdown:
          if (change.a && change.b && change.a->sample_count >= options.min_samples &&
              change.b->sample_count >= options.min_samples && change.name != "(no kernel)" &&
              change.mean_relative_change && *change.mean_relative_change > 0) {
            return *change.mean_relative_change;
          }
          return std::nullopt;
        case DiffOrder::Mean:
          if (!change.mean_relative_change) return std::nullopt;
          return std::abs(*change.mean_relative_change);
        case DiffOrder::P50:
          if (!change.p50_relative_change) return std::nullopt;
          return std::abs(*change.p50_relative_change);
        default:
          return std::nullopt;
      }
    };
    const tavu_profile::GroupChange* previous = nullptr;
    for (const auto& change : diff.groups) {
      SCOPED_TRACE(change.name);
      const auto found = joined.find(change.name);
      ASSERT_NE(found, joined.end());
      const auto& [in_a, in_b] = found->second;
      ASSERT_EQ(change.a.has_value(), in_a.has_value());
      ASSERT_EQ(change.b.has_value(), in_b.has_value());
      const auto figure = [&](const std::optional<GroupSummary>& g) -> std::uint64_t {
        if (!g) return 0;
        switch (query.sort_by) {
          case SortBy::WorkCycles:
            return g->work_cycles;
          case SortBy::MaximumCycles:
            return g->maximum_cycles;
          case SortBy::Samples:
            return g->sample_count;
          default:
            return g->phase_cycles;
        }
      };
      const std::uint64_t va = figure(in_a);
      const std::uint64_t vb = figure(in_b);
      ASSERT_EQ(change.value_a, va);
      ASSERT_EQ(change.value_b, vb);
      if (in_a) {
        ASSERT_EQ(change.a->work_cycles, in_a->work_cycles);
      }
      if (in_b) {
        ASSERT_EQ(change.b->p95_cycles, in_b->p95_cycles);
      }
      // The conversion comes before the subtraction because the figures are unsigned: 0 - 30 would
      // wrap instead of giving -30.
      ASSERT_EQ(change.change, static_cast<double>(vb) - static_cast<double>(va));
      const bool both = in_a && in_b;
      ASSERT_EQ(change.relative_change.has_value(), both && va != 0);
      if (change.relative_change) {
        // Compared exactly, so the diff must round as this expression does.
        ASSERT_EQ(*change.relative_change,
                  (static_cast<double>(vb) - static_cast<double>(va)) / static_cast<double>(va));
      }
      ASSERT_EQ(change.mean_relative_change.has_value(), both && in_a->mean_cycles != 0);
      ASSERT_EQ(change.p50_relative_change.has_value(), both && in_a->p50_cycles != 0);
      ASSERT_EQ(change.within_noise,
                both && std::min(in_a->sample_count, in_b->sample_count) < options.min_samples);
      if (previous != nullptr) {
        // Subtracts the smaller from the larger, as the values are unsigned.
        const auto magnitude = [](const tavu_profile::GroupChange& row) {
          return row.value_a > row.value_b ? row.value_a - row.value_b : row.value_b - row.value_a;
        };
        // The previous row ranks before this one.
        const auto rank = [&](const tavu_profile::GroupChange& row) {
          const std::optional<double> k = key(row);
          // The tuple sorts ascending, so each part is turned round to put the leading rows first:
          // false (has a key) before true, the key negated, and the magnitude inverted bit by bit,
          // which makes ~30 smaller than ~10.
          return std::tuple(!k.has_value(), -k.value_or(0.0), ~magnitude(row));
        };
        ASSERT_LE(rank(*previous), rank(change));
        // Rows of equal rank must stand in natural order of their names, as k2 and k10 do in the
        // worked example.
        if (rank(*previous) == rank(change)) {
          ASSERT_TRUE(tavu_profile::natural_less(previous->name, change.name));
        }
      }
      previous = &change;
    }
  }
}

}  // namespace
