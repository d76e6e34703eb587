// Phase efficiency over the primary profile's table: time per sample walked, ratio to the table's
// scan floor, and the heap use of one call per selected sample.
#include <cstdint>
#include <utility>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"

namespace tavu_bench {
namespace {

using tavu_profile::PhaseEfficiencyOptions;

void run_phase_efficiency(benchmark::State& state, Profiles& profiles,
                          const PhaseEfficiencyOptions& options) {
  const auto& table = profiles.primary_table();
  const std::size_t samples = table.sample_count();
  const double floor = profiles.table_scan_ns_per_sample();

  // One call under the allocation probe, outside the timed loop.
  std::uint64_t selected = 0;
  std::size_t instances = 0;
  AllocationStats heap;
  {
    const AllocationProbe probe;
    const auto result = tavu_profile::phase_efficiency(table, options);
    heap = probe.stats();
    selected = result.samples;
    instances = result.instances;
  }

  LoopTimer timer;
  for (auto _ : state) {
    auto result = tavu_profile::phase_efficiency(table, options);
    benchmark::DoNotOptimize(result);
  }
  timer.stop();

  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  timer.per_item(state, "ns_per_sample", samples);
  timer.ratio_to_floor(state, samples, floor);
  state.counters["selected"] = static_cast<double>(selected);
  state.counters["instances"] = static_cast<double>(instances);
  const double per = selected == 0 ? 1.0 : static_cast<double>(selected);
  state.counters["allocs_per_selected"] = static_cast<double>(heap.allocations) / per;
  state.counters["peak_bytes_per_selected"] = static_cast<double>(heap.peak_extra_bytes) / per;
}

}  // namespace

void register_phase_efficiency_benchmarks(Profiles& profiles) {
  const std::pair<const char*, PhaseEfficiencyOptions> cases[] = {
      {"phase_efficiency/all_instances", PhaseEfficiencyOptions{}},
      {"phase_efficiency/top20_per_tile", PhaseEfficiencyOptions{.limit = 20, .per_tile = true}},
      {"phase_efficiency/one_instance",
       PhaseEfficiencyOptions{.phase_instances = {{.phase = 1, .epoch = 0}}}},
  };
  for (const auto& [name, options] : cases) {
    benchmark::RegisterBenchmark(name, [&profiles, options](benchmark::State& state) {
      run_phase_efficiency(state, profiles, options);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace tavu_bench
