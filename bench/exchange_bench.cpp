// Exchange role accounting over every step of the primary profile; over the steps of its first tile
// only, which stay in cache across iterations and so show the computation without the memory misses
// of a full walk; and over every step again by a caller that asks ahead for the activity lists,
// which shows how much of the full walk those misses take. Last, the exchange report over the
// table, which walks the activities where the table keeps them, in one flat array.
#include <cstdint>
#include <span>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "benchmarks.hpp"
#include "sample_walk_run.hpp"

namespace tavu_bench {
namespace {

std::size_t count_activities(std::span<const tavu_package::TileProfile> tiles) noexcept {
  std::size_t activities = 0;
  for (const auto& tile : tiles) {
    for (const auto& sample : tile.samples)
      activities += sample.step.exchange_activities.size();
  }
  return activities;
}

// Counts every step of `tiles`, as a caller walking a profile would; steps without activities are
// cheap.
std::uint64_t walk(std::span<const tavu_package::TileProfile> tiles) {
  std::uint64_t total = 0;
  for (const auto& tile : tiles) {
    for (const auto& sample : tile.samples) {
      const auto cycles = tavu_profile::exchange_role_cycles(sample.step.exchange_activities,
                                                             sample.step.exchange_event_cycles);
      total += cycles.send() + cycles.receive() + cycles.simultaneous() + cycles.partner_busy() +
               cycles.idle();
    }
  }
  return total;
}

// How many samples ahead the prefetching caller asks for a step's activity list.
constexpr std::size_t kPrefetchAhead = 12;

// As walk(), but asks for the activity list of the step kPrefetchAhead samples on before each call:
// exchange_role_cycles sees one step at a time and cannot do that itself.
std::uint64_t walk_prefetching(std::span<const tavu_package::TileProfile> tiles) {
  std::uint64_t total = 0;
  for (const auto& tile : tiles) {
    const std::span<const tavu_package::CycleSample> samples = tile.samples;
    for (std::size_t index = 0; index < samples.size(); ++index) {
      if (index + kPrefetchAhead < samples.size()) {
        const auto& ahead = samples[index + kPrefetchAhead].step.exchange_activities;
        if (!ahead.empty()) {
          __builtin_prefetch(&ahead.front());
          __builtin_prefetch(&ahead.back());
        }
      }
      const auto& step = samples[index].step;
      const auto cycles =
          tavu_profile::exchange_role_cycles(step.exchange_activities, step.exchange_event_cycles);
      total += cycles.send() + cycles.receive() + cycles.simultaneous() + cycles.partner_busy() +
               cycles.idle();
    }
  }
  return total;
}

// Times walker() over `tiles`. The item is one activity: "ratio_to_scan" is the time per activity
// over the scan floor's time per sample (of the whole primary profile, also for the resident
// variant), and "ratio_per_sample" the time per walked sample over the same floor.
void run_exchange(benchmark::State& state, Profiles& profiles,
                  std::span<const tavu_package::TileProfile> tiles,
                  std::uint64_t (*walker)(std::span<const tavu_package::TileProfile>)) {
  const double floor = profiles.scan_ns_per_sample();
  std::size_t samples = 0;
  for (const auto& tile : tiles)
    samples += tile.samples.size();
  const std::size_t activities = count_activities(tiles);

  LoopTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(walker(tiles));
  }
  timer.stop();

  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(activities));
  timer.per_item(state, "ns_per_activity", activities);
  timer.per_item(state, "ns_per_sample", samples);
  timer.ratio_to_floor(state, activities, floor);
  timer.ratio_to_floor(state, samples, floor, "ratio_per_sample");
  state.counters["activities"] = static_cast<double>(activities);
}

}  // namespace

void register_exchange_benchmark(Profiles& profiles) {
  const auto whole_profile = [&profiles](benchmark::State& state) {
    run_exchange(state, profiles, profiles.primary().tiles, walk);
  };
  const auto first_tile = [&profiles](benchmark::State& state) {
    run_exchange(state, profiles, std::span(profiles.primary().tiles).first(1), walk);
  };
  const auto prefetching_caller = [&profiles](benchmark::State& state) {
    run_exchange(state, profiles, profiles.primary().tiles, walk_prefetching);
  };
  benchmark::RegisterBenchmark("exchange_role_cycles", whole_profile)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exchange_role_cycles/resident", first_tile)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("exchange_role_cycles/prefetching_caller", prefetching_caller)
      ->Unit(benchmark::kMillisecond);
  // The whole exchange report (every tile, every phase) on the table, per sample walked against
  // the table's floor; the selected items are the exchange steps counted.
  benchmark::RegisterBenchmark("exchange_report/table", [&profiles](benchmark::State& state) {
    const auto& table = profiles.primary_table();
    run_sample_walk(
        state, table.sample_count(), profiles.table_scan_ns_per_sample(),
        [&] { return tavu_profile::exchange_report(table, tavu_profile::ExchangeSelection{}); },
        [](const tavu_profile::ExchangeReport& result, benchmark::State&) {
          return std::uint64_t{result.steps_counted};
        });
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tavu_bench
