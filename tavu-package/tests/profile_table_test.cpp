/*
 * Checks that the column form of a cycle profile keeps what its nested records hold, whichever way
 * the table is built. Random reports go through ProfileTable::from_report, whose result then
 * serves as the expected value for builders fed by text, by interned id, by whole columns or by
 * other tables. A builder works on its most recent tile and sample, so the calls follow a fixed
 * order: a tile, then a sample, then that sample's metadata and activities, and finish at the end.
 * Seeds are fixed, so a failing round can be run again.
 */
#include <tavu_package/profile_table.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/profile_table_builder.hpp>
#include <tavu_package/synthetic_profile.hpp>

namespace {

using namespace tavu_package;
using namespace std::string_literals;

// Few distinct texts, so that they repeat across fields and samples: the empty text, texts that
// differ only after a NUL byte or in letter case, and texts longer than a short-string buffer.
const std::vector<std::string> kTexts{"",
                                      "block",
                                      "Block",
                                      "1",
                                      "a\0b"s,
                                      "a\0c"s,
                                      "(no kernel)",
                                      "layer7/attention/matmul_accumulate_f32",
                                      "layer7/attention/matmul_accumulate_f16"};

// Source of test data with a repeatable sequence. The standard fixes the output of mt19937 but not
// how uniform_int_distribution uses it, so a round number names the same report only under the
// same standard library.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // Draws from 0 to n - 1, so below(3) gives 0, 1 or 2. n must be at least 1: for 0 the
  // subtraction wraps and the full 32-bit range comes back.
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }
  std::uint32_t any() { return static_cast<std::uint32_t>(engine_()); }
  const std::string& text() { return kTexts[below(static_cast<std::uint32_t>(kTexts.size()))]; }

 private:
  std::mt19937 engine_;
};

// Records with every kind of content a field can hold: empty and repeated tiles, kind bytes
// outside the enumerations, empty and repeated texts, repeated metadata names, empty lists.
ProfileReport random_report(Random& random) {
  ProfileReport report{.clock_hz = random.below(3) == 0 ? 0 : random.any(), .tiles = {}};
  // The count is drawn once, in the loop's initializer, and then runs down. below(6) gives 0 to 5
  // tiles, so reports without tiles turn up as well.
  for (std::uint32_t tile = random.below(6); tile > 0; --tile) {
    TileProfile& profile = report.tiles.emplace_back();
    // Four possible numbers for up to five tiles: neighbouring tiles often share one, and a table
    // must still keep them apart.
    profile.physical_tile = random.below(4);
    for (std::uint32_t sample = random.below(9); sample > 0; --sample) {
      CycleSample& s = profile.samples.emplace_back();
      // Start and end are drawn independently, so the end is often below the start, as it is for a
      // counter that wrapped.
      s.start_cycle = random.any();
      s.end_cycle = random.any();
      s.step.local_index = random.any();
      s.step.phase = random.below(5);
      s.step.epoch = random.any();
      s.step.operation = random.text();
      // Idle is 3, so the draws 4 and 5 lie past it and must survive the conversion as raw bytes.
      s.step.kind = static_cast<ProfileStepKind>(random.below(6));
      s.step.kernel = random.text();
      // The elements of a braced list are evaluated left to right, so the name is drawn before the
      // value and a seed keeps giving the same report.
      for (std::uint32_t entry = random.below(5); entry > 0; --entry)
        s.step.metadata.push_back({random.text(), random.text()});
      for (std::uint32_t activity = random.below(4); activity > 0; --activity) {
        s.step.exchange_activities.push_back({.kind = static_cast<ExchangeActivityKind>(random.below(4)),
                                              .start_cycle = random.any(),
                                              .end_cycle = random.any()});
      }
      s.step.exchange_event_cycles = random.any();
    }
  }
  return report;
}

// The ranges of the table cover its columns exactly and every id names a text of its pool.
void expect_consistent(const ProfileTable& table) {
  // n ranges need n + 1 starts: tile t owns the samples from starts[t] up to, but not including,
  // starts[t + 1]. This is an ASSERT because front and back below need a non-empty column. It
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(table.tile_starts().size(), table.tile_count() + 1);
  EXPECT_EQ(table.tile_starts().front(), 0u);
  EXPECT_EQ(table.tile_starts().back(), table.sample_count());
  // Equal neighbours count as sorted; they are what a tile without samples produces.
  EXPECT_TRUE(std::ranges::is_sorted(table.tile_starts()));
  ASSERT_EQ(table.metadata_starts().size(), table.sample_count() + 1);
  EXPECT_EQ(table.metadata_starts().back(), table.metadata_entries().size());
  ASSERT_EQ(table.activity_starts().size(), table.sample_count() + 1);
  EXPECT_EQ(table.activity_starts().back(), table.activities().size());
  const std::size_t texts = table.texts().size();
  // Ids are indices into the pool, so being below its size is enough to be valid.
  const auto valid = [&](TextId id) { return id < texts; };
  EXPECT_TRUE(std::ranges::all_of(table.kernels(), valid));
  EXPECT_TRUE(std::ranges::all_of(table.operations(), valid));
  for (const MetadataIds& entry : table.metadata_entries())
    EXPECT_TRUE(valid(entry.name) && valid(entry.value));
}

