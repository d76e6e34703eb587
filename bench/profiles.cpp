/*
 * Turns the environment and command line into a profile size, then builds synthetic profiles of
 * that size on demand and measures the scan floor that other benchmarks divide by. Profiles caches
 * each generated report, table and floor figure, so the first caller pays for it and later callers
 * share it. The floor comes from repeating a scan over the primary profile in thread processor
 * time. LoopTimer reads the same clock, which keeps its ratios comparable with that floor.
 */
#include "profiles.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <time.h>  // clock_gettime and CLOCK_THREAD_CPUTIME_ID (POSIX)

#include <tavu_package/synthetic_profile.hpp>

namespace tavu_bench {
namespace {

// The whole text must be digits: "12x", "-3", "0", an empty text and 4294967296, which overflows
// 32 bits, all give no value.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

bool read_count(std::string_view source, std::string_view text, std::uint32_t& target) {
  const auto value = parse_count(text);
  if (!value) {
    std::cerr << source << ": expected a positive number, got \"" << text << "\"\n";
    return false;
  }
  // Reached only after a successful parse, so a rejected text leaves the earlier size in place.
  target = *value;
  return true;
}

}  // namespace

std::optional<ProfileSize> take_profile_size(int& argc, char** argv) {
  ProfileSize size;
  for (const auto& [variable, target] :
       {std::pair{"TAVU_BENCH_TILES", &size.tiles}, std::pair{"TAVU_BENCH_STEPS", &size.steps}}) {
    // A variable that is set but empty still reaches the parser and fails; only an unset one keeps
    // the default.
    if (const char* text = std::getenv(variable)) {
      if (!read_count(variable, text, *target)) return std::nullopt;
    }
  }
  // Slot 0, the program name, stays. Other arguments slide down over the consumed ones: "prog
  // --tiles=8 --x" ends as "prog --x" with argc 2.
  int kept = 1;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    bool ok = true;
    if (argument.starts_with("--tiles=")) {
      ok = read_count("--tiles", argument.substr(8), size.tiles);
    } else if (argument.starts_with("--steps=")) {
      ok = read_count("--steps", argument.substr(8), size.steps);
    } else {
      argv[kept++] = argv[index];
      continue;
    }
    if (!ok) return std::nullopt;
  }
  argc = kept;
  return size;
}

std::uint64_t scan(const tavu_package::ProfileReport& report) noexcept {
  std::uint64_t sum = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      // Widening the first operand makes the whole addition 64-bit, so large cycle counts do not
      // wrap before they reach the sum.
      sum += std::uint64_t{sample.start_cycle} + sample.end_cycle +
             static_cast<std::uint64_t>(sample.step.kind) + sample.step.kernel.size();
    }
  }
  return sum;
}

std::uint64_t scan(const tavu_package::ProfileTable& table) noexcept {
  const auto starts = table.start_cycles();
  const auto ends = table.end_cycles();
  const auto kinds = table.kinds();
  const auto kernels = table.kernels();
  std::uint64_t sum = 0;
  // The start column's length bounds the loop, so the other three columns must be at least as
  // long.
  for (std::size_t sample = 0; sample < starts.size(); ++sample) {
    sum += std::uint64_t{starts[sample]} + ends[sample] +
           static_cast<std::uint64_t>(kinds[sample]) + kernels[sample];
  }
  return sum;
}

std::size_t count_samples(const tavu_package::ProfileReport& report) noexcept {
  std::size_t samples = 0;
  for (const auto& tile : report.tiles)
    samples += tile.samples.size();
  return samples;
}

Profiles::Profiles(ProfileSize size) : size_(size) {
  // Room for both profiles up front means that adding the second never reallocates, so references
  // already handed out by primary() stay valid. The same holds for the tables.
  reports_.reserve(2);
  tables_.reserve(2);
}

const tavu_package::ProfileReport& Profiles::primary() {
  if (reports_.empty()) {
    reports_.push_back(
        tavu_package::generate_synthetic_profile({.tiles = size_.tiles, .steps = size_.steps, .seed = 1}));
  }
  return reports_.front();
}

std::span<const tavu_package::ProfileReport> Profiles::calibration_pair() {
  // Puts seed 1 at index 0 before seed 2 is appended, whichever method is called first.
  primary();
  if (reports_.size() < 2) {
    reports_.push_back(
        tavu_package::generate_synthetic_profile({.tiles = size_.tiles, .steps = size_.steps, .seed = 2}));
  }
  return reports_;
}

