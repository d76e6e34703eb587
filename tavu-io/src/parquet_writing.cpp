/*
 * Writes a profile table as a Parquet file in one forward pass. ParquetWriter::run puts the magic,
 * then one chunk per column for each row group, and last the footer, which can only be built once
 * the chunk offsets and sizes are known. For a chunk, integers or texts collects the values,
 * list_levels adds the levels of a list, and write_page compresses and emits the pages, while a
 * ChunkRecord keeps what the footer will say. put counts the bytes, and the recorded offsets rest
 * on that count. The scratch vectors are shared between these steps, so each chunk has to be
 * finished before the next begins.
 */
#include "parquet_writing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <zstd.h>

#include <tavu_io/json_text.hpp>

#include "activity_names.hpp"
#include "json_number.hpp"
#include "page_compression.hpp"
#include "parquet_encoding.hpp"
#include "parquet_metadata.hpp"
#include "parquet_reading.hpp"
#include "profile_columns.hpp"
#include "thrift_compact.hpp"

#ifndef TAVU_VERSION
// Stands in when the build defines no version. It is joined to a string literal in write_footer,
// so a definition has to be a string literal too.
#define TAVU_VERSION "unknown"
#endif

namespace tavu_io::detail {
namespace {

using namespace parquet;
using tavu_package::ProfileTable;
using T = ThriftType;

// Marks a text or kind that has no entry yet in the current chunk's dictionary.
constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();

using Leaf = ProfileColumn;
// Chunks, schema leaves and column orders all follow the order of ProfileColumn, so one index
// serves for all of them.
constexpr std::size_t kLeafCount = kColumnCount;

// Whether a column holds texts (dictionary-encoded) rather than integers.
constexpr bool is_text(std::size_t leaf) noexcept {
  return kProfileColumns[leaf].role != ColumnRole::Integer;
}

// What the footer says of one column chunk.
struct ChunkRecord {
  std::uint64_t values = 0;  // level entries
  // -1 means the chunk has no dictionary page, and the footer then leaves the field out.
  std::int64_t dictionary_offset = -1;
  std::int64_t data_offset = 0;
  std::int64_t compressed = 0;  // every page with its header
  std::int64_t uncompressed = 0;
  std::optional<std::pair<std::string, std::string>> bounds;  // min and max, PLAIN without lengths
  // A list member's level entries of definition level 0 (empty lists) and 1 (entries).
  std::optional<std::pair<std::int64_t, std::int64_t>> definitions;
};

// Kept in memory until the footer is written, since a group's sizes and offsets are known only
// after its pages are out.
struct GroupRecord {
  std::uint64_t rows = 0;
  std::int64_t offset = 0;
  std::vector<ChunkRecord> chunks;
};

void append_u32(std::string& out, std::uint32_t value) {
  // Lowest byte first, whatever the machine's own order: 258 becomes the bytes 2, 1, 0, 0. Page
  // lengths, PLAIN integers and the footer's length all go through here.
  for (unsigned byte = 0; byte < 4; ++byte)
    out += static_cast<char>((value >> (8 * byte)) & 0xFFU);
}

std::string u32_bytes(std::uint32_t value) {
  std::string out;
  append_u32(out, value);
  return out;
}

// Meant for one run: offset_ and groups_ keep growing and are not reset. It holds references to
// the table, the output and the settings, which must outlive it, and owns the compression context,
// hence no copies.
class ParquetWriter {
 public:
  ParquetWriter(const ProfileTable& table, TextOutput& output,
                const ColumnarWriteSettings& settings)
      : table_(table), output_(output), settings_(settings), zstd_(ZSTD_createCCtx()) {
    // Throwing here leaks nothing: the destructor does not run for an object whose constructor
    // failed, and there is no context to free.
    if (zstd_ == nullptr) throw std::bad_alloc();
  }
  ParquetWriter(const ParquetWriter&) = delete;
  ParquetWriter& operator=(const ParquetWriter&) = delete;
  ~ParquetWriter() { ZSTD_freeCCtx(zstd_); }