// Takes each random report to a table and back. The second conversion shows that the table is
// reproduced from its own output, not just that the records are.
TEST(ProfileTable, RoundTripsRandomReports) {
  Random random(2024);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProfileReport report = random_report(random);
    const ProfileTable table = ProfileTable::from_report(report);
    expect_consistent(table);
    // Stops at the first round that differs, since later rounds would only repeat the failure.
    ASSERT_EQ(table.to_report(), report);
    EXPECT_EQ(ProfileTable::from_report(table.to_report()), table);
    // A changed record gives a different table.
    if (!report.tiles.empty()) {
      ProfileReport changed = report;
      // Drawn numbers are at most 3, so adding 1 cannot wrap and is sure to change this one field.
      changed.tiles.back().physical_tile += 1;
      EXPECT_NE(ProfileTable::from_report(changed), table);
    }
  }
}

// Ids follow first use, with a sample's operation before its kernel and an entry's name before its
// value. Here "op" gets 0, the first kernel 1, "block" 2, "1" 3, the text with the NUL byte 4 and
// "a" 5; later uses take the existing id.
TEST(ProfileTable, PoolHoldsEachTextOnceInOrderOfFirstUse) {
  ProfileTableBuilder builder;
  builder.add_tile(3);
  builder.add_sample(SampleTexts{.operation = "op", .kernel = ""});
  builder.add_metadata("block", "1");
  // The s suffix makes a std::string that keeps its length of 3. A plain literal read as a C
  // string would end at the NUL byte and become "a".
  builder.add_metadata("block", "a\0b"s);
  builder.add_tile(3);
  builder.add_sample(SampleTexts{.operation = "a", .kernel = "op"});
  builder.add_metadata("1", "block");
  const ProfileTable table = std::move(builder).finish();

  ASSERT_EQ(table.texts().size(), 6u);
  const std::vector<std::string> pool{"op", "", "block", "1", "a\0b"s, "a"};
  for (TextId id = 0; id < pool.size(); ++id) {
    EXPECT_EQ(table.text(id), pool[id]);
    EXPECT_EQ(table.texts().find(pool[id]), id);
  }
  // This text of length 2 is longer than "a" and shorter than the pooled text with the NUL byte,
  // so a lookup that ignored lengths would find one of them by mistake.
  EXPECT_EQ(table.texts().find("a\0"s), std::nullopt);
  EXPECT_EQ(table.texts().find("Block"), std::nullopt);
  // The second sample's kernel and the first sample's operation are both "op", so the two columns
  // share one pool and one id.
  EXPECT_EQ(table.kernels()[1], table.operations()[0]);
  // The entry ("1", "block") reuses both ids from the first sample's metadata, in swapped roles.
  EXPECT_EQ(table.metadata(1)[0], (MetadataIds{.name = 3, .value = 2}));
  EXPECT_EQ(table.physical_tiles()[0], table.physical_tiles()[1]);
}

