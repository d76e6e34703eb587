/*
 * Turns the bytes of one column chunk into 32-bit values plus definition and repetition levels.
 * read walks the chunk page by page: a dictionary page, if there is one, comes before the data
 * pages and fills dictionary_. A data page normally gives its levels to take_levels, which tells
 * how many values are present, and then its values to read_values, which appends them to storage_;
 * read_in_place is a shortcut past both. These steps share out_, storage_ and count_, which read
 * sets up first. Damaged pages end the read through decode_fail, whereas an unreadable value is
 * noted in `bad` and reading goes on.
 */
#include "column_chunk_reading.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <tavu_io/json_text.hpp>

#include "activity_names.hpp"
#include "json_reading.hpp"
#include "parquet_encoding.hpp"

namespace tavu_io::detail {

using namespace parquet;

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Takes the number already as text, so that the caller decides whether it prints as signed or
// unsigned.
std::string out_of_range(const std::string& number) {
  return number + " is out of range (0 to 4294967295)";
}

// The length-prefixed level runs at the start of `bytes` (version 1 pages); moves past them.
std::string_view take_prefixed(std::string_view& bytes, std::int32_t encoding) {
  if (encoding != kRle) {
    decode_fail("levels in encoding " + std::to_string(encoding) +
                ", which this reader does not know (it reads RLE)");
  }
  // The prefix must be whole before it is read; this check also keeps the subtraction of 4 below
  // from wrapping round.
  if (bytes.size() < 4) decode_fail("the page ends inside its levels");
  std::uint32_t length = 0;
  // The length is little-endian and put together byte by byte, so the host's byte order does not
  // matter; the cast to unsigned char prevents sign extension. Bytes 6, 0, 0, 0 give a length of
  // 6, and 10 bytes in all are taken off the page.
  for (unsigned byte = 0; byte < 4; ++byte)
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[byte])) << (8 * byte);
  if (length > bytes.size() - 4) decode_fail("the page ends inside its levels");
  const std::string_view levels = bytes.substr(4, length);
  bytes.remove_prefix(4 + length);
  return levels;
}

// Appends the level runs of `count` entries in `bytes` to `out`, each checked against `maximum`.
void read_levels(std::string_view bytes, std::size_t count, std::uint32_t maximum,
                 std::vector<std::uint8_t>& out) {
  // Levels of earlier pages may already be in `out`; this page's go after them, and only these are
  // checked below.
  const std::size_t start = out.size();
  out.resize(start + count);
  RleDecoder(bytes, bit_width(maximum)).decode(out.data() + start, count);
  // The bit width can spell more than the maximum allows: a maximum of 2 takes two bits, which can
  // also hold 3. The highest level is gathered over the whole page and compared once.
  std::uint8_t highest = 0;
  for (std::size_t index = start; index < out.size(); ++index)
    highest = std::max(highest, out[index]);
  if (highest > maximum) decode_fail("a level above the column's maximum");
}

}  // namespace

// The plan, the texts, the decompressor and the page buffer are held by reference, so they must
// outlive the reader.
ChunkReader::ChunkReader(const ColumnPlan& plan, ColumnRole role, GroupTexts& texts,
                         PageDecompressor& decompressor, std::vector<char>& page_buffer,
                         std::uint64_t page_limit)
    : plan_(plan),
      role_(role),
      texts_(texts),
      decompressor_(decompressor),
      page_(page_buffer),
      page_limit_(page_limit) {}

