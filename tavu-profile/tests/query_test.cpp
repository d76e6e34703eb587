/*
 * Pins down what query selects, groups, ranks and measures on a profile report. Small reports with
 * figures worked out by hand fix the rules for the crop, the shared clock, ordering, limits, the
 * counter's wrap and the copied fields. Random, generated and specially shaped reports then go
 * through both tavu_profile::query and the plain model, and the expect_same overloads compare the
 * two results field by field, from the whole report down to its groups and listed samples.
 * random_query supplies the varied selections. A last check adds up the group counts without the
 * model.
 */
#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/timeline.hpp>

#include "random_report.hpp"
#include "reference_model.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ProfileMetadata;
using tavu_profile::GroupBy;
using tavu_profile::GroupSummary;
using tavu_profile::MetadataFilter;
using tavu_profile::Query;
using tavu_profile::QueryReport;
using tavu_profile::SampleRecord;
using tavu_profile::SortBy;

// Lets a test place a start cycle just below the point where the 32-bit counter wraps to 0.
constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// (duration, tile, offset) of the listed samples.
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> listed(
    const QueryReport& result) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> found;
  for (const auto& s : result.samples)
    found.emplace_back(s.duration, s.physical_tile, s.offset);
  return found;
}

TEST(Query, EmptyReports) {
  Query query;
  query.at_offset = 5;
  query.sample_limit = 10;
  // The second report has two entries with the same tile number, and both count as tiles. The
  // offset asked for comes back in the result even though there is no sample to match it.
  for (const auto& r : {report({}, 123), report({tile(1, {}), tile(1, {})}, 123)}) {
    const auto result = tavu_profile::query(r, query);
    EXPECT_EQ(result.clock_hz, 123u);
    EXPECT_EQ(result.tile_count, r.tiles.size());
    EXPECT_EQ(result.sample_count, 0u);
    EXPECT_EQ(result.matched_sample_count, 0u);
    EXPECT_EQ(result.profile_span_cycles, 0u);
    EXPECT_EQ(result.profile_span_ms, 0.0);
    EXPECT_EQ(result.at_offset, std::optional<std::uint64_t>{5});
    EXPECT_TRUE(result.groups.empty());
    EXPECT_TRUE(result.samples.empty());
  }
}

TEST(Query, ZeroLengthSamplesCountOnlyInSampleCountAndSpan) {
  // Tile 1's first sample lies wholly inside the crop (which is 20) and its last one has no
  // length; the empty tile counts as a tile.
  const auto r = report({tile(1, {compute(0, 10), compute(10, 30), compute(60, 60)}), tile(2, {}),
                         tile(3, {compute(20, 30)})});
  Query query;
  query.sample_limit = 10;
  const auto result = tavu_profile::query(r, query);
  EXPECT_EQ(result.tile_count, 3u);
  EXPECT_EQ(result.sample_count, 4u);
  EXPECT_EQ(result.matched_sample_count, 2u);
  // Offsets count from cycle 20, so the zero-length sample at 60 puts the end of the span at 40
  // although it is not matched. The sample from 10 to 30 keeps only its last 10 cycles, hence its
  // listed duration of 10.
  EXPECT_EQ(result.profile_span_cycles, 40u);
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].sample_count, 2u);
  EXPECT_EQ(listed(result), (decltype(listed(result)){{10, 1, 0}, {10, 3, 0}}));
}

TEST(Query, CandidatesListLongestFirstThenTileThenOffset) {
  // Found in the order (5, 3, 0), (10, 7, 20), (10, 2, 40), (10, 2, 30).
  const auto r = report({tile(3, {compute(0, 5)}), tile(7, {compute(20, 30)}),
                         tile(2, {compute(40, 50), compute(30, 40)})});
  Query query;
  // Without the shared clock, the crop at the last tile's entry would remove the samples of tiles
  // 3 and 7, which end by cycle 30.
  query.shared_clock = true;
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> all{
      {10, 2, 30}, {10, 2, 40}, {10, 7, 20}, {5, 3, 0}};
  // Limits 1 and 2 cut through the three samples of equal length, so the tie rules decide what
  // remains. 4 is the exact count, while 5 and the type's maximum lie above it and must simply
  // list everything.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4},
                                  std::size_t{5}, std::numeric_limits<std::size_t>::max()}) {
    query.sample_limit = limit;
    const auto result = tavu_profile::query(r, query);
    // min runs before the cast, since the largest size_t would turn into -1 as a ptrdiff_t.
    const auto expected = std::vector(
        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
    EXPECT_EQ(listed(result), expected) << limit;
    EXPECT_EQ(result.matched_sample_count, 4u);
  }
}