  std::expected<void, std::string> run() {
    put(kParquetMagic);
    // One slot per text id of the table, allocated once; texts later resets only the slots it
    // used.
    text_entry_.assign(table_.texts().size(), kNoEntry);
    // A table without samples gives no groups, and the file is then just the magic, the schema and
    // key values in the footer, and the tail.
    for (const auto& [begin, end] : plan_groups()) {
      // The group's offset is read before any of its pages is written, so it points at the first
      // page of its first chunk.
      GroupRecord group{
          .rows = end - begin, .offset = static_cast<std::int64_t>(offset_), .chunks = {}};
      for (std::size_t leaf = 0; leaf < kLeafCount; ++leaf) {
        group.chunks.push_back(write_chunk(static_cast<Leaf>(leaf), begin, end));
        if (auto passed = output_.write_pending(); !passed) return passed;
      }
      groups_.push_back(std::move(group));
    }
    std::string footer;
    write_footer(footer);
    put(footer);
    std::string tail;
    // A reader finds the footer from the end of the file: the last eight bytes are its length and
    // the magic.
    append_u32(tail, static_cast<std::uint32_t>(footer.size()));
    tail += kParquetMagic;
    put(tail);
    // write_page cannot return an error, so it leaves one in failure_, and the run goes on until
    // this check. The output is then not finished.
    if (failure_) return std::unexpected(*failure_);
    return output_.finish();
  }

 private:
  void put(std::string_view bytes) {
    // All output has to pass through here. Bytes added to the output any other way would shift
    // every later offset in the footer.
    output_.text() += bytes;
    offset_ += bytes.size();
  }

  // Sample ranges of whole tiles, up to group_rows each; a longer tile is cut.
  std::vector<std::pair<std::size_t, std::size_t>> plan_groups() const {
    // At least one row per group: with 0 the cutting loop below would never move forward.
    const std::size_t most = std::max<std::size_t>(settings_.group_rows, 1);
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t begin = 0;
    // With group_rows 100 and tiles of 60, 30, 50 and 250 samples, the third tile would bring the
    // first group to 140, so [0, 90) is closed before it. The fourth closes [90, 140) and is
    // itself cut into [140, 240) and [240, 340). Its last 50 rows stay open for whatever follows.
    for (std::size_t tile = 0; tile < table_.tile_count(); ++tile) {
      const tavu_package::SampleRange range = table_.tile_samples(tile);
      if (range.end - begin > most && range.begin > begin) {
        groups.emplace_back(begin, range.begin);
        begin = range.begin;
      }
      while (range.end - begin > most) {
        groups.emplace_back(begin, begin + most);
        begin += most;
      }
    }
    // Closes the group still open after the last tile; an empty table has none.
    if (table_.sample_count() > begin) groups.emplace_back(begin, table_.sample_count());
    return groups;
  }

  // ---- the values of one column over the samples [begin, end) ----

  // The integers of a flat column, or of a list member over its entries.
  void integers(Leaf leaf, std::size_t begin, std::size_t end, std::vector<std::uint32_t>& out) {
    out.clear();
    const auto copy = [&](std::span<const std::uint32_t> column) {
      out.assign(column.begin() + static_cast<std::ptrdiff_t>(begin),
                 column.begin() + static_cast<std::ptrdiff_t>(end));
    };
    switch (leaf) {
      case kTile:
      case kPhysicalTile: {
        // The tiles that hold these samples, in order.
        const auto starts = table_.tile_starts();
        // The last tile starting at or before `begin`. With starts 0, 5, 5, 9 and `begin` 5,
        // upper_bound finds the 9 at index 3, so the tile is 2 and the empty tile 1 is passed
        // over.
        std::size_t tile = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin() - 1);
        out.reserve(end - begin);
        for (std::size_t sample = begin; sample < end; ++sample) {
          // A loop rather than a single step, because several tiles without samples may lie
          // between two samples. It stops because the last start is the end of all samples.
          while (starts[tile + 1] <= sample)
            ++tile;
          out.push_back(leaf == kTile ? static_cast<std::uint32_t>(tile)
                                      : table_.physical_tiles()[tile]);
        }
        return;
      }
      case kStart:
        return copy(table_.start_cycles());
      case kEnd:
        return copy(table_.end_cycles());
      case kLocalIndex:
        return copy(table_.local_indices());
      case kPhase:
        return copy(table_.phases());
      case kEpoch:
        return copy(table_.epochs());
      case kEventCycles:
        return copy(table_.exchange_event_cycles());
      case kActivityStart:
      case kActivityEnd: {
        // The entries of neighbouring samples lie side by side, so the whole range is one span
        // from the first sample's start to the last one's end. Samples without activities add
        // nothing here; only list_levels gives them an entry.
        const auto activities = table_.activities().subspan(
            table_.activity_starts()[begin],
            table_.activity_starts()[end] - table_.activity_starts()[begin]);
        out.reserve(activities.size());
        for (const auto& activity : activities)
          out.push_back(leaf == kActivityStart ? activity.start_cycle : activity.end_cycle);
        return;
      }
      default:
        return;
    }
  }

