// Tiles against time: the compute cycles of every selected tile in equal time bins, exactly, with
// the tiles gathered into rows when a picture has fewer rows than there are tiles.
//
// A picture of more tiles than pixel rows must drop tiles when it is resampled. Rows of several
// tiles each keep what matters instead: per time bin, the least busy tile of the row (the least
// compute cycles, and which tile that was), and the compute of all of the row's tiles. A tile
// that stops computing shows in its row's minimum however many tiles the row holds.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile {

// What to bin. A sample is selected as PhaseEfficiencyOptions selects it: `tiles` empty or holding
// its physical tile, and `phases` and `phase_instances` both empty or one of them holding its
// phase or its (phase, epoch). Samples are placed as `query` places them, cropped unless
// shared_clock; a sample with no placed cycles takes no part.
struct TileHeatmapOptions {
  std::set<std::uint32_t> tiles{};            // physical tiles; empty selects all
  std::set<std::uint32_t> phases{};           // every epoch of these phases
  std::set<PhaseInstance> phase_instances{};  // these (phase, epoch) instances
  bool shared_clock = false;                  // true: no crop of the initial entry span
  std::uint32_t bins = 400;                   // time bins; 0 counts as 1
  std::uint32_t max_rows = 0;                 // at most this many rows; 0: one row per tile
};

// One row: consecutive selected tiles in tile number order and, per time bin (each list holds
// one value per bin), their compute cycles.
struct TileHeatmapRow {
  std::vector<std::uint32_t> tiles{};            // physical tiles, ascending
  std::vector<std::uint64_t> minimum_cycles{};   // the least compute of any of the row's tiles
  std::vector<std::uint32_t> least_busy_tile{};  // the tile with that least; the smallest on ties
  std::vector<std::uint64_t> total_cycles{};     // the compute of all of the row's tiles
  friend bool operator==(const TileHeatmapRow&, const TileHeatmapRow&) = default;
};

// Bin b covers the timeline offsets [start + b x bin_cycles, start + (b + 1) x bin_cycles); a
// compute sample counts in a bin for the cycles it shares with it. Nothing selected: no rows,
// start and end 0, bin_cycles 1.
struct TileHeatmap {
  std::uint64_t start = 0;          // the smallest placed offset of a selected sample
  std::uint64_t end = 0;            // the largest placed end of a selected sample
  std::uint64_t bin_cycles = 1;     // ceil((end - start) / bins), at least 1
  std::uint32_t bins = 0;           // the number of bins; the last may reach past end
  std::uint64_t tile_count = 0;     // physical tiles with a selected sample: the rows' tiles
  std::uint32_t tiles_per_row = 1;  // ceil(tile_count / max_rows); the last row may hold fewer
  std::vector<TileHeatmapRow> rows{};
  friend bool operator==(const TileHeatmap&, const TileHeatmap&) = default;
};

// The heatmap of the selected samples of `table`. Rows hold tiles_per_row tiles each, the fewest
// that keep the rows within max_rows; with one tile per row, minimum_cycles and total_cycles are
// that tile's compute cycles. Cost: two walks over the samples of the selected tiles; memory of
// one list of bins per tile being walked, plus the result (rows x bins values).
// Any number of calls may run at once, also over the same table.
//
// Example:
//   tavu_profile::TileHeatmapOptions options;
//   options.bins = 100;
//   options.max_rows = 2;  // a picture two rows high
//   const tavu_profile::TileHeatmap heatmap = tavu_profile::tile_heatmap(table, options);
//   for (const tavu_profile::TileHeatmapRow& row : heatmap.rows)
//     std::cout << row.tiles.size() << " tiles, least busy tile in bin 0: " << row.least_busy_tile[0]
//               << '\n';
TileHeatmap tile_heatmap(const tavu_package::ProfileTable& table,
                         const TileHeatmapOptions& options);

}  // namespace tavu_profile
