// The walk that calibration makes over tables: every kept sample's cycles per invocation,
// collected by group (kernel and dimensions). The database and the mergeable state are both built
// from what it collects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/calibration.hpp>

#include <tavu_package/detail/hash_table.hpp>

namespace tavu_profile::detail {

// The two errors of calibration, static text.
inline constexpr std::string_view kNoProfiles = "at least one profile is required";
inline constexpr std::string_view kClockMismatch = "profile clock frequencies differ";

// The groups by their encoded keys, numbered in the order in which the keys first appear. The
// encodings lie end to end in one byte list, and the hash table holds 32 bits of each one's hash
// and its number: a profile may make a group of nearly every sample (a metadata entry that
// numbers the samples is a dimension), so a group costs only its encoding and about two slots.
class GroupIndex {
 public:
  // The index of the group whose key encodes to `encoded`, and whether it was just added.
  std::pair<std::size_t, bool> find_or_add(std::string_view encoded);

  // The encoded key of a group.
  std::string_view key(std::size_t group) const noexcept {
    const std::size_t start = group == 0 ? 0 : ends_[group - 1];
    return {bytes_.data() + start, ends_[group] - start};
  }

  // Frees the lookup table once every group is known; key() keeps working.
  void stop_lookups() noexcept { table_.clear(); }

 private:
  tavu_package::detail::HashTable<std::uint32_t> table_;
  std::vector<char> bytes_;        // the encodings of all groups, by group index
  std::vector<std::size_t> ends_;  // where each group's encoding ends in bytes_
};

// The per-invocation cycle counts of all groups, in blocks carved from one shared arena. A list
// per group, grown by doubling, moved every count about twice and, for the long lists, handed
// large buffers back to the allocator and faulted fresh pages in again at every growth: about a
// fifth of the walk. Here a count is written once while walking and copied once when its group is
// summarised. A group's first block holds one count and each further block twice as many as the
// one before, up to kLargestBlock counts: a group of one sample takes one count, and a large group
// leaves less than one large block unused. The arena is reserved up front for one count per sample
// and some slack, so it grows only when partly filled blocks use up the slack; blocks are found by
// position, so growing it invalidates nothing. One reservation was measured faster than blocks
// from separately allocated slabs.
class CountArena {
 public:
  explicit CountArena(std::size_t expected_counts) { counts_.reserve(expected_counts); }

  // Where a new block of `counts` counts starts.
  std::size_t add_block(std::size_t counts) {
    const std::size_t start = counts_.size();
    counts_.resize(start + counts);
    return start;
  }

  std::uint32_t& operator[](std::size_t position) noexcept { return counts_[position]; }
  const std::uint32_t* data() const noexcept { return counts_.data(); }

 private:
  std::vector<std::uint32_t> counts_;
};

// One group's counts in the arena.
struct CountBlocks {
  // The walk touches only these three for a sample whose group it knows, so they come first and
  // share a line; the block positions are written only when a block fills up.
  std::size_t next = 0;            // the arena position for the group's next count
  std::size_t end = 0;             // one past the group's last block; next == end when full
  std::size_t size = 0;            // number of counts, over all blocks
  std::size_t first = 0;           // arena position of the first block
  std::vector<std::size_t> later;  // arena positions of the blocks after the first, in order

  void add(CountArena& arena, std::uint32_t cycles) {
    if (next == end) add_block(arena);
    arena[next++] = cycles;
    ++size;
  }

  // Copies the group's counts, in the order found, into `out`.
  void gather(const CountArena& arena, std::vector<std::uint32_t>& out) const;

 private:
  void add_block(CountArena& arena);
};

// What the walk found for the last sample at one position of a tile that entered the database.
// Tiles mostly run the same program, so the step at a position usually equals the step at that
// position of the tile before. Its group and invocation count depend on nothing but the step's
// kernel and metadata, so when both are equal (the same ids in the same table) they are taken
// over instead of derived again.
struct Remembered {
  std::size_t table = std::numeric_limits<std::size_t>::max();  // none yet
  std::size_t sample = 0;
  std::size_t group = 0;
  std::uint32_t invocations = 1;
};

// A dimension of the sample being looked at: one of its metadata entries, by position among them.
struct DimensionView {
  std::string_view name;
  std::string_view value;
  std::size_t position;
};

// Collects the kept samples of tables, one table after the other, by group. Cost: one walk over
// the kind and kernel columns, reading the metadata of a kept sample only where it differs from
// the sample at the same position of the tile before; about one count per kept sample and one
// encoded key per group.
class CalibrationGroups {
 public:
  // `expected_counts`: about how many counts will be added (the samples of all tables).
  explicit CalibrationGroups(std::size_t expected_counts);

  // Adds the kept samples of one table.
  void add(const tavu_package::ProfileTable& table);

  // Frees the lookups once every table was added; what follows keeps working.
  void stop_lookups() noexcept { index_.stop_lookups(); }

  std::size_t size() const noexcept { return groups_.size(); }
  // The key of a group.
  CalibrationKey key(std::size_t group) const;
  // A group's counts, ascending, in `values`; `scratch` is working memory for the sort.
  void sorted_counts(std::size_t group, std::vector<std::uint32_t>& values,
                     std::vector<std::uint32_t>& scratch) const;

 private:
  std::vector<CountBlocks> groups_;
  CountArena arena_;
  GroupIndex index_;
  std::size_t tables_ = 0;                 // tables added so far
  std::vector<Remembered> at_position_;    // by the position of a sample in its tile
  std::vector<DimensionView> dimensions_;  // of the sample being looked at
  std::vector<char> encoding_;             // of the sample being looked at
};

}  // namespace tavu_profile::detail
