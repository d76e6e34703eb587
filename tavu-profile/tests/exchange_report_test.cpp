/*
 * Checks how exchange_report sums the role cycles of exchange steps for each tile entry and
 * overall, and how tile, phase and phase instance selections narrow the sum. Two of the tests run
 * over one small fixture whose sends and windows are chosen so that the totals can be worked out
 * by hand. Role totals are flattened into an array of six numbers, so one comparison covers all of
 * them.
 */
#include <tavu_profile/exchange_report.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using tavu_package::ExchangeActivityKind;
using tavu_package::ProfileStepKind;
using tavu_profile::exchange_report;
using tavu_profile::ExchangeReport;
using tavu_profile::ExchangeRoleTotals;
using tavu_profile::ExchangeSelection;

// An exchange step of `phase` with one send [0, send_end) in a window of `window` cycles.
tavu_package::CycleSample exchange_step(std::uint32_t phase, std::uint32_t send_end,
                                        std::uint32_t window) {
  // The epoch is phase + 10, so a test can tell the two apart: phase 2 runs in epoch 12.
  auto sample = tavu_test::sample(ProfileStepKind::Exchange, 0, 100, {}, phase, phase + 10);
  sample.step.exchange_event_cycles = window;
  sample.step.exchange_activities = {
      {.kind = ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = send_end}};
  return sample;
}

// Tile 7 (twice, the second time stored last), tile 3; compute steps must be ignored even when they
// carry activities.
tavu_package::ProfileReport fixture() {
  // Built as an exchange step and then changed in kind alone, so nothing but the kind keeps it
  // out. Counted by mistake, it would raise the total from 35 send of 65 cycles to 85 of 125.
  auto compute_with_activities = exchange_step(1, 50, 60);
  compute_with_activities.step.kind = ProfileStepKind::Compute;
  return tavu_test::report({
      tavu_test::tile(7,
                      {exchange_step(1, 10, 40), compute_with_activities, exchange_step(2, 5, 5)}),
      tavu_test::tile(3, {exchange_step(1, 30, 20)}),
      tavu_test::tile(7, {}),
  });
}

// An empty set of tiles or phases places no restriction.
ExchangeSelection select(std::set<std::uint32_t> tiles, std::set<std::uint32_t> phases,
                         bool steps) {
  ExchangeSelection selection;
  selection.tiles = std::move(tiles);
  selection.phases = std::move(phases);
  selection.steps = steps;
  return selection;
}

std::array<std::uint64_t, 6> values(const ExchangeRoleTotals& totals) {
  return {totals.send,         totals.receive, totals.simultaneous,
          totals.partner_busy, totals.idle,    totals.window};
}

TEST(ExchangeReport, SumsEveryExchangeStepPerTileAndOverall) {
  const ExchangeReport result = exchange_report(fixture(), select({}, {}, true));
  EXPECT_EQ(result.steps_counted, 3U);
  // Sends of 10/40, 5/5 and 20/20 (clipped to the window): 35 send, 20 idle, window 65.
  EXPECT_EQ(values(result.total), (std::array<std::uint64_t, 6>{35, 0, 0, 0, 30, 65}));
  // Entries are listed per position in the report, so number 7 appears twice and is not merged.
  ASSERT_EQ(result.tiles.size(), 3U);
  EXPECT_EQ(result.tiles[0].physical_tile, 7U);
  EXPECT_EQ(values(result.tiles[0].roles), (std::array<std::uint64_t, 6>{15, 0, 0, 0, 30, 45}));
  EXPECT_EQ(result.tiles[1].tile_index, 1U);
  // The send of 30 cycles is cut at the window of 20, which leaves no idle cycles.
  EXPECT_EQ(values(result.tiles[1].roles), (std::array<std::uint64_t, 6>{20, 0, 0, 0, 0, 20}));
  EXPECT_EQ(result.tiles[2].tile_index, 2U);  // a tile without exchange steps is still listed
  EXPECT_EQ(values(result.tiles[2].roles), (std::array<std::uint64_t, 6>{}));

  ASSERT_EQ(result.steps.size(), 3U);
  EXPECT_EQ(result.steps[1].tile_index, 0U);
  EXPECT_EQ(result.steps[1].sample_index, 2U);  // the compute step in between keeps its position
  EXPECT_EQ(result.steps[1].phase, 2U);
  EXPECT_EQ(result.steps[1].epoch, 12U);
  EXPECT_EQ(result.steps[1].roles.send(), 5U);
  EXPECT_EQ(result.steps[2].physical_tile, 3U);
}

TEST(ExchangeReport, SelectsTilesAndPhases) {
  const auto report = fixture();
  const ExchangeReport by_tile = exchange_report(report, select({7}, {}, false));
  EXPECT_EQ(by_tile.steps_counted, 2U);
  ASSERT_EQ(by_tile.tiles.size(), 2U);  // both entries that carry number 7
  EXPECT_EQ(by_tile.tiles[1].tile_index, 2U);
  EXPECT_TRUE(by_tile.steps.empty());  // steps only when asked

  // Phase 1 has one step on each of the first two tiles: 10 + 20 = 30 send cycles. Selecting
  // phases leaves the tile list at all three entries.
  const ExchangeReport by_phase = exchange_report(report, select({}, {1}, false));
  EXPECT_EQ(by_phase.steps_counted, 2U);
  EXPECT_EQ(by_phase.tiles.size(), 3U);
  EXPECT_EQ(by_phase.total.send, 30U);

  // Single phase instances (each step's epoch is its phase + 10), beside whole phases.
  ExchangeSelection instances = select({}, {}, false);
  // Phase 2 runs only in epoch 12, so the second instance matches nothing and the two steps of
  // phase 1 remain. Adding phase 2 as a whole then brings in the third step, as a step counts when
  // either set selects it.
  instances.phase_instances = {{.phase = 1, .epoch = 11}, {.phase = 2, .epoch = 11}};
  EXPECT_EQ(exchange_report(report, instances).steps_counted, 2U);
  instances.phases = {2};
  EXPECT_EQ(exchange_report(report, instances).steps_counted, 3U);

  const ExchangeReport none = exchange_report(report, select({99}, {}, false));
  EXPECT_EQ(none.steps_counted, 0U);
  EXPECT_TRUE(none.tiles.empty());
}

TEST(ExchangeReport, EmptyReport) {
  const ExchangeReport result = exchange_report(tavu_test::report({}), select({}, {}, true));
  EXPECT_EQ(result.steps_counted, 0U);
  EXPECT_TRUE(result.tiles.empty());
  EXPECT_EQ(values(result.total), (std::array<std::uint64_t, 6>{}));
}

}  // namespace
