/*
 * Tests the steps from samples to sorted group summaries, first one by one and then together.
 * Tables check group_key, union_length, percentile and compare_groups on direct calls, and
 * union_length is also compared with a plain count of covered cycles on random input. The Summary
 * tests then send small reports through query, where the same rules show up as names, phase
 * cycles, percentiles and group order. When one of the rules changes, both its table and the
 * figures expected from query may need new values.
 */
#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::compare_groups;
using tavu_profile::group_key;
using tavu_profile::GroupBy;
using tavu_profile::GroupSummary;
using tavu_profile::percentile;
using tavu_profile::Query;
using tavu_profile::SortBy;
using tavu_profile::union_length;
using Dimensions = std::map<std::string, std::string>;
using Intervals = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// ---- Group keys ----

struct KeyCase {
  // Printed when a check fails, since the rows share one loop and one source line.
  const char* what;
  GroupBy group_by;
  // Without a value the lookup uses an empty key, which still matches an entry whose name is
  // empty.
  std::optional<std::string> metadata_key;
  // group_key takes the tile number apart from the sample, so a row can pair a sample with any
  // number, 0 included.
  std::uint32_t tile;
  CycleSample sample;
  std::string name;
  Dimensions dimensions;
};

// Works on its own copy of the sample, which lets a row set the operation inside its initialiser.
CycleSample with_operation(CycleSample sample, std::string operation) {
  sample.step.operation = std::move(operation);
  return sample;
}

TEST(GroupKey, NamesAndDimensionsOfEveryGrouping) {
  // The repeated name shows that the first entry wins. The lookup is case-sensitive too: "Block"
  // finds neither of them.
  const auto blocks = compute(0, 1, "k", 0, 0, {{"block", "1"}, {"block", "2"}});
  // The phase rows pass phase and then epoch to compute, and the name keeps that order. The epoch
  // 4294967295 is the largest 32-bit value and must print unsigned, not as -1.
  const std::vector<KeyCase> cases{
      {"kind", GroupBy::Kind, {}, 1, compute(0, 1), "compute", {}},
      {"kind exchange", GroupBy::Kind, {}, 1, exchange(0, 1), "exchange", {}},
      {"kernel", GroupBy::Kernel, {}, 1, compute(0, 1, "gemm"), "gemm", {}},
      {"empty kernel", GroupBy::Kernel, {}, 1, compute(0, 1, ""), "(no kernel)", {}},
      {"operation", GroupBy::Operation, {}, 1, with_operation(compute(0, 1), "a/b"), "a/b", {}},
      {"empty operation", GroupBy::Operation, {}, 1, compute(0, 1), "", {}},
      {"phase",
       GroupBy::Phase,
       {},
       1,
       compute(0, 1, "k", 3, 1),
       "phase 3/1",
       {{"epoch", "1"}, {"phase", "3"}}},
      {"phase extremes",
       GroupBy::Phase,
       {},
       1,
       compute(0, 1, "k", 0, 4294967295u),
       "phase 0/4294967295",
       {{"epoch", "4294967295"}, {"phase", "0"}}},
      {"tile", GroupBy::Tile, {}, 7, compute(0, 1), "tile 7", {{"physicalTile", "7"}}},
      {"tile zero", GroupBy::Tile, {}, 0, compute(0, 1), "tile 0", {{"physicalTile", "0"}}},
      {"metadata first of repeated",
       GroupBy::Metadata,
       "block",
       1,
       blocks,
       "1",
       {{"metadataKey", "block"}, {"metadataValue", "1"}}},
      {"metadata name other case",
       GroupBy::Metadata,
       "Block",
       1,
       blocks,
       "(missing)",
       {{"metadataKey", "Block"}, {"metadataValue", "(missing)"}}},
      {"metadata key absent",
       GroupBy::Metadata,
       {},
       1,
       blocks,
       "(missing)",
       {{"metadataKey", ""}, {"metadataValue", "(missing)"}}},
      {"metadata key absent finds empty name",
       GroupBy::Metadata,
       {},
       1,
       compute(0, 1, "k", 0, 0, {{"", "x"}}),
       "x",
       {{"metadataKey", ""}, {"metadataValue", "x"}}},
      {"metadata key ignored elsewhere", GroupBy::Kernel, "block", 1, blocks, "k", {}},
  };
  for (const auto& c : cases) {
    Query query;
    query.group_by = c.group_by;
    query.metadata_key = c.metadata_key;
    const auto key = group_key(query, c.tile, c.sample);
    EXPECT_EQ(key.name, c.name) << c.what;
    EXPECT_EQ(key.dimensions, c.dimensions) << c.what;
  }
}