// Appending the records' content by texts, or by ids interned in another order beforehand (some of
// them never used), gives the table that from_report gives.
TEST(ProfileTable, BuilderAppendsAsFromReportConverts) {
  Random random(77);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProfileReport report = random_report(random);
    ProfileTableBuilder by_text;
    ProfileTableBuilder by_id;
    std::vector<TextId> ids;
    // Interning runs from the last text to the first, and each id goes in at the front, so ids[i]
    // ends up as the id of kTexts[i].
    for (auto text = kTexts.rbegin(); text != kTexts.rend(); ++text)
      ids.insert(ids.begin(), by_id.intern(*text));
    // Works only for texts in kTexts, which is where random_report takes them from. For another
    // text find returns the end, and the index would lie outside ids.
    const auto id_of = [&](const std::string& text) {
      return ids[static_cast<std::size_t>(std::ranges::find(kTexts, text) - kTexts.begin())];
    };
    by_text.set_clock_hz(report.clock_hz);
    by_id.set_clock_hz(report.clock_hz);
    for (const TileProfile& tile : report.tiles) {
      by_text.add_tile(tile.physical_tile);
      by_id.add_tile(tile.physical_tile);
      for (const CycleSample& s : tile.samples) {
        by_text.add_sample(SampleTexts{.start_cycle = s.start_cycle,
                                       .end_cycle = s.end_cycle,
                                       .kind = s.step.kind,
                                       .local_index = s.step.local_index,
                                       .phase = s.step.phase,
                                       .epoch = s.step.epoch,
                                       .operation = s.step.operation,
                                       .kernel = s.step.kernel,
                                       .exchange_event_cycles = s.step.exchange_event_cycles});
        // The same row as above, but with ids in the builder's own numbering. They have to come
        // from by_id itself, since an id has a meaning only within the builder that issued it.
        by_id.add_sample(SampleRow{.start_cycle = s.start_cycle,
                                   .end_cycle = s.end_cycle,
                                   .kind = s.step.kind,
                                   .local_index = s.step.local_index,
                                   .phase = s.step.phase,
                                   .epoch = s.step.epoch,
                                   .operation = id_of(s.step.operation),
                                   .kernel = id_of(s.step.kernel),
                                   .exchange_event_cycles = s.step.exchange_event_cycles});
        for (const ProfileMetadata& entry : s.step.metadata) {
          by_text.add_metadata(entry.name, entry.value);
          by_id.add_metadata(MetadataIds{.name = id_of(entry.name), .value = id_of(entry.value)});
        }
        for (const ProfileExchangeActivity& activity : s.step.exchange_activities) {
          by_text.add_activity(activity);
          by_id.add_activity(activity);
        }
      }
    }
    const ProfileTable expected = ProfileTable::from_report(report);
    EXPECT_EQ(std::move(by_text).finish(), expected);
    // finish has to bring the ids into order of first use. Counting from 0, "block" was interned
    // eighth, as 7, yet it becomes 0 if it is the first text the records use.
    const ProfileTable renumbered = std::move(by_id).finish();
    EXPECT_EQ(renumbered, expected);
    // The tables being equal would not reveal memory still held for texts that no record uses, so
    // the heap size is compared as well.
    EXPECT_EQ(renumbered.heap_bytes(), expected.heap_bytes());
  }
}

// Appending the tables of several reports, in between tiles added one by one and after texts
// interned but never used, gives the table of the concatenated records.
TEST(ProfileTable, AppendedTablesGiveTheTableOfTheConcatenatedRecords) {
  Random random(4242);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProfileTableBuilder builder;
    builder.set_clock_hz(11);
    if (random.below(2) == 0) builder.intern(random.text());  // unused unless a part uses it
    // Collects the expected records. Its clock stays at 11 although each part comes with a random
    // clock of its own, so append must leave the builder's clock alone.
    ProfileReport all{.clock_hz = 11, .tiles = {}};
    for (std::uint32_t part = random.below(5); part > 0; --part) {
      ProfileReport records = random_report(random);
      // About one part in three is added tile by tile, so append also meets a builder whose last
      // tile was opened by add_tile, and the other way round.
      if (random.below(3) == 0) {
        // Tiles added one by one between the parts.
        for (const TileProfile& tile : records.tiles) {
          builder.add_tile(tile.physical_tile);
          for (const CycleSample& s : tile.samples) {
            builder.add_sample(SampleTexts{.start_cycle = s.start_cycle,
                                           .end_cycle = s.end_cycle,
                                           .kind = s.step.kind,
                                           .local_index = s.step.local_index,
                                           .phase = s.step.phase,
                                           .epoch = s.step.epoch,
                                           .operation = s.step.operation,
                                           .kernel = s.step.kernel,
                                           .exchange_event_cycles = s.step.exchange_event_cycles});
            for (const ProfileMetadata& entry : s.step.metadata)
              builder.add_metadata(entry.name, entry.value);
            for (const ProfileExchangeActivity& activity : s.step.exchange_activities)
              builder.add_activity(activity);
          }
        }
      } else {
        builder.append(ProfileTable::from_report(records));
      }
      all.tiles.insert(all.tiles.end(), records.tiles.begin(), records.tiles.end());
      // Without its second argument append starts new tiles, even where the part's first tile has
      // the same number as the builder's last one.
      EXPECT_EQ(builder.tile_count(), all.tiles.size());
    }
    const ProfileTable table = std::move(builder).finish();
    expect_consistent(table);
    EXPECT_EQ(table, ProfileTable::from_report(all));
  }
}

