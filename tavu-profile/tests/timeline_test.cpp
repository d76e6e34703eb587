/*
 * Checks how samples stamped by a wrapping 32-bit cycle counter are laid on one common time axis.
 * cycle_origin picks the base from the first stored sample of each tile, and
 * initial_sample_entry_span then measures from that base how late the last tile enters.
 * place_sample subtracts both from a sample, and profile_span gives the furthest end under the
 * same two values, so base and crop must be found in that order and passed on together. A crop of
 * zero leaves the tiles on the shared clock. The later tests hold the table overloads and
 * NormalisedTimeline to the results for plain records.
 */
#include <tavu_profile/timeline.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::cycle_origin;
using tavu_profile::cycles_to_ms;
using tavu_profile::duration;
using tavu_profile::initial_sample_entry_span;
using tavu_profile::normalised_timeline;
using tavu_profile::NormalisedTimeline;
using tavu_profile::place_sample;
using tavu_profile::profile_span;

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

TEST(Timeline, EmptyReportHasZeroBaseCropAndSpan) {
  // A report without tiles and one whose tiles hold no samples must behave alike.
  for (const auto& empty : {report({}), report({tile(1, {}), tile(2, {})})}) {
    EXPECT_EQ(cycle_origin(empty), 0u);
    EXPECT_EQ(initial_sample_entry_span(empty, 0), 0u);
    EXPECT_EQ(profile_span(empty, 0, 0), 0u);
  }
}

TEST(Timeline, DurationWrapsModulo2To32) {
  // An end below the start is read as one wrap of the counter: 5 - 10 + 2^32 = 4294967291.
  EXPECT_EQ(duration(compute(10, 5)), 4294967291u);
  // Five cycles up to and over the wrap and five after it.
  EXPECT_EQ(duration(compute(kTop - 4, 5)), 10u);
  EXPECT_EQ(duration(compute(7, 7)), 0u);
}

TEST(Timeline, WrapInsideOneTile) {
  const auto r = report({tile(9, {exchange(kTop - 4, 5), compute(5, 15)})});
  const auto base = cycle_origin(r);
  // The start before the wrap is the base although 5 is the smaller number; the second sample then
  // lies 10 cycles after it.
  EXPECT_EQ(base, kTop - 4);
  const auto crop = initial_sample_entry_span(r, base);
  // With a single tile there is no entry skew to crop.
  EXPECT_EQ(crop, 0u);
  const auto first = place_sample(r.tiles[0].samples[0], base, crop);
  const auto second = place_sample(r.tiles[0].samples[1], base, crop);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(first.sample_duration, 10u);
  EXPECT_EQ(second.offset, 10u);
  EXPECT_EQ(second.sample_duration, 10u);
  EXPECT_EQ(second.end, 20u);
  EXPECT_EQ(profile_span(r, base, crop), 20u);
}

TEST(Timeline, BaseAcrossTheWrapBetweenTiles) {
  const auto r = report({tile(1, {compute(16, 20)}), tile(2, {compute(4294967280u, 20)})});
  const auto base = cycle_origin(r);
  // Modulo 2^32, 4294967280 lies 32 cycles before 16, so it is the earlier start although it is
  // the larger number.
  EXPECT_EQ(base, 4294967280u);
  EXPECT_EQ(place_sample(r.tiles[1].samples[0], base, 0).raw_offset, 0u);
  EXPECT_EQ(place_sample(r.tiles[0].samples[0], base, 0).raw_offset, 32u);
  EXPECT_EQ(initial_sample_entry_span(r, base), 32u);
}

TEST(Timeline, HalfRangeBoundaryCountsAsBeforeInBothTileOrders) {
  constexpr std::uint32_t kHalf = 2147483648u;
  const auto low_first = report({tile(1, {compute(0, 1)}), tile(2, {compute(kHalf, kHalf + 1)})});
  const auto high_first = report({tile(2, {compute(kHalf, kHalf + 1)}), tile(1, {compute(0, 1)})});
  // Two starts exactly 2^31 apart are equally far in both directions. The tile stored later is
  // then taken as the earlier one, so the base depends on the order of the tiles, while the entry
  // span is 2^31 either way.
  EXPECT_EQ(cycle_origin(low_first), kHalf);
  EXPECT_EQ(cycle_origin(high_first), 0u);
  EXPECT_EQ(initial_sample_entry_span(low_first, cycle_origin(low_first)), kHalf);
  EXPECT_EQ(initial_sample_entry_span(high_first, cycle_origin(high_first)), kHalf);
}

