// The line form read by several threads at once: the reader's own threads splitting small
// windows into runs of lines, and several callers reading the same bytes at the same time. Every
// table must equal the one read on a single thread. Under ThreadSanitizer (the tsan preset) this
// also shows that the reader's threads and separate reads share no unsynchronised state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "parquet_writing.hpp"
#include "profile_reading.hpp"
#include "text_output.hpp"

namespace {

using tavu_package::ProfileTable;

// A few hundred tiles of a few samples each in the line form: a few hundred lines of about a
// kilobyte, so that a 700-byte window widens to a line and larger ones hold several lines for the
// threads to share.
std::string generated_lines(bool compress) {
  const auto table = ProfileTable::from_report(
      tavu_package::generate_synthetic_profile({.tiles = 300, .steps = 6, .seed = 41}));
  std::ostringstream out;
  const auto written = tavu_io::write_profile(
      table, out, "lines", {.form = tavu_io::ProfileForm::Lines, .compress = compress});
  EXPECT_TRUE(written.has_value());
  return out.str();
}

using ReadResult = std::expected<ProfileTable, tavu_io::ProfileError>;

ReadResult read_one_thread(const std::string& bytes) {
  tavu_io::ReadOptions options;
  options.threads = 1;
  return tavu_io::parse_profile_table(bytes, "one", options);
}

ReadResult read_threaded(const std::string& bytes, std::size_t window) {
  tavu_io::detail::ReadLimits limits;
  limits.line_window = window;
  limits.parallel_minimum = 0;
  tavu_io::ReadOptions options;
  options.threads = 4;
  return tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes), "threaded",
                                            options, limits);
}

// Windows from one byte (widened to one line at a time) to many lines, and the whole file.
constexpr std::size_t kWindows[] = {1, 700, 4096, 64 * 1024, std::size_t{16} << 20U};

TEST(ReaderConcurrencyTest, ReaderThreadsGiveTheOneThreadTable) {
  for (const bool compress : {false, true}) {
    const std::string bytes = generated_lines(compress);
    const ReadResult one = read_one_thread(bytes);
    ASSERT_TRUE(one.has_value()) << tavu_io::to_string(one.error());
    const ProfileTable& expected = *one;
    ASSERT_EQ(expected.tile_count(), 300U);
    for (const std::size_t window : kWindows) {
      SCOPED_TRACE(testing::Message() << "compress " << compress << " window " << window);
      const auto table = read_threaded(bytes, window);
      ASSERT_TRUE(table.has_value()) << tavu_io::to_string(table.error());
      EXPECT_EQ(*table, expected);
    }
  }
}

TEST(ReaderConcurrencyTest, CallersReadingTheSameBytesAtOnceEachGetTheOneThreadTable) {
  const std::string bytes = generated_lines(false);
  const ReadResult one = read_one_thread(bytes);
  ASSERT_TRUE(one.has_value()) << tavu_io::to_string(one.error());
  const ProfileTable& expected = *one;
  // Each caller reads the shared bytes through the public entry point (every core) and through
  // tiny windows with four reader threads; results are compared on the main thread.
  constexpr std::size_t kCallers = 4;
  std::vector<std::vector<ReadResult>> results(kCallers);
  {
    std::vector<std::jthread> callers;
    for (std::size_t caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&, caller] {
        results[caller].push_back(tavu_io::parse_profile_table(bytes, "shared"));
        results[caller].push_back(read_threaded(bytes, kWindows[caller % std::size(kWindows)]));
      });
    }
  }
  for (std::size_t caller = 0; caller < kCallers; ++caller) {
    for (const auto& table : results[caller]) {
      ASSERT_TRUE(table.has_value()) << tavu_io::to_string(table.error());
      EXPECT_EQ(*table, expected) << "caller " << caller;
    }
  }
}

// The columnar form in row groups of a few rows, which cut tiles: read on four threads by four
// callers at once, each gets the one-thread table.
TEST(ReaderConcurrencyTest, ColumnarRowGroupsReadOnThreadsGiveTheOneThreadTable) {
  const auto table = ProfileTable::from_report(
      tavu_package::generate_synthetic_profile({.tiles = 40, .steps = 7, .seed = 43}));
  std::ostringstream out;
  {
    tavu_io::detail::TextOutput output(out, false, 0);
    ASSERT_TRUE(tavu_io::detail::write_parquet_profile(
                    table, output, {.compress = true, .level = 1, .group_rows = 5})
                    .has_value());
  }
  const std::string bytes = out.str();
  constexpr std::size_t kCallers = 4;
  std::vector<ReadResult> results;
  results.reserve(kCallers);
  for (std::size_t caller = 0; caller < kCallers; ++caller)
    results.emplace_back(std::unexpected(tavu_io::ProfileError{}));
  {
    std::vector<std::jthread> callers;
    for (std::size_t caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&, caller] {
        tavu_io::ReadOptions options;
        options.threads = 4;
        results[caller] = tavu_io::parse_profile_table(bytes, "columnar", options);
      });
    }
  }
  for (const ReadResult& result : results) {
    ASSERT_TRUE(result.has_value()) << tavu_io::to_string(result.error());
    EXPECT_EQ(*result, table);
  }
}

}  // namespace