// Progress fields are reset here but dictionary_ is not: a reader that has taken one dictionary
// page refuses another, even in a later call. `first` must itself have been read without a first
// member, since only then are its encoded_levels and page_present filled.
void ChunkReader::read(std::string_view chunk, std::int32_t codec, std::uint64_t declared_values,
                       std::span<std::uint32_t> storage, ChunkValues& out,
                       const ChunkValues* first) {
  out.definitions.clear();
  out.repetitions.clear();
  out.bad.reset();
  out.levels_as_first = false;
  out.encoded_levels.clear();
  out.page_present.clear();
  out_ = &out;
  storage_ = storage;
  count_ = 0;
  first_ = first;
  pages_ = 0;
  levels_as_first_ = 0;
  diverged_ = false;
  std::uint64_t levels = 0;
  bool data_seen = false;
  std::size_t position = 0;
  while (position < chunk.size()) {
    std::size_t header_size = 0;
    const PageHeader page = decode_page_header(chunk.substr(position), header_size);
    position += header_size;
    if (page.compressed_size < 0 || page.uncompressed_size < 0) {
      decode_fail("a page of negative size");
    }
    if (static_cast<std::size_t>(page.compressed_size) > chunk.size() - position) {
      decode_fail("a page of " + std::to_string(page.compressed_size) +
                  " bytes runs past the end of its column chunk");
    }
    // Checked before anything is decompressed, because the page buffer is sized from this declared
    // number.
    if (static_cast<std::uint64_t>(page.uncompressed_size) > page_limit_) {
      decode_fail("a page declares " + std::to_string(page.uncompressed_size) +
                  " bytes, more than the reader's limit of " + std::to_string(page_limit_));
    }
    const std::string_view payload =
        chunk.substr(position, static_cast<std::size_t>(page.compressed_size));
    position += static_cast<std::size_t>(page.compressed_size);
    // An index page is passed over before its number of values is looked at; `position` has
    // already moved beyond it.
    if (page.type == kIndexPage) continue;
    if (page.num_values < 0) decode_fail("a page with a negative number of values");
    if (page.type == kDictionaryPage) {
      if (dictionary_.present || data_seen) decode_fail("a dictionary page after the first page");
      read_dictionary(page, decompress(codec, payload, page));
      continue;
    }
    if (page.type != kDataPage && page.type != kDataPageV2) {
      decode_fail("a page of unknown type " + std::to_string(page.type));
    }
    data_seen = true;
    // `levels` never exceeds `declared_values`, so the subtraction cannot wrap. With 1000 declared
    // and 900 read, a page of 101 entries fails here. Entries of a dictionary page are not
    // counted.
    if (static_cast<std::uint64_t>(page.num_values) > declared_values - levels) {
      decode_fail("the pages hold more values than the column chunk declares (" +
                  std::to_string(declared_values) + ")");
    }
    levels += static_cast<std::uint64_t>(page.num_values);
    if (page.type == kDataPage) {
      // read_in_place returns false before it writes anything, so the general path can start
      // afresh on the same page.
      if (!read_in_place(codec, payload, page))
        read_data_page_v1(page, decompress(codec, payload, page));
    } else {
      read_data_page_v2(codec, page, payload);
    }
  }
  if (levels != declared_values) {
    decode_fail("the pages hold " + std::to_string(levels) + " values, not the " +
                std::to_string(declared_values) + " the column chunk declares");
  }
  // Reached with diverged_ unset only if no data page differed; otherwise take_levels has already
  // copied the shared part and decoded the rest.
  if (first_ != nullptr && !diverged_) {
    if (pages_ == first_->encoded_levels.size()) {
      out.levels_as_first = true;
    } else {
      // The pages so far matched the first member's, but their number differs: the levels are
      // the first member's up to here.
      const auto prefix = static_cast<std::ptrdiff_t>(levels_as_first_);
      out.repetitions.assign(first_->repetitions.begin(), first_->repetitions.begin() + prefix);
      if (!first_->definitions.empty()) {
        out.definitions.assign(first_->definitions.begin(), first_->definitions.begin() + prefix);
      }
    }
  }
  // Nulls take no room in the storage: 1000 declared entries with 40 nulls leave a span of 960
  // values.
  out.values = storage_.first(count_);
}

