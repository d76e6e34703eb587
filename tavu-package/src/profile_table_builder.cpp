/*
 * Builds a ProfileTable column by column and hands it over in finish. Texts given to the builder
 * go through intern, which tries a small array of recent ids, then a hash table, and adds a text
 * to the pool only when it is new. Tiles and the entry ranges of samples record just where they
 * start; the next start serves as the end, and finish adds the last one. Meanwhile note_use
 * follows whether ids are first used in the order 0, 1, 2, which tells finish whether
 * renumber_texts has to run.
 */
#include <tavu_package/profile_table_builder.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hash_table.hpp"
#include "text_compare.hpp"
#include "text_hash.hpp"

namespace tavu_package {

namespace {

// Metadata entries and activities are found by 32-bit positions.
constexpr std::size_t kMaximumEntries = std::numeric_limits<std::uint32_t>::max();

// The callers make this check before they change any column, so the builder is unchanged when it
// throws.
[[noreturn]] void throw_no_owner(const char* what) {
  throw std::logic_error(std::string("profile table: ") + what);
}

}  // namespace

// The texts of the pool by hash: 32 bits of each text's hash_text and its id. In front of it, the
// texts met recently by their quick_digest: a profile repeats a few hundred texts (operations,
// kernels, metadata names and values) in every sample, and one digest, one load and one
// comparison find most of them, where the full hash reads every byte.
struct ProfileTableBuilder::TextIndex {
  // Ten bits of the digest choose a slot, which makes 1024 slots.
  static constexpr unsigned kRecentBits = 10;
  // Marks an empty slot, so it must never be the id of a text.
  static constexpr TextId kNone = std::numeric_limits<TextId>::max();

  detail::HashTable<std::uint32_t> ids;
  std::array<TextId, std::size_t{1} << kRecentBits> recent = filled();