TEST(Query, LimitCutsOnlyTheGroups) {
  const auto r =
      report({tile(1, {compute(0, 10, "a"), compute(10, 30, "b"), compute(30, 60, "c")})});
  Query query;
  query.sample_limit = 2;
  // No limit and a limit of 0 are opposites: the first keeps all groups, the second none. The
  // longest group comes first: c with 30 cycles, b with 20, a with 10.
  const std::vector<std::pair<std::optional<std::size_t>, std::vector<std::string>>> cases{
      {std::nullopt, {"c", "b", "a"}},
      {0, {}},
      {2, {"c", "b"}},
      {3, {"c", "b", "a"}},
      {99, {"c", "b", "a"}}};
  for (const auto& [limit, names] : cases) {
    query.limit = limit;
    const auto result = tavu_profile::query(r, query);
    std::vector<std::string> found;
    for (const auto& group : result.groups)
      found.push_back(group.name);
    EXPECT_EQ(found, names);
    // The matched count and the listed samples stay at 3 and 2 even when a limit of 0 leaves no
    // group.
    EXPECT_EQ(result.matched_sample_count, 3u);
    EXPECT_EQ(result.samples.size(), 2u);
  }
}

TEST(Query, SkewedEntryOnSharedClock) {
  const auto r = report({tile(2, {exchange(100, 150), compute(150, 160, "gemm")}),
                         tile(3, {exchange(120, 150), compute(150, 160, "gemm")})});
  Query query;
  query.kind = tavu_package::ProfileStepKind::Compute;
  query.shared_clock = true;
  query.sample_limit = 2;
  const auto result = tavu_profile::query(r, query);
  // On the shared clock the origin is the earliest entry, 100, so the span is 160 - 100 = 60 and
  // both gemm samples sit at offset 50. They run at the same time, so their union is 10 cycles
  // rather than 20.
  EXPECT_EQ(result.profile_span_cycles, 60u);
  EXPECT_EQ(listed(result), (decltype(listed(result)){{10, 2, 50}, {10, 3, 50}}));
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].name, "gemm");
  EXPECT_EQ(result.groups[0].phase_cycles, 10u);
  // Now the timeline begins at the last tile's entry, 120, which leaves 160 - 120 = 40.
  query.shared_clock = false;
  EXPECT_EQ(tavu_profile::query(r, query).profile_span_cycles, 40u);
}