// An uncompressed page is returned as a view into the chunk, without a copy. Otherwise the view
// points into the shared page buffer and holds only until the next page is decompressed there.
std::string_view ChunkReader::decompress(std::int32_t codec, std::string_view payload,
                                         const PageHeader& page) {
  const auto size = static_cast<std::size_t>(page.uncompressed_size);
  if (codec == kUncompressed) {
    if (payload.size() != size) {
      decode_fail("an uncompressed page of " + std::to_string(payload.size()) + " bytes declares " +
                  std::to_string(size));
    }
    return payload;
  }
  // The buffer only grows, so its memory serves page after page. At least one byte is kept so that
  // data() is a usable pointer even for a page of size 0.
  if (page_.size() < std::max<std::size_t>(size, 1)) page_.resize(std::max<std::size_t>(size, 1));
  decompressor_.decompress(codec, payload, page_.data(), size);
  return {page_.data(), size};
}

// Checks that `count` more values fit and returns where they go, but leaves count_ alone: the
// caller advances it after writing. Since count_ thus stays within the storage, the subtraction
// cannot wrap.
std::uint32_t* ChunkReader::room(std::size_t count) {
  if (count > storage_.size() - count_) {
    decode_fail("the pages hold more values than the column chunk declares (" +
                std::to_string(storage_.size()) + ")");
  }
  return storage_.data() + count_;
}

// A version 1 page of 32-bit integers without levels, compressed: decompressed straight into the
// storage, whose values it is.
bool ChunkReader::read_in_place(std::int32_t codec, std::string_view payload,
                                const PageHeader& page) {
  const auto count = static_cast<std::size_t>(page.num_values);
  // Without levels there are no nulls, so the number of entries is the number of values, and the
  // page must be exactly 4 bytes for each: 250 values, 1000 bytes. The match matters because the
  // output goes straight into storage that room has checked for `count` values only.
  if (codec == kUncompressed || role_ != ColumnRole::Integer || plan_.type != kInt32 ||
      plan_.max_definition != 0 || plan_.max_repetition != 0 || page.encoding != kPlain ||
      static_cast<std::uint64_t>(page.uncompressed_size) != std::uint64_t{count} * 4) {
    return false;
  }
  std::uint32_t* values = room(count);
  decompressor_.decompress(codec, payload, reinterpret_cast<char*>(values), count * 4);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t index = 0; index < count; ++index)
      values[index] = std::byteswap(values[index]);
  }
  // Later pages hold higher indices, so once a bad value is known no scan is needed. ORing the
  // values leaves the top bit set exactly when at least one is negative, and only then is the
  // first of them searched for.
  if (plan_.is_signed && !out_->bad) {
    std::uint32_t top = 0;
    for (std::size_t index = 0; index < count; ++index)
      top |= values[index];
    if ((top >> 31U) != 0) {
      const auto negative = std::find_if(values, values + count, [](std::uint32_t value) {
        return static_cast<std::int32_t>(value) < 0;
      });
      // count_ has not moved yet and is the index of this page's first value: offset 3 in a page
      // that follows 1000 values is noted as 1003.
      note_bad(count_ + static_cast<std::size_t>(negative - values),
               out_of_range(std::to_string(static_cast<std::int32_t>(*negative))));
    }
  }
  count_ += count;
  return true;
}

