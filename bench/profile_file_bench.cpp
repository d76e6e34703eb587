// Profile files: reading and writing each form against the floor of JSON reading, a bare
// simdjson On-Demand pass that visits every value of the same bytes.
//
// Every row reads from or writes to memory, so that disk and page-cache effects stay out. Rows are
// timed in processor time of the process (the ratios) and in wall-clock time (the speed-up of the
// line form's parallel reading).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <zstd.h>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>

#include "allocation_counter.hpp"
#include "benchmarks.hpp"
#include "process_time.hpp"
#include "respelt_json.hpp"

namespace tavu_bench {
namespace {

namespace ondemand = simdjson::ondemand;

// Visits a value and everything in it: numbers parsed, strings decoded, keys compared raw.
std::uint64_t visit(ondemand::value value) {
  ondemand::json_type type{};
  if (value.type().get(type) != simdjson::SUCCESS) return 0;
  std::uint64_t sum = 0;
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return 0;
      for (auto field : object) {
        sum += field.key().value_unsafe().raw()[0] == 'k' ? 1U : 0U;
        sum += visit(field.value());
      }
      break;
    }
    case ondemand::json_type::array: {
      ondemand::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return 0;
      for (auto item : array)
        sum += visit(item.value_unsafe());
      break;
    }
    case ondemand::json_type::number: {
      std::uint64_t number = 0;
      if (value.get_uint64().get(number) == simdjson::SUCCESS) sum += number;
      break;
    }
    case ondemand::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text) == simdjson::SUCCESS) sum += text.size();
      break;
    }
    default:
      break;
  }
  return sum;
}

std::uint64_t floor_pass(ondemand::parser& parser, const char* data, std::size_t size,
                         std::size_t capacity) {
  ondemand::document document;
  if (parser.iterate(data, size, capacity).get(document) != simdjson::SUCCESS) return 0;
  ondemand::value root;
  if (document.get_value().get(root) != simdjson::SUCCESS) return 0;
  return visit(root);
}

// The floor over a whole text: one document, or each line of the line form in turn.
std::uint64_t floor_over(const simdjson::padded_string& text, bool lines) {
  // A new parser each time, as reading one file takes: its buffers are part of the pass.
  ondemand::parser parser;
  if (!lines)
    return floor_pass(parser, text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
  std::uint64_t sum = 0;
  const char* end = text.data() + text.size();
  for (const char* line = text.data(); line < end;) {
    const char* newline = std::find(line, end, '\n');
    sum += floor_pass(parser, line, static_cast<std::size_t>(newline - line),
                      static_cast<std::size_t>(end - line) + simdjson::SIMDJSON_PADDING);
    line = newline + 1;
  }
  return sum;
}

std::string decompress(const std::string& bytes) {
  std::string text;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  std::vector<char> block(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer out{block.data(), block.size(), 0};
    if (ZSTD_isError(ZSTD_decompressStream(context, &out, &in)) != 0U) break;
    text.append(block.data(), out.pos);
  }
  ZSTD_freeDCtx(context);
  return text;
}

// A stream that only counts what is written to it.
class CountingBuffer : public std::streambuf {
 public:
  std::uint64_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize size) override {
    count += static_cast<std::uint64_t>(size);
    return size;
  }
  int_type overflow(int_type character) override {
    ++count;
    return character;
  }
};

// Times a loop in processor time of the process (what the ratios use, since the shared machine's
// load does not count in it) and in wall-clock time (what shows the parallel speed-up).
class DualTimer {
 public:
  DualTimer() noexcept : cpu_(process_cpu_ns()), wall_(wall_ns()) {}
  void stop() noexcept {
    cpu_ = process_cpu_ns() - cpu_;
    wall_ = wall_ns() - wall_;
  }
  double cpu() const noexcept { return cpu_; }
  double wall() const noexcept { return wall_; }

  // Sets the per-sample counters and, given the floor's processor time, the ratio to it.
  void set_counters(benchmark::State& state, std::size_t samples, double floor_cpu_ns) const {
    const double iterations = static_cast<double>(state.iterations());
    const double per_sample = iterations * static_cast<double>(samples);
    state.counters["cpu_ns_per_sample"] = cpu_ / per_sample;
    state.counters["wall_ns_per_sample"] = wall_ / per_sample;
    if (floor_cpu_ns > 0.0) state.counters["ratio_to_floor"] = cpu_ / iterations / floor_cpu_ns;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  }

