// Calibration over two profiles of the same size and clock, and over a profile whose compute
// steps each carry a metadata value of their own (one group per sample).
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"

namespace tavu_bench {
namespace {

// A profile of the given size whose samples are all compute steps of a few kernels, each with
// a "block" entry, an "invocations" entry and an "id" entry that numbers the samples: every
// metadata entry but "invocations" is a dimension, so every sample makes a group of its own.
tavu_package::ProfileReport sample_id_profile(ProfileSize size) {
  tavu_package::ProfileReport report{.clock_hz = 1'500'000'000, .tiles = {}};
  std::uint64_t id = 0;
  for (std::uint32_t t = 0; t < size.tiles; ++t) {
    tavu_package::TileProfile tile{.physical_tile = t, .samples = {}};
    tile.samples.reserve(size.steps);
    std::uint32_t clock = 4'294'000'000U + t * 13;
    for (std::uint32_t s = 0; s < size.steps; ++s) {
      tavu_package::CycleSample sample;
      sample.step.kind = tavu_package::ProfileStepKind::Compute;
      sample.step.kernel = s % 3 == 0 ? "gemm_f16" : "softmax";
      sample.step.metadata = {
          {"block", std::to_string(s % 8)}, {"invocations", "1"}, {"id", std::to_string(id++)}};
      sample.start_cycle = clock;
      clock += 100 + (s * 7 + t) % 50;
      sample.end_cycle = clock;
      tile.samples.push_back(std::move(sample));
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

// The yardstick for the heap: the database built plainly, as a std::map from each key to a vector
// of its cycle counts (raw lengths; "invocations" is 1 in the profile above).
std::size_t plain_map_calibration(const tavu_package::ProfileReport& report) {
  std::map<tavu_profile::CalibrationKey, std::vector<std::uint32_t>> groups;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      tavu_profile::CalibrationKey key{.kernel = sample.step.kernel, .dimensions = {}};
      for (const auto& entry : sample.step.metadata) {
        if (entry.name != "reason" && entry.name != "value" && entry.name != "invocations")
          key.dimensions[entry.name] = entry.value;
      }
      groups[std::move(key)].push_back(tavu_profile::duration(sample));
    }
  }
  std::vector<tavu_profile::CalibrationMeasurement> measurements;
  measurements.reserve(groups.size());
  for (auto& [key, cycles] : groups) {
    std::ranges::sort(cycles);
    measurements.push_back({.key = key,
                            .samples = cycles.size(),
                            .minimum_cycles = cycles.front(),
                            .median_cycles = cycles[(cycles.size() - 1) / 2],
                            .p95_cycles = cycles[(cycles.size() - 1) * 95 / 100],
                            .maximum_cycles = cycles.back()});
  }
  return measurements.size();
}

// Runs `calibrate` (a calibration over `samples` samples) in the benchmark loop and reports its
// heap use, per sample.
template <class Calibrate>
void measure(benchmark::State& state, std::size_t samples, double floor,
             const Calibrate& calibrate) {
  std::size_t measurements = 0;
  AllocationStats heap;
  {
    const AllocationProbe probe;
    const auto database = calibrate();
    heap = probe.stats();
    if (!database) {
      state.SkipWithError("calibration failed");
      return;
    }
    measurements = database->measurements.size();
  }

  LoopTimer timer;
  for (auto _ : state) {
    auto database = calibrate();
    benchmark::DoNotOptimize(database);
  }
  timer.stop();

  const double per_sample = samples == 0 ? 1.0 : static_cast<double>(samples);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  timer.per_item(state, "ns_per_sample", samples);
  timer.ratio_to_floor(state, samples, floor);
  state.counters["measurements"] = static_cast<double>(measurements);
  state.counters["allocs_per_sample"] = static_cast<double>(heap.allocations) / per_sample;
  state.counters["peak_bytes_per_sample"] = static_cast<double>(heap.peak_extra_bytes) / per_sample;
}

// Calibration over reports, through the record entry point.
void measure(benchmark::State& state, std::span<const tavu_package::ProfileReport> reports,
             double floor) {
  std::size_t samples = 0;
  for (const auto& report : reports)
    samples += count_samples(report);
  measure(state, samples, floor,
          [&] { return tavu_profile::calibrate_profiles(reports, "bench", "bench-build"); });
}

}  // namespace

void register_calibration_benchmark(Profiles& profiles) {
  benchmark::RegisterBenchmark("calibrate_profiles", [&profiles](benchmark::State& state) {
    measure(state, profiles.calibration_pair(), profiles.scan_ns_per_sample());
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("calibrate_profiles/table", [&profiles](benchmark::State& state) {
    const auto tables = profiles.calibration_table_pair();
    const std::vector<const tavu_package::ProfileTable*> list{&tables[0], &tables[1]};
    measure(state, tables[0].sample_count() + tables[1].sample_count(),
            profiles.table_scan_ns_per_sample(),
            [&] { return tavu_profile::calibrate_tables(list, "bench", "bench-build"); });
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("calibrate_profiles/sample_ids", [&profiles](
                                                                    benchmark::State& state) {
    const double floor = profiles.scan_ns_per_sample();
    const auto report = sample_id_profile(profiles.size());
    measure(state, std::span(&report, 1), floor);
    AllocationStats heap;
    {
      const AllocationProbe probe;
      benchmark::DoNotOptimize(plain_map_calibration(report));
      heap = probe.stats();
    }
    state.counters["plain_map_peak_bytes_per_sample"] =
        static_cast<double>(heap.peak_extra_bytes) /
        static_cast<double>(std::max<std::size_t>(1, count_samples(report)));
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tavu_bench