// Takes a data page's levels: decodes them, unless they are encoded as the list's first member
// encoded them on the same page (then they are the first member's, not decoded again). Returns the
// number of values present among them.
std::size_t ChunkReader::take_levels(std::size_t count, std::string_view repetitions,
                                     std::string_view definitions, std::string encoded) {
  ChunkValues& out = *out_;
  // Counts matching and differing pages alike, as read compares the total with the first member's
  // number of pages at the end.
  const std::size_t page = pages_++;
  if (first_ != nullptr && !diverged_) {
    // Compares the entry count and both kinds of runs at once. Equal levels that are encoded
    // differently count as different and are simply decoded.
    if (page < first_->encoded_levels.size() && first_->encoded_levels[page] == encoded) {
      levels_as_first_ += count;
      return first_->page_present[page];
    }
    // From here on the levels are this column's own; those before were the first member's.
    diverged_ = true;
    // Two matching pages of 100 entries make a prefix of 200. Copying it lets this column's
    // vectors cover the chunk from its start; this page's levels are appended below. Later pages
    // are no longer compared, even if they would match.
    const auto prefix = static_cast<std::ptrdiff_t>(levels_as_first_);
    out.repetitions.assign(first_->repetitions.begin(), first_->repetitions.begin() + prefix);
    // When the first member has no definition levels its vector is empty, and a prefix taken from
    // it would run past its end.
    if (!first_->definitions.empty()) {
      out.definitions.assign(first_->definitions.begin(), first_->definitions.begin() + prefix);
    }
  }
  if (plan_.max_repetition > 0) {
    read_levels(repetitions, count, plan_.max_repetition, out.repetitions);
  }
  std::size_t present = count;
  if (plan_.max_definition > 0) {
    read_levels(definitions, count, plan_.max_definition, out.definitions);
    // An entry has a value only at the maximum definition level: with a maximum of 2, levels 2, 1,
    // 2, 0 give two values present. Just the last `count` entries are counted, as the vector also
    // holds those of earlier pages.
    present = static_cast<std::size_t>(
        std::count(out.definitions.end() - static_cast<std::ptrdiff_t>(count),
                   out.definitions.end(), static_cast<std::uint8_t>(plan_.max_definition)));
  }
  // Kept only by a repeated column read without a first member, as such a column can serve as
  // `first` for the others.
  if (plan_.max_repetition > 0 && first_ == nullptr) {
    out.encoded_levels.push_back(std::move(encoded));
    out.page_present.push_back(present);
  }
  return present;
}

namespace {

// The levels of a page as the file encodes them: the number of entries and the runs of each kind.
std::string encode_levels(std::size_t count, std::string_view repetitions,
                          std::string_view definitions) {
  // The sizes keep different splits apart: without them, runs "ab" and "c" would equal "a" and
  // "bc". The entry count is needed too, because the same run bytes can be read for different
  // numbers of entries.
  std::string encoded = std::to_string(count) + ':' + std::to_string(repetitions.size()) + ':';
  encoded += repetitions;
  encoded += definitions;
  return encoded;
}

}  // namespace

void ChunkReader::read_data_page_v1(const PageHeader& page, std::string_view bytes) {
  const auto count = static_cast<std::size_t>(page.num_values);
  std::string_view repetitions;
  std::string_view definitions;
  // Repetition levels lie before definition levels, and each call moves `bytes` on, so the order
  // matters; what remains afterwards is the values.
  if (plan_.max_repetition > 0) repetitions = take_prefixed(bytes, page.repetition_encoding);
  if (plan_.max_definition > 0) definitions = take_prefixed(bytes, page.definition_encoding);
  // The encoded form serves only lists, so other columns are spared the copy.
  const std::size_t present = take_levels(
      count, repetitions, definitions,
      plan_.max_repetition > 0 ? encode_levels(count, repetitions, definitions) : std::string());
  read_values(page.encoding, bytes, present);
}

void ChunkReader::read_data_page_v2(std::int32_t codec, const PageHeader& page,
                                    std::string_view payload) {
  const auto count = static_cast<std::size_t>(page.num_values);
  // Negative sizes are refused first, and the sum is made in 64 bits so that two large sizes
  // cannot overflow. The levels must fit both the stored and the uncompressed size, or the substr
  // and the subtraction below would go wrong.
  if (page.repetition_bytes < 0 || page.definition_bytes < 0 ||
      static_cast<std::int64_t>(page.repetition_bytes) + page.definition_bytes >
          static_cast<std::int64_t>(payload.size()) ||
      static_cast<std::int64_t>(page.repetition_bytes) + page.definition_bytes >
          page.uncompressed_size) {
    decode_fail("a page's levels are longer than the page");
  }
  const auto repetition_bytes = static_cast<std::size_t>(page.repetition_bytes);
  const auto definition_bytes = static_cast<std::size_t>(page.definition_bytes);
  // In a version 2 page the levels stand uncompressed at the front without length prefixes; the
  // header gives their sizes.
  const std::string_view repetitions = payload.substr(0, repetition_bytes);
  const std::string_view definitions = payload.substr(repetition_bytes, definition_bytes);
  const std::size_t present = take_levels(
      count, repetitions, definitions,
      plan_.max_repetition > 0 ? encode_levels(count, repetitions, definitions) : std::string());
  const std::string_view compressed = payload.substr(repetition_bytes + definition_bytes);
  PageHeader values = page;
  // The declared size includes the levels: 1000 bytes with 20 of repetitions and 30 of definitions
  // leave 950 for the values.
  values.uncompressed_size = page.uncompressed_size - page.repetition_bytes - page.definition_bytes;
  // A page can leave its values uncompressed whatever the chunk's codec; going through
  // kUncompressed still checks that the sizes agree.
  const std::string_view bytes = page.values_compressed
                                     ? decompress(codec, compressed, values)
                                     : decompress(kUncompressed, compressed, values);
  read_values(page.encoding, bytes, present);
}