 private:
  double cpu_;
  double wall_;
};

struct Form {
  const char* name;
  tavu_io::WriteOptions options;
};

const std::vector<Form> kForms{
    {"document", {tavu_io::ProfileForm::Document, false, 3}},
    {"lines", {tavu_io::ProfileForm::Lines, false, 3}},
    {"document_zst", {tavu_io::ProfileForm::Document, true, 3}},
    {"lines_zst", {tavu_io::ProfileForm::Lines, true, 3}},
    // The document as other writers spell it: on one line, and as Python's json.dump writes it
    // (one line, a space after each ',' and ':').
    {"document_one_line", {tavu_io::ProfileForm::Document, false, 3}},
    {"document_json_dump", {tavu_io::ProfileForm::Document, false, 3}},
};
constexpr std::size_t kOneLine = 4;
constexpr std::size_t kJsonDump = 5;

// The document `text` on one line; with `spaced`, a space after each ',' and ':' as well.
std::string respelt(std::string_view text, bool spaced) {
  return tavu_test_support::respelt_json(text, [spaced](char byte) {
    if (byte == '\n') return std::string();
    if (spaced && (byte == ',' || byte == ':')) return std::string(1, byte) + ' ';
    return std::string(1, byte);
  });
}

// The plain form whose floor a form is measured against.
std::size_t plain_twin(std::size_t form) {
  return form == 1 || form == 3 ? 1 : 0;
}

// The primary profile written in each form, made on first use.
class Files {
 public:
  explicit Files(Profiles& profiles) : profiles_(profiles) {}

  const std::string& bytes(std::size_t form) {
    if (bytes_.empty()) {
      for (std::size_t each = 0; each < kForms.size(); ++each) {
        if (each == kOneLine || each == kJsonDump) {
          bytes_.push_back(respelt(bytes_[0], each == kJsonDump));
          continue;
        }
        std::ostringstream out;
        if (!tavu_io::write_profile(profiles_.primary(), out, "bench", kForms[each].options)) {
          bytes_.emplace_back();
        } else {
          bytes_.push_back(out.str());
        }
      }
    }
    return bytes_[form];
  }

  // Processor nanoseconds of the floor over the text of `form`'s plain twin: the median of 3.
  double floor_ns(std::size_t form) {
    const std::size_t plain = plain_twin(form);
    if (floor_ns_[plain] == 0.0) {
      const simdjson::padded_string text(bytes(plain));
      std::vector<double> times;
      for (int run = 0; run < 3; ++run) {
        DualTimer timer;
        benchmark::DoNotOptimize(floor_over(text, plain == 1));
        timer.stop();
        times.push_back(timer.cpu());
      }
      std::sort(times.begin(), times.end());
      floor_ns_[plain] = times[1];
    }
    return floor_ns_[plain];
  }

  Profiles& profiles() { return profiles_; }

 private:
  Profiles& profiles_;
  std::vector<std::string> bytes_;
  double floor_ns_[2] = {0.0, 0.0};
};

// A read row: which form, on how many threads.
struct ReadRow {
  std::size_t form;
  unsigned threads;
};
constexpr std::array<ReadRow, 9> kReadRows{{ReadRow{0, 1}, ReadRow{0, 2}, ReadRow{1, 1},
                                             ReadRow{1, 2}, ReadRow{2, 1}, ReadRow{2, 2},
                                             ReadRow{3, 2}, ReadRow{kOneLine, 2},
                                             ReadRow{kJsonDump, 2}}};

std::string read_row_name(std::string_view prefix, ReadRow row) {
  return std::string(prefix) + kForms[row.form].name +
         (plain_twin(row.form) == 1 || row.threads > 1 ? "/threads:" + std::to_string(row.threads)
                                                        : "");
}