  // The texts of a text column as dictionary entries: `entries` the indices, `dictionary` the
  // distinct texts in order of first use.
  void texts(Leaf leaf, std::size_t begin, std::size_t end, std::vector<std::uint32_t>& entries,
             std::vector<std::string_view>& dictionary) {
    entries.clear();
    dictionary.clear();
    // Undoes the previous call's marks by its list of ids, which costs only as much as that
    // dictionary was long, not the whole text table. This has to come before the list is cleared,
    // or old indices would leak into the new dictionary.
    for (const std::uint32_t id : used_ids_)
      text_entry_[id] = kNoEntry;
    used_ids_.clear();
    // Indexed by the code of either kind of kind, so a code of 4 or more would need a larger
    // array.
    std::array<std::uint32_t, 4> kind_entry{kNoEntry, kNoEntry, kNoEntry, kNoEntry};
    const auto add_text = [&](tavu_package::TextId id) {
      // The first use of an id gives it the next index; later uses repeat it. Ids 7, 3, 7 give
      // entries 0, 1, 0 and a dictionary of two texts.
      std::uint32_t& entry = text_entry_[id];
      if (entry == kNoEntry) {
        entry = static_cast<std::uint32_t>(dictionary.size());
        // The dictionary holds views, not copies, so the texts must stay in place until the chunk
        // has been written.
        dictionary.push_back(table_.text(id));
        used_ids_.push_back(id);
      }
      entries.push_back(entry);
    };
    const auto add_kind = [&](std::size_t code, std::string_view name) {
      std::uint32_t& entry = kind_entry[code];
      if (entry == kNoEntry) {
        entry = static_cast<std::uint32_t>(dictionary.size());
        dictionary.push_back(name);
      }
      entries.push_back(entry);
    };
    switch (leaf) {
      case kKind:
        entries.reserve(end - begin);
        for (std::size_t sample = begin; sample < end; ++sample) {
          const auto kind = table_.kinds()[sample];
          add_kind(static_cast<std::size_t>(kind), tavu_package::to_string(kind));
        }
        return;
      case kOperation:
      case kKernel: {
        const auto ids = leaf == kOperation ? table_.operations() : table_.kernels();
        entries.reserve(end - begin);
        for (std::size_t sample = begin; sample < end; ++sample)
          add_text(ids[sample]);
        return;
      }
      case kMetadataName:
      case kMetadataValue: {
        const auto starts = table_.metadata_starts();
        // Walks the entries of all samples in the range at once; samples without metadata add no
        // value, in step with the definition levels.
        for (std::uint32_t entry = starts[begin]; entry < starts[end]; ++entry) {
          const auto& metadata = table_.metadata_entries()[entry];
          add_text(leaf == kMetadataName ? metadata.name : metadata.value);
        }
        return;
      }
      case kActivityKind: {
        const auto starts = table_.activity_starts();
        for (std::uint32_t entry = starts[begin]; entry < starts[end]; ++entry) {
          const auto kind = table_.activities()[entry].kind;
          add_kind(static_cast<std::size_t>(kind), activity_name(kind));
        }
        return;
      }
      default:
        return;
    }
  }

