// Phase efficiency over the primary profile's table: time per sample walked, ratio to the table's
// scan floor, and the heap use of one call per selected sample.
#include <cstdint>
#include <utility>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "benchmarks.hpp"
#include "sample_walk_run.hpp"

namespace tavu_bench {
namespace {

using tavu_profile::PhaseEfficiencyOptions;

void run_phase_efficiency(benchmark::State& state, Profiles& profiles,
                          const PhaseEfficiencyOptions& options) {
  const auto& table = profiles.primary_table();
  run_sample_walk(
      state, table.sample_count(), profiles.table_scan_ns_per_sample(),
      [&] { return tavu_profile::phase_efficiency(table, options); },
      [](const tavu_profile::PhaseEfficiencyReport& result, benchmark::State& counters) {
        counters.counters["instances"] = static_cast<double>(result.instances);
        return std::uint64_t{result.samples};
      });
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