void ChunkReader::note_bad(std::size_t index, std::string message) {
  // Keeps the lowest index whatever the order of calls; at an equal index the earlier message
  // stays.
  if (!out_->bad || index < out_->bad->index) out_->bad = BadValue{index, std::move(message)};
}

// A raw integer as the column's value: fits in 32 bits unsigned, or is invalid.
std::optional<std::uint32_t> ChunkReader::integer(std::uint64_t raw, std::string* message) const {
  // Only the low 32 bits count for this type. With all of them set, a signed column reads -1 and
  // refuses it, while an unsigned one accepts 4294967295, which is also the number of
  // kInvalidValue.
  if (plan_.type == kInt32) {
    const auto low = static_cast<std::uint32_t>(raw);
    if (!plan_.is_signed || static_cast<std::int32_t>(low) >= 0) return low;
    if (message) *message = out_of_range(std::to_string(static_cast<std::int32_t>(low)));
    return std::nullopt;
  }
  // A 64-bit column can hold more than the result can: 4294967295 passes, 4294967296 does not, and
  // neither does a signed -1.
  if (plan_.is_signed ? static_cast<std::int64_t>(raw) >= 0 && raw <= kU32Max : raw <= kU32Max)
    return static_cast<std::uint32_t>(raw);
  if (message) {
    *message = out_of_range(plan_.is_signed ? std::to_string(static_cast<std::int64_t>(raw))
                                            : std::to_string(raw));
  }
  return std::nullopt;
}

// A text as the column's value: its number among the group's texts, a kind's code, or
// kInvalidValue with its message.
std::uint32_t ChunkReader::text_value(std::string_view text, std::string& message) {
  switch (role_) {
    case ColumnRole::Text:
      if (!is_valid_utf8(text)) {
        message = "the text is not valid UTF-8";
        return kInvalidValue;
      }
      return dictionary_reading_ ? texts_.add(text) : texts_.intern(text);
    case ColumnRole::StepKind:
      if (const auto kind = tavu_package::parse_profile_step_kind(text)) {
        return static_cast<std::uint32_t>(*kind);
      }
      // The text is quoted only if it is valid UTF-8, so that its broken bytes do not get into the
      // message.
      message = "unknown kind " + (is_valid_utf8(text) ? quoted(text) : "(not valid UTF-8)") +
                " (expected exchange, compute, synchronization or idle)";
      return kInvalidValue;
    case ColumnRole::ActivityKind:
      if (const auto kind = parse_activity_kind(text)) return static_cast<std::uint32_t>(*kind);
      message = "unknown activity " + (is_valid_utf8(text) ? quoted(text) : "(not valid UTF-8)") +
                " (expected send, receive or partner_busy)";
      return kInvalidValue;
    // The callers send integer columns through integer() instead, so this role sets no message.
    case ColumnRole::Integer:
      break;
  }
  return kInvalidValue;
}