  // The repetition and definition levels of a list over the samples [begin, end): an empty list
  // is one entry at definition 0, each list entry one at definition 1, the first of a row at
  // repetition 0. Returns the number of level entries.
  std::size_t list_levels(std::span<const std::uint32_t> starts, std::size_t begin,
                          std::size_t end) {
    // Samples with 2, 0 and 1 entries give repetitions 0, 1, 0, 0 and definitions 1, 1, 0, 1, so
    // four level entries for three values. Each member of a list gets the same levels, worked out
    // anew for its chunk.
    repetitions_.clear();
    definitions_.clear();
    for (std::size_t sample = begin; sample < end; ++sample) {
      const std::uint32_t count = starts[sample + 1] - starts[sample];
      if (count == 0) {
        repetitions_.push_back(0);
        definitions_.push_back(0);
        continue;
      }
      for (std::uint32_t entry = 0; entry < count; ++entry) {
        repetitions_.push_back(entry == 0 ? 0 : 1);
        definitions_.push_back(1);
      }
    }
    return repetitions_.size();
  }

  // ---- pages ----

  // Writes one page: its header and its body, compressed; adds to the chunk's sizes.
  void write_page(ChunkRecord& chunk, PageType type, std::int32_t values, std::int32_t encoding,
                  std::string_view body) {
    // The header stores sizes as signed 32-bit numbers, so a larger body cannot be described. The
    // page is dropped and the first such failure kept for run to return.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      if (!failure_) failure_ = "a row group's page would pass the 2 GiB a page can hold";
      return;
    }
    // The body is compressed before the header is built, because the header states the compressed
    // size and comes first in the file.
    compressed_.clear();
    compress_page(settings_.compress, settings_.level, body, compressed_, zstd_);
    std::string header;
    ThriftWriter out(header);
    out.begin_struct();
    out.field_i32(1, type);
    out.field_i32(2, static_cast<std::int32_t>(body.size()));
    out.field_i32(3, static_cast<std::int32_t>(compressed_.size()));
    if (type == kDictionaryPage) {
      out.field_struct(7);
      out.begin_struct();
      out.field_i32(1, values);
      out.field_i32(2, kPlain);
      out.end_struct();
    } else {
      out.field_struct(5);
      out.begin_struct();
      out.field_i32(1, values);
      out.field_i32(2, encoding);
      // Both kinds of levels are declared as RLE, even for flat columns, whose pages carry no
      // levels at all.
      out.field_i32(3, kRle);
      out.field_i32(4, kRle);
      out.end_struct();
    }
    out.end_struct();
    // Taken before the header is put, so the offset points at the page's header and not at its
    // body.
    if (type == kDictionaryPage) {
      chunk.dictionary_offset = static_cast<std::int64_t>(offset_);
    } else {
      chunk.data_offset = static_cast<std::int64_t>(offset_);
    }
    // Both totals include the header, which is itself never compressed.
    chunk.compressed += static_cast<std::int64_t>(header.size() + compressed_.size());
    chunk.uncompressed += static_cast<std::int64_t>(header.size() + body.size());
    put(header);
    put(compressed_);
  }

  static void append_levels(std::string& body, const std::vector<std::uint32_t>& levels) {
    std::string runs;
    // One bit per level is enough, as list_levels gives only 0 and 1. The runs are built apart
    // because their byte length has to stand in front of them.
    encode_rle(levels, 1, runs);
    append_u32(body, static_cast<std::uint32_t>(runs.size()));
    body += runs;
  }