TEST(Query, PointInTimeAcrossTheCounterWrap) {
  // The exchange starts 5 cycles before the counter returns to 0 and ends at 5, so it lasts 10
  // cycles by unsigned subtraction. That puts the compute sample at [10, 20), and offset 12 falls
  // inside it.
  const auto r = report({tile(9, {sample(tavu_package::ProfileStepKind::Exchange, kTop - 4, 5, "",
                                         0, 0, {{"block", "0"}}),
                                  compute(5, 15, "add", 1, 0, {{"block", "1"}})})},
                        1'500'000'000);
  Query query;
  query.at_offset = 12;
  query.metadata = {{"block", "1"}};
  query.sample_limit = 1;
  const auto result = tavu_profile::query(r, query);
  EXPECT_EQ(result.matched_sample_count, 1u);
  EXPECT_EQ(result.at_offset, std::optional<std::uint64_t>{12});
  EXPECT_EQ(result.profile_span_cycles, 20u);
  ASSERT_EQ(result.samples.size(), 1u);
  const auto& listed_sample = result.samples[0];
  EXPECT_EQ(listed_sample.physical_tile, 9u);
  EXPECT_EQ(listed_sample.offset, 10u);
  EXPECT_EQ(listed_sample.duration, 10u);
  EXPECT_EQ(listed_sample.phase, 1u);
  EXPECT_EQ(listed_sample.kind, "compute");
  EXPECT_EQ(listed_sample.kernel, "add");
  ASSERT_EQ(listed_sample.metadata.size(), 1u);
  EXPECT_EQ(listed_sample.metadata[0].name, "block");
  EXPECT_EQ(listed_sample.metadata[0].value, "1");
}

TEST(Query, ListedSampleCopiesEveryField) {
  // "block" appears twice with different values, so the listed sample must keep duplicates and
  // their order, which a map keyed by name would lose.
  auto step = compute(0, 10, "k", 4, 2, {{"block", "1"}, {"rank", "0"}, {"block", "2"}});
  step.step.operation = "op";
  step.step.local_index = 77;
  const auto r = report({tile(5, {step})});
  Query query;
  // A filter without a value asks only that the name is present.
  query.metadata = {{"rank", std::nullopt}};
  query.sample_limit = 1;
  const auto result = tavu_profile::query(r, query);
  ASSERT_EQ(result.samples.size(), 1u);
  const auto& s = result.samples[0];
  EXPECT_EQ(std::tie(s.physical_tile, s.offset, s.duration, s.phase, s.epoch),
            std::make_tuple(5u, std::uint64_t{0}, 10u, 4u, 2u));
  EXPECT_EQ(std::tie(s.kind, s.operation, s.kernel),
            std::make_tuple(std::string("compute"), std::string("op"), std::string("k")));
  std::vector<std::pair<std::string, std::string>> metadata;
  for (const auto& entry : s.metadata)
    metadata.emplace_back(entry.name, entry.value);
  EXPECT_EQ(metadata, (std::vector<std::pair<std::string, std::string>>{
                          {"block", "1"}, {"rank", "0"}, {"block", "2"}}));
}

// ---- Cross-check against the plain model ----

QueryReport reference_query(const ProfileReport& r, const Query& query) {
  return tavu_reference::query(r, query);
}

// The averages and milliseconds are compared with EXPECT_EQ and no tolerance, so query and the
// model have to reach the same doubles. Reordering a floating-point calculation on one side can
// break this.
void expect_same(const GroupSummary& actual, const GroupSummary& expected) {
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.dimensions, expected.dimensions);
  EXPECT_EQ(actual.sample_count, expected.sample_count);
  EXPECT_EQ(actual.tile_count, expected.tile_count);
  EXPECT_EQ(actual.phase_count, expected.phase_count);
  EXPECT_EQ(actual.phase_cycles, expected.phase_cycles);
  EXPECT_EQ(actual.phase_ms, expected.phase_ms);
  EXPECT_EQ(actual.work_cycles, expected.work_cycles);
  EXPECT_EQ(actual.average_active_tiles, expected.average_active_tiles);
  EXPECT_EQ(actual.mean_cycles, expected.mean_cycles);
  EXPECT_EQ(actual.p50_cycles, expected.p50_cycles);
  EXPECT_EQ(actual.p95_cycles, expected.p95_cycles);
  EXPECT_EQ(actual.maximum_cycles, expected.maximum_cycles);
  EXPECT_EQ(actual.first_offset, expected.first_offset);
  EXPECT_EQ(actual.last_offset, expected.last_offset);
}

void expect_same(const SampleRecord& actual, const SampleRecord& expected) {
  EXPECT_EQ(actual.physical_tile, expected.physical_tile);
  EXPECT_EQ(actual.offset, expected.offset);
  EXPECT_EQ(actual.duration, expected.duration);
  EXPECT_EQ(actual.phase, expected.phase);
  EXPECT_EQ(actual.epoch, expected.epoch);
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.operation, expected.operation);
  EXPECT_EQ(actual.kernel, expected.kernel);
  // A size mismatch ends this overload before the loop could index past the shorter list.
  // ASSERT_EQ returns from this function only, so the caller carries on.
  ASSERT_EQ(actual.metadata.size(), expected.metadata.size());
  for (std::size_t i = 0; i < actual.metadata.size(); ++i) {
    EXPECT_EQ(actual.metadata[i].name, expected.metadata[i].name);
    EXPECT_EQ(actual.metadata[i].value, expected.metadata[i].value);
  }
}

void expect_same(const QueryReport& actual, const QueryReport& expected) {
  EXPECT_EQ(actual.clock_hz, expected.clock_hz);
  EXPECT_EQ(actual.tile_count, expected.tile_count);
  EXPECT_EQ(actual.sample_count, expected.sample_count);
  EXPECT_EQ(actual.matched_sample_count, expected.matched_sample_count);
  EXPECT_EQ(actual.profile_span_cycles, expected.profile_span_cycles);
  EXPECT_EQ(actual.profile_span_ms, expected.profile_span_ms);
  EXPECT_EQ(actual.at_offset, expected.at_offset);
  // Groups, like samples below, are matched by position, so a different order fails even when the
  // contents agree.
  ASSERT_EQ(actual.groups.size(), expected.groups.size());
  for (std::size_t i = 0; i < actual.groups.size(); ++i) {
    SCOPED_TRACE("group " + std::to_string(i));
    expect_same(actual.groups[i], expected.groups[i]);
  }
  ASSERT_EQ(actual.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < actual.samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    expect_same(actual.samples[i], expected.samples[i]);
  }
}

