#include <tavu_profile/calibration.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_profile/query.hpp>
#include <tavu_profile/timeline.hpp>

#include <tavu_package/detail/hash_table.hpp>
#include <tavu_package/detail/text_hash.hpp>
#include "duration_percentiles.hpp"

namespace tavu_profile {

using tavu_package::MetadataIds;
using tavu_package::ProfileReport;
using tavu_package::ProfileStepKind;
using tavu_package::ProfileTable;
using tavu_package::TextId;

namespace {

constexpr std::string_view kNoProfiles = "at least one profile is required";
constexpr std::string_view kClockMismatch = "profile clock frequencies differ";

constexpr std::string_view kInvocations = "invocations";

// Below this many dimensions an insertion sort beats the general sort.
constexpr std::size_t kInsertionSortLimit = 16;

// The number of merged invocations a sample stands for: an optional single "+" and one or more
// ASCII digits, at most 2^32 - 1. Anything else, and 0, counts as 1.
std::uint32_t parse_invocations(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return 1;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 1;
  }
  return value == 0 ? 1 : static_cast<std::uint32_t>(value);
}

// Integer ceiling division; `divisor` is never 0.
constexpr std::uint32_t divide_rounding_up(std::uint32_t dividend, std::uint32_t divisor) noexcept {
  return dividend / divisor + (dividend % divisor != 0 ? 1U : 0U);
}

// The ids of the texts that calibration looks for in one table: the empty kernel and the three
// metadata names that are no dimension. A text that the table does not hold has no id, and no
// sample of that table uses it.
struct TableTexts {
  std::optional<TextId> empty;
  std::optional<TextId> reason;
  std::optional<TextId> value;
  std::optional<TextId> invocations;

  explicit TableTexts(const ProfileTable& table)
      : empty(table.texts().find("")),
        reason(table.texts().find("reason")),
        value(table.texts().find("value")),
        invocations(table.texts().find(kInvocations)) {}