  // An integer column becomes a single PLAIN data page, a text column a dictionary page followed
  // by a data page of indices. In a list's data page the levels come ahead of the values.
  ChunkRecord write_chunk(Leaf leaf, std::size_t begin, std::size_t end) {
    ChunkRecord chunk;
    const ColumnSpec& spec = kProfileColumns[leaf];
    const bool list = !spec.member.empty();
    std::size_t levels = end - begin;
    if (list) {
      levels = list_levels(
          spec.column == "metadata" ? table_.metadata_starts() : table_.activity_starts(), begin,
          end);
    }
    // Counts empty lists too, so for a list it can exceed the number of values stored: entry
    // counts 2, 0, 1 make it 4 with 3 values.
    chunk.values = levels;
    body_.clear();
    if (list) {
      const auto entries =
          static_cast<std::int64_t>(std::count(definitions_.begin(), definitions_.end(), 1U));
      // First the empty lists, then the entries: the same example gives 1 and 3.
      chunk.definitions.emplace(static_cast<std::int64_t>(levels) - entries, entries);
      // Repetition levels go before definition levels, the order a reader of this page type
      // expects.
      append_levels(body_, repetitions_);
      append_levels(body_, definitions_);
    }
    if (!is_text(leaf)) {
      integers(leaf, begin, end, numbers_);
      for (const std::uint32_t value : numbers_)
        append_u32(body_, value);
      // If every list in the range is empty there are no values, and the chunk goes without
      // bounds. The comparison is unsigned, matching the column's declared type.
      if (!numbers_.empty()) {
        const auto [low, high] = std::minmax_element(numbers_.begin(), numbers_.end());
        chunk.bounds.emplace(u32_bytes(*low), u32_bytes(*high));
      }
      write_page(chunk, kDataPage, static_cast<std::int32_t>(levels), kPlain, body_);
      return chunk;
    }
    // From here numbers_ holds indices into dictionary_, not the column's values.
    texts(leaf, begin, end, numbers_, dictionary_);
    std::string entries;
    for (const std::string_view text : dictionary_) {
      append_u32(entries, static_cast<std::uint32_t>(text.size()));
      entries += text;
    }
    if (!dictionary_.empty()) {
      // The smallest and largest distinct text are also those of the whole column, so the
      // dictionary is enough. string_view compares chars as unsigned bytes, which is the order
      // declared for texts.
      const auto [low, high] = std::minmax_element(dictionary_.begin(), dictionary_.end());
      chunk.bounds.emplace(std::string(*low), std::string(*high));
    }
    // Goes out before the data page whose indices refer to it, and also when it is empty.
    write_page(chunk, kDictionaryPage, static_cast<std::int32_t>(dictionary_.size()), kPlain,
               entries);
    // The bits needed for the largest index: five texts have indices 0 to 4 and need 3 bits. The
    // test for an empty dictionary keeps the subtraction from wrapping around.
    const unsigned width = bit_width(dictionary_.empty() ? 0 : dictionary_.size() - 1);
    // The width takes one byte right before the indices and after any levels already in body_, so
    // a reader can unpack them.
    body_ += static_cast<char>(width);
    encode_rle(numbers_, width, body_);
    write_page(chunk, kDataPage, static_cast<std::int32_t>(levels), kRleDictionary, body_);
    return chunk;
  }

  // ---- the footer ----

  static void schema_leaf(ThriftWriter& out, std::string_view name, bool text) {
    // The type is stated twice, as converted type and as logical type, and the two must agree.
    // plan_leaf reads either one as unsigned for the integers.
    out.begin_struct();
    out.field_i32(1, text ? kByteArray : kInt32);
    out.field_i32(3, kRequired);
    out.field_binary(4, name);
    out.field_i32(6, text ? kUtf8 : kUint32);
    out.field_struct(10);
    out.begin_struct();
    if (text) {
      out.field_struct(kLogicalString);
      out.begin_struct();
      out.end_struct();
    } else {
      out.field_struct(kLogicalInteger);
      out.begin_struct();
      out.field_byte(1, 32);
      out.field_bool(2, false);
      out.end_struct();
    }
    out.end_struct();
    out.end_struct();
  }