Query random_query(Random& random) {
  // A test draws its reports and queries from one generator, so adding, removing or moving a draw
  // here changes the ones that follow.
  Query query;
  // The bounds have to follow the enumerations: a new GroupBy value at the end is not drawn until
  // the 6 grows, and too large a bound would cast to a value without a name.
  query.group_by = static_cast<GroupBy>(random.below(6));
  query.sort_by = static_cast<SortBy>(random.below(5));
  if (random.one_in(4)) query.kind = static_cast<ProfileStepKind>(random.below(4));
  if (random.one_in(5)) query.kernel = random.pick(kKernels);
  if (random.one_in(5)) query.operation_contains = random.pick<std::string>({"", "op", "O", "y"});
  random_selection(random, query, 5);
  if (random.one_in(4)) {
    for (auto n = random.below(3); n > 0; --n) {
      MetadataFilter filter{random.pick(kNames), std::nullopt};
      if (random.one_in(2)) filter.value = random.pick(kValues);
      query.metadata.push_back(filter);
    }
  }
  // The key is drawn whatever group_by is, so grouping by metadata also happens with the key left
  // at its default.
  if (random.one_in(2)) query.metadata_key = random.pick<std::string>({"block", "k", "", "zz"});
  if (random.one_in(4)) query.at_offset = random.below(40);
  query.shared_clock = random.one_in(2);
  if (random.one_in(2)) query.limit = random.below(5);
  query.sample_limit =
      random.pick<std::size_t>({0, 1, 2, 3, 5, 8, 100, std::numeric_limits<std::size_t>::max()});
  // The two ends are drawn independently, so the range can be empty or run backwards, and query
  // and the model must agree on that as well.
  if (random.one_in(4)) query.from_offset = random.below(40);
  if (random.one_in(4)) query.to_offset = random.below(40);
  return query;
}

TEST(Query, MatchesPlainModelOnSmallRandomReports) {
  Random random(90211);
  for (int round = 0; round < 3000; ++round) {
    const auto r = random_report(random, 5, 8);
    for (int q = 0; q < 6; ++q) {
      const auto query = random_query(random);
      SCOPED_TRACE("round " + std::to_string(round) + " query " + std::to_string(q));
      expect_same(tavu_profile::query(r, query), reference_query(r, query));
      // The field checks in expect_same do not stop this loop by themselves, so the test ends here
      // at the first query that differs; the trace names its round and number.
      if (HasFailure()) return;
    }
  }
}

TEST(Query, MatchesPlainModelOnLargerRandomReports) {
  // Enough tiles and samples per group for the busy intervals to form many runs and for the
  // listed samples to be a small part of the selection.
  Random random(4242);
  for (int round = 0; round < 40; ++round) {
    const auto r = random_report(random, 60, 50);
    for (int q = 0; q < 10; ++q) {
      const auto query = random_query(random);
      SCOPED_TRACE("round " + std::to_string(round) + " query " + std::to_string(q));
      expect_same(tavu_profile::query(r, query), reference_query(r, query));
      if (HasFailure()) return;
    }
  }
}

// Realistic profiles: every grouping, and groups large enough (several thousand samples) that
// their percentiles are read from bands fixed early in the walk; more than 64 phase instances;
// unique physical tile numbers.
TEST(Query, MatchesPlainModelOnGeneratedProfiles) {
  const auto r = tavu_package::generate_synthetic_profile({.tiles = 8, .steps = 1500, .seed = 3});
  std::vector<Query> queries;
  for (const auto group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                              GroupBy::Tile, GroupBy::Metadata}) {
    Query query;
    query.group_by = group_by;
    query.metadata_key = "dtype";
    query.sample_limit = 20;
    queries.push_back(query);
  }
  Query compute_blocks;
  compute_blocks.group_by = GroupBy::Metadata;
  compute_blocks.metadata_key = "block";
  compute_blocks.kind = ProfileStepKind::Compute;
  queries.push_back(compute_blocks);
  Query attention;
  attention.group_by = GroupBy::Operation;
  attention.operation_contains = "attention";
  attention.sort_by = SortBy::Samples;
  queries.push_back(attention);
  Query some_tiles;
  some_tiles.group_by = GroupBy::Kind;
  some_tiles.tiles = {r.tiles[1].physical_tile, r.tiles[5].physical_tile, 99999};
  some_tiles.phases = {0, 3, 7};
  some_tiles.shared_clock = true;
  queries.push_back(some_tiles);
  Query at_middle;
  // The offset is taken from a first query on the same report and timeline, so it follows whatever
  // length the generated profile has.
  at_middle.at_offset = tavu_profile::query(r, Query{}).profile_span_cycles / 2;
  at_middle.sample_limit = 100;
  queries.push_back(at_middle);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE("query " + std::to_string(q));
    expect_same(tavu_profile::query(r, queries[q]), reference_query(r, queries[q]));
  }
}

