// Calibration over two profiles of the same size and clock.
#include <cstdint>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"

namespace tavu_bench {

void register_calibration_benchmark(Profiles& profiles) {
  benchmark::RegisterBenchmark("calibrate_profiles", [&profiles](benchmark::State& state) {
    const auto reports = profiles.calibration_pair();
    const double floor = profiles.scan_ns_per_sample();
    std::size_t samples = 0;
    for (const auto& report : reports)
      samples += count_samples(report);

    std::size_t measurements = 0;
    AllocationStats heap;
    {
      const AllocationProbe probe;
      const auto database = tavu_profile::calibrate_profiles(reports, "bench", "bench-build");
      heap = probe.stats();
      if (!database) {
        state.SkipWithError("calibration failed");
        return;
      }
      measurements = database->measurements.size();
    }

    LoopTimer timer;
    for (auto _ : state) {
      auto database = tavu_profile::calibrate_profiles(reports, "bench", "bench-build");
      benchmark::DoNotOptimize(database);
    }
    timer.stop();

    const double per_sample = samples == 0 ? 1.0 : static_cast<double>(samples);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
    timer.per_item(state, "ns_per_sample", samples);
    timer.ratio_to_floor(state, samples, floor);
    state.counters["measurements"] = static_cast<double>(measurements);
    state.counters["allocs_per_sample"] = static_cast<double>(heap.allocations) / per_sample;
    state.counters["peak_bytes_per_sample"] =
        static_cast<double>(heap.peak_extra_bytes) / per_sample;
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tavu_bench