  static void schema_group(ThriftWriter& out, std::string_view name, std::int32_t repetition,
                           std::int32_t children, bool list) {
    // A group states a child count and no physical type, which is what tells it from a leaf. Only
    // the outermost group of a list carries the LIST marks.
    out.begin_struct();
    out.field_i32(3, repetition);
    out.field_binary(4, name);
    out.field_i32(5, children);
    if (list) {
      out.field_i32(6, kList);
      out.field_struct(10);
      out.begin_struct();
      out.field_struct(kLogicalList);
      out.begin_struct();
      out.end_struct();
      out.end_struct();
    }
    out.end_struct();
  }

  // Elements go out in preorder, the order build_schema reads. The 11 flat columns and 5 list
  // members make 16 leaves; with the root and three groups for each of two lists that is 23
  // elements. A new column also changes the root's child count or that of its list's entry group.
  void write_schema(ThriftWriter& out) {
    // The root, the 13 columns, and two groups under each list.
    out.field_list(2, T::Struct, 1 + kLeafCount + 3 * 2);
    schema_group(out, "schema", kRequired, 13, false);
    for (std::size_t leaf = 0; leaf < kLeafCount; ++leaf) {
      const ColumnSpec& spec = kProfileColumns[leaf];
      // The first member opens the list's three groups, and the following members fall under them
      // by the child count alone. The members of a list must therefore stand together in
      // kProfileColumns, beginning with these two.
      const bool first_member = leaf == kMetadataName || leaf == kActivityKind;
      if (first_member) {
        schema_group(out, spec.column, kRequired, 1, true);
        schema_group(out, "list", kRepeated, 1, false);
        // The list, entry and member are all required, so only the repeated group adds a
        // definition level. That is why list_levels needs no level above 1.
        schema_group(out, "element", kRequired, spec.column == "metadata" ? 2 : 3, false);
      }
      schema_leaf(out, spec.member.empty() ? spec.column : spec.member, is_text(leaf));
    }
  }

  // The physical tile of each tile in order, such as [4,9] for two tiles. Tiles without samples
  // appear in no row, so this list is what still records them.
  std::string tiles_json() const {
    std::string text = "[";
    for (std::size_t tile = 0; tile < table_.tile_count(); ++tile) {
      if (tile != 0) text += ',';
      append_json_number(text, table_.physical_tiles()[tile]);
    }
    text += ']';
    return text;
  }

