// tavu_bench: the benchmark suite of tavu-profile on generated profiles.
//
// Besides Google Benchmark's own flags it takes --tiles=N and --steps=N (or the environment
// variables TAVU_BENCH_TILES and TAVU_BENCH_STEPS) for the size of the generated profiles.
#include <benchmark/benchmark.h>

#include "benchmarks.hpp"
#include "profiles.hpp"

namespace tavu_bench {

void register_scan_benchmark(Profiles& profiles) {
  benchmark::RegisterBenchmark("scan", [&profiles](benchmark::State& state) {
    const auto& report = profiles.primary();
    const std::size_t samples = count_samples(report);
    const double floor = profiles.scan_ns_per_sample();
    LoopTimer timer;
    for (auto _ : state) {
      benchmark::DoNotOptimize(scan(report));
    }
    timer.stop();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
    timer.per_item(state, "ns_per_sample", samples);
    timer.ratio_to_floor(state, samples, floor);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tavu_bench

int main(int argc, char** argv) {
  const auto size = tavu_bench::take_profile_size(argc, argv);
  if (!size) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  tavu_bench::Profiles profiles(*size);
  benchmark::AddCustomContext("profiles", profiles.description());
  tavu_bench::register_scan_benchmark(profiles);
  tavu_bench::register_table_benchmarks(profiles);
  tavu_bench::register_query_benchmarks(profiles);
  tavu_bench::register_phase_efficiency_benchmarks(profiles);
  tavu_bench::register_tile_heatmap_benchmarks(profiles);
  tavu_bench::register_exchange_benchmark(profiles);
  tavu_bench::register_calibration_benchmark(profiles);
  tavu_bench::register_profile_file_benchmarks(profiles);
  tavu_bench::register_parquet_file_benchmarks(profiles);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
