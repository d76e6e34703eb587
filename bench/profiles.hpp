// The profiles that the benchmarks run on, the scan floor, and the counters that every benchmark
// reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_bench {

struct ProfileSize {
  std::uint32_t tiles = 1472;
  std::uint32_t steps = 1000;
};

// The profile size: the defaults, overridden by the environment variables TAVU_BENCH_TILES and
// TAVU_BENCH_STEPS, overridden in turn by the arguments --tiles=N and --steps=N, which are removed
// from argv. Gives no value (after printing why) when a value is not a positive number.
std::optional<ProfileSize> take_profile_size(int& argc, char** argv);

// The floor: read every sample's start and end cycles, its step kind and its kernel's size.
std::uint64_t scan(const tavu_package::ProfileReport& report) noexcept;
// The floor on a table: one pass over the start and end cycle, kind and kernel id columns.
std::uint64_t scan(const tavu_package::ProfileTable& table) noexcept;

std::size_t count_samples(const tavu_package::ProfileReport& report) noexcept;

// Generates the profiles on first use and keeps at most two alive: the primary one (seed 1) and,
// once calibration asks for it, a second one of the same size and clock (seed 2); each as records
// and, once asked for, as a table.
class Profiles {
 public:
  explicit Profiles(ProfileSize size);

  const tavu_package::ProfileReport& primary();
  std::span<const tavu_package::ProfileReport> calibration_pair();
  std::size_t primary_samples();
  // The primary profile as a table, generated straight into it.
  const tavu_package::ProfileTable& primary_table();
  // Both calibration profiles as tables.
  std::span<const tavu_package::ProfileTable> calibration_table_pair();

  // Nanoseconds per sample of scan over the primary profile: the median of several timed batches,
  // measured in processor time once per process, on first use.
  double scan_ns_per_sample();
  // The same for the scan over the primary table.
  double table_scan_ns_per_sample();

  std::string description() const;
  ProfileSize size() const noexcept { return size_; }

 private:
  ProfileSize size_;
  std::vector<tavu_package::ProfileReport> reports_;
  std::vector<tavu_package::ProfileTable> tables_;
  std::optional<double> scan_ns_per_sample_;
  std::optional<double> table_scan_ns_per_sample_;
};

// Processor time of the calling thread in nanoseconds: the clock of every per-item figure.
double thread_cpu_ns() noexcept;

// Times a benchmark's loop in thread processor time (what the framework reports as CPU) and sets
// per-item counters from it: plain values, so that the console shows them without a unit.
// Construct it right before the loop and call stop() right after it.
class LoopTimer {
 public:
  LoopTimer() noexcept : start_ns_(thread_cpu_ns()) {}
  void stop() noexcept { stop_ns_ = thread_cpu_ns(); }

  // Sets counter `name` to nanoseconds per item, for items_per_iteration items per iteration.
  void per_item(benchmark::State& state, const char* name, std::size_t items_per_iteration) const;

  // Sets counter `name` to the time per item over the scan floor's time per sample, for
  // items_per_iteration items per iteration.
  void ratio_to_floor(benchmark::State& state, std::size_t items_per_iteration,
                      double floor_ns_per_sample, const char* name = "ratio_to_scan") const;

 private:
  double ns_per(const benchmark::State& state, std::size_t items) const noexcept;

  double start_ns_;
  double stop_ns_ = 0.0;
};

}  // namespace tavu_bench
