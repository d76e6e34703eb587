// The body shared by the benchmarks of one analysis call over a whole profile: one call under the
// allocation probe, then the timed loop, reported per sample walked against a scan floor and per
// selected sample for the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "profiles.hpp"

namespace tavu_bench {

// Times `call()` over a profile of `samples` samples whose scan floor is `floor_ns_per_sample`.
// `describe(result, state)` is given the probed call's result, may add counters of its own, and
// returns how many samples the call selected (the divisor of the heap figures).
template <class Call, class Describe>
void run_sample_walk(benchmark::State& state, std::size_t samples, double floor_ns_per_sample,
                     const Call& call, const Describe& describe) {
  std::uint64_t selected = 0;
  AllocationStats heap;
  {
    const AllocationProbe probe;
    const auto result = call();
    heap = probe.stats();
    selected = describe(result, state);
  }

  LoopTimer timer;
  for (auto _ : state) {
    auto result = call();
    benchmark::DoNotOptimize(result);
  }
  timer.stop();

  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  timer.per_item(state, "ns_per_sample", samples);
  timer.ratio_to_floor(state, samples, floor_ns_per_sample);
  state.counters["selected"] = static_cast<double>(selected);
  const double per = selected == 0 ? 1.0 : static_cast<double>(selected);
  state.counters["allocs_per_selected"] = static_cast<double>(heap.allocations) / per;
  state.counters["peak_bytes_per_selected"] = static_cast<double>(heap.peak_extra_bytes) / per;
}

}  // namespace tavu_bench
