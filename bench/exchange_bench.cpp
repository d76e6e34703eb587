// Exchange role accounting over every step of the primary profile.
#include <cstdint>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "benchmarks.hpp"

namespace tavu_bench {

void register_exchange_benchmark(Profiles& profiles) {
  benchmark::RegisterBenchmark("exchange_role_cycles", [&profiles](benchmark::State& state) {
    const auto& report = profiles.primary();
    const std::size_t samples = count_samples(report);
    const double floor = profiles.scan_ns_per_sample();
    std::size_t activities = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        activities += sample.step.exchange_activities.size();
      }
    }

    LoopTimer timer;
    for (auto _ : state) {
      // Every step, as a caller walking a profile would; steps without activities are cheap.
      std::uint64_t total = 0;
      for (const auto& tile : report.tiles) {
        for (const auto& sample : tile.samples) {
          const auto cycles = tavu_profile::exchange_role_cycles(sample.step.exchange_activities,
                                                                 sample.step.exchange_event_cycles);
          total += cycles.send() + cycles.receive() + cycles.simultaneous() +
                   cycles.partner_busy() + cycles.idle();
        }
      }
      benchmark::DoNotOptimize(total);
    }
    timer.stop();

    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(activities));
    timer.per_item(state, "ns_per_activity", activities);
    timer.per_item(state, "ns_per_sample", samples);
    timer.ratio_to_floor(state, samples, floor);
    state.counters["activities"] = static_cast<double>(activities);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tavu_bench
