/*
 * Runs small hand-made reports through query and checks the figures of the groups that come back.
 * The sample times are chosen so that summed work and the union of the busy intervals mostly
 * differ, which shows up a mix-up between them. Offsets count from the base of the profile, not
 * from the raw counter values. A default Query groups by kernel and puts the group with more phase
 * cycles first; the last two tests set other groupings.
 */
#include <tavu_profile/query.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::GroupBy;
using tavu_profile::GroupSummary;
using tavu_profile::Query;
using tavu_profile::SortBy;
using Dimensions = std::map<std::string, std::string>;

// The reference points into the report passed in, so callers must keep that report in a named
// variable. at(0) throws on an empty list, which fails the test instead of reading past the end;
// ASSERT_EQ can't be used in a function that returns a value.
const GroupSummary& only_group(const tavu_profile::QueryReport& result) {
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
  // EXPECT_EQ compares doubles exactly, so the expected value is written as the calculation,
  // cycles times 1000 over the clock rate. Doing the steps in another order could round
  // differently.
  EXPECT_EQ(group.phase_ms, 30 * 1000.0 / 1e9);
  EXPECT_EQ(group.work_cycles, 50u);
  EXPECT_EQ(group.average_active_tiles, 50.0 / 30.0);
  EXPECT_EQ(group.mean_cycles, 25.0);
  EXPECT_EQ(group.p50_cycles, 20u);
  // For the two sorted durations 20 and 30 the index (2 - 1) * 95 / 100 rounds down to 0, so p95
  // is the shorter one as well.
  EXPECT_EQ(group.p95_cycles, 20u);
  EXPECT_EQ(group.maximum_cycles, 30u);
  EXPECT_EQ(group.first_offset, 0u);
  EXPECT_EQ(group.last_offset, 30u);
  EXPECT_EQ(result.profile_span_cycles, 30u);
}

TEST(Summary, SequentialRepetitionsCountOnce) {
  // Tile 2 is busy from 100 to 120 and tile 3 from 100 to 116. Their union is 20 cycles, while the
  // work is 10 + 10 + 8 + 8 = 36.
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
  // Kernel "w" has 40 phase cycles against 7, so "x" comes second.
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
  const auto& group = only_group(result);
  // The first 10 cycles and the 100 at the far end make 110; the 0 to 5 of tile 2 lies inside the
  // first stretch and adds to the work only.
  EXPECT_EQ(group.phase_cycles, 110u);
  EXPECT_EQ(group.work_cycles, 115u);
  EXPECT_EQ(group.p50_cycles, 10u);
  EXPECT_EQ(group.maximum_cycles, 100u);
  EXPECT_EQ(group.first_offset, 0u);
  EXPECT_EQ(group.last_offset, 4294967390u);
}

TEST(Summary, MetadataGroupsOrderedByPhaseCycles) {
  const auto r = report({tile(1, {compute(0, 10, "add", 0, 0, {{"block", "0"}}),
                                  compute(10, 30, "add", 1, 0, {{"block", "1"}})})});
  Query query;
  query.group_by = GroupBy::Metadata;
  query.metadata_key = "block";
  const auto result = tavu_profile::query(r, query);
  ASSERT_EQ(result.groups.size(), 2u);
  // Block 1 leads with 20 phase cycles against 10, although it starts later.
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
    // Lets whole vectors be compared, so the number of groups, their order and their counts are
    // checked at once.
    bool operator==(const Group&) const = default;
  };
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
    // Fixes the order of the two phase groups. Epoch 1 has samples at 0 to 10 and 10 to 20, so
    // ordering by cycles could put "phase 0/1" in front.
    query.sort_by = SortBy::Name;
    std::vector<Group> found;
    for (const auto& group : tavu_profile::query(r, query).groups) {
      found.push_back({group.name, group.sample_count, group.tile_count, group.phase_count});
    }
    EXPECT_EQ(found, expected) << static_cast<int>(group_by);
  }
}

}  // namespace