  // Has to run after the last chunk, as it reads the finished records in groups_.
  void write_footer(std::string& footer) {
    ThriftWriter out(footer);
    out.begin_struct();
    out.field_i32(1, 2);
    write_schema(out);
    out.field_i64(3, static_cast<std::int64_t>(table_.sample_count()));
    out.field_list(4, T::Struct, groups_.size());
    for (std::size_t index = 0; index < groups_.size(); ++index) {
      const GroupRecord& group = groups_[index];
      out.begin_struct();
      out.field_list(1, T::Struct, group.chunks.size());
      std::int64_t uncompressed = 0;
      std::int64_t compressed = 0;
      for (std::size_t leaf = 0; leaf < group.chunks.size(); ++leaf) {
        const ChunkRecord& chunk = group.chunks[leaf];
        const ColumnSpec& spec = kProfileColumns[leaf];
        uncompressed += chunk.uncompressed;
        compressed += chunk.compressed;
        out.begin_struct();
        out.field_i64(2, 0);
        out.field_struct(3);
        out.begin_struct();
        out.field_i32(1, is_text(leaf) ? kByteArray : kInt32);
        const bool list = !spec.member.empty();
        // PLAIN covers the integers or the dictionary page and RLE the levels; text chunks also
        // use the dictionary encoding for their indices.
        std::vector<std::int32_t> encodings{kPlain, kRle};
        if (is_text(leaf)) encodings.push_back(kRleDictionary);
        out.field_list(2, T::I32, encodings.size());
        for (const std::int32_t encoding : encodings)
          out.element_i32(encoding);
        // The path must repeat the names given in write_schema, as in metadata, list, element,
        // name; renaming a group there means changing it here.
        out.field_list(3, T::Binary, list ? 4 : 1);
        out.element_binary(spec.column);
        if (list) {
          out.element_binary("list");
          out.element_binary("element");
          out.element_binary(spec.member);
        }
        out.field_i32(4, settings_.compress ? kZstd : kUncompressed);
        out.field_i64(5, static_cast<std::int64_t>(chunk.values));
        out.field_i64(6, chunk.uncompressed);
        out.field_i64(7, chunk.compressed);
        out.field_i64(9, chunk.data_offset);
        if (chunk.dictionary_offset >= 0) out.field_i64(11, chunk.dictionary_offset);
        out.field_struct(12);
        out.begin_struct();
        out.field_i64(3, 0);
        // The pair holds the minimum first, but the maximum is written first, hence the swapped
        // order.
        if (chunk.bounds) {
          out.field_binary(5, chunk.bounds->second);
          out.field_binary(6, chunk.bounds->first);
        }
        out.end_struct();
        if (chunk.definitions) {
          // SizeStatistics: how many level entries hold each definition level.
          out.field_struct(16);
          out.begin_struct();
          // The position in this list is the definition level, so the count of empty lists comes
          // before the count of entries.
          out.field_list(3, T::I64, 2);
          out.element_i64(chunk.definitions->first);
          out.element_i64(chunk.definitions->second);
          out.end_struct();
        }
        out.end_struct();
        out.end_struct();
      }
      out.field_i64(2, uncompressed);
      out.field_i64(3, static_cast<std::int64_t>(group.rows));
      out.field_i64(5, group.offset);
      out.field_i64(6, compressed);
      out.field_i32(7, static_cast<std::int32_t>(index));
      out.end_struct();
    }
    const std::pair<std::string, std::string> keys[] = {
        {"tavu-profile.version", "1"},
        {"tavu-profile.clock_hz", std::to_string(table_.clock_hz())},
        {"tavu-profile.tiles", tiles_json()}};
    // The count is written ahead of the items and must equal the number of keys above.
    out.field_list(5, T::Struct, 3);
    for (const auto& [key, value] : keys) {
      out.begin_struct();
      out.field_binary(1, key);
      out.field_binary(2, value);
      out.end_struct();
    }
    out.field_binary(6, "tavu-profile version " TAVU_VERSION);
    // Every column's statistics order by its type: unsigned for the integers, byte-wise for texts.
    out.field_list(7, T::Struct, kLeafCount);
    // One entry per leaf, each choosing the order defined by the column's type. Without them a
    // reader could not tell how the minimum and maximum were compared.
    for (std::size_t leaf = 0; leaf < kLeafCount; ++leaf) {
      out.begin_struct();
      out.field_struct(1);
      out.begin_struct();
      out.end_struct();
      out.end_struct();
    }
    out.end_struct();
  }

  const ProfileTable& table_;
  TextOutput& output_;
  const ColumnarWriteSettings& settings_;
  ZSTD_CCtx* zstd_;
  // Bytes put so far, which is also the file position of the next byte.
  std::uint64_t offset_ = 0;
  std::vector<GroupRecord> groups_;
  // Holds the first failure only; later ones do not replace it.
  std::optional<std::string> failure_;
  // Scratch, reused from chunk to chunk.
  std::vector<std::uint32_t> text_entry_;  // by text id: its entry in the current dictionary
  // The ids whose slots in text_entry_ are set, so that the next text column can clear them.
  std::vector<std::uint32_t> used_ids_;
  std::vector<std::string_view> dictionary_;
  // The values of an integer column, or the dictionary indices of a text column.
  std::vector<std::uint32_t> numbers_;
  // Filled by list_levels and valid only for the list chunk being written; flat columns leave them
  // untouched.
  std::vector<std::uint32_t> repetitions_;
  std::vector<std::uint32_t> definitions_;
  std::string body_;
  std::string compressed_;
};

}  // namespace

// Builds a writer for this one call. A failed write or an oversized page comes back as the error
// text, while a compression context that cannot be created throws std::bad_alloc.
std::expected<void, std::string> write_parquet_profile(const ProfileTable& table,
                                                       TextOutput& output,
                                                       const ColumnarWriteSettings& settings) {
  return ParquetWriter(table, output, settings).run();
}

}  // namespace tavu_io::detail
