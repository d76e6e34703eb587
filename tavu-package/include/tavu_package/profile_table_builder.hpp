// Building a ProfileTable one tile and one sample at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/text_pool.hpp>

namespace tavu_package {

// The single-valued fields of one sample with its texts (see SampleRow).
struct SampleTexts {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view operation;
  std::string_view kernel;
  std::uint32_t exchange_event_cycles = 0;
};

// Whole columns of samples, appended at once by ProfileTableBuilder::add_samples: the fields of
// SampleRow, one span each of the same length (texts by id), and each sample's metadata entries
// and activities: sample s owns metadata[metadata_starts[s] - metadata_starts[0]] up to
// metadata[metadata_starts[s + 1] - metadata_starts[0]], and the same for the activities; the
// two starts spans hold one entry more than the samples.
struct SampleColumns {
  std::span<const std::uint32_t> start_cycles = {};
  std::span<const std::uint32_t> end_cycles = {};
  std::span<const ProfileStepKind> kinds = {};
  std::span<const std::uint32_t> local_indices = {};
  std::span<const std::uint32_t> phases = {};
  std::span<const std::uint32_t> epochs = {};
  std::span<const TextId> operations = {};
  std::span<const TextId> kernels = {};
  std::span<const std::uint32_t> exchange_event_cycles = {};
  std::span<const std::uint32_t> metadata_starts = {};
  std::span<const MetadataIds> metadata = {};
  std::span<const std::uint32_t> activity_starts = {};
  std::span<const ProfileExchangeActivity> activities = {};
};

// Appends tiles, then each tile's samples, then each sample's metadata entries and exchange
// activities, in stored order. A sample belongs to the tile added last, and a metadata entry or an
// activity to the sample added last. Appending copies into the growing columns: no heap block of
// its own per sample, and with reserve() no reallocation at all. Texts are interned as they come
// (one hash each); a caller that repeats texts can intern them once and append by id.
//
// Limits: fewer than 2^32 metadata entries and fewer than 2^32 activities in one table, beyond
// which the append throws std::length_error, and fewer than 2^32 - 1 distinct texts, beyond which
// intern throws std::overflow_error. Appending a sample before any tile, or a metadata entry or an
// activity before any sample, throws std::logic_error, and an id that the builder did not hand out
// throws std::out_of_range; these leave the builder as it was. After std::bad_alloc the builder
// may only be destroyed. A builder is used from one thread at a time; the table it finishes is
// independent of it.
//
// Example:
//   tavu_package::ProfileTableBuilder builder;
//   builder.set_clock_hz(1'000'000'000);
//   builder.add_tile(7);
//   builder.add_sample(tavu_package::SampleTexts{
//       .start_cycle = 10, .end_cycle = 20, .operation = "matmul", .kernel = "gemm"});
//   builder.add_metadata("block", "1");
//   tavu_package::ProfileTable table = std::move(builder).finish();
class ProfileTableBuilder {
 public:
  ProfileTableBuilder();
  ProfileTableBuilder(ProfileTableBuilder&&) noexcept;
  ProfileTableBuilder& operator=(ProfileTableBuilder&&) noexcept;
  ~ProfileTableBuilder();

  // The table's clock frequency in hertz; 0 unless set.
  void set_clock_hz(std::uint64_t clock_hz) noexcept;

  // Room for this many more tiles, samples, metadata entries and activities. Throws
  // std::bad_alloc when memory cannot hold it, leaving the content as it was (the builder stays
  // usable).
  void reserve(std::size_t tiles, std::size_t samples, std::size_t metadata_entries,
               std::size_t activities);

  // The id of `text` in the table's pool, adding it when new.
  TextId intern(std::string_view text);

  // Starts a tile; the samples added next are its samples.
  void add_tile(std::uint32_t physical_tile);

  // Changes the physical tile number of the tile added last (for a reader that meets the number
  // after the tile's samples). Throws std::logic_error before any tile.
  void set_physical_tile(std::uint32_t physical_tile);

  // Appends every tile of `part`, with its samples, metadata entries and activities, after those
  // added so far, as if each had been added here in turn; `part`'s clock is ignored. Each of
  // `part`'s texts is looked up in this builder's pool once, however many samples use it, and its
  // ids are renumbered through that map: the cost is one pass over `part`'s columns plus one
  // intern per distinct text. Throws std::length_error, leaving the builder as it was, when the
  // metadata entries or activities would pass the limits. With `continues_last_tile`, `part`'s
  // first tile is the rest of the tile added last here (a reader that meets one tile's samples in
  // two parts): its samples join that tile and its physical number is not used; throws
  // std::logic_error before any tile.
  void append(const ProfileTable& part, bool continues_last_tile = false);

  // Appends a sample to the last tile, texts by id (from intern) or as texts.
  void add_sample(const SampleRow& sample);
  void add_sample(const SampleTexts& sample);

  // Appends the samples of `columns` to the last tile, as add_sample, add_metadata and
  // add_activity would one by one, at the speed of copying the columns (a reader that decodes
  // whole columns). Throws std::logic_error before any tile, std::invalid_argument when the spans
  // disagree in length (or a sample's range of entries runs backwards or past its span), and
  // std::out_of_range for an id the builder did not hand out; these leave the builder as it was.
  void add_samples(const SampleColumns& columns);

  // Appends a metadata entry to the last sample, by ids or as texts.
  void add_metadata(MetadataIds entry);
  void add_metadata(std::string_view name, std::string_view value);

  // Appends an exchange activity to the last sample.
  void add_activity(const ProfileExchangeActivity& activity);

  // The number of tiles and of samples added so far.
  [[nodiscard]] std::size_t tile_count() const noexcept;
  [[nodiscard]] std::size_t sample_count() const noexcept;

  // The finished table, with the capacity it needs: a column keeps the spare capacity that a
  // reserve() gave it when that is at most 1/16 of its size (trimming copies the column). Texts
  // interned but never used are left out, and ids are renumbered in the order of first use where
  // the appends used them in another order, so that equal content always gives equal tables
  // (that pass reads every id column once). The builder is left empty.
  [[nodiscard]] ProfileTable finish() &&;

 private:
  struct TextIndex;

  // The slow way of intern: hashes the whole text.
  TextId intern_anew(std::string_view text);
  // The appends after their checks.
  void append_sample(const SampleRow& sample);
  void append_metadata(MetadataIds entry);
  void note_use(TextId id);
  void renumber_texts();

  ProfileTable table_;
  std::unique_ptr<TextIndex> index_;
  // Ids in order of first use are 0, 1, 2, ...: while that holds, the next new id is `used_`.
  TextId used_ = 0;
  bool in_use_order_ = true;
  bool reserved_ = false;  // reserve() was called: finish() keeps a little spare capacity
};

}  // namespace tavu_package
