// The columnar form (Parquet): row groups that cut tiles anywhere read back whole on any number of
// threads, and damaged files get their one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "parquet_reading.hpp"
#include "parquet_writing.hpp"
#include "text_output.hpp"

namespace {

using tavu_package::ProfileTable;

std::string write_columnar(const ProfileTable& table, std::size_t group_rows, bool compress) {
  std::ostringstream out;
  tavu_io::detail::TextOutput output(out, false, 0);
  const auto written = tavu_io::detail::write_parquet_profile(
      table, output, {.compress = compress, .level = 1, .group_rows = group_rows});
  EXPECT_TRUE(written.has_value()) << written.error();
  return out.str();
}

std::string message_of(std::string_view bytes, unsigned threads = 1) {
  tavu_io::ReadOptions options;
  options.threads = threads;
  const auto read = tavu_io::parse_profile_table(bytes, "p.parquet", options);
  return read ? "(read without error)" : tavu_io::to_string(read.error());
}

// Generated profiles, some tiles emptied and some tile numbers repeated, in row groups of a few
// rows (so that groups start and end inside tiles and hold several tiles), read on 1 to 3 threads.
TEST(ColumnarFormTest, RowGroupsCuttingTilesReadBackWhole) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto report = tavu_package::generate_synthetic_profile(
        {.tiles = static_cast<std::uint32_t>(random() % 7),
         .steps = static_cast<std::uint32_t>(random() % 12),
         .seed = random()});
    for (auto& tile : report.tiles) {
      if (random() % 3 == 0) tile.samples.clear();
      if (random() % 4 == 0) tile.physical_tile = report.tiles.front().physical_tile;
    }
    const ProfileTable table = ProfileTable::from_report(report);
    const std::string bytes = write_columnar(table, 1 + random() % 7, random() % 2 == 0);
    tavu_io::ReadOptions options;
    options.threads = static_cast<unsigned>(1 + random() % 3);
    const auto read = tavu_io::parse_profile_table(bytes, "p.parquet", options);
    ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
    EXPECT_EQ(*read, table);
  }
}

// One tile of 3 samples (kinds exchange, compute, idle; metadata on the second, an activity on the
// first) and a second tile of 2, numbered 4 and 9, with uncompressed pages, so that the tests can
// find and change its texts.
std::string small_file() {
  using namespace tavu_package;
  ProfileReport report{.clock_hz = 1000, .tiles = {}};
  auto& first = report.tiles.emplace_back();
  first.physical_tile = 4;
  first.samples.resize(3);
  first.samples[0].step.kind = ProfileStepKind::Exchange;
  first.samples[0].step.exchange_activities = {{ExchangeActivityKind::Send, 1, 2}};
  first.samples[1].step.kind = ProfileStepKind::Compute;
  first.samples[1].step.kernel = "gemm";
  first.samples[1].step.metadata = {{"block", "7"}};
  first.samples[2].step.kind = ProfileStepKind::Idle;
  auto& second = report.tiles.emplace_back();
  second.physical_tile = 9;
  second.samples.resize(2);
  return write_columnar(ProfileTable::from_report(report), 1 << 10, false);
}

// `bytes` with the first `from` after `after` replaced by `to` (of the same length).
std::string replaced(std::string bytes, std::string_view from, std::string_view to,
                     std::size_t after = 0) {
  const std::size_t at = bytes.find(from, after);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

TEST(ColumnarFormTest, DamagedFilesGetOneMessage) {
  using namespace std::string_literals;
  const std::string good = small_file();
  ASSERT_EQ(message_of(good), "(read without error)");
  const std::size_t footer = good.size() - 8 - static_cast<unsigned char>(good[good.size() - 8]) -
                             256 * static_cast<unsigned char>(good[good.size() - 7]);
  std::string long_footer = good;
  long_footer[long_footer.size() - 5] = '\x7f';
  std::string damaged_footer = good;
  damaged_footer[footer] = '\x0f';  // a field of an unknown type
  const std::vector<std::pair<std::string, std::string>> files{
      {"PAR1",
       "p.parquet: the file is cut short: 4 bytes cannot hold a Parquet file's opening "
       "and closing magic and footer length"},
      {good.substr(0, good.size() / 2),
       "p.parquet: the file does not end with \"PAR1\": it is cut short, or not a Parquet file"},
      {long_footer, "p.parquet: the footer's length, " +
                        std::to_string(0x7f000000U + (good.size() - 8 - footer)) +
                        " bytes, is more than the file holds"},
      {damaged_footer, "p.parquet: the footer is damaged: "},
      {replaced(good, "tavu-profile.clock_hz", "tavu-profile.clock_xx", footer),
       "p.parquet: not a profile file: its key-value metadata lacks tavu-profile.clock_hz"},
      {replaced(good, "[4,9]", "[4,x]", footer),
       "p.parquet: tavu-profile.tiles is not a JSON array of physical tile numbers (0 to "
       "4294967295)"},
      {replaced(good, "[4,9]", "[4]  ", footer),
       "p.parquet: row 3: tile 1 is past the 1 tiles that tavu-profile.tiles lists"},
      {replaced(good, "[4,9]", "[4,8]", footer),
       "p.parquet: row 3: tiles[1].physical_tile: the row's physical_tile 9 differs from the "
       "tile's 8 in tavu-profile.tiles"},
      {replaced(good, "\x18\x01\x31", "\x18\x01\x32", footer),  // tavu-profile.version
       "p.parquet: unknown version \"2\" in tavu-profile.version (this reader knows version 1)"},
      {replaced(good, "compute", "computx"),
       "p.parquet: row 1: tiles[0].samples[1].kind: unknown kind \"computx\" (expected exchange, "
       "compute, synchronization or idle)"},
      {replaced(good, "send", "sent"),
       "p.parquet: row 0: tiles[0].samples[0].exchange.activities[0][0]: unknown activity "
       "\"sent\" (expected send, receive or partner_busy)"},
      {replaced(good, "block",
                "bl\xff"
                "ck"),
       "p.parquet: row 1: tiles[0].samples[1].metadata[0][0]: the text is not valid UTF-8"},
      {replaced(good, "\x18\x04tile\x15\x00"s, "\x18\x04tile\x15\x04"s, footer),  // its codec
       "p.parquet: row group 0, column tile: pages compressed with GZIP, which this reader does "
       "not decompress (it reads UNCOMPRESSED, SNAPPY and ZSTD)"},
  };
  for (const auto& [bytes, expected] : files) {
    for (const unsigned threads : {1U, 2U}) {
      const std::string message = message_of(bytes, threads);
      EXPECT_TRUE(message.starts_with(expected)) << message << "\nwanted: " << expected;
    }
  }
}

// A file that declares far more rows than its size can plausibly hold is refused before anything
// is allocated for them.
TEST(ColumnarFormTest, DeclaredRowsAreCheckedAgainstTheFileSize) {
  const std::string good = small_file();
  const auto memory = tavu_io::detail::memory_input(good);
  const auto read = tavu_io::detail::read_parquet_profile(*memory, good.size(), "p.parquet", {},
                                                          {.rows_per_byte = 0});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(tavu_io::to_string(read.error()),
            "p.parquet: the file declares more than 0 rows, more than the reader accepts from a "
            "file of " +
                std::to_string(good.size()) + " bytes");
}

}  // namespace
