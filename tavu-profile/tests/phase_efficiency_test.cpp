/*
 * Checks the efficiency figures that phase_efficiency derives for phase instances, a phase and
 * epoch pair, and for the whole selection. Small reports with hand-worked figures show the rules
 * for windows, compute, lost cycles, ordering and selection, and other tests reach past 32-bit
 * offsets and 64-bit totals. Random and generated reports are then compared with a separate
 * reference model given the same report and options. Reports come from the shared builders, where
 * samples carry 32-bit start and end counters, while the expected starts and ends are 64-bit
 * offsets from a common origin.
 */
#include <tavu_profile/phase_efficiency.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/synthetic_profile.hpp>

#include "efficiency_figures.hpp"
#include "random_report.hpp"
#include "reference_model.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::PhaseEfficiencyOptions;
using tavu_profile::PhaseEfficiencyReport;
using tavu_profile::PhaseTileFigures;
using tavu_profile::WideCycles;

// Synchronization counts toward an instance's window but not toward its compute, so it shows up as
// lost cycles.
CycleSample synchronization(std::uint32_t start, std::uint32_t end, std::uint32_t phase = 0) {
  return sample(ProfileStepKind::Synchronization, start, end, "", phase);
}

// The figures of one listed instance that a case pins down.
struct ExpectedInstance {
  // The start and end here are offsets, not raw counters: samples beginning at counter 110 can
  // give a start of 0.
  std::uint32_t phase;
  std::uint32_t epoch;
  std::uint64_t tiles;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t compute;
  std::uint32_t critical_tile;
  // Mean compute per tile divided by the largest. Tiles computing 20 and 10 give 15 / 20 = 0.75;
  // with no compute at all the value is 1, not a division by zero.
  double load_balance;
  // Tiles times window minus compute, for example 2 * 20 - 30 = 10. It is signed because
  // overlapping samples can add up to more compute than the window holds.
  WideCycles lost_cycles;
};

// One rule with the smallest report that shows it; the text in rule labels any failure.
struct EfficiencyCase {
  const char* rule;
  ProfileReport report;
  PhaseEfficiencyOptions options;
  std::size_t instances;                 // before the limit
  std::vector<ExpectedInstance> listed;  // in order
};

