// The profile table: the scan floor over its columns, its resident size, and what building one
// costs, by generating it and by converting the records of the same profile.
#include <cstdint>

#include <benchmark/benchmark.h>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"

namespace tavu_bench {
namespace {

// Times `build` (which builds a table of the primary profile's size) in the benchmark loop, and
// reports per sample the heap that the table keeps (`bytes_per_sample`) and the peak heap of one
// build, table included (`peak_bytes_per_sample`).
template <class Build>
void measure_build(benchmark::State& state, Profiles& profiles, const Build& build) {
  const std::size_t samples = profiles.primary_table().sample_count();
  AllocationStats heap;
  std::size_t kept = 0;
  {
    const AllocationProbe probe;
    const tavu_package::ProfileTable table = build();
    heap = probe.stats();
    kept = table.heap_bytes();
  }
  LoopTimer timer;
  for (auto _ : state) {
    auto table = build();
    benchmark::DoNotOptimize(table);
  }
  timer.stop();
  const double per_sample = samples == 0 ? 1.0 : static_cast<double>(samples);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  timer.per_item(state, "ns_per_sample", samples);
  state.counters["bytes_per_sample"] = static_cast<double>(kept) / per_sample;
  state.counters["peak_bytes_per_sample"] = static_cast<double>(heap.peak_extra_bytes) / per_sample;
}

}  // namespace

void register_table_benchmarks(Profiles& profiles) {
  benchmark::RegisterBenchmark("scan/table", [&profiles](benchmark::State& state) {
    const auto& table = profiles.primary_table();
    const std::size_t samples = table.sample_count();
    const double floor = profiles.table_scan_ns_per_sample();
    LoopTimer timer;
    for (auto _ : state) {
      benchmark::DoNotOptimize(scan(table));
    }
    timer.stop();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
    timer.per_item(state, "ns_per_sample", samples);
    timer.ratio_to_floor(state, samples, floor);
    // What the table keeps, against the heap of the same profile as records.
    state.counters["bytes_per_sample"] =
        static_cast<double>(table.heap_bytes()) / static_cast<double>(samples == 0 ? 1 : samples);
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("table/generate", [&profiles](benchmark::State& state) {
    const ProfileSize size = profiles.size();
    measure_build(state, profiles, [&] {
      return tavu_package::generate_synthetic_table(
          {.tiles = size.tiles, .steps = size.steps, .seed = 1});
    });
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("table/from_report", [&profiles](benchmark::State& state) {
    const auto& report = profiles.primary();
    measure_build(state, profiles,
                  [&] { return tavu_package::ProfileTable::from_report(report); });
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tavu_bench
