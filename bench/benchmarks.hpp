// Registration of the benchmark groups, in the order in which they run.
#pragma once

#include "profiles.hpp"

namespace tavu_bench {

void register_scan_benchmark(Profiles& profiles);
void register_table_benchmarks(Profiles& profiles);
void register_query_benchmarks(Profiles& profiles);
void register_phase_efficiency_benchmarks(Profiles& profiles);
void register_tile_heatmap_benchmarks(Profiles& profiles);
void register_exchange_benchmark(Profiles& profiles);
void register_calibration_benchmark(Profiles& profiles);
void register_profile_file_benchmarks(Profiles& profiles);
void register_parquet_file_benchmarks(Profiles& profiles);

}  // namespace tavu_bench