// A report's table added again as whole columns, each tile's samples in two runs, or appended as
// two parts that cut a tile, gives the same table.
TEST(ProfileTable, WholeColumnsAndContinuedTilesGiveTheSameTable) {
  Random random(777);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ProfileReport report = random_report(random);
    const ProfileTable table = ProfileTable::from_report(report);
    ProfileTableBuilder by_columns;
    by_columns.set_clock_hz(table.clock_hz());
    std::vector<TextId> ids(table.texts().size());
    // Interning the texts in id order into a fresh builder has to give them the numbers they have
    // in the table: the operation, kernel and metadata columns below are passed with the table's
    // ids as they stand.
    for (std::size_t id = 0; id < ids.size(); ++id)
      ids[id] = by_columns.intern(table.text(static_cast<TextId>(id)));
    std::vector<TextId> operations(table.operations().begin(), table.operations().end());
    std::vector<TextId> kernels(table.kernels().begin(), table.kernels().end());
    std::vector<MetadataIds> metadata(table.metadata_entries().begin(),
                                      table.metadata_entries().end());
    for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
      by_columns.add_tile(table.physical_tiles()[tile]);
      const SampleRange range = table.tile_samples(tile);
      // The cut may fall on either end, leaving one run empty. For samples 10 to 14 the size is 4,
      // below(5) gives 0 to 4, and the cut lies between 10 and 14 inclusive.
      const std::size_t cut =
          range.begin + random.below(static_cast<std::uint32_t>(range.size() + 1));
      // No add_tile comes between the two runs, so the second one continues the tile that the
      // first began.
      for (const auto& [begin, end] : {std::pair{range.begin, cut}, std::pair{cut, range.end}}) {
        const auto span = [&](const auto& column) {
          return std::span(column).subspan(begin, end - begin);
        };
        // Selects the entries belonging to the run's samples. With starts 0, 2, 2, 5 and samples 1
        // up to 3, it takes 3 entries from offset 2. Reading starts[end] is valid even at the last
        // sample because the column has one extra element.
        const auto entries = [&](const auto& starts, const auto& all) {
          return std::span(all).subspan(starts[begin], starts[end] - starts[begin]);
        };
        // The start columns carry one element more than the run has samples and keep their offsets
        // into the full table, while the entry spans begin at the run's first entry. add_samples
        // therefore has to count from the first start, not from zero.
        by_columns.add_samples(SampleColumns{
            .start_cycles = span(table.start_cycles()),
            .end_cycles = span(table.end_cycles()),
            .kinds = span(table.kinds()),
            .local_indices = span(table.local_indices()),
            .phases = span(table.phases()),
            .epochs = span(table.epochs()),
            .operations = span(operations),
            .kernels = span(kernels),
            .exchange_event_cycles = span(table.exchange_event_cycles()),
            .metadata_starts = table.metadata_starts().subspan(begin, end - begin + 1),
            .metadata = entries(table.metadata_starts(), metadata),
            .activity_starts = table.activity_starts().subspan(begin, end - begin + 1),
            .activities = entries(table.activity_starts(), table.activities())});
      }
    }
    EXPECT_EQ(std::move(by_columns).finish(), table);

    // The report cut inside its last tile, appended as two parts.
    if (report.tiles.empty()) continue;
    ProfileReport first = report;
    ProfileReport rest{.clock_hz = report.clock_hz, .tiles = {report.tiles.back()}};
    auto& samples = first.tiles.back().samples;
    // 0 and the full size are both possible, so one of the two parts may hold the shared tile
    // without samples.
    const std::size_t cut = random.below(static_cast<std::uint32_t>(samples.size() + 1));
    rest.tiles.back().samples.erase(
        rest.tiles.back().samples.begin(),
        rest.tiles.back().samples.begin() + static_cast<std::ptrdiff_t>(cut));
    samples.resize(cut);
    ProfileTableBuilder parts;
    parts.set_clock_hz(report.clock_hz);
    parts.append(ProfileTable::from_report(first));
    // With true, the part's first tile adds its samples to the builder's last tile. Without it the
    // cut tile would show up twice.
    parts.append(ProfileTable::from_report(rest), true);
    EXPECT_EQ(std::move(parts).finish(), table);
  }
  ProfileTableBuilder empty;
  // There is no tile to continue yet, and that is an error even when the appended table or the
  // columns hold nothing.
  EXPECT_THROW(empty.append(ProfileTable::from_report({}), true), std::logic_error);
  EXPECT_THROW(empty.add_samples({}), std::logic_error);
  empty.add_tile(1);
  const std::uint32_t one[] = {1};
  // One start cycle against empty other columns: the lengths disagree. A tile was added first, so
  // that the missing tile is not what gets reported.
  EXPECT_THROW(empty.add_samples(SampleColumns{.start_cycles = one}), std::invalid_argument);
}