TEST(Timeline, OnlyEachTilesFirstStoredSampleChoosesBaseAndCrop) {
  // Tile 1's later sample starts earlier in counter terms; it is never consulted. The empty tile
  // takes no part.
  const auto r = report(
      {tile(5, {}), tile(1, {compute(500, 600), compute(100, 200)}), tile(2, {compute(520, 600)})});
  // 500 and 520 are the first stored starts; the 100 further down in tile 1 would have given
  // another base and a crop of 420.
  EXPECT_EQ(cycle_origin(r), 500u);
  EXPECT_EQ(initial_sample_entry_span(r, 500), 20u);
}

TEST(Timeline, SharedBaseKeepsEntrySkewOutOfLaterSteps) {
  const auto r = report({tile(2, {exchange(100, 150), compute(150, 160)}),
                         tile(3, {exchange(120, 150), compute(150, 160)})});
  const auto base = cycle_origin(r);
  EXPECT_EQ(base, 100u);
  // Shared clock: no crop.
  EXPECT_EQ(place_sample(r.tiles[1].samples[0], base, 0).offset, 20u);
  // Both tiles begin their compute step at 150, so with one base for all it lies at 50 in each. A
  // base per tile would have moved it to 30 in tile 3.
  EXPECT_EQ(place_sample(r.tiles[1].samples[1], base, 0).offset, 50u);
  EXPECT_EQ(profile_span(r, base, 0), 60u);
  // Cropped: both exchanges start at 0 and last 30 cycles.
  const auto crop = initial_sample_entry_span(r, base);
  // Tile 2's exchange runs from 0 to 50 and tile 3's from 20 to 50 after the base; cutting the
  // first 20 cycles leaves 30 of each.
  EXPECT_EQ(crop, 20u);
  for (const auto& t : r.tiles) {
    const auto ex = place_sample(t.samples[0], base, crop);
    const auto co = place_sample(t.samples[1], base, crop);
    EXPECT_EQ(ex.offset, 0u);
    EXPECT_EQ(ex.sample_duration, 30u);
    EXPECT_EQ(co.offset, 30u);
    EXPECT_EQ(co.sample_duration, 10u);
  }
  EXPECT_EQ(profile_span(r, base, crop), 40u);
}

TEST(Timeline, CropPositions) {
  // Tile A: one sample wholly inside the crop, one straddling... B enters at 20.
  const auto r = report({tile(1, {compute(0, 10), compute(10, 30)}), tile(2, {compute(20, 30)})});
  const auto base = cycle_origin(r);
  const auto crop = initial_sample_entry_span(r, base);
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(crop, 20u);
  const auto inside = place_sample(r.tiles[0].samples[0], base, crop);
  // Start and end both lie before the crop and are both held at 0, so the sample shrinks to
  // nothing instead of going negative.
  EXPECT_EQ(inside.offset, 0u);
  EXPECT_EQ(inside.end, 0u);
  EXPECT_EQ(inside.sample_duration, 0u);
  const auto straddling = place_sample(r.tiles[0].samples[1], base, crop);
  // The raw offset keeps the place before the crop. Only the 10 cycles past the crop count in the
  // duration, not the full 20.
  EXPECT_EQ(straddling.raw_offset, 10u);
  EXPECT_EQ(straddling.offset, 0u);
  EXPECT_EQ(straddling.sample_duration, 10u);
  const auto after = place_sample(r.tiles[1].samples[0], base, crop);
  EXPECT_EQ(after.offset, 0u);
  EXPECT_EQ(after.sample_duration, 10u);
  EXPECT_EQ(profile_span(r, base, crop), 10u);
}