// Calls `each(raw)` for `count` integers of `bytes` in `encoding` (PLAIN or DELTA_BINARY_PACKED).
template <class Each>
void ChunkReader::for_each_integer(std::int32_t encoding, std::string_view bytes, std::size_t count,
                                   Each&& each) {
  const std::size_t width = plan_.type == kInt32 ? 4 : 8;
  if (encoding == kPlain) {
    // Dividing the size avoids an overflow that multiplying the count could cause. Bytes left over
    // after the values are ignored.
    if (bytes.size() / width < count) decode_fail("the page ends inside its values");
    for (std::size_t index = 0; index < count; ++index) {
      // Starts at zero so that a 4-byte value leaves the upper half clear. On a big-endian host
      // those 4 bytes land in the upper half, and swapping all 8 brings them down in the right
      // order.
      std::uint64_t raw = 0;
      std::memcpy(&raw, bytes.data() + index * width, width);
      if constexpr (std::endian::native == std::endian::big) {
        raw = std::byteswap(raw);
      }
      each(raw);
    }
    return;
  }
  if (encoding == kDeltaBinaryPacked) {
    decode_delta(bytes, count, delta_);
    // Checked before the first value is passed on, so `each` is called exactly `count` times or
    // not at all.
    if (delta_.size() != count) decode_fail("the page holds another number of values");
    for (const std::uint64_t raw : delta_)
      each(raw);
    return;
  }
  decode_fail("integers in encoding " + std::to_string(encoding) +
              ", which this reader does not know");
}

void ChunkReader::read_dictionary(const PageHeader& page, std::string_view bytes) {
  if (page.encoding != kPlain && page.encoding != kPlainDictionary) {
    decode_fail("a dictionary in encoding " + std::to_string(page.encoding) + " (expected PLAIN)");
  }
  const auto count = static_cast<std::size_t>(page.num_values);
  // Each entry takes 4 bytes at least.
  if (count > bytes.size() / 4) decode_fail("the dictionary page ends inside its entries");
  dictionary_ = Dictionary{};
  dictionary_.present = true;
  dictionary_.values.reserve(count);
  const auto add = [&](std::uint32_t value, std::string& message) {
    // An unsigned integer entry may truly be 4294967295, the same number as kInvalidValue, so the
    // message decides whether the entry is invalid. It is cleared afterwards, or a later entry of
    // that value would be taken for a bad one.
    if (value == kInvalidValue && !message.empty()) {
      // The entry is not yet appended, so the present size is its index.
      dictionary_.invalid.emplace_back(dictionary_.values.size(), std::move(message));
      message.clear();
    }
    dictionary_.values.push_back(value);
  };
  std::string message;
  if (role_ == ColumnRole::Integer) {
    for_each_integer(kPlain, bytes, count, [&](std::uint64_t raw) {
      const auto value = integer(raw, &message);
      add(value.value_or(kInvalidValue), message);
    });
  } else {
    // Tells text_value that the texts are dictionary entries and not values standing directly in a
    // data page.
    dictionary_reading_ = true;
    for_each_byte_array(kPlain, bytes, count,
                        [&](std::string_view text) { add(text_value(text, message), message); });
    dictionary_reading_ = false;
  }
  dictionary_.entries = static_cast<std::uint32_t>(count);
  // A power of two lets read_values mask an index instead of branching: 5 entries are padded to 8,
  // giving mask 7. An empty dictionary still gets one padding value, so a masked lookup has
  // something to read.
  dictionary_.values.resize(std::bit_ceil(std::max<std::size_t>(count, 1)), kInvalidValue);
}

