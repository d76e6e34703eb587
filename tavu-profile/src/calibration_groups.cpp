#include "calibration_groups.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_package/detail/text_hash.hpp>
#include "duration_percentiles.hpp"

namespace tavu_profile::detail {

using tavu_package::MetadataIds;
using tavu_package::ProfileStepKind;
using tavu_package::ProfileTable;
using tavu_package::TextId;

namespace {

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

// Whether two samples of one table have the same kernel and the same metadata entries in the same
// order.
bool same_key_inputs(const ProfileTable& table, std::size_t left, std::size_t right) noexcept {
  if (table.kernels()[left] != table.kernels()[right]) return false;
  return std::ranges::equal(table.metadata(left), table.metadata(right));
}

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

constexpr std::size_t kLargestBlock = 512;
constexpr std::size_t kDoublings = std::countr_zero(kLargestBlock);
static_assert(std::has_single_bit(kLargestBlock));

// The number of counts in a group's block number `block` (0 for the first).
constexpr std::size_t block_counts(std::size_t block) noexcept {
  return block >= kDoublings ? kLargestBlock : std::size_t{1} << block;
}

}  // namespace

std::pair<std::size_t, bool> GroupIndex::find_or_add(std::string_view encoded) {
  // The table takes the high half: hash_text has folded it into the low half already, and folding
  // once more would leave the low half of its last product, which depends only on the low bytes
  // of each word (keys that differ only near their end would share it). Keys are long, so they
  // are compared with the library routine rather than word by word.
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

void CountBlocks::gather(const CountArena& arena, std::vector<std::uint32_t>& out) const {
  out.resize(size);
  std::size_t written = 0;
  for (std::size_t block = 0; written < size; ++block) {
    const std::size_t start = block == 0 ? first : later[block - 1];
    const std::size_t taken = std::min(block_counts(block), size - written);
    std::copy_n(arena.data() + start, taken, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += taken;
  }
}

void CountBlocks::add_block(CountArena& arena) {
  const std::size_t block = size == 0 ? 0 : later.size() + 1;
  next = arena.add_block(block_counts(block));
  end = next + block_counts(block);
  if (block == 0) {
    first = next;
  } else {
    later.push_back(next);
  }
}

CalibrationGroups::CalibrationGroups(std::size_t expected_counts)
    : arena_(expected_counts + expected_counts / 8) {}

void CalibrationGroups::add(const ProfileTable& table) {
  const std::size_t ordinal = tables_++;
  const TableTexts texts(table);
  const auto kinds = table.kinds();
  const auto kernels = table.kernels();
  const auto starts = table.start_cycles();
  const auto ends = table.end_cycles();
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const tavu_package::SampleRange samples = table.tile_samples(tile);
    if (at_position_.size() < samples.size()) at_position_.resize(samples.size());
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      // A Compute step that names a kernel enters the database.
      if (kinds[sample] != ProfileStepKind::Compute || kernels[sample] == texts.empty) continue;
      Remembered& memo = at_position_[sample - samples.begin];
      if (memo.table != ordinal || !same_key_inputs(table, memo.sample, sample)) {
        memo.invocations = read_metadata(table, texts, table.metadata(sample), dimensions_);
        const auto [group, added] =
            index_.find_or_add(encode_key(encoding_, table.text(kernels[sample]), dimensions_));
        if (added) groups_.emplace_back();
        memo.group = group;
        memo.table = ordinal;
      }
      memo.sample = sample;
      const std::uint32_t cycles = ends[sample] - starts[sample];
      groups_[memo.group].add(arena_, divide_rounding_up(cycles, memo.invocations));
    }
  }
}

CalibrationKey CalibrationGroups::key(std::size_t group) const {
  return decode_key(index_.key(group));
}

void CalibrationGroups::sorted_counts(std::size_t group, std::vector<std::uint32_t>& values,
                                      std::vector<std::uint32_t>& scratch) const {
  groups_[group].gather(arena_, values);
  sort_durations(values, scratch);
}

}  // namespace tavu_profile::detail
