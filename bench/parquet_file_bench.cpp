// The columnar form (Parquet): reading the primary profile into a table against its floor, which
// decompresses every page and copies its bytes into a column, and writing it.
//
// Rows read from and write to memory and are timed in processor time of the process (the ratio to
// the floor) and wall-clock time, as the JSON rows of profile_file_bench.cpp are.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"
#include "page_compression.hpp"
#include "parquet_metadata.hpp"
#include "process_time.hpp"

namespace tavu_bench {
namespace {

namespace parquet = tavu_io::detail::parquet;

// Written on the first call and kept for the rest of the run, so the floor and the reads work on
// the same bytes; later calls ignore their argument. A failed write leaves an empty string.
const std::string& columnar_bytes(Profiles& profiles) {
  static const std::string bytes = [&] {
    std::ostringstream out;
    const auto written =
        tavu_io::write_profile(profiles.primary_table(), out, "bench",
                               {.form = tavu_io::ProfileForm::Columnar, .compress = true});
    return written ? out.str() : std::string();
  }();
  return bytes;
}

// The floor: every column chunk's pages decompressed (into one buffer, reused as a reader reuses
// its buffers), and their bytes copied into one column per leaf, allocated anew for each read as a
// table is, in one pass on one thread.
std::uint64_t floor_pass(const std::string& bytes) {
  // A Parquet file ends with the footer's length, four bytes with the lowest first, and a
  // four-byte magic. The length therefore starts 8 bytes before the end: the bytes 0x10 0x27 0 0
  // give 10000. The footer itself lies just before it.
  std::uint32_t footer_size = 0;
  for (unsigned byte = 0; byte < 4; ++byte) {
    footer_size |= std::uint32_t{static_cast<unsigned char>(bytes[bytes.size() - 8 + byte])}
                   << (8 * byte);
  }
  const parquet::FileMetaData file = parquet::decode_file_metadata(
      std::string_view(bytes).substr(bytes.size() - 8 - footer_size, footer_size));
  parquet::PageDecompressor decompressor;
  std::vector<char> page;
  // Each column reserved at once for all its pages, as the table is for all its rows.
  std::vector<std::size_t> sizes;
  for (const parquet::RowGroup& group : file.row_groups) {
    // Grows to the widest row group seen so far; new entries start at zero and each adds up one
    // leaf over all row groups.
    sizes.resize(std::max(sizes.size(), group.columns.size()));
    for (std::size_t leaf = 0; leaf < group.columns.size(); ++leaf)
      sizes[leaf] += static_cast<std::size_t>(group.columns[leaf].meta->total_uncompressed_size);
  }
  std::vector<std::vector<char>> columns(sizes.size());
  for (std::size_t leaf = 0; leaf < sizes.size(); ++leaf)
    columns[leaf].reserve(sizes[leaf]);
  std::uint64_t sum = 0;
  for (const parquet::RowGroup& group : file.row_groups) {
    for (std::size_t leaf = 0; leaf < group.columns.size(); ++leaf) {
      const parquet::ColumnMetaData& meta = *group.columns[leaf].meta;
      // A dictionary page, where the chunk has one, comes before its data pages, so the chunk
      // starts there; otherwise it starts at the first data page.
      const auto start = static_cast<std::size_t>(
          meta.dictionary_page_offset ? *meta.dictionary_page_offset : meta.data_page_offset);
      const std::string_view chunk = std::string_view(bytes).substr(
          start, static_cast<std::size_t>(meta.total_compressed_size));
      std::vector<char>& column = columns[leaf];
      // Pages follow one another without an index, so each header has to be decoded to find the
      // next. With a header of 20 bytes and 1000 compressed bytes, the page at 0 is followed by
      // one at 1020.
      for (std::size_t at = 0; at < chunk.size();) {
        std::size_t header = 0;
        const parquet::PageHeader head = parquet::decode_page_header(chunk.substr(at), header);
        at += header;
        const auto size = static_cast<std::size_t>(head.uncompressed_size);
        // The buffer only grows, so after the largest page it is not allocated again. The extra
        // byte keeps it from being empty even when a page holds no bytes.
        if (page.size() < size + 1) page.resize(size + 1);
        decompressor.decompress(meta.codec,
                                chunk.substr(at, static_cast<std::size_t>(head.compressed_size)),
                                page.data(), size);
        at += static_cast<std::size_t>(head.compressed_size);
        // Appends the page as decompressed, with its values still encoded: decoding them is work
        // that a real read has on top of this floor.
        column.insert(column.end(), page.data(), page.data() + size);
      }
    }
  }
  for (const std::vector<char>& column : columns)
    sum += column.size();
  // The number of bytes copied, which gives the callers a result to hand to DoNotOptimize.
  return sum;
}

// Takes cpu and wall as totals over all iterations, but floor as the time of a single pass. With
// 6e9 ns of processor time in 10 iterations over 1,000,000 samples, this gives 600 ns per sample;
// against a floor of 2e8 ns the ratio is 3. A floor of 0.0 means there is none, and the ratio is
// left out.
void set_counters(benchmark::State& state, double cpu, double wall, std::size_t samples,
                  double floor) {
  const double per_sample = static_cast<double>(state.iterations()) * static_cast<double>(samples);
  state.counters["cpu_ns_per_sample"] = cpu / per_sample;
  state.counters["wall_ns_per_sample"] = wall / per_sample;
  if (floor > 0.0)
    state.counters["ratio_to_floor"] = cpu / static_cast<double>(state.iterations()) / floor;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
}

// Measures the floor once and keeps it, so both thread counts are compared with the same figure;
// 0.0 stands for not yet measured. Of three passes the middle one counts: 210, 190 and 250 ms give
// 210, so a single slow pass does not shift the ratio.
double floor_cpu_ns(const std::string& bytes) {
  static double median = 0.0;
  if (median == 0.0) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
      const double start = process_cpu_ns();
      benchmark::DoNotOptimize(floor_pass(bytes));
      times.push_back(process_cpu_ns() - start);
    }
    std::sort(times.begin(), times.end());
    median = times[1];
  }
  return median;
}

}  // namespace