// Each case shows one rule; every case is also checked against the reference model.
std::vector<EfficiencyCase> efficiency_cases() {
  // By default time starts when the last tile has entered. With tiles running 100 to 120 and 110
  // to 130, the origin is 110: they keep 10 and 20 cycles of compute in a window of 20, so 2 * 20
  // - 30 = 10 are lost and tile 2 is critical. With shared_clock the origin is 100: both keep 20,
  // the window is 30, 2 * 30 - 40 = 20 are lost, and the tie goes to tile 1. In the overlap case,
  // one tile has 20 cycles of compute in a window of 15, giving -5.
  return {
      {"equal compute: the smaller tile number is critical, wherever it stands",
       report({tile(7, {compute(0, 10)}), tile(3, {compute(0, 10)})}),
       {},
       1,
       {{0, 0, 2, 0, 10, 20, 3, 1.0, 0}}},
      {"overlapping compute samples of one tile: more compute than window, negative loss",
       report({tile(1, {compute(0, 10), compute(5, 15)})}),
       {},
       1,
       {{0, 0, 1, 0, 15, 20, 1, 1.0, -5}}},
      {"no compute at all: load balance 1, the smallest tile critical, the whole window lost",
       report({tile(2, {exchange(0, 10)}), tile(1, {synchronization(0, 10)})}),
       {},
       1,
       {{0, 0, 2, 0, 10, 0, 1, 1.0, 20}}},
      {"one tile computes half of another: load balance 0.75",
       report({tile(1, {compute(0, 20)}), tile(2, {compute(0, 10), synchronization(10, 20)})}),
       {},
       1,
       {{0, 0, 2, 0, 20, 30, 1, 0.75, 10}}},
      {"the crop cuts the entry skew from the window",
       report({tile(1, {compute(100, 120)}), tile(2, {compute(110, 130)})}),
       {},
       1,
       {{0, 0, 2, 0, 20, 30, 2, 0.75, 10}}},
      {"the shared clock keeps the entry skew",
       report({tile(1, {compute(100, 120)}), tile(2, {compute(110, 130)})}),
       {.shared_clock = true},
       1,
       {{0, 0, 2, 0, 30, 40, 1, 1.0, 20}}},
      {"a sample wholly inside the crop opens no instance",
       report({tile(1, {in_phase(compute(100, 105), 2), compute(105, 120)}),
               tile(2, {compute(110, 130)})}),
       {},
       1,
       {{0, 0, 2, 0, 20, 30, 2, 0.75, 10}}},
      {"a zero-length sample takes no part",
       report({tile(1, {in_phase(compute(5, 5), 4), compute(5, 15)})}),
       {},
       1,
       {{0, 0, 1, 0, 10, 10, 1, 1.0, 0}}},
      {"tile entries with the same physical number are one tile",
       report({tile(5, {compute(0, 10)}), tile(5, {compute(0, 5), compute(10, 20)})}),
       {.per_tile = true},
       1,
       {{0, 0, 1, 0, 20, 25, 5, 1.0, -5}}},
      {"a phase selects all its epochs",
       report({tile(1, {in_phase(compute(0, 10), 1, 0), in_phase(compute(10, 15), 1, 1),
                        in_phase(compute(15, 30), 2, 0)})}),
       {.phases = {1}},
       2,
       {{1, 0, 1, 0, 10, 10, 1, 1.0, 0}, {1, 1, 1, 10, 15, 5, 1, 1.0, 0}}},
      {"an instance selects one epoch, beside a whole phase",
       report({tile(1, {in_phase(compute(0, 10), 1, 0), in_phase(compute(10, 15), 1, 1),
                        in_phase(compute(15, 30), 2, 0), in_phase(compute(30, 31), 3, 0)})}),
       {.phases = {2}, .phase_instances = {{.phase = 1, .epoch = 1}}},
       2,
       {{1, 1, 1, 10, 15, 5, 1, 1.0, 0}, {2, 0, 1, 15, 30, 15, 1, 1.0, 0}}},
      {"order: more lost cycles first, then the earlier start, then phase and epoch",
       report({tile(1, {in_phase(compute(0, 4), 3), in_phase(exchange(4, 8), 3),
                        in_phase(exchange(8, 10), 1, 1), in_phase(exchange(10, 12), 1, 0)}),
               tile(2, {in_phase(exchange(10, 12), 0, 5), in_phase(compute(12, 14), 2)}),
               tile(3, {in_phase(exchange(10, 12), 1, 2)})}),
       {.shared_clock = true},
       6,
       {{3, 0, 1, 0, 8, 4, 1, 1.0, 4},
        {1, 1, 1, 8, 10, 0, 1, 1.0, 2},
        {0, 5, 1, 10, 12, 0, 2, 1.0, 2},
        {1, 0, 1, 10, 12, 0, 1, 1.0, 2},
        {1, 2, 1, 10, 12, 0, 3, 1.0, 2},
        {2, 0, 1, 12, 14, 2, 2, 1.0, 0}}},
      {"the limit cuts the list, not the count",
       report({tile(1, {in_phase(compute(0, 10), 1), in_phase(exchange(10, 20), 2)})}),
       {.limit = 1},
       2,
       {{2, 0, 1, 10, 20, 0, 1, 1.0, 10}}},
  };
}

TEST(PhaseEfficiency, SmallCasesEachShowOneRule) {
  for (const EfficiencyCase& c : efficiency_cases()) {
    SCOPED_TRACE(c.rule);
    const PhaseEfficiencyReport result = tavu_profile::phase_efficiency(c.report, c.options);
    EXPECT_EQ(result.instances, c.instances);
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // same position.
    ASSERT_EQ(result.phases.size(), c.listed.size());
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
      const auto& want = c.listed[i];
      const auto& got = result.phases[i];
      SCOPED_TRACE("instance " + std::to_string(i));
      EXPECT_EQ(got.phase, want.phase);
      EXPECT_EQ(got.epoch, want.epoch);
      EXPECT_EQ(got.figures.tiles, want.tiles);
      EXPECT_EQ(got.figures.start, want.start);
      EXPECT_EQ(got.figures.end, want.end);
      EXPECT_EQ(got.figures.window, want.end - want.start);
      EXPECT_EQ(got.figures.compute, want.compute);
      EXPECT_EQ(got.figures.critical_tile, want.critical_tile);
      // Exact comparison works because the table's ratios, 1.0 and 0.75, have exact binary values.
      EXPECT_EQ(got.figures.load_balance, want.load_balance);
      EXPECT_TRUE(got.figures.lost_cycles == want.lost_cycles);
    }
    // The same options go to both sides. The hand-worked figures above still matter, since they
    // would expose a rule that the code and the model both got wrong in the same way.
    EXPECT_EQ(
        tavu_reference::difference(result, tavu_reference::phase_efficiency(c.report, c.options)),
        "");
  }
}

