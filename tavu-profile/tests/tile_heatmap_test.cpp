/*
 * Checks the heatmap that counts each tile's compute cycles in equal bins of time and groups
 * neighbouring tiles into rows showing their least busy member. Small reports are compared with
 * numbers worked out by hand, random and generated ones with brute_force_heatmap, a slow recount
 * that takes its samples from the reference query. heatmap_of runs the tested code on the same
 * report turned into a table. Both sides get the same options and are compared as whole values, so
 * the recount has to fill every field, also when nothing is selected.
 */
#include <tavu_profile/tile_heatmap.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "random_report.hpp"
#include "reference_model.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ProfileTable;
using tavu_profile::TileHeatmap;
using tavu_profile::TileHeatmapOptions;

// The heatmap from the plain model's list of the selected samples, cycle by cycle: every compute
// cycle of every sample is put in its bin one at a time, and the rows are made by looking at
// each bin of each of their tiles.
TileHeatmap brute_force_heatmap(const ProfileReport& report, const TileHeatmapOptions& options) {
  tavu_profile::Query query;
  query.tiles = options.tiles;
  query.phases = options.phases;
  query.phase_instances = options.phase_instances;
  query.shared_clock = options.shared_clock;
  // The recount needs all selected samples; a limit that cut the list would make its counts too
  // low.
  query.sample_limit = std::numeric_limits<std::size_t>::max();
  const auto samples = tavu_reference::query(report, query).samples;

  TileHeatmap heatmap;
  // Zero bins count as one, which also keeps the division by the number of bins below valid.
  heatmap.bins = std::max<std::uint32_t>(options.bins, 1);
  // This has to come before start is set to the largest value, which an empty heatmap must not
  // report.
  if (samples.empty()) return heatmap;
  std::map<std::uint32_t, std::vector<std::uint64_t>> per_tile;
  heatmap.start = std::numeric_limits<std::uint64_t>::max();
  for (const auto& s : samples) {
    // The bare subscript creates the tile's entry. A tile with selected samples but no compute
    // among them thus keeps a row of zeros and can be the least busy one.
    per_tile[s.physical_tile];
    heatmap.start = std::min(heatmap.start, s.offset);
    heatmap.end = std::max(heatmap.end, s.offset + s.duration);
  }
  const std::uint64_t span = heatmap.end - heatmap.start;
  // Rounded up so that the bins cover the whole span: 40 cycles in 2 bins give 20 each, 41 give
  // 21. Rounded down, the last cycle of 41 would fall into a third bin. The floor of one keeps the
  // divisor above zero.
  heatmap.bin_cycles = std::max<std::uint64_t>(1, (span + heatmap.bins - 1) / heatmap.bins);
  for (auto& [tile, cycles] : per_tile)
    cycles.assign(heatmap.bins, 0);
  for (const auto& s : samples) {
    // Other kinds have already widened the range and entered their tile above; they only add no
    // cycles.
    if (s.kind != "compute") continue;
    // The end is exclusive, so a sample of no length adds nothing. With bins of 20 cycles,
    // compute(10, 40) adds 10 to the first bin and 20 to the second.
    for (std::uint64_t cycle = s.offset; cycle < s.offset + s.duration; ++cycle)
      ++per_tile[s.physical_tile][(cycle - heatmap.start) / heatmap.bin_cycles];
  }
  heatmap.tile_count = per_tile.size();
  // Rounded up so that the rows stay within the limit: 5 tiles in at most 2 rows give (5 + 1) / 2
  // = 3 per row. A limit of 0 means no limit.
  heatmap.tiles_per_row =
      options.max_rows == 0
          ? 1
          : static_cast<std::uint32_t>((per_tile.size() + options.max_rows - 1) / options.max_rows);
  // The map hands out the tiles in ascending order, whatever their order in the report.
  std::vector<std::uint32_t> tiles;
  for (const auto& [tile, cycles] : per_tile)
    tiles.push_back(tile);
  for (std::size_t first = 0; first < tiles.size(); first += heatmap.tiles_per_row) {
    tavu_profile::TileHeatmapRow row;
    // The last row may hold fewer tiles than the others.
    const std::size_t last = std::min(tiles.size(), first + heatmap.tiles_per_row);
    row.tiles.assign(tiles.begin() + static_cast<std::ptrdiff_t>(first),
                     tiles.begin() + static_cast<std::ptrdiff_t>(last));
    for (std::uint32_t bin = 0; bin < heatmap.bins; ++bin) {
      std::uint64_t minimum = std::numeric_limits<std::uint64_t>::max();
      std::uint32_t least = 0;
      std::uint64_t total = 0;
      for (const std::uint32_t tile : row.tiles) {
        const std::uint64_t cycles = per_tile[tile][bin];
        // Strictly less: on a tie the tile seen first stays, which is the smaller number because
        // the row is ascending.
        if (cycles < minimum) {
          minimum = cycles;
          least = tile;
        }
        total += cycles;
      }
      row.minimum_cycles.push_back(minimum);
      row.least_busy_tile.push_back(least);
      row.total_cycles.push_back(total);
    }
    heatmap.rows.push_back(std::move(row));
  }
  return heatmap;
}