TEST(Timeline, ZeroLengthSampleStillReachesTheProfileSpan) {
  const auto r = report({tile(1, {compute(0, 50), compute(100, 100)})});
  EXPECT_EQ(place_sample(r.tiles[0].samples[1], 0, 0).sample_duration, 0u);
  // The empty sample at 100 sets the span, beyond the 50 where the last cycle of work ends.
  EXPECT_EQ(profile_span(r, 0, 0), 100u);
}

TEST(Timeline, OffsetsNeverGoNegativeAndRawEndDoesNotWrap) {
  const auto backwards = report({tile(1, {compute(100, 110), compute(95, 99)})});
  // A start 5 cycles before the base is taken modulo 2^32, so it appears very late rather than at
  // a negative offset.
  EXPECT_EQ(place_sample(backwards.tiles[0].samples[1], 100, 0).raw_offset, 4294967291u);

  const auto r = report({tile(1, {compute(0, 10), compute(4294967290u, 94)})});
  const auto late = place_sample(r.tiles[0].samples[1], 0, 0);
  EXPECT_EQ(late.raw_offset, 4294967290u);
  // 4294967290 + 100 exceeds 32 bits. The end is the offset plus the duration in 64 bits; wrapped,
  // it would fall before its own start.
  EXPECT_EQ(late.raw_end, 4294967390u);
  EXPECT_EQ(late.sample_duration, 100u);
  EXPECT_EQ(profile_span(r, 0, 0), 4294967390u);
  EXPECT_GT(profile_span(r, 0, 0), std::uint64_t{kTop});
}

// The table overload places every sample as the record overload does, on both sides of the crop
// and across the wrap.
TEST(Timeline, TablePlacementMatchesRecordPlacement) {
  const auto r = report({tile(1, {compute(0, 10), compute(10, 30), compute(4294967290u, 94)}),
                         tile(2, {compute(20, 30), compute(25, 25), compute(95, 99)})});
  const auto table = tavu_package::ProfileTable::from_report(r);
  const auto base = cycle_origin(table);
  // First without a crop, then with the 20 cycles by which tile 2 enters late. The second puts
  // tile 1's first sample before the crop and its next one across it.
  for (const std::uint64_t crop : {std::uint64_t{0}, initial_sample_entry_span(table, base)}) {
    // The table numbers the samples through all tiles in stored order, so the position runs on
    // from one tile to the next and must advance once for each sample.
    std::size_t position = 0;
    for (const auto& t : r.tiles) {
      for (const auto& s : t.samples) {
        const auto expected = place_sample(s, base, crop);
        const auto placed = place_sample(table, position++, base, crop);
        EXPECT_EQ(placed.raw_offset, expected.raw_offset);
        EXPECT_EQ(placed.raw_end, expected.raw_end);
        EXPECT_EQ(placed.offset, expected.offset);
        EXPECT_EQ(placed.end, expected.end);
        EXPECT_EQ(placed.sample_duration, expected.sample_duration);
      }
    }
  }
}

// The timeline value made from a table or from the records: the same base and crop (none on the
// shared clock), and the same placement as place_sample with them.
TEST(Timeline, NormalisedTimelineHoldsTheBaseAndTheCrop) {
  // Tile 2's last sample starts before the base in counter terms. It is no first sample, so it
  // does not move the base and is placed at a wrapped offset near 2^32.
  const auto r = report({tile(1, {compute(4294967290u, 5), compute(5, 30)}),
                         tile(2, {compute(20, 30), compute(25, 25), compute(4294967280u, 99)})});
  const auto table = tavu_package::ProfileTable::from_report(r);
  const auto base = cycle_origin(table);
  for (const bool shared_clock : {false, true}) {
    SCOPED_TRACE(shared_clock ? "shared clock" : "cropped");
    const NormalisedTimeline timeline = normalised_timeline(table, shared_clock);
    EXPECT_EQ(timeline, normalised_timeline(r, shared_clock));
    EXPECT_EQ(timeline.shared_base, base);
    EXPECT_EQ(timeline.crop, shared_clock ? 0u : initial_sample_entry_span(table, base));
    std::size_t position = 0;
    for (const auto& t : r.tiles) {
      for (const auto& s : t.samples) {
        const auto expected = place_sample(s, base, timeline.crop);
        // The same sample as a record, as a position in the table and as bare counter values.
        for (const auto& placed : {timeline.place(s), timeline.place(table, position),
                                   timeline.place(s.start_cycle, s.end_cycle)}) {
          EXPECT_EQ(placed.raw_offset, expected.raw_offset);
          EXPECT_EQ(placed.offset, expected.offset);
          EXPECT_EQ(placed.end, expected.end);
          EXPECT_EQ(placed.sample_duration, expected.sample_duration);
        }
        // Advanced only after all three placements, because the table lookup above uses the same
        // position.
        ++position;
      }
    }
  }
  // From 4294967290 it is 6 cycles to the wrap and 20 more to the start of tile 2.
  EXPECT_EQ(normalised_timeline(r, false).crop, 26u);  // tile 2 enters 26 cycles after tile 1
}