TEST(PhaseEfficiency, FiguresOfOneInstanceInFull) {
  // Tile 4 computes 30 of a 40-cycle window and waits 10; tile 9 computes 10, exchanges 10 and
  // idles 5 with gaps between; tile 6 only synchronizes.
  const auto r = report(
      {tile(9, {exchange(0, 10), compute(12, 22), sample(ProfileStepKind::Idle, 22, 27)}),
       tile(4, {compute(0, 30), synchronization(30, 40)}), tile(6, {synchronization(0, 10)})});
  // The per-tile list has to be requested; without the option it stays empty.
  const auto result = tavu_profile::phase_efficiency(r, {.per_tile = true});
  ASSERT_EQ(result.phases.size(), 1u);
  const auto& f = result.phases[0].figures;
  EXPECT_EQ(result.samples, 6u);
  EXPECT_EQ(f.samples, 6u);
  EXPECT_EQ(f.tiles, 3u);
  EXPECT_EQ(f.window, 40u);
  EXPECT_EQ(f.compute, 40u);
  EXPECT_EQ(f.exchange, 10u);
  EXPECT_EQ(f.synchronization, 20u);
  // Idle counts recorded Idle samples only. The gaps are not in it: 2 cycles between tile 9's
  // samples, 13 after its last one, and 30 after tile 6's.
  EXPECT_EQ(f.idle, 5u);
  EXPECT_EQ(f.max_compute, 30u);
  EXPECT_EQ(f.critical_tile, 4u);
  // These doubles are compared exactly, so the expected values repeat the divisions in the same
  // order: mean 40 / 3, then mean over the largest compute, largest compute over the window, and
  // mean over the window.
  EXPECT_EQ(f.mean_compute, 40.0 / 3.0);
  EXPECT_EQ(f.load_balance, (40.0 / 3.0) / 30.0);
  EXPECT_EQ(f.communication_efficiency, 30.0 / 40.0);
  // Computed from the mean, not as the product of the two rounded efficiencies.
  EXPECT_EQ(f.parallel_efficiency, (40.0 / 3.0) / 40.0);
  // 3 * 40 - 40 = 80. Of these, 35 are recorded as exchange, synchronization or idle, and the
  // other 45 are the gaps.
  EXPECT_TRUE(f.lost_cycles == 80);
  // Tiles are listed by falling compute, 30, 10 and 0, not by number or by their place in the
  // report. first and last belong to the tile's own samples, so tile 9 ends at 27 although the
  // window runs to 40.
  const std::vector<PhaseTileFigures> tiles{{.tile = 4,
                                             .samples = 2,
                                             .first = 0,
                                             .last = 40,
                                             .compute = 30,
                                             .exchange = 0,
                                             .synchronization = 10,
                                             .idle = 0},
                                            {.tile = 9,
                                             .samples = 3,
                                             .first = 0,
                                             .last = 27,
                                             .compute = 10,
                                             .exchange = 10,
                                             .synchronization = 0,
                                             .idle = 5},
                                            {.tile = 6,
                                             .samples = 1,
                                             .first = 0,
                                             .last = 10,
                                             .compute = 0,
                                             .exchange = 0,
                                             .synchronization = 10,
                                             .idle = 0}};
  EXPECT_EQ(result.phases[0].per_tile, tiles);
  // With a single instance the total must repeat its figures exactly. Testing the optional first
  // keeps an absent total from being dereferenced.
  EXPECT_TRUE(result.total && *result.total == f);
}

