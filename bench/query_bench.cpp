// Queries over the primary profile: time per sample walked, ratio to the scan floor, and the heap
// use of one call per selected sample.
#include <cstdint>
#include <functional>
#include <utility>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"

namespace tavu_bench {
namespace {

using tavu_profile::GroupBy;
using tavu_profile::Query;
using tavu_profile::SortBy;

// The normalised profile span, as a query sees it (cropped).
std::uint64_t cropped_span(const tavu_package::ProfileReport& report) {
  const std::uint32_t base = tavu_profile::cycle_origin(report);
  return tavu_profile::profile_span(report, base,
                                    tavu_profile::initial_sample_entry_span(report, base));
}

void run_query(benchmark::State& state, Profiles& profiles,
               const std::function<Query(const tavu_package::ProfileReport&)>& make_query) {
  const auto& report = profiles.primary();
  const std::size_t samples = count_samples(report);
  const double floor = profiles.scan_ns_per_sample();
  const Query options = make_query(report);

  // One call under the allocation probe, outside the timed loop.
  std::size_t matched = 0;
  std::size_t groups = 0;
  AllocationStats heap;
  {
    const AllocationProbe probe;
    const auto result = tavu_profile::query(report, options);
    heap = probe.stats();
    matched = result.matched_sample_count;
    groups = result.groups.size();
  }

  LoopTimer timer;
  for (auto _ : state) {
    auto result = tavu_profile::query(report, options);
    benchmark::DoNotOptimize(result);
  }
  timer.stop();

  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  timer.per_item(state, "ns_per_sample", samples);
  timer.ratio_to_floor(state, samples, floor);
  state.counters["selected"] = static_cast<double>(matched);
  state.counters["groups"] = static_cast<double>(groups);
  const double selected = matched == 0 ? 1.0 : static_cast<double>(matched);
  state.counters["allocs_per_selected"] = static_cast<double>(heap.allocations) / selected;
  state.counters["peak_bytes_per_selected"] = static_cast<double>(heap.peak_extra_bytes) / selected;
}

}  // namespace

void register_query_benchmarks(Profiles& profiles) {
  using MakeQuery = std::function<Query(const tavu_package::ProfileReport&)>;
  const std::pair<const char*, MakeQuery> cases[] = {
      {"query/default_by_kernel", [](const auto&) { return Query{}; }},
      {"query/block_of_compute",
       [](const auto&) {
         Query options;
         options.group_by = GroupBy::Metadata;
         options.metadata_key = "block";
         options.kind = tavu_package::ProfileStepKind::Compute;
         return options;
       }},
      {"query/phase_top20_by_work",
       [](const auto&) {
         Query options;
         options.group_by = GroupBy::Phase;
         options.sort_by = SortBy::WorkCycles;
         options.limit = 20;
         options.sample_limit = 50;
         return options;
       }},
      {"query/at_mid_offset",
       [](const tavu_package::ProfileReport& report) {
         Query options;
         options.at_offset = cropped_span(report) / 2;
         options.sample_limit = 100;
         return options;
       }},
      {"query/operation_attention",
       [](const auto&) {
         Query options;
         options.group_by = GroupBy::Operation;
         options.operation_contains = "attention";
         return options;
       }},
  };
  for (const auto& [name, make_query] : cases) {
    benchmark::RegisterBenchmark(name, [&profiles, make_query](benchmark::State& state) {
      run_query(state, profiles, make_query);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace tavu_bench