// ---- Union length ----

TEST(UnionLength, Table) {
  // The last two rows of the table end at 2 * k32 - 2, which is the largest 32-bit offset plus the
  // largest 32-bit duration. Sums held in 32 bits would wrap there.
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  // Intervals are half-open, so 0 to 10 and 10 to 20 touch without overlap and make 20. Input may
  // be unsorted: 20 to 25 before 0 to 10 gives 5 + 10 = 15. Nested and repeated stretches count
  // once, and empty ones add nothing.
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
    // Kept for the last check: measuring an unsorted list must leave the caller's list in its own
    // order.
    const Intervals before = intervals;
    EXPECT_EQ(union_length(intervals), length) << ::testing::PrintToString(intervals);
    EXPECT_EQ(intervals, before);
  }
}

// Builds random interval lists and marks their cycles one at a time, a slow method that needs no
// sorting or merging and so shares no logic with a faster one.
TEST(UnionLength, MatchesCountOfCoveredCycles) {
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(7741);
  const auto draw = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  for (int round = 0; round < 4000; ++round) {
    // The parentheses choose a length, from 0 to 14 intervals, which the loop below overwrites.
    Intervals intervals(draw(0, 14));
    // Mostly ascending stretches with restarts, like a group's samples tile after tile, and now
    // and then a fully random order.
    std::uint64_t position = draw(0, 10);
    // About one round in five draws a new start for each interval; in the others an interval
    // restarts about one time in four.
    const bool shuffled = draw(0, 4) == 0;
    for (auto& interval : intervals) {
      if (shuffled || draw(0, 3) == 0) position = draw(0, 30);
      const auto start = position;
      // The length can be 0 but never negative; intervals that end before they start are left to
      // the table.
      const auto end = start + draw(0, 8);
      interval = {start, end};
      // Half the time the next interval touches this one. Otherwise it starts 0 to 3 cycles after
      // this start, which gives overlaps, equal starts, nesting or a small gap.
      position = draw(0, 1) == 0 ? end : start + draw(0, 3);
    }
    // 200 flags are enough: a start of 30 followed by 14 intervals of 8 cycles ends at 142. Larger
    // ranges above need more flags, as the marking loop does not check the index.
    std::vector<bool> covered(200, false);
    for (const auto& [start, end] : intervals) {
      // The end is left out, so an empty interval marks nothing.
      for (auto cycle = start; cycle < end; ++cycle)
        covered[cycle] = true;
    }
    // std::count returns a signed number; the cast gives both sides of the comparison the same
    // type.
    const auto expected =
        static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), true));
    // ASSERT stops at the first bad round, so one mistake does not print thousands of lists.
    ASSERT_EQ(union_length(intervals), expected) << ::testing::PrintToString(intervals);
  }
}

// ---- Percentile ----