// The spread of the tiles' compute and the stragglers at both ends: ties go to the smaller tile,
// the median of an even count is the lower one, and the two ends share no tile.
TEST(PhaseEfficiency, SpreadAndStragglersOfTheTilesCompute) {
  // From least to most compute the tiles are 2 and 9 with 10, 7 with 20, and 5 with 30. The middle
  // pair is 10 and 20, so the median is 10.
  const auto r = report({tile(5, {compute(0, 30)}), tile(2, {compute(0, 10)}),
                         tile(9, {compute(0, 10)}), tile(7, {compute(0, 20)})});
  const auto result = tavu_profile::phase_efficiency(r, {.stragglers = 3});
  ASSERT_EQ(result.phases.size(), 1U);
  const auto& instance = result.phases[0];
  EXPECT_EQ(instance.figures.min_compute, 10U);
  EXPECT_EQ(instance.figures.min_compute_tile, 2U);
  EXPECT_EQ(instance.figures.median_compute, 10U);
  EXPECT_EQ(instance.figures.max_compute, 30U);
  // Reduces a list to its tile numbers, keeping the order, which the checks below depend on.
  const auto tiles = [](const std::vector<PhaseTileFigures>& list) {
    std::vector<std::uint32_t> numbers;
    for (const auto& t : list)
      numbers.push_back(t.tile);
    return numbers;
  };
  // The slowest end is filled first and takes three of the four tiles, which leaves a single one
  // for the fastest end even though three were requested.
  EXPECT_EQ(tiles(instance.slowest), (std::vector<std::uint32_t>{5, 7, 2}));
  EXPECT_EQ(tiles(instance.fastest), (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(instance.per_tile.empty());

  const auto one = tavu_profile::phase_efficiency(r, {.stragglers = 1});
  EXPECT_EQ(tiles(one.phases[0].slowest), (std::vector<std::uint32_t>{5}));
  // Tiles 2 and 9 tie at 10 cycles, and the smaller number is listed.
  EXPECT_EQ(tiles(one.phases[0].fastest), (std::vector<std::uint32_t>{2}));
}

TEST(PhaseEfficiency, TotalSumsEveryTileAcrossInstances) {
  // Phase 1: both tiles compute 10. Phase 2: tile 1 computes 30 while tile 2 waits.
  const auto r =
      report({tile(1, {in_phase(compute(0, 10), 1), in_phase(compute(10, 40), 2)}),
              tile(2, {in_phase(compute(0, 10), 1), in_phase(synchronization(10, 40), 2)})});
  const auto result = tavu_profile::phase_efficiency(r, {});
  ASSERT_TRUE(result.total.has_value());
  const auto& total = *result.total;
  EXPECT_EQ(total.samples, 4u);
  // A tile that takes part in both instances is counted once, whereas its samples are all counted.
  EXPECT_EQ(total.tiles, 2u);
  EXPECT_EQ(total.window, 40u);
  EXPECT_EQ(total.compute, 50u);
  // Compute is added up per tile over the instances: tile 1 has 10 + 30 = 40 and tile 2 has 10.
  // The mean is therefore 25, which gives the load balance of 25 / 40.
  EXPECT_EQ(total.max_compute, 40u);
  EXPECT_EQ(total.critical_tile, 1u);
  EXPECT_EQ(total.load_balance, 25.0 / 40.0);
  // 2 * 40 - 50 = 30, all of it from tile 2 waiting in phase 2. Phase 1 loses nothing, which is
  // why phase 2 is listed first.
  EXPECT_TRUE(total.lost_cycles == 30);
  EXPECT_EQ(result.phases.front().phase, 2u);
  // The total of one instance is that instance; per_tile lists are the instances' alone.
  EXPECT_TRUE(result.phases.front().per_tile.empty());
}

TEST(PhaseEfficiency, NothingSelected) {
  const auto r = report({tile(1, {compute(0, 10)}), tile(2, {})});
  // Four ways to select nothing: a tile not in the report, a phase not in it, a known phase with
  // an epoch that does not occur, and a tile without samples. The total is then absent rather than
  // zero, so callers must test it before reading it.
  for (const PhaseEfficiencyOptions& options :
       {PhaseEfficiencyOptions{.tiles = {99}}, PhaseEfficiencyOptions{.phases = {3}},
        PhaseEfficiencyOptions{.phase_instances = {{.phase = 0, .epoch = 1}}},
        PhaseEfficiencyOptions{.tiles = {2}}}) {
    const auto result = tavu_profile::phase_efficiency(r, options);
    EXPECT_EQ(result.samples, 0u);
    EXPECT_EQ(result.instances, 0u);
    EXPECT_FALSE(result.total.has_value());
    EXPECT_TRUE(result.phases.empty());
  }
  EXPECT_FALSE(tavu_profile::phase_efficiency(report({}), {}).total.has_value());
  // A limit of 0 lists nothing but keeps the total.
  const auto unlisted = tavu_profile::phase_efficiency(r, {.limit = 0});
  // The instance count is taken before the limit is applied.
  EXPECT_EQ(unlisted.instances, 1u);
  EXPECT_TRUE(unlisted.phases.empty());
  EXPECT_TRUE(unlisted.total.has_value());
}

TEST(PhaseEfficiency, WindowsAcrossTheCounterWrapAndBeyond32Bits) {
  constexpr std::uint32_t kTop = 0xFFFF'FFFF;
  // Tile 1 enters just before the wrap; tile 2's second sample starts behind the shared base, so
  // it is placed near 2^32 and its end beyond it.
  const auto r = report({tile(1, {compute(kTop - 9, 10)}),
                         tile(2, {compute(kTop - 9, kTop - 4), compute(kTop - 19, 20)})});
  // The origin is counter 2^32 - 10, where both tiles start. Lengths are differences modulo 2^32,
  // so the sample from there to counter 10 lasts 20 cycles.
  const auto result = tavu_profile::phase_efficiency(r, {.shared_clock = true});
  ASSERT_TRUE(result.total.has_value());
  const auto& f = *result.total;
  EXPECT_EQ(f.start, 0u);
  // Tile 2's second sample starts 10 counts behind the origin, which reads as 2^32 - 10 ahead of
  // it. Adding its length of 40 gives an end of 2^32 + 30, so offsets need more than 32 bits.
  EXPECT_EQ(f.end, (std::uint64_t{1} << 32) - 10 + 40);
  EXPECT_EQ(f.compute, 20u + 5u + 40u);
  EXPECT_TRUE(f.lost_cycles == WideCycles{2} * WideCycles{f.window} - 65);
  EXPECT_EQ(tavu_reference::difference(result,
                                       tavu_reference::phase_efficiency(r, {.shared_clock = true})),
            "");
}

TEST(PhaseEfficiency, FiguresOfManyTilesInFull128Bits) {
  // More tile-cycles than 64 bits hold: the figures are computed from the per-tile sums, so the
  // helper can be given tiles that no walk could build in a test.
  std::vector<PhaseTileFigures> tiles(3);
  for (std::uint32_t t = 0; t < 3; ++t) {
    // Numbers fall from 10 to 8, so the smallest tile comes last. As all compute is 0, the tie
    // must be settled by number and not by position.
    tiles[t] = {.tile = 10 - t,
                .samples = 1,
                .first = 0,
                .last = std::uint64_t{1} << 63,
                .compute = 0,
                .exchange = 0,
                .synchronization = 0,
                .idle = 0};
  }
  const auto f = tavu_profile::detail::efficiency_figures(tiles);
  // Each factor is widened before multiplying. In 64 bits, 3 * 2^63 would wrap to 2^63; the next
  // check confirms that the result really lies above the 64-bit range.
  EXPECT_TRUE(f.lost_cycles == WideCycles{3} * (WideCycles{1} << 63));
  EXPECT_TRUE(f.lost_cycles > WideCycles{UINT64_MAX});
  EXPECT_EQ(f.critical_tile, 8u);
}

TEST(PhaseEfficiency, MatchesPlainModelOnRandomReports) {
  // The fixed seed makes a failure repeatable from its round and options number. All draws share
  // this one generator, so adding or moving a draw changes the cases that follow.
  Random random(77123);
  for (int round = 0; round < 2000; ++round) {
    const auto r = random_report(random, 6, 10);
    for (int q = 0; q < 4; ++q) {
      PhaseEfficiencyOptions options;
      random_selection(random, options, 4);
      options.shared_clock = random.one_in(2);
      // Limit and stragglers are set only in some rounds, so their defaults are compared with the
      // model as well.
      if (random.one_in(3)) options.limit = random.below(4);
      options.per_tile = random.one_in(2);
      if (random.one_in(2)) options.stragglers = random.below(4);
      SCOPED_TRACE("round " + std::to_string(round) + " options " + std::to_string(q));
      ASSERT_EQ(tavu_reference::difference(tavu_profile::phase_efficiency(r, options),
                                           tavu_reference::phase_efficiency(r, options)),
                "");
    }
  }
}

TEST(PhaseEfficiency, MatchesPlainModelOnAGeneratedProfile) {
  // Realistic shape: hundreds of instances, unique tiles, long runs of one instance per tile.
  const auto r = tavu_package::generate_synthetic_profile({.tiles = 12, .steps = 800, .seed = 5});
  for (const PhaseEfficiencyOptions& options :
       {PhaseEfficiencyOptions{.per_tile = true},
        PhaseEfficiencyOptions{.tiles = {r.tiles[2].physical_tile, r.tiles[7].physical_tile},
        .phases = {1, 4},
        .phase_instances = {{.phase = 2, .epoch = 1}},
        .shared_clock = true,
        .limit = 5,
        .per_tile = true,
        .stragglers = 3}}) {
    const auto result = tavu_profile::phase_efficiency(r, options);
    // Without this check, options that selected nothing could pass by comparing two empty results.
    EXPECT_GT(result.instances, 0u);
    EXPECT_EQ(tavu_reference::difference(result, tavu_reference::phase_efficiency(r, options)), "");
  }
}

}  // namespace