TileHeatmap heatmap_of(const ProfileReport& report, const TileHeatmapOptions& options) {
  return tavu_profile::tile_heatmap(ProfileTable::from_report(report), options);
}

TEST(TileHeatmap, RowsShowTheLeastBusyTileOfTheirGroup) {
  // Five tiles in two rows of three and two; tile 4 computes nothing, tiles 7 and 9 tie in the
  // second bin. The stored order of the tiles does not matter, and tile 2's two entries count as
  // one tile. On the shared clock, so that no crop moves the samples.
  const auto r = report({tile(9, {compute(0, 40)}), tile(2, {compute(0, 10)}),
                         tile(4, {exchange(0, 40)}), tile(1, {compute(0, 30)}),
                         tile(7, {exchange(0, 10), compute(10, 40)}), tile(2, {compute(20, 30)})});
  const TileHeatmap heatmap = heatmap_of(r, {.shared_clock = true, .bins = 2, .max_rows = 2});
  EXPECT_EQ(heatmap.start, 0u);
  EXPECT_EQ(heatmap.end, 40u);
  EXPECT_EQ(heatmap.bin_cycles, 20u);
  EXPECT_EQ(heatmap.tile_count, 5u);
  EXPECT_EQ(heatmap.tiles_per_row, 3u);
  ASSERT_EQ(heatmap.rows.size(), 2u);
  const auto& first = heatmap.rows[0];
  EXPECT_EQ(first.tiles, (std::vector<std::uint32_t>{1, 2, 4}));
  // Tile 4 only exchanges, so it is the minimum in both bins.
  EXPECT_EQ(first.minimum_cycles, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(first.least_busy_tile, (std::vector<std::uint32_t>{4, 4}));
  // First bin: 20 cycles of tile 1 and 10 of tile 2. Second bin: 10 of tile 1 and 10 from tile 2's
  // second entry.
  EXPECT_EQ(first.total_cycles, (std::vector<std::uint64_t>{30, 20}));
  const auto& second = heatmap.rows[1];
  EXPECT_EQ(second.tiles, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(second.minimum_cycles, (std::vector<std::uint64_t>{10, 20}));
  EXPECT_EQ(second.least_busy_tile, (std::vector<std::uint32_t>{7, 7}));  // a tie: the smaller
  EXPECT_EQ(second.total_cycles, (std::vector<std::uint64_t>{30, 40}));

  // Without a row limit, one row per tile.
  EXPECT_EQ(heatmap_of(r, {.shared_clock = true, .bins = 2}).rows.size(), 5u);
}

TEST(TileHeatmap, NothingSelected) {
  // The third selection below picks tile 2, whose one sample has no length, and is still expected
  // to give no rows.
  const auto r = report({tile(1, {compute(0, 10, "k", 1)}), tile(2, {compute(5, 5)})});
  for (const TileHeatmapOptions& options :
       {TileHeatmapOptions{.tiles = {3}}, TileHeatmapOptions{.phases = {2}},
        TileHeatmapOptions{.tiles = {2}, .bins = 0}}) {
    const TileHeatmap heatmap = heatmap_of(r, options);
    EXPECT_TRUE(heatmap.rows.empty());
    EXPECT_EQ(heatmap.tile_count, 0u);
    EXPECT_EQ(heatmap.bin_cycles, 1u);
    EXPECT_EQ(heatmap.bins, std::max<std::uint32_t>(options.bins, 1));
  }
}

TEST(TileHeatmap, MatchesABruteForceCountOnRandomReports) {
  // A fixed seed, so that the round and option numbers in the trace lead back to the same report.
  Random random(40213);
  for (int round = 0; round < 1500; ++round) {
    const auto r = random_report(random, 7, 10);
    for (int q = 0; q < 4; ++q) {
      TileHeatmapOptions options;
      random_selection(random, options, 4);
      options.shared_clock = random.one_in(2);
      options.bins = random.below(9);
      options.max_rows = random.below(4);
      SCOPED_TRACE("round " + std::to_string(round) + " options " + std::to_string(q));
      ASSERT_EQ(heatmap_of(r, options), brute_force_heatmap(r, options));
    }
  }
}

TEST(TileHeatmap, MatchesABruteForceCountOnAGeneratedProfile) {
  // Samples much longer and much shorter than a bin, counters that wrap, many tiles per row.
  const auto r = tavu_package::generate_synthetic_profile({.tiles = 40, .steps = 120, .seed = 3});
  for (const TileHeatmapOptions& options : {TileHeatmapOptions{.bins = 300, .max_rows = 7},
                                            TileHeatmapOptions{.phases = {1},
                                            .phase_instances = {{.phase = 3, .epoch = 0}},
                                            .shared_clock = true,
                                            .bins = 17}}) {
    const TileHeatmap heatmap = heatmap_of(r, options);
    // Without this, two empty heatmaps would compare equal and the test would show nothing.
    EXPECT_FALSE(heatmap.rows.empty());
    EXPECT_EQ(heatmap, brute_force_heatmap(r, options));
  }
}

}  // namespace