TEST(Percentile, Table) {
  // Element i holds i + 1, so the value returned tells which index was read.
  std::vector<std::uint32_t> one_to_twenty(20);
  for (std::uint32_t i = 0; i < 20; ++i)
    one_to_twenty[i] = i + 1;
  std::vector<std::uint32_t> one_to_hundred(100);
  for (std::uint32_t i = 0; i < 100; ++i)
    one_to_hundred[i] = i + 1;
  struct Case {
    std::vector<std::uint32_t> sorted;
    // A whole number of percent, not a fraction between 0 and 1.
    std::size_t percentage;
    std::uint32_t value;
  };
  // The values fit the index (count - 1) * percentage / 100, rounded down. For 20 elements at 95
  // that is 19 * 95 / 100 = 18, which holds 19. For two elements at 95 it is 0, so only 100
  // reaches the larger one. An empty list gives 0.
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

// ---- Group order ----

GroupSummary summary(std::string name, std::uint64_t phase_cycles, std::uint64_t first_offset = 0) {
  // Fields not set here keep their defaults, so a row differs only in what it names.
  GroupSummary result;
  result.name = std::move(name);
  result.phase_cycles = phase_cycles;
  result.first_offset = first_offset;
  return result;
}

TEST(CompareGroups, KeyThenFirstOffsetThenName) {
  struct Case {
    const char* what;
    SortBy sort_by;
    GroupSummary first;
    GroupSummary second;
  };
  // Each of the next three summaries is behind its rival "0" in phase cycles, 1 against 50, and in
  // name. It can come first only if compare_groups reads the field that sort_by selects.
  auto work = summary("a", 1);
  work.work_cycles = 9;
  auto maximum = summary("b", 1);
  maximum.maximum_cycles = 9;
  auto samples = summary("c", 1);
  samples.sample_count = 9;
  // In the row for names whatever the cycles, "a" has fewer cycles and a later offset than "b" and
  // still leads. The c3 a9 rows need bytes compared as unsigned, since a signed char would put
  // them before "z".
  const std::vector<Case> cases{
      {"more phase cycles", SortBy::PhaseCycles, summary("b", 30), summary("a", 20)},
      {"earlier first offset", SortBy::PhaseCycles, summary("b", 20, 0), summary("a", 20, 5)},
      {"name breaks a full tie", SortBy::PhaseCycles, summary("a", 20, 5), summary("b", 20, 5)},
      {"more work", SortBy::WorkCycles, work, summary("0", 50)},
      {"larger maximum", SortBy::MaximumCycles, maximum, summary("0", 50)},
      {"more samples", SortBy::Samples, samples, summary("0", 50)},
      {"name ascending whatever the cycles", SortBy::Name, summary("a", 1, 9), summary("b", 50)},
      {"upper case first", SortBy::Name, summary("Gemm", 1), summary("gemm", 1)},
      {"bytes above ASCII last", SortBy::Name, summary("z", 1), summary("\xc3\xa9", 1)},
      {"prefix first", SortBy::Name, summary("ab", 1), summary("abc", 1)},
      {"name tie-break is bytewise", SortBy::Samples, summary("Z", 1), summary("a", 1)},
      {"name tie-break puts high bytes last", SortBy::PhaseCycles, summary("z", 1),
       summary("\xc3\xa9", 1)},
  };
  for (const auto& c : cases) {
    // Less means nearer the front, so the larger count compares as less, and an ascending sort
    // lists the biggest groups first.
    EXPECT_EQ(compare_groups(c.sort_by, c.first, c.second), std::strong_ordering::less) << c.what;
    // The reversed call catches an order that answers less both ways, which a sort can't work
    // with.
    EXPECT_EQ(compare_groups(c.sort_by, c.second, c.first), std::strong_ordering::greater)
        << c.what;
    // A group must tie with itself, so no step may turn equality into less.
    EXPECT_EQ(compare_groups(c.sort_by, c.first, c.first), std::strong_ordering::equal) << c.what;
  }
}

// ---- Summaries, through query ----

const GroupSummary& only_group(const tavu_profile::QueryReport& result) {
  // EXPECT_EQ is used because ASSERT_EQ needs a function returning void. With no groups, at(0)
  // then throws and ends the test. The returned reference lives only as long as the report the
  // caller holds.
  EXPECT_EQ(result.groups.size(), 1u);
  return result.groups.at(0);
}

TEST(Summary, TwoTilesOfDifferentLengths) {
  const auto r =
      report({tile(2, {compute(100, 120, "add", 0)}), tile(3, {compute(100, 130, "add", 1)})});
  const auto result = tavu_profile::query(r, Query{});
  const auto& group = only_group(result);
  EXPECT_EQ(group.name, "add");
  EXPECT_TRUE(group.dimensions.empty());
  EXPECT_EQ(group.sample_count, 2u);
  EXPECT_EQ(group.tile_count, 2u);
  EXPECT_EQ(group.phase_count, 2u);
  EXPECT_EQ(group.phase_cycles, 30u);
  // Compared exactly as a double, so the expected side spells out the same calculation: 30 cycles
  // at 1e9 per second.
  EXPECT_EQ(group.phase_ms, 30 * 1000.0 / 1e9);
  EXPECT_EQ(group.work_cycles, 50u);
  // Work over phase cycles: 50 cycles of work spread over a union of 30.
  EXPECT_EQ(group.average_active_tiles, 50.0 / 30.0);
  EXPECT_EQ(group.mean_cycles, 25.0);
  EXPECT_EQ(group.p50_cycles, 20u);
  // Still 20, because with two samples the index for 95 rounds down to the first.
  EXPECT_EQ(group.p95_cycles, 20u);
  EXPECT_EQ(group.maximum_cycles, 30u);
  EXPECT_EQ(group.first_offset, 0u);
  EXPECT_EQ(group.last_offset, 30u);
  EXPECT_EQ(result.profile_span_cycles, 30u);
}

TEST(Summary, SequentialRepetitionsCountOnce) {
  // Both tiles run the kernel twice in a row in phase 0 of epoch 0, so four samples make one phase
  // instance. The shorter tile 3, done at 116, adds work but no phase cycles.
  const auto r = report({tile(2, {compute(100, 110, "gemm"), compute(110, 120, "gemm")}),
                         tile(3, {compute(100, 108, "gemm"), compute(108, 116, "gemm")})});
  const auto result = tavu_profile::query(r, Query{});
  const auto& group = only_group(result);
  EXPECT_EQ(group.name, "gemm");
  EXPECT_EQ(group.phase_cycles, 20u);
  EXPECT_EQ(group.work_cycles, 36u);
  EXPECT_EQ(group.average_active_tiles, 1.8);
  EXPECT_EQ(group.sample_count, 4u);
  EXPECT_EQ(group.tile_count, 2u);
  EXPECT_EQ(group.phase_count, 1u);
  EXPECT_EQ(group.mean_cycles, 9.0);
  // The sorted durations are 8, 8, 10, 10: index 3 * 50 / 100 = 1 gives 8, and 3 * 95 / 100 = 2
  // gives 10.
  EXPECT_EQ(group.p50_cycles, 8u);
  EXPECT_EQ(group.p95_cycles, 10u);
  EXPECT_EQ(group.maximum_cycles, 10u);
  EXPECT_EQ(group.first_offset, 0u);
  EXPECT_EQ(group.last_offset, 20u);
}

TEST(Summary, SingleSampleGroup) {
  // Tile 1 enters at 0 and fixes the base; the lone sample of kernel "x" lies at offset 40.
  const auto r = report({tile(1, {compute(0, 40, "w"), compute(40, 47, "x")})});
  const auto result = tavu_profile::query(r, Query{});
  ASSERT_EQ(result.groups.size(), 2u);
  // Second place, since "w" with its 40 phase cycles sorts ahead.
  const auto& group = result.groups[1];
  EXPECT_EQ(group.name, "x");
  EXPECT_EQ(group.phase_cycles, 7u);
  EXPECT_EQ(group.work_cycles, 7u);
  EXPECT_EQ(group.average_active_tiles, 1.0);
  EXPECT_EQ(group.mean_cycles, 7.0);
  EXPECT_EQ(group.p50_cycles, 7u);
  EXPECT_EQ(group.p95_cycles, 7u);
  EXPECT_EQ(group.maximum_cycles, 7u);
  EXPECT_EQ(group.first_offset, 40u);
  EXPECT_EQ(group.last_offset, 47u);
}

TEST(Summary, GroupSpreadOverMoreThanTheCounterRange) {
  // The second sample starts 4294967290 cycles after the base and runs 100 cycles, so the group
  // reaches past 2^32; a third overlaps the first.
  const auto r =
      report({tile(1, {compute(0, 10), compute(4294967290u, 94)}), tile(2, {compute(0, 5)})});
  const auto result = tavu_profile::query(r, Query{});
  // The end value 94 is smaller than the start because the 32-bit counter wrapped: 94 - 4294967290
  // modulo 2^32 is 100.
  const auto& group = only_group(result);
  // 10 cycles at the base plus 100 at the far end. The gap between them is not counted, and the 5
  // cycles of tile 2 lie inside the first 10.
  EXPECT_EQ(group.phase_cycles, 110u);
  EXPECT_EQ(group.work_cycles, 115u);
  EXPECT_EQ(group.p50_cycles, 10u);
  EXPECT_EQ(group.maximum_cycles, 100u);
  EXPECT_EQ(group.first_offset, 0u);
  // 4294967290 + 100, which no longer fits in 32 bits, so offsets must be kept wider than the raw
  // counters.
  EXPECT_EQ(group.last_offset, 4294967390u);
}

TEST(Summary, MetadataGroupsOrderedByPhaseCycles) {
  const auto r = report({tile(1, {compute(0, 10, "add", 0, 0, {{"block", "0"}}),
                                  compute(10, 30, "add", 1, 0, {{"block", "1"}})})});
  Query query;
  query.group_by = GroupBy::Metadata;
  query.metadata_key = "block";
  const auto result = tavu_profile::query(r, query);
  // ASSERT, because the lines below index both groups and would read past the end of a shorter
  // list.
  ASSERT_EQ(result.groups.size(), 2u);
  // The later block leads with 20 phase cycles against 10; ordering by time or name would put "0"
  // first.
  EXPECT_EQ(result.groups[0].name, "1");
  EXPECT_EQ(result.groups[0].phase_cycles, 20u);
  EXPECT_EQ(result.groups[0].work_cycles, 20u);
  EXPECT_EQ(result.groups[0].first_offset, 10u);
  EXPECT_EQ(result.groups[0].last_offset, 30u);
  EXPECT_EQ(result.groups[0].dimensions,
            (Dimensions{{"metadataKey", "block"}, {"metadataValue", "1"}}));
  EXPECT_EQ(result.groups[1].name, "0");
  EXPECT_EQ(result.groups[1].phase_cycles, 10u);
  EXPECT_EQ(result.groups[1].first_offset, 0u);
  EXPECT_EQ(result.groups[1].last_offset, 10u);
}

TEST(Summary, GroupsJoinWhatTheirNamesJoin) {
  // Phase groups split epochs while the other groups count both phase instances; two tile entries
  // with one physical number count one tile; an empty kernel and the literal "(no kernel)" share a
  // group, as do a missing entry and the literal "(missing)".
  const auto step = [](std::uint32_t start, std::string kernel, std::uint32_t epoch,
                       std::vector<tavu_package::ProfileMetadata> metadata = {}) {
    // The phase stays 0, so two samples are in different phase instances only when their epochs
    // differ.
    return compute(start, start + 10, std::move(kernel), 0, epoch, std::move(metadata));
  };
  const auto r =
      report({tile(4, {step(0, "", 0), step(10, "(no kernel)", 1, {{"b", "(missing)"}})}),
              tile(4, {step(0, "", 1)})});
  struct Group {
    std::string name;
    std::size_t samples;
    std::size_t tiles;
    std::size_t phases;
    // Comparing whole vectors checks the number of groups and their order along with the counts.
    bool operator==(const Group&) const = default;
  };
  // The numbers are samples, tiles and phase instances. Epoch 1 is seen once in each tile entry,
  // so "phase 0/1" has two samples but one tile, as both entries carry number 4.
  const std::vector<std::pair<GroupBy, std::vector<Group>>> cases{
      {GroupBy::Kind, {{"compute", 3, 1, 2}}},
      {GroupBy::Kernel, {{"(no kernel)", 3, 1, 2}}},
      {GroupBy::Operation, {{"", 3, 1, 2}}},
      {GroupBy::Phase, {{"phase 0/0", 1, 1, 1}, {"phase 0/1", 2, 1, 1}}},
      {GroupBy::Tile, {{"tile 4", 3, 1, 2}}},
      {GroupBy::Metadata, {{"(missing)", 3, 1, 2}}},
  };
  for (const auto& [group_by, expected] : cases) {
    Query query;
    query.group_by = group_by;
    query.metadata_key = "b";
    // Gives the two phase groups a fixed order that does not depend on their cycles.
    query.sort_by = SortBy::Name;
    std::vector<Group> found;
    for (const auto& group : tavu_profile::query(r, query).groups) {
      found.push_back({group.name, group.sample_count, group.tile_count, group.phase_count});
    }
    EXPECT_EQ(found, expected) << static_cast<int>(group_by);
  }
}

}  // namespace