// set_physical_tile renames the most recent tile, so it needs one to exist. The first tile goes
// from 0 to 9 with its sample already added, and the tile added afterwards keeps its 4.
TEST(ProfileTable, PhysicalTileCanBeSetAfterItsSamples) {
  ProfileTableBuilder builder;
  EXPECT_THROW(builder.set_physical_tile(1), std::logic_error);
  builder.add_tile(0);
  builder.add_sample(SampleTexts{.operation = "", .kernel = "k"});
  builder.set_physical_tile(9);
  builder.add_tile(4);
  const ProfileTable table = std::move(builder).finish();
  const std::vector<std::uint32_t> tiles(table.physical_tiles().begin(),
                                         table.physical_tiles().end());
  EXPECT_EQ(tiles, (std::vector<std::uint32_t>{9, 4}));
}

TEST(ProfileTable, BuilderRejectsWhatHasNoOwner) {
  // Each append on a builder without a tile, and (for those that belong to a sample) on one with
  // a tile but no sample.
  const struct {
    const char* what;
    bool belongs_to_a_sample;
    // std::function gives the four generic lambdas one common type, so that they fit in one array.
    std::function<void(ProfileTableBuilder&)> append;
  } cases[] = {
      {"sample", false, [](auto& b) { b.add_sample(SampleTexts{}); }},
      {"sample by id", false, [](auto& b) { b.add_sample(SampleRow{}); }},
      {"metadata", true, [](auto& b) { b.add_metadata("a", "b"); }},
      {"activity", true, [](auto& b) { b.add_activity({}); }},
  };
  for (const auto& c : cases) {
    ProfileTableBuilder builder;
    // The same builder is used on after the throw, so a rejected call must leave it fit for
    // further appends.
    EXPECT_THROW(c.append(builder), std::logic_error) << c.what;
    builder.add_tile(0);
    if (c.belongs_to_a_sample) {
      EXPECT_THROW(c.append(builder), std::logic_error) << c.what;
    }
  }
  ProfileTableBuilder builder;
  builder.add_tile(0);
  const TextId known = builder.intern("k");
  // The operation is valid and the kernel is one past the only id. The count checked next must
  // still be 0, so both ids have to be checked before anything is stored.
  EXPECT_THROW(builder.add_sample(SampleRow{.operation = known, .kernel = known + 1}),
               std::out_of_range);
  EXPECT_EQ(builder.sample_count(), 0u);
  builder.add_sample(SampleRow{.operation = known, .kernel = known});
  // The same rule for metadata: after the bad name the sample is still there and its list is still
  // empty.
  EXPECT_THROW(builder.add_metadata(MetadataIds{.name = 7, .value = known}), std::out_of_range);
  const ProfileTable table = std::move(builder).finish();
  EXPECT_EQ(table.sample_count(), 1u);
  EXPECT_TRUE(table.metadata(0).empty());
}

TEST(ProfileTable, EmptyProfiles) {
  const ProfileTable none = ProfileTable::from_report({});
  EXPECT_EQ(none.tile_count(), 0u);
  EXPECT_EQ(none.sample_count(), 0u);
  EXPECT_EQ(none.texts().size(), 0u);
  EXPECT_EQ(none, ProfileTableBuilder{}.finish());
  // Two tiles with the same number and no samples leave no trace in the sample columns, so the
  // tile columns alone must preserve them.
  const ProfileReport empty_tiles{.clock_hz = 5, .tiles = {{.physical_tile = 1, .samples = {}},
                                                             {.physical_tile = 1, .samples = {}}}};
  const ProfileTable table = ProfileTable::from_report(empty_tiles);
  EXPECT_EQ(table.tile_count(), 2u);
  EXPECT_TRUE(table.tile_samples(1).empty());
  EXPECT_EQ(table.to_report(), empty_tiles);
}

// The generator can write a table directly or produce records. Both must agree, including for
// tiles without steps and for steps without tiles.
TEST(ProfileTable, GeneratedTableHoldsTheGeneratedRecords) {
  for (const SyntheticProfileOptions& options :
       {SyntheticProfileOptions{.tiles = 5, .steps = 120, .seed = 3},
        SyntheticProfileOptions{.tiles = 2, .steps = 0, .seed = 1},
        SyntheticProfileOptions{.tiles = 0, .steps = 9, .seed = 1}}) {
    const ProfileTable table = generate_synthetic_table(options);
    expect_consistent(table);
    EXPECT_EQ(ProfileTable::from_report(generate_synthetic_profile(options)), table);
  }
}

}  // namespace
