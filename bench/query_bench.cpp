// Queries over the primary profile, as records and as a table: time per sample walked, ratio to
// the scan floor of the same form, and the heap use of one call per selected sample.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <tavu_profile/tavu_profile.hpp>

#include "benchmarks.hpp"
#include "sample_walk_run.hpp"

namespace tavu_bench {
namespace {

using tavu_profile::GroupBy;
using tavu_profile::Query;
using tavu_profile::SortBy;

// The normalised profile span, as a query sees it (cropped).
std::uint64_t cropped_span(const tavu_package::ProfileTable& table) {
  const std::uint32_t base = tavu_profile::cycle_origin(table);
  return tavu_profile::profile_span(table, base,
                                    tavu_profile::initial_sample_entry_span(table, base));
}

// Runs `options` over `profile` (a report or a table of `samples` samples) against the scan
// floor `floor` of that form.
template <class Profile>
void run_query(benchmark::State& state, const Profile& profile, std::size_t samples, double floor,
               const Query& options) {
  run_sample_walk(
      state, samples, floor, [&] { return tavu_profile::query(profile, options); },
      [](const tavu_profile::QueryReport& result, benchmark::State& counters) {
        counters.counters["groups"] = static_cast<double>(result.groups.size());
        return std::uint64_t{result.matched_sample_count};
      });
}

}  // namespace

void register_query_benchmarks(Profiles& profiles) {
  using MakeQuery = std::function<Query(Profiles&)>;
  const std::pair<const char*, MakeQuery> cases[] = {
      {"default_by_kernel", [](Profiles&) { return Query{}; }},
      {"block_of_compute",
       [](Profiles&) {
         Query options;
         options.group_by = GroupBy::Metadata;
         options.metadata_key = "block";
         options.kind = tavu_package::ProfileStepKind::Compute;
         return options;
       }},
      {"phase_top20_by_work",
       [](Profiles&) {
         Query options;
         options.group_by = GroupBy::Phase;
         options.sort_by = SortBy::WorkCycles;
         options.limit = 20;
         options.sample_limit = 50;
         return options;
       }},
      {"at_mid_offset",
       [](Profiles& source) {
         Query options;
         options.at_offset = cropped_span(source.primary_table()) / 2;
         options.sample_limit = 100;
         return options;
       }},
      {"operation_attention",
       [](Profiles&) {
         Query options;
         options.group_by = GroupBy::Operation;
         options.operation_contains = "attention";
         return options;
       }},
  };
  // The record rows run the record entry point, which converts the report to a table first.
  for (const auto& [name, make_query] : cases) {
    benchmark::RegisterBenchmark(
        ("query/" + std::string(name)).c_str(), [&profiles, make_query](benchmark::State& state) {
          const Query options = make_query(profiles);
          const auto& report = profiles.primary();
          run_query(state, report, count_samples(report), profiles.scan_ns_per_sample(), options);
        })
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& [name, make_query] : cases) {
    benchmark::RegisterBenchmark(
        ("query/table/" + std::string(name)).c_str(), [&profiles, make_query](benchmark::State& state) {
          const Query options = make_query(profiles);
          const auto& table = profiles.primary_table();
          run_query(state, table, table.sample_count(), profiles.table_scan_ns_per_sample(),
                    options);
        })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace tavu_bench