std::size_t Profiles::primary_samples() {
  return count_samples(primary());
}

const tavu_package::ProfileTable& Profiles::primary_table() {
  if (tables_.empty()) {
    tables_.push_back(tavu_package::generate_synthetic_table(
        {.tiles = size_.tiles, .steps = size_.steps, .seed = 1}));
  }
  return tables_.front();
}

std::span<const tavu_package::ProfileTable> Profiles::calibration_table_pair() {
  primary_table();
  if (tables_.size() < 2) {
    tables_.push_back(tavu_package::generate_synthetic_table(
        {.tiles = size_.tiles, .steps = size_.steps, .seed = 2}));
  }
  return tables_;
}

namespace {

// Nanoseconds per sample of one call of `scan_once` over `sample_count` samples: the median of
// several timed batches, in processor time.
template <class Scan>
double median_ns_per_sample(std::size_t sample_count, const Scan& scan_once) {
  // Counts an empty profile as one sample, which avoids a division by zero below.
  const double samples = static_cast<double>(std::max<std::size_t>(sample_count, 1));
  // Each batch doubles its number of scans until it has run long enough, so that reading the
  // clock does not weigh on small profiles.
  constexpr int kBatches = 7;
  constexpr double kBatchNs = 50e6;
  std::vector<double> batches;
  for (int batch = 0; batch < kBatches; ++batch) {
    const double start = thread_cpu_ns();
    double elapsed = 0.0;
    std::uint64_t runs = 0;
    // Elapsed time runs from the batch's start across all chunks. A 10 ms scan reaches about 10,
    // 30 and then 70 ms after 1, 3 and 7 runs, passes the 50 ms limit, and is divided by 7.
    for (std::uint64_t chunk = 1; elapsed < kBatchNs; chunk *= 2) {
      for (std::uint64_t run = 0; run < chunk; ++run)
        benchmark::DoNotOptimize(scan_once());
      runs += chunk;
      elapsed = thread_cpu_ns() - start;
    }
    batches.push_back(elapsed / (static_cast<double>(runs) * samples));
  }
  std::sort(batches.begin(), batches.end());
  // With seven sorted batches this is index 3, so a few disturbed batches at either end do not
  // shift the result.
  return batches[batches.size() / 2];
}

}  // namespace

double Profiles::scan_ns_per_sample() {
  if (!scan_ns_per_sample_) {
    // Generates the profile before the timing starts, so its cost stays out of the floor.
    const auto& report = primary();
    scan_ns_per_sample_ = median_ns_per_sample(count_samples(report), [&] { return scan(report); });
  }
  return *scan_ns_per_sample_;
}

double Profiles::table_scan_ns_per_sample() {
  if (!table_scan_ns_per_sample_) {
    const auto& table = primary_table();
    table_scan_ns_per_sample_ =
        median_ns_per_sample(table.sample_count(), [&] { return scan(table); });
  }
  return *table_scan_ns_per_sample_;
}

std::string Profiles::description() const {
  return std::to_string(size_.tiles) + " tiles x " + std::to_string(size_.steps) +
         " steps, seeds 1 and 2";
}

double thread_cpu_ns() noexcept {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Needs stop() to have run, since the end time starts at zero. For example, 2,000,000 ns over 10
// iterations of 1000 items gives 200 ns; no iterations or no items gives 0.
double LoopTimer::ns_per(const benchmark::State& state, std::size_t items) const noexcept {
  const double count = static_cast<double>(state.iterations()) * static_cast<double>(items);
  return count == 0.0 ? 0.0 : (stop_ns_ - start_ns_) / count;
}

void LoopTimer::per_item(benchmark::State& state, const char* name,
                         std::size_t items_per_iteration) const {
  state.counters[name] = ns_per(state, items_per_iteration);
}

void LoopTimer::ratio_to_floor(benchmark::State& state, std::size_t items_per_iteration,
                               double floor_ns_per_sample, const char* name) const {
  // A zero floor reports 0 instead of dividing by it; otherwise 6 ns per item over a 2 ns floor
  // gives 3.
  state.counters[name] =
      floor_ns_per_sample == 0.0 ? 0.0 : ns_per(state, items_per_iteration) / floor_ns_per_sample;
}

}  // namespace tavu_bench