// A group whose first few thousand samples are all short and whose later ones are long: its
// percentiles lie outside what its first samples suggest, and the query has to collect the
// group's durations with a second walk. Another group settles without it.
TEST(Query, PercentilesOfGroupsThatChangeAlongTheWalk) {
  ProfileReport r;
  r.clock_hz = 1'000'000'000;
  for (std::uint32_t t = 0; t < 3; ++t) {
    TileProfile profile;
    profile.physical_tile = 10 + t;
    std::uint32_t clock = 100;
    for (std::uint32_t i = 0; i < 5000; ++i) {
      const bool late = t > 0;
      // On tile 10 the even samples, "drift", last 1 cycle; on tiles 11 and 12 they last 100 to
      // 106. Only 2500 of the 7500 are short, so the median lies among the long ones. The odd
      // samples, "steady", last 3 to 7 cycles on every tile.
      const std::uint32_t length = i % 2 == 0 ? (late ? 100 + i % 7 : 1) : 3 + i % 5;
      profile.samples.push_back(
          compute(clock, clock + length, i % 2 == 0 ? "drift" : "steady", i / 1000, 0));
      clock += length + i % 3;
    }
    r.tiles.push_back(std::move(profile));
  }
  // Sorting by name orders the groups without their measured figures, and sorting by the maximum
  // orders them through one.
  for (const auto sort_by : {SortBy::Name, SortBy::MaximumCycles}) {
    Query query;
    query.sort_by = sort_by;
    query.sample_limit = 5;
    const auto result = tavu_profile::query(r, query);
    expect_same(result, reference_query(r, query));
    ASSERT_EQ(result.groups.size(), 2U);
  }
}

// One group whose busy intervals are many and disjoint, arriving interleaved from the tiles and
// now and then out of time order, so that its union is built from many separate runs.
TEST(Query, BusyCyclesOfManyDisjointIntervals) {
  Random random(77);
  for (int round = 0; round < 20; ++round) {
    ProfileReport r;
    r.clock_hz = 1'000'000'000;
    const std::uint32_t tiles = 1 + random.below(30);
    for (std::uint32_t t = 0; t < tiles; ++t) {
      TileProfile profile;
      profile.physical_tile = t;
      std::uint32_t clock = random.below(50);
      for (std::uint32_t i = 0; i < 300; ++i) {
        // The step back puts samples out of time order and can make them overlap earlier ones. min
        // caps it at the current value, because the unsigned clock would otherwise wrap below 0.
        if (random.one_in(20)) clock -= std::min(clock, random.below(500));
        const std::uint32_t start = clock + random.below(40);
        // A length is at least 1, so no sample is left out for being empty. Most are at most 8
        // cycles long, against gaps of up to 98, which keeps many of the intervals apart.
        const std::uint32_t length = 1 + random.below(random.one_in(10) ? 200 : 8);
        profile.samples.push_back(compute(start, start + length));
        clock = start + length + random.below(60);
      }
      r.tiles.push_back(std::move(profile));
    }
    Query query;
    query.shared_clock = random.one_in(2);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_same(tavu_profile::query(r, query), reference_query(r, query));
    if (HasFailure()) return;
  }
}

TEST(Query, GroupSampleCountsAddUpToTheMatchedCount) {
  Random random(5);
  for (int round = 0; round < 200; ++round) {
    const auto r = random_report(random, 8, 12);
    auto query = random_query(random);
    // A limit would drop groups and make the total fall short. Without one, the sum matches when
    // each matched sample is counted in one group, also when it lacks the metadata key being
    // grouped by.
    query.limit.reset();
    const auto result = tavu_profile::query(r, query);
    std::size_t total = 0;
    for (const auto& group : result.groups)
      total += group.sample_count;
    ASSERT_EQ(total, result.matched_sample_count);
  }
}

}  // namespace