TEST(Timeline, CyclesToMilliseconds) {
  EXPECT_DOUBLE_EQ(cycles_to_ms(1'500'000, 1'500'000'000), 1.0);
  // An unknown clock gives 0 instead of a division by zero.
  EXPECT_EQ(cycles_to_ms(12345, 0), 0.0);
  EXPECT_EQ(cycles_to_ms(0, 1'000'000'000), 0.0);
  // Multiplying before dividing: 1 * 1000 / 3 and 1 / 3 * 1000 differ in the last bit.
  EXPECT_EQ(cycles_to_ms(1, 3), 1000.0 / 3.0);
  EXPECT_EQ(cycles_to_ms(30, 1'000'000'000), 30.0 * 1000.0 / 1e9);
}

// Many tiles enter with skew and share one closing counter value; the crop lines the tiles up.
TEST(Timeline, CommonCropAcrossManyTilesMatchesModel) {
  // A fixed seed keeps the rounds the same from run to run with the same library.
  std::mt19937 random(20261216);
  for (int round = 0; round < 200; ++round) {
    const auto tiles = std::uniform_int_distribution<std::uint32_t>(2, 32)(random);
    std::vector<std::uint32_t> entries;
    std::vector<tavu_package::TileProfile> profiles;
    for (std::uint32_t t = 0; t < tiles; ++t) {
      entries.push_back(std::uniform_int_distribution<std::uint32_t>(1000, 10000)(random));
    }
    const auto earliest = *std::min_element(entries.begin(), entries.end());
    const auto latest = *std::max_element(entries.begin(), entries.end());
    // At least one cycle after the last entry, so that each tile's synchronization sample has a
    // length and none wraps.
    const auto barrier = latest + std::uniform_int_distribution<std::uint32_t>(1, 2000)(random);
    const auto work = std::uniform_int_distribution<std::uint32_t>(1, 2000)(random);
    for (std::uint32_t t = 0; t < tiles; ++t) {
      profiles.push_back(tile(t, {sample(ProfileStepKind::Synchronization, entries[t], barrier),
                                  compute(barrier, barrier + work)}));
    }
    const auto r = report(std::move(profiles));
    const auto base = cycle_origin(r);
    // The entries stay far below the wrap, so the plain minimum and maximum are valid expected
    // values.
    ASSERT_EQ(base, earliest);
    const auto crop = initial_sample_entry_span(r, base);
    ASSERT_EQ(crop, latest - earliest);
    for (const auto& t : r.tiles) {
      const auto sync = place_sample(t.samples[0], base, crop);
      const auto comp = place_sample(t.samples[1], base, crop);
      // An entry lies at most crop cycles after the base, so each tile's first sample is held at 0
      // and all of them end together. With entries 1000 and 1500 and the barrier at 1600, the crop
      // is 500 and both end at 100.
      ASSERT_EQ(sync.offset, 0u);
      ASSERT_EQ(sync.end, barrier - latest);
      ASSERT_EQ(comp.offset, barrier - latest);
    }
    // With the same numbers and 50 cycles of work, the cropped span is 100 + 50 = 150. Without the
    // crop it counts from the earliest entry and is 650.
    ASSERT_EQ(profile_span(r, base, crop), std::uint64_t{barrier - latest} + work);
    ASSERT_EQ(profile_span(r, base, 0), std::uint64_t{barrier} + work - earliest);
  }
}

}  // namespace