  bool is_dimension(TextId name) const noexcept {
    return name != reason && name != value && name != invocations;
  }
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

// Whether two samples of one table have the same kernel and the same metadata entries in the same
// order.
bool same_key_inputs(const ProfileTable& table, std::size_t left, std::size_t right) noexcept {
  if (table.kernels()[left] != table.kernels()[right]) return false;
  return std::ranges::equal(table.metadata(left), table.metadata(right));
}

// A dimension of the sample being looked at: one of its metadata entries, by position among them.
struct DimensionView {
  std::string_view name;
  std::string_view value;
  std::size_t position;
};

// Reads a sample's metadata in one pass: returns its invocation count and leaves its dimensions in
// `dimensions`, sorted by name with the last occurrence of each name kept.
std::uint32_t read_metadata(const ProfileTable& table, const TableTexts& texts,
                            std::span<const MetadataIds> metadata,
                            std::vector<DimensionView>& dimensions) {
  dimensions.clear();
  bool have_invocations = false;
  std::uint32_t invocations = 1;
  for (std::size_t position = 0; position < metadata.size(); ++position) {
    const MetadataIds& entry = metadata[position];
    if (texts.is_dimension(entry.name)) {
      dimensions.push_back({table.text(entry.name), table.text(entry.value), position});
    } else if (!have_invocations && entry.name == texts.invocations) {
      have_invocations = true;
      invocations = parse_invocations(table.text(entry.value));
    }
  }

  // By name, and equal names in metadata order, so that the last one of a name can be kept. A
  // total order: no sort needs to be stable.
  const auto by_name = [](const DimensionView& left, const DimensionView& right) {
    const int names = left.name.compare(right.name);
    return names != 0 ? names < 0 : left.position < right.position;
  };
  if (dimensions.size() <= kInsertionSortLimit) {
    for (std::size_t current = 1; current < dimensions.size(); ++current) {
      const DimensionView moving = dimensions[current];
      std::size_t hole = current;
      while (hole > 0 && by_name(moving, dimensions[hole - 1])) {
        dimensions[hole] = dimensions[hole - 1];
        --hole;
      }
      dimensions[hole] = moving;
    }
  } else {
    std::sort(dimensions.begin(), dimensions.end(), by_name);
  }

  std::size_t kept = 0;
  for (const auto& dimension : dimensions) {
    if (kept > 0 && dimensions[kept - 1].name == dimension.name) {
      dimensions[kept - 1] = dimension;
    } else {
      dimensions[kept++] = dimension;
    }
  }
  dimensions.resize(kept);
  return invocations;
}

// Writes `piece` at `out` prefixed with its length (7 bits per byte, low bits first), so that a
// sequence of pieces encodes to a byte string that no other sequence encodes to. Returns the end
// of what was written: at most kLengthBytes + piece.size() bytes.
constexpr std::size_t kLengthBytes = (sizeof(std::size_t) * 8 + 6) / 7;
char* write_piece(char* out, std::string_view piece) noexcept {
  std::size_t length = piece.size();
  while (length >= 0x80) {
    *out++ = static_cast<char>((length & 0x7f) | 0x80);
    length >>= 7;
  }
  *out++ = static_cast<char>(length);
  if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// The identity of a group as one byte string: the kernel, then each dimension's name and value.
// Equal encodings mean equal keys, so groups are found without building a key per sample. The
// encoding is written into `buffer`, which only grows, and the returned view points into it.
std::string_view encode_key(std::vector<char>& buffer, std::string_view kernel,
                            std::span<const DimensionView> dimensions) {
  std::size_t bound = kLengthBytes + kernel.size();
  for (const auto& dimension : dimensions) {
    bound += 2 * kLengthBytes + dimension.name.size() + dimension.value.size();
  }
  if (buffer.size() < bound) buffer.resize(std::max(bound, 2 * buffer.size()));
  char* const begin = buffer.data();
  char* end = write_piece(begin, kernel);
  for (const auto& dimension : dimensions) {
    end = write_piece(end, dimension.name);
    end = write_piece(end, dimension.value);
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

// Reads back one piece written by write_piece from the front of `encoded` and drops it there.
std::string_view read_piece(std::string_view& encoded) noexcept {
  std::size_t length = 0;
  unsigned shift = 0;
  std::size_t position = 0;
  for (;; shift += 7) {
    const auto byte = static_cast<unsigned char>(encoded[position++]);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  const std::string_view piece = encoded.substr(position, length);
  encoded.remove_prefix(position + length);
  return piece;
}

// The key that encode_key encoded.
CalibrationKey decode_key(std::string_view encoded) {
  CalibrationKey key;
  key.kernel = read_piece(encoded);
  while (!encoded.empty()) {
    const std::string_view name = read_piece(encoded);
    const std::string_view value = read_piece(encoded);
    // The dimensions were encoded sorted by name and unique, so each insertion goes at the end.
    key.dimensions.emplace_hint(key.dimensions.end(), name, value);
  }
  return key;
}

// The groups by their encoded keys, numbered in the order in which the keys first appear. The
// encodings lie end to end in one byte list, and the hash table holds 32 bits of each one's hash
// and its number: a profile may make a group of nearly every sample (a metadata entry that
// numbers the samples is a dimension), so a group costs only its encoding and about two slots.
class GroupIndex {
 public:
  // The index of the group whose key encodes to `encoded`, and whether it was just added. Keys
  // are long, so they are compared with the library routine rather than word by word.
  std::pair<std::size_t, bool> find_or_add(std::string_view encoded) {
    // The table takes the high half: hash_text has folded it into the low half already, and
    // folding once more would leave the low half of its last product, which depends only on the
    // low bytes of each word (keys that differ only near their end would share it).
    const std::uint64_t hash = tavu_package::detail::hash_text(encoded);
    const auto [group, added] =
        table_.find_or_add(static_cast<std::uint32_t>(hash >> 32),
                           [&](std::uint32_t known) { return key(known) == encoded; });
    if (added) {
      bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
      ends_.push_back(bytes_.size());
    }
    return {group, added};
  }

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
constexpr std::size_t kLargestBlock = 512;
constexpr std::size_t kDoublings = std::countr_zero(kLargestBlock);
static_assert(std::has_single_bit(kLargestBlock));

// The number of counts in a group's block number `block` (0 for the first).
constexpr std::size_t block_counts(std::size_t block) noexcept {
  return block >= kDoublings ? kLargestBlock : std::size_t{1} << block;
}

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

struct Group {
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
  void gather(const CountArena& arena, std::vector<std::uint32_t>& out) const {
    out.resize(size);
    std::size_t written = 0;
    for (std::size_t block = 0; written < size; ++block) {
      const std::size_t start = block == 0 ? first : later[block - 1];
      const std::size_t taken = std::min(block_counts(block), size - written);
      std::copy_n(arena.data() + start, taken, out.begin() + static_cast<std::ptrdiff_t>(written));
      written += taken;
    }
  }

 private:
  void add_block(CountArena& arena) {
    const std::size_t block = size == 0 ? 0 : later.size() + 1;
    next = arena.add_block(block_counts(block));
    end = next + block_counts(block);
    if (block == 0) {
      first = next;
    } else {
      later.push_back(next);
    }
  }
};

CalibrationMeasurement summarise(const Group& group, std::string_view encoded_key,
                                 const CountArena& arena, std::vector<std::uint32_t>& values,
                                 std::vector<std::uint32_t>& scratch) {
  group.gather(arena, values);
  detail::sort_durations(values, scratch);
  const std::span<const std::uint32_t> sorted = values;
  return CalibrationMeasurement{.key = decode_key(encoded_key),
                                .samples = sorted.size(),
                                .minimum_cycles = sorted.front(),
                                .median_cycles = percentile(sorted, 50),
                                .p95_cycles = percentile(sorted, 95),
                                .maximum_cycles = sorted.back()};
}

// The error of a list of profiles with these clock frequencies, if any.
template <class Clocks>
std::optional<std::string_view> clock_error(const Clocks& clocks) noexcept {
  if (std::ranges::empty(clocks)) return kNoProfiles;
  const std::uint64_t first = *std::ranges::begin(clocks);
  for (const std::uint64_t clock_hz : clocks) {
    if (clock_hz != first) return kClockMismatch;
  }
  return std::nullopt;
}

}  // namespace

std::expected<CalibrationDatabase, std::string_view> calibrate_tables(
    std::span<const ProfileTable* const> tables, std::string_view target,
    std::string_view build_id) {
  if (const auto error = clock_error(tables | std::views::transform([](const ProfileTable* table) {
                                       return table->clock_hz();
                                     })))
    return std::unexpected(*error);
  const std::uint64_t clock_hz = tables.front()->clock_hz();

  std::size_t sample_count = 0;
  for (const ProfileTable* table : tables)
    sample_count += table->sample_count();

  std::vector<Group> groups;
  CountArena arena(sample_count + sample_count / 8);
  GroupIndex group_of;
  std::vector<DimensionView> dimensions;
  std::vector<char> encoding;
  std::vector<Remembered> at_position;  // by the position of a sample in its tile
  for (std::size_t ordinal = 0; ordinal < tables.size(); ++ordinal) {
    const ProfileTable& table = *tables[ordinal];
    const TableTexts texts(table);
    const auto kinds = table.kinds();
    const auto kernels = table.kernels();
    const auto starts = table.start_cycles();
    const auto ends = table.end_cycles();
    for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
      const tavu_package::SampleRange samples = table.tile_samples(tile);
      if (at_position.size() < samples.size()) at_position.resize(samples.size());
      for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
        // A Compute step that names a kernel enters the database.
        if (kinds[sample] != ProfileStepKind::Compute || kernels[sample] == texts.empty) continue;
        Remembered& memo = at_position[sample - samples.begin];
        if (memo.table != ordinal || !same_key_inputs(table, memo.sample, sample)) {
          memo.invocations = read_metadata(table, texts, table.metadata(sample), dimensions);
          const auto [group, added] =
              group_of.find_or_add(encode_key(encoding, table.text(kernels[sample]), dimensions));
          if (added) groups.emplace_back();
          memo.group = group;
          memo.table = ordinal;
        }
        memo.sample = sample;
        const std::uint32_t cycles = ends[sample] - starts[sample];
        groups[memo.group].add(arena, divide_rounding_up(cycles, memo.invocations));
      }
    }
  }

  group_of.stop_lookups();
  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = clock_hz,
                               .measurements = {}};
  database.measurements.reserve(groups.size());
  std::vector<std::uint32_t> values;
  std::vector<std::uint32_t> scratch;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    database.measurements.push_back(
        summarise(groups[group], group_of.key(group), arena, values, scratch));
  }
  std::ranges::sort(database.measurements, {}, &CalibrationMeasurement::key);
  return database;
}

std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  // The errors come before any sample is read, so before any report is converted.
  if (const auto error = clock_error(reports | std::views::transform(&ProfileReport::clock_hz)))
    return std::unexpected(*error);
  std::vector<ProfileTable> tables;
  tables.reserve(reports.size());
  for (const ProfileReport& report : reports)
    tables.push_back(ProfileTable::from_report(report));
  std::vector<const ProfileTable*> list;
  list.reserve(tables.size());
  for (const ProfileTable& table : tables)
    list.push_back(&table);
  return calibrate_tables(list, target, build_id);
}

}  // namespace tavu_profile