  // Zeroed slots would all claim to hold text 0, which an empty pool does not have, so each slot
  // is set to kNone instead.
  static constexpr std::array<TextId, std::size_t{1} << kRecentBits> filled() noexcept {
    std::array<TextId, std::size_t{1} << kRecentBits> slots{};
    slots.fill(kNone);
    return slots;
  }
};

ProfileTableBuilder::ProfileTableBuilder()
    : table_(ProfileTable::Empty{}), index_(std::make_unique<TextIndex>()) {}
// The moves and the destructor are defined here because unique_ptr needs the complete TextIndex to
// delete it, and the header only declares that type.
ProfileTableBuilder::ProfileTableBuilder(ProfileTableBuilder&&) noexcept = default;
ProfileTableBuilder& ProfileTableBuilder::operator=(ProfileTableBuilder&&) noexcept = default;
ProfileTableBuilder::~ProfileTableBuilder() = default;

void ProfileTableBuilder::set_clock_hz(std::uint64_t clock_hz) noexcept {
  table_.clock_hz_ = clock_hz;
}

// The counts are added to the current sizes, not to the capacities, so two calls without appends
// between them do not add up.
void ProfileTableBuilder::reserve(std::size_t tiles, std::size_t samples,
                                  std::size_t metadata_entries, std::size_t activities) {
  ProfileTable& t = table_;
  reserved_ = true;
  t.physical_tiles_.reserve(t.physical_tiles_.size() + tiles);
  // One more for the end of the last tile and of the last sample's ranges.
  t.tile_starts_.reserve(t.tile_starts_.size() + tiles + 1);
  const std::size_t total = t.start_cycles_.size() + samples;
  // TextId is std::uint32_t, so the two id columns can share this list. kinds_ has another element
  // type, and the two starts columns need one more place, so they are reserved separately.
  for (auto* column : {&t.start_cycles_, &t.end_cycles_, &t.local_indices_, &t.phases_,
                       &t.epochs_, &t.operations_, &t.kernels_, &t.exchange_event_cycles_}) {
    column->reserve(total);
  }
  t.kinds_.reserve(total);
  t.metadata_starts_.reserve(total + 1);
  t.activity_starts_.reserve(total + 1);
  t.metadata_.reserve(t.metadata_.size() + metadata_entries);
  t.activities_.reserve(t.activities_.size() + activities);
}

// The top ten bits of the digest pick the slot. Different texts can share a slot, so a hit counts
// only after the whole text compares equal; otherwise the full lookup decides.
TextId ProfileTableBuilder::intern(std::string_view text) {
  const TextId recent =
      index_->recent[detail::quick_digest(text) >> (64 - TextIndex::kRecentBits)];
  if (recent != TextIndex::kNone && detail::equal_text(table_.texts_.text(recent), text))
    return recent;
  return intern_anew(text);
}

TextId ProfileTableBuilder::intern_anew(std::string_view text) {
  TextPool& pool = table_.texts_;
  // The table takes the high half of the hash: hash_text folds it into the low half already.
  const std::uint64_t hash = detail::hash_text(text);
  // Only 32 bits of the hash are kept, so two texts may agree in them; the callback compares the
  // pooled text to tell them apart.
  const auto [id, added] =
      index_->ids.find_or_add(static_cast<std::uint32_t>(hash >> 32), [&](std::uint32_t known) {
        return detail::equal_text(pool.text(known), text);
      });
  // The id from the hash table must equal the position at which the pool stores the text. Both
  // number texts in the order added, so a text must not enter one without the other.
  if (added) pool.append(text);
  // Overwrites whatever text held the slot. The displaced text is still in the hash table and is
  // found there next time.
  index_->recent[detail::quick_digest(text) >> (64 - TextIndex::kRecentBits)] = id;
  return id;
}

// Stores the current sample count as the tile's start. Two tiles added in a row get equal starts,
// which leaves the first one empty.
void ProfileTableBuilder::add_tile(std::uint32_t physical_tile) {
  table_.physical_tiles_.push_back(physical_tile);
  table_.tile_starts_.push_back(table_.start_cycles_.size());
}

void ProfileTableBuilder::set_physical_tile(std::uint32_t physical_tile) {
  if (table_.physical_tiles_.empty()) throw_no_owner("a tile number was set before any tile");
  table_.physical_tiles_.back() = physical_tile;
}

void ProfileTableBuilder::append(const ProfileTable& part, bool continues_last_tile) {
  ProfileTable& t = table_;
  if (continues_last_tile && t.physical_tiles_.empty())
    throw_no_owner("a part continued a tile before any tile");
  // The limit is compared with the room left rather than with a sum, which avoids overflow. Both
  // checks come before the first intern, so a part that is too large changes nothing.
  if (part.metadata_.size() > kMaximumEntries - t.metadata_.size())
    throw std::length_error("profile table: too many metadata entries");
  if (part.activities_.size() > kMaximumEntries - t.activities_.size())
    throw std::length_error("profile table: too many exchange activities");

  // The part's ids number its texts in the order of their first use, so interning them in id
  // order and noting each as used keeps this builder's record of that order exact.
  std::vector<TextId> ids(part.texts_.size());
  // Builds the map from the part's ids to this builder's. If the part's text 0 is already text 5
  // here, ids[0] is 5, and the loops below replace each stored 0 with 5.
  for (std::size_t id = 0; id < ids.size(); ++id) {
    ids[id] = intern(part.texts_.text(static_cast<TextId>(id)));
    note_use(ids[id]);
  }

  const std::size_t sample_base = t.start_cycles_.size();
  const auto metadata_base = static_cast<std::uint32_t>(t.metadata_.size());
  const auto activity_base = static_cast<std::uint32_t>(t.activities_.size());
  const std::size_t samples = part.start_cycles_.size();
  const auto append_all = [](auto& to, const auto& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  // A continued tile keeps its place; the part's other tiles follow it.
  const std::size_t first_tile = continues_last_tile && !part.physical_tiles_.empty() ? 1 : 0;
  t.physical_tiles_.insert(t.physical_tiles_.end(),
                           part.physical_tiles_.begin() + static_cast<std::ptrdiff_t>(first_tile),
                           part.physical_tiles_.end());
  // Starts are shifted by the samples already present: with 400 samples here, a part's tile that
  // starts at 100 starts at 500. A continued first tile gets no new start, so its samples fall
  // into the tile that was last. The loop stops before the part's closing entry, because finish
  // adds one for the whole table.
  for (std::size_t tile = first_tile; tile < part.physical_tiles_.size(); ++tile)
    t.tile_starts_.push_back(sample_base + part.tile_starts_[tile]);
  append_all(t.start_cycles_, part.start_cycles_);
  append_all(t.end_cycles_, part.end_cycles_);
  append_all(t.kinds_, part.kinds_);
  append_all(t.local_indices_, part.local_indices_);
  append_all(t.phases_, part.phases_);
  append_all(t.epochs_, part.epochs_);
  append_all(t.exchange_event_cycles_, part.exchange_event_cycles_);
  // resize grows geometrically, as push_back does, so that many small parts do not reallocate
  // every column each time.
  t.operations_.resize(sample_base + samples);
  t.kernels_.resize(sample_base + samples);
  t.metadata_starts_.resize(sample_base + samples);
  t.activity_starts_.resize(sample_base + samples);
  // Ids go through the map, and range starts move by the number of entries or activities that were
  // here before. These columns cannot be copied as they are, unlike the plain ones above.
  for (std::size_t sample = 0; sample < samples; ++sample) {
    t.operations_[sample_base + sample] = ids[part.operations_[sample]];
    t.kernels_[sample_base + sample] = ids[part.kernels_[sample]];
    t.metadata_starts_[sample_base + sample] = metadata_base + part.metadata_starts_[sample];
    t.activity_starts_[sample_base + sample] = activity_base + part.activity_starts_[sample];
  }
  t.metadata_.resize(metadata_base + part.metadata_.size());
  for (std::size_t entry = 0; entry < part.metadata_.size(); ++entry) {
    const MetadataIds& from = part.metadata_[entry];
    t.metadata_[metadata_base + entry] =
        MetadataIds{.name = ids[from.name], .value = ids[from.value]};
  }
  append_all(t.activities_, part.activities_);
}

// With used_ at 2, ids 0 and 1 are repeats and change nothing, id 2 moves used_ to 3, and id 3 or
// higher means that an earlier id was skipped. Once cleared, the flag stays cleared until finish,
// which then renumbers whatever used_ says.
void ProfileTableBuilder::note_use(TextId id) {
  if (id == used_) {
    ++used_;
  } else if (id > used_) {
    in_use_order_ = false;
  }
}

void ProfileTableBuilder::add_sample(const SampleRow& sample) {
  if (table_.physical_tiles_.empty()) throw_no_owner("a sample was added before any tile");
  if (sample.operation >= table_.texts_.size() || sample.kernel >= table_.texts_.size())
    throw std::out_of_range("profile table: unknown text id");
  append_sample(sample);
}

// Each per-sample column must grow by exactly one here, since a sample is the same position in all
// of them. Operation is noted before kernel, the order in which renumber_texts visits them.
void ProfileTableBuilder::append_sample(const SampleRow& sample) {
  ProfileTable& t = table_;
  note_use(sample.operation);
  note_use(sample.kernel);
  t.start_cycles_.push_back(sample.start_cycle);
  t.end_cycles_.push_back(sample.end_cycle);
  t.kinds_.push_back(sample.kind);
  t.local_indices_.push_back(sample.local_index);
  t.phases_.push_back(sample.phase);
  t.epochs_.push_back(sample.epoch);
  t.operations_.push_back(sample.operation);
  t.kernels_.push_back(sample.kernel);
  t.exchange_event_cycles_.push_back(sample.exchange_event_cycles);
  // The sample's entries start at the current end of the shared columns. Later appends extend its
  // range until another sample is added.
  t.metadata_starts_.push_back(static_cast<std::uint32_t>(t.metadata_.size()));
  t.activity_starts_.push_back(static_cast<std::uint32_t>(t.activities_.size()));
}

// Ids fresh from intern are valid by construction, so this goes straight to append_sample and
// skips the range check of the other overload.
void ProfileTableBuilder::add_sample(const SampleTexts& sample) {
  if (table_.physical_tiles_.empty()) throw_no_owner("a sample was added before any tile");
  const TextId operation = intern(sample.operation);
  const TextId kernel = intern(sample.kernel);
  append_sample(SampleRow{.start_cycle = sample.start_cycle,
                       .end_cycle = sample.end_cycle,
                       .kind = sample.kind,
                       .local_index = sample.local_index,
                       .phase = sample.phase,
                       .epoch = sample.epoch,
                       .operation = operation,
                       .kernel = kernel,
                       .exchange_event_cycles = sample.exchange_event_cycles});
}

// All checks run before the first change to the builder, so rejected columns leave no partial
// samples behind. A new check belongs above the note_use loop.
void ProfileTableBuilder::add_samples(const SampleColumns& columns) {
  ProfileTable& t = table_;
  if (t.physical_tiles_.empty()) throw_no_owner("samples were added before any tile");
  const std::size_t samples = columns.start_cycles.size();
  for (const std::size_t size :
       {columns.end_cycles.size(), columns.kinds.size(), columns.local_indices.size(),
        columns.phases.size(), columns.epochs.size(), columns.operations.size(),
        columns.kernels.size(), columns.exchange_event_cycles.size()}) {
    if (size != samples) throw std::invalid_argument("profile table: columns of unequal length");
  }
  const auto check_starts = [samples](std::span<const std::uint32_t> starts, std::size_t entries) {
    // The length is tested first because front and back need a non-empty span; even zero samples
    // require one start. The test of back against front is needed as well, since their unsigned
    // difference wraps when back is smaller.
    if (starts.size() != samples + 1 || starts.back() - starts.front() != entries ||
        starts.back() < starts.front()) {
      throw std::invalid_argument("profile table: entry ranges that do not match their entries");
    }
    // Matching ends alone would let through starts such as 0, 5, 3 with three entries, where the
    // second range runs backwards.
    for (std::size_t sample = 0; sample < samples; ++sample) {
      if (starts[sample + 1] < starts[sample])
        throw std::invalid_argument("profile table: an entry range that runs backwards");
    }
  };
  check_starts(columns.metadata_starts, columns.metadata.size());
  check_starts(columns.activity_starts, columns.activities.size());
  if (columns.metadata.size() > kMaximumEntries - t.metadata_.size())
    throw std::length_error("profile table: too many metadata entries");
  if (columns.activities.size() > kMaximumEntries - t.activities_.size())
    throw std::length_error("profile table: too many exchange activities");
  const std::size_t texts = t.texts_.size();
  const auto known = [texts](TextId id) { return id < texts; };
  if (!std::ranges::all_of(columns.operations, known) ||
      !std::ranges::all_of(columns.kernels, known) ||
      !std::ranges::all_of(columns.metadata, [&](const MetadataIds& entry) {
        return known(entry.name) && known(entry.value);
      })) {
    throw std::out_of_range("profile table: unknown text id");
  }

  // The order of first use, sample by sample, as add_sample and add_metadata would note it.
  for (std::size_t sample = 0; sample < samples && in_use_order_; ++sample) {
    note_use(columns.operations[sample]);
    note_use(columns.kernels[sample]);
    for (std::uint32_t entry = columns.metadata_starts[sample];
         entry < columns.metadata_starts[sample + 1]; ++entry) {
      // The starts may begin above zero, as in a slice of larger columns, so the first start is
      // subtracted to get a position in the span.
      const MetadataIds& ids = columns.metadata[entry - columns.metadata_starts[0]];
      note_use(ids.name);
      note_use(ids.value);
    }
  }

  const auto append_all = [](auto& to, const auto& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  // The subtraction may wrap below zero, and the addition in the loop wraps back. With 5 entries
  // here and starts 100, 102, the base is 5 - 100 modulo 2^32, and adding 100 gives 5.
  const auto metadata_base =
      static_cast<std::uint32_t>(t.metadata_.size()) - columns.metadata_starts.front();
  const auto activity_base =
      static_cast<std::uint32_t>(t.activities_.size()) - columns.activity_starts.front();
  // The last entry of each starts span is not stored: the next sample or finish records that same
  // position.
  for (std::size_t sample = 0; sample < samples; ++sample) {
    t.metadata_starts_.push_back(metadata_base + columns.metadata_starts[sample]);
    t.activity_starts_.push_back(activity_base + columns.activity_starts[sample]);
  }
  append_all(t.start_cycles_, columns.start_cycles);
  append_all(t.end_cycles_, columns.end_cycles);
  append_all(t.kinds_, columns.kinds);
  append_all(t.local_indices_, columns.local_indices);
  append_all(t.phases_, columns.phases);
  append_all(t.epochs_, columns.epochs);
  append_all(t.operations_, columns.operations);
  append_all(t.kernels_, columns.kernels);
  append_all(t.exchange_event_cycles_, columns.exchange_event_cycles);
  append_all(t.metadata_, columns.metadata);
  append_all(t.activities_, columns.activities);
}

void ProfileTableBuilder::add_metadata(MetadataIds entry) {
  if (table_.start_cycles_.empty()) throw_no_owner("a metadata entry was added before any sample");
  if (entry.name >= table_.texts_.size() || entry.value >= table_.texts_.size())
    throw std::out_of_range("profile table: unknown text id");
  append_metadata(entry);
}

void ProfileTableBuilder::add_metadata(std::string_view name, std::string_view value) {
  if (table_.start_cycles_.empty()) throw_no_owner("a metadata entry was added before any sample");
  const TextId name_id = intern(name);
  append_metadata(MetadataIds{.name = name_id, .value = intern(value)});
}

// Stopping at the maximum keeps the entry count within 32 bits, so the casts that store it as a
// range start lose nothing.
void ProfileTableBuilder::append_metadata(MetadataIds entry) {
  if (table_.metadata_.size() >= kMaximumEntries)
    throw std::length_error("profile table: too many metadata entries");
  note_use(entry.name);
  note_use(entry.value);
  table_.metadata_.push_back(entry);
}

void ProfileTableBuilder::add_activity(const ProfileExchangeActivity& activity) {
  ProfileTable& t = table_;
  if (t.start_cycles_.empty()) throw_no_owner("an activity was added before any sample");
  if (t.activities_.size() >= kMaximumEntries)
    throw std::length_error("profile table: too many exchange activities");
  t.activities_.push_back(activity);
}

std::size_t ProfileTableBuilder::tile_count() const noexcept {
  return table_.physical_tiles_.size();
}

std::size_t ProfileTableBuilder::sample_count() const noexcept {
  return table_.start_cycles_.size();
}

// Rebuilds the pool in order of first use. If only texts 2 and then 0 of three are used, 2 becomes
// 0, 0 becomes 1, and text 1 is dropped. The old pool's sizes bound the new one, so the reserve is
// enough.
void ProfileTableBuilder::renumber_texts() {
  ProfileTable& t = table_;
  constexpr TextId kUnused = std::numeric_limits<TextId>::max();
  std::vector<TextId> renamed(t.texts_.size(), kUnused);
  TextPool pool;
  pool.reserve(t.texts_.size(), t.texts_.byte_count());
  // Gives a text its new id on first sight and reuses it afterwards. Each stored id must pass
  // through here exactly once, since a second pass would read a new id as an old one.
  const auto rename = [&](TextId& id) {
    TextId& now = renamed[id];
    if (now == kUnused) now = pool.append(t.texts_.text(id));
    id = now;
  };
  for (std::size_t sample = 0; sample < t.start_cycles_.size(); ++sample) {
    rename(t.operations_[sample]);
    rename(t.kernels_[sample]);
    // Reads the start after the last sample, which exists only because finish has already added
    // the closing entry.
    for (std::uint32_t entry = t.metadata_starts_[sample]; entry < t.metadata_starts_[sample + 1];
         ++entry) {
      rename(t.metadata_[entry].name);
      rename(t.metadata_[entry].value);
    }
  }
  // The old pool is replaced only after the loop, which still reads texts from it.
  t.texts_ = std::move(pool);
}

// Closes the ranges, settles the text ids, trims the columns and moves the table out, in that
// order.
ProfileTable ProfileTableBuilder::finish() && {
  ProfileTable& t = table_;
  // These closing entries give the last tile and the last sample an end. In a table without
  // samples, they make each starts column hold a single 0 for the entries and activities.
  t.tile_starts_.push_back(t.start_cycles_.size());
  t.metadata_starts_.push_back(static_cast<std::uint32_t>(t.metadata_.size()));
  t.activity_starts_.push_back(static_cast<std::uint32_t>(t.activities_.size()));
  // A used_ below the pool size means that some interned text was never used, which calls for
  // renumbering even when the order held.
  if (!in_use_order_ || used_ != t.texts_.size()) renumber_texts();

  // A column that a reserve() made a little too large keeps its spare capacity: trimming it
  // would copy it, holding it twice at once.
  const auto trim = [this](auto& column) {
    // After a reserve, a column of 1600 elements may keep up to 100 spare ones, and a column below
    // 16 keeps none. Without a reserve, any spare capacity is trimmed.
    if (column.capacity() - column.size() > (reserved_ ? column.size() / 16 : 0)) {
      column.shrink_to_fit();
    }
  };
  trim(t.physical_tiles_);
  trim(t.tile_starts_);
  trim(t.start_cycles_);
  trim(t.end_cycles_);
  trim(t.kinds_);
  trim(t.local_indices_);
  trim(t.phases_);
  trim(t.epochs_);
  trim(t.operations_);
  trim(t.kernels_);
  trim(t.exchange_event_cycles_);
  trim(t.metadata_starts_);
  trim(t.metadata_);
  trim(t.activity_starts_);
  trim(t.activities_);
  t.texts_.shrink_to_fit();

  ProfileTable finished = std::move(table_);
  // The index must be reset together with the table: its old ids would refer to texts that the
  // new, empty pool does not hold. After this, the builder can start another table, with its clock
  // unset again.
  table_ = ProfileTable(ProfileTable::Empty{});
  *index_ = TextIndex{};
  used_ = 0;
  in_use_order_ = true;
  reserved_ = false;
  return finished;
}

}  // namespace tavu_package