void register_parquet_file_benchmarks(Profiles& profiles) {
  // Static, so the lambdas below can use it without capturing it. It refers to the caller's
  // object, which must therefore live until the benchmarks have run.
  static Profiles& shared = profiles;
  benchmark::RegisterBenchmark("file/floor_parquet",
                               [](benchmark::State& state) {
                                 // Fetched before the clocks are read, because the first call
                                 // generates the file and that must not count as reading time.
                                 const std::string& bytes = columnar_bytes(shared);
                                 const std::size_t samples = shared.primary_samples();
                                 const double cpu = process_cpu_ns();
                                 const double wall = wall_ns();
                                 for (auto _ : state)
                                   benchmark::DoNotOptimize(floor_pass(bytes));
                                 set_counters(state, process_cpu_ns() - cpu, wall_ns() - wall,
                                              samples, 0.0);
                                 state.counters["file_bytes"] = static_cast<double>(bytes.size());
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  // Processor time is taken over the whole process, so a second thread can shorten the wall-clock
  // time without making the ratio to the floor look better.
  for (const unsigned threads : {1U, 2U}) {
    benchmark::RegisterBenchmark(
        ("file/read_table_parquet/threads:" + std::to_string(threads)).c_str(),
        [threads](benchmark::State& state) {
          const std::string& bytes = columnar_bytes(shared);
          const std::size_t samples = shared.primary_samples();
          tavu_io::ReadOptions options;
          options.threads = threads;
          AllocationStats heap;
          std::uint64_t kept = 0;
          {
            // One read outside the timed loop measures the heap. The block ends the table's life
            // before the loop starts, so the two never hold memory together.
            const AllocationProbe probe;
            const auto table = tavu_io::parse_profile_table(bytes, "bench", options);
            // Read while the table is still alive and before anything else allocates, so the peak
            // covers the table and the reader's working memory only.
            heap = probe.stats();
            if (!table) {
              state.SkipWithError(tavu_io::to_string(table.error()).c_str());
              return;
            }
            kept = table->heap_bytes();
          }
          // Has to come before the clocks start, as the first call runs the floor passes.
          const double floor = floor_cpu_ns(bytes);
          // Must follow the probe above, which would see no allocations during a pause. It lasts
          // until the lambda returns, so counting is on again for later probes.
          const AllocationCountingPause pause;
          const double cpu = process_cpu_ns();
          const double wall = wall_ns();
          for (auto _ : state) {
            // The table is destroyed at the end of each iteration, so the time includes freeing
            // it.
            auto table = tavu_io::parse_profile_table(bytes, "bench", options);
            benchmark::DoNotOptimize(table);
          }
          set_counters(state, process_cpu_ns() - cpu, wall_ns() - wall, samples, floor);
          const double per_sample = samples == 0 ? 1.0 : static_cast<double>(samples);
          state.counters["bytes_per_sample"] = static_cast<double>(kept) / per_sample;
          state.counters["peak_MB"] = static_cast<double>(heap.peak_extra_bytes) / 1e6;
          // What the read needed beyond the table it returned: a peak of 150 MB with 120 MB kept
          // gives 30. Both are converted first, so the difference cannot wrap as an unsigned one
          // would.
          state.counters["working_MB"] =
              (static_cast<double>(heap.peak_extra_bytes) - static_cast<double>(kept)) / 1e6;
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  benchmark::RegisterBenchmark(
      "file/write_parquet",
      [](benchmark::State& state) {
        const tavu_package::ProfileTable& table = shared.primary_table();
        const std::size_t samples = shared.primary_samples();
        const double cpu = process_cpu_ns();
        const double wall = wall_ns();
        std::size_t size = 0;
        for (auto _ : state) {
          // A new stream for each iteration, so the growth of its buffer is part of the measured
          // time.
          std::ostringstream out;
          if (!tavu_io::write_profile(table, out, "bench",
                                      {.form = tavu_io::ProfileForm::Columnar, .compress = true})) {
            state.SkipWithError("write failed");
            return;
          }
          // view() gives the length without copying the output, which str() would do inside the
          // timed loop.
          size = out.view().size();
        }
        set_counters(state, process_cpu_ns() - cpu, wall_ns() - wall, samples, 0.0);
        state.counters["output_bytes"] = static_cast<double>(size);
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace tavu_bench