void ChunkReader::read_values(std::int32_t encoding, std::string_view bytes, std::size_t count) {
  const std::size_t start = count_;
  std::uint32_t* values = room(count);
  if (encoding == kRleDictionary || encoding == kPlainDictionary) {
    if (!dictionary_.present) decode_fail("dictionary indices without a dictionary page");
    // A page whose entries are all null may have no bytes at all; with values expected, the
    // missing width byte is an error.
    if (bytes.empty()) {
      if (count == 0) return;
      decode_fail("the page ends before its values");
    }
    // The first byte is the bit width of the indices, and the runs follow it.
    const auto width = static_cast<unsigned char>(bytes[0]);
    RleDecoder(bytes.substr(1), width).decode(values, count);
    const std::uint32_t entries = dictionary_.entries;
    // Must run before the replacement below, while `values` still holds indices. An invalid entry
    // that no value uses is not reported.
    if (!dictionary_.invalid.empty()) {
      // Rare: the first use of an invalid entry, for its message.
      for (std::size_t index = 0; index < count; ++index) {
        const auto invalid =
            std::find_if(dictionary_.invalid.begin(), dictionary_.invalid.end(),
                         [&](const auto& entry) { return entry.first == values[index]; });
        if (invalid != dictionary_.invalid.end()) {
          note_bad(start + index, invalid->second);
          break;
        }
      }
    }
    // Each index replaced by its entry's value and checked in the same pass: masked to the
    // dictionary's padded size, an index past the entries reads a padding value before it fails.
    const std::uint32_t* dictionary = dictionary_.values.data();
    const auto mask = static_cast<std::uint32_t>(dictionary_.values.size() - 1);
    std::uint32_t past = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const std::uint32_t entry = values[index];
      // Gathered without a branch and tested after the loop. With 5 entries padded to 8, index 6
      // reads padding and index 9 wraps to entry 1, and both set `past`.
      past |= entry >= entries ? 1U : 0U;
      values[index] = dictionary[entry & mask];
    }
    // The indices have been overwritten by now, so they are decoded again to name the first one at
    // fault.
    if (past != 0) {
      RleDecoder(bytes.substr(1), width).decode(values, count);
      const std::uint32_t entry = *std::find_if(
          values, values + count, [&](std::uint32_t value) { return value >= entries; });
      decode_fail("dictionary index " + std::to_string(entry) + " is past the dictionary's " +
                  std::to_string(entries) + " entries");
    }
    count_ += count;
    return;
  }
  if (role_ == ColumnRole::Integer && encoding == kPlain && plan_.type == kInt32) {
    // The common case: 32-bit values copied as they are; a signed column's negative ones (the top
    // bit set) are out of range.
    if (bytes.size() / 4 < count) decode_fail("the page ends inside its values");
    // Skipped for no values, since memcpy must not be given a null pointer even for a size of 0.
    if (count > 0) std::memcpy(values, bytes.data(), count * 4);
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t index = 0; index < count; ++index)
        values[index] = std::byteswap(values[index]);
    }
    count_ += count;
    if (plan_.is_signed && !out_->bad) {
      for (std::size_t index = 0; index < count; ++index) {
        if (static_cast<std::int32_t>(values[index]) < 0) {
          // count_ has already moved on, hence `start`. The scan stops at the first negative
          // value, as only the lowest index is kept.
          note_bad(start + index,
                   out_of_range(std::to_string(static_cast<std::int32_t>(values[index]))));
          break;
        }
      }
    }
    return;
  }
  std::string message;
  std::size_t written = 0;
  const auto put = [&](std::uint32_t value) {
    // Stops a page that yields too many values before it writes beyond the place room has checked.
    if (written == count) decode_fail("the page holds another number of values");
    values[written++] = value;
  };
  if (role_ == ColumnRole::Integer) {
    for_each_integer(encoding, bytes, count, [&](std::uint64_t raw) {
      // Only the first bad value needs a message, so none is built once one is noted.
      const auto value = integer(raw, out_->bad ? nullptr : &message);
      if (!value && !out_->bad) note_bad(start + written, message);
      // A bad integer is stored as 0 to keep the later values in their places; `bad` is what marks
      // it.
      put(value.value_or(0));
    });
  } else {
    for_each_byte_array(encoding, bytes, count, [&](std::string_view text) {
      const std::uint32_t value = text_value(text, message);
      if (value == kInvalidValue && !out_->bad) note_bad(start + written, message);
      put(value);
    });
  }
  // put refuses a surplus and this a shortage, so count_ advances by exactly the number of values
  // present.
  if (written != count) decode_fail("the page holds another number of values");
  count_ += count;
}

}  // namespace tavu_io::detail
