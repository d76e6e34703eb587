// The example profile checked in under examples/profiles reads back to its known figures.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <tavu_io/profile_reader.hpp>
#include <tavu_package/synthetic_profile.hpp>

namespace {

// Reads the example profile once, tallies samples, exchanges, counter wraps and metadata entries
// in one pass over its tiles, then compares the totals and a few single values with fixed figures,
// so a changed example needs new figures here.
TEST(ExampleProfileTest, ReadsToItsKnownFigures) {
  const auto report = tavu_io::read_profile(TAVU_EXAMPLES_DIR "/profiles/example.json");
  ASSERT_TRUE(report.has_value()) << tavu_io::to_string(report.error());
  EXPECT_EQ(report->clock_hz, 1330000000U);
  std::vector<std::uint32_t> tiles;
  std::size_t samples = 0;
  std::size_t exchanges = 0;
  std::size_t wraps = 0;
  std::size_t metadata = 0;
  for (const auto& tile : report->tiles) {
    tiles.push_back(tile.physical_tile);
    samples += tile.samples.size();
    for (const auto& sample : tile.samples) {
      exchanges += sample.step.kind == tavu_package::ProfileStepKind::Exchange ? 1 : 0;
      // A sample that ends below its start ran across the cycle counter's wrap.
      wraps += sample.end_cycle < sample.start_cycle ? 1 : 0;
      metadata += sample.step.metadata.size();
    }
  }
  // Vector equality checks the order too: tiles are not sorted by number.
  EXPECT_EQ(tiles, (std::vector<std::uint32_t>{10, 4, 6, 0}));
  EXPECT_EQ(samples, 240U);
  EXPECT_EQ(exchanges, 60U);
  EXPECT_EQ(wraps, 4U);  // every tile's counter wraps once
  EXPECT_EQ(metadata, 860U);
  // 114321 cycles short of 2^32; the second tile starts 1059 cycles lower.
  EXPECT_EQ(report->tiles[0].samples[0].start_cycle, 4294852975U);
  EXPECT_EQ(report->tiles[1].samples[0].start_cycle, 4294851916U);  // tiles start skewed
  EXPECT_EQ(report->tiles[0].samples[1].step.exchange_activities.size(), 4U);
}

}  // namespace
