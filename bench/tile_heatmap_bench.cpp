// The tile heatmap over the primary profile's table: time per sample walked (both walks), ratio
// to the table's scan floor, and the heap use of one call per selected sample.
#include <cstdint>
#include <utility>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "benchmarks.hpp"
#include "sample_walk_run.hpp"

namespace tavu_bench {
namespace {

using tavu_profile::TileHeatmapOptions;

void run_tile_heatmap(benchmark::State& state, Profiles& profiles,
                      const TileHeatmapOptions& options) {
  const auto& table = profiles.primary_table();
  run_sample_walk(
      state, table.sample_count(), profiles.table_scan_ns_per_sample(),
      [&] { return tavu_profile::tile_heatmap(table, options); },
      [&table](const tavu_profile::TileHeatmap& result, benchmark::State& counters) {
        counters.counters["rows"] = static_cast<double>(result.rows.size());
        return std::uint64_t{table.sample_count()};
      });
}

}  // namespace

void register_tile_heatmap_benchmarks(Profiles& profiles) {
  // 400 bins, as plot_tile_heatmap draws them: a row per tile, and rows of 4 tiles (1472 tiles in
  // the 368 rows of a picture about 500 pixels high).
  const std::pair<const char*, TileHeatmapOptions> cases[] = {
      {"tile_heatmap/row_per_tile", TileHeatmapOptions{.bins = 400}},
      {"tile_heatmap/rows_of_4", TileHeatmapOptions{.bins = 400, .max_rows = 368}},
  };
  for (const auto& [name, options] : cases) {
    benchmark::RegisterBenchmark(name, [&profiles, options](benchmark::State& state) {
      run_tile_heatmap(state, profiles, options);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace tavu_bench