// Reads the row's bytes with `parse` (parse_profile or parse_profile_table) once under the
// allocation probe, then times it. `kept_bytes(result)` gives the heap that the result keeps: the
// working memory is the peak above it, and per sample it is `bytes_per_sample`.
template <class Parse, class KeptBytes>
void run_read(benchmark::State& state, Files& files, ReadRow row, Parse parse,
              KeptBytes kept_bytes) {
  const std::string& bytes = files.bytes(row.form);
  const std::size_t samples = count_samples(files.profiles().primary());
  const double floor = files.floor_ns(row.form);
  tavu_io::ReadOptions options;
  options.threads = row.threads;
  AllocationStats heap;
  std::uint64_t kept = 0;
  {
    const AllocationProbe probe;
    auto result = parse(bytes, "bench", options);
    heap = probe.stats();
    if (!result) {
      state.SkipWithError(tavu_io::to_string(result.error()).c_str());
      return;
    }
    kept = kept_bytes(*result);
  }
  const AllocationCountingPause pause;
  DualTimer timer;
  for (auto _ : state) {
    auto result = parse(bytes, "bench", options);
    benchmark::DoNotOptimize(result);
  }
  timer.stop();
  timer.set_counters(state, samples, floor);
  const double per_sample = samples == 0 ? 1.0 : static_cast<double>(samples);
  state.counters["input_bytes"] = static_cast<double>(bytes.size());
  state.counters["bytes_per_sample"] = static_cast<double>(kept) / per_sample;
  state.counters["peak_bytes_per_sample"] = static_cast<double>(heap.peak_extra_bytes) / per_sample;
  state.counters["peak_MB"] = static_cast<double>(heap.peak_extra_bytes) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
  state.counters["working_MB"] =
      (static_cast<double>(heap.peak_extra_bytes) - static_cast<double>(kept)) / 1e6;
}

}  // namespace

void register_profile_file_benchmarks(Profiles& profiles) {
  static Files files(profiles);

  for (std::size_t form = 0; form < 2; ++form) {
    const std::string name = std::string("file/floor_") + kForms[form].name;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [form](benchmark::State& state) {
                                   const simdjson::padded_string text(files.bytes(form));
                                   const std::size_t samples =
                                       count_samples(files.profiles().primary());
                                   DualTimer timer;
                                   for (auto _ : state)
                                     benchmark::DoNotOptimize(floor_over(text, form == 1));
                                   timer.stop();
                                   timer.set_counters(state, samples, 0.0);
                                   state.counters["text_bytes"] = static_cast<double>(text.size());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  // The records reader and the table reader on each form; both report the heap peak of one read
  // (`peak_MB`) and the reader's working memory above what it returns (`working_MB`).
  for (const ReadRow row : kReadRows) {
    benchmark::RegisterBenchmark(
        read_row_name("file/read_", row).c_str(),
        [row](benchmark::State& state) {
          run_read(
              state, files, row, [](auto&&... args) { return tavu_io::parse_profile(args...); },
              [](const auto&) {
                // The records alone, measured on a copy.
                const AllocationProbe probe;
                const tavu_package::ProfileReport copy = files.profiles().primary();
                return probe.stats().peak_extra_bytes;
              });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        read_row_name("file/read_table_", row).c_str(),
        [row](benchmark::State& state) {
          run_read(
              state, files, row,
              [](auto&&... args) { return tavu_io::parse_profile_table(args...); },
              [](const tavu_package::ProfileTable& table) -> std::uint64_t {
                return table.heap_bytes();
              });
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  for (std::size_t form = 2; form < 4; ++form) {
    const std::string name = std::string("file/decompress_") + kForms[form].name;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [form](benchmark::State& state) {
                                   const std::string& bytes = files.bytes(form);
                                   const std::size_t samples =
                                       count_samples(files.profiles().primary());
                                   DualTimer timer;
                                   for (auto _ : state)
                                     benchmark::DoNotOptimize(decompress(bytes));
                                   timer.stop();
                                   timer.set_counters(state, samples, files.floor_ns(form));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  // The project's own writer writes the first four forms.
  for (std::size_t form = 0; form < kOneLine; ++form) {
    const std::string name = std::string("file/write_") + kForms[form].name;
    benchmark::RegisterBenchmark(
        name.c_str(),
        [form](benchmark::State& state) {
          const auto& report = files.profiles().primary();
          const std::size_t samples = count_samples(report);
          const double floor = files.floor_ns(form);
          CountingBuffer counter;
          std::ostream out(&counter);
          DualTimer timer;
          for (auto _ : state) {
            if (!tavu_io::write_profile(report, out, "bench", kForms[form].options)) {
              state.SkipWithError("write failed");
              return;
            }
          }
          timer.stop();
          timer.set_counters(state, samples, floor);
          state.counters["output_bytes"] =
              static_cast<double>(counter.count) / static_cast<double>(state.iterations());
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace tavu_bench
