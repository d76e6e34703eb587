/*
 * Turns the end of a Parquet file into a ColumnarLayout, refusing a footer that disagrees with the
 * file's size or the caller's row limit. read_layout loads and decodes the footer, plans the
 * columns, reads the keys, then walks the row groups, checking the chunk of each present column
 * and recording counts in a GroupPlace. place_groups is a separate pass that turns those counts
 * into starting positions, so counts the footer did not give must be filled in before the
 * positions hold.
 */
#include "parquet_footer.hpp"

#include <algorithm>
#include <string_view>

#include "page_compression.hpp"
#include "parquet_encoding.hpp"
#include "parquet_reading.hpp"

namespace tavu_io::detail {

using namespace parquet;

namespace {

FileMetaData read_footer(const ByteInput& input, std::uint64_t size) {
  constexpr std::uint64_t kEnds = 12;  // the opening magic, the footer's length, the closing
  // Must come first: size - 8 and size - kEnds below are unsigned and would wrap for a smaller
  // file.
  if (size < kEnds) {
    decode_fail("the file is cut short: " + std::to_string(size) +
                " bytes cannot hold a Parquet file's opening and closing magic and footer length");
  }
  std::array<char, 4> head{};
  if (input.read_at(0, head.data(), 4).value_or(0) != 4 ||
      std::string_view(head.data(), 4) != kParquetMagic) {
    decode_fail("the file does not start with \"PAR1\": it is not a Parquet file");
  }
  std::array<char, 8> tail{};
  if (input.read_at(size - 8, tail.data(), 8).value_or(0) != 8) {
    decode_fail("cannot read the end of the file");
  }
  if (std::string_view(tail.data() + 4, 4) == "PARE") {
    decode_fail("the file is encrypted, which this reader does not support");
  }
  if (std::string_view(tail.data() + 4, 4) != kParquetMagic) {
    decode_fail("the file does not end with \"PAR1\": it is cut short, or not a Parquet file");
  }
  std::uint32_t length = 0;
  // Builds the little-endian length by value, so the host's byte order does not matter: the hex
  // bytes 10 02 00 00 give 16 + 2 * 256 = 528. The cast to unsigned char keeps a byte of hex 80 or
  // more from being sign-extended.
  for (unsigned byte = 0; byte < 4; ++byte)
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(tail[byte])) << (8 * byte);
  // Checked before the footer's buffer is allocated: a file of 100 bytes allows a footer of at
  // most 88.
  if (length > size - kEnds) {
    decode_fail("the footer's length, " + std::to_string(length) +
                " bytes, is more than the file holds");
  }
  std::string footer(length, '\0');
  if (input.read_at(size - 8 - length, footer.data(), length).value_or(0) != length) {
    decode_fail("cannot read the file's footer");
  }
  try {
    FileMetaData file = decode_file_metadata(footer);
    if (file.encrypted) decode_fail("the file is encrypted, which this reader does not support");
    return file;
  } catch (const DecodeFailure& failure) {
    decode_fail("the footer is damaged: " + failure.message);
  }
}

// Checks one column chunk against the schema's column and the file; returns the list entries it
// counts when it is a list's first member whose footer counts the definition levels (a list's
// entries are the level entries at or above the entry's definition level).
std::optional<std::uint64_t> check_chunk(const ColumnChunk& chunk, const ColumnPlan& column,
                                         ProfileColumn field, std::uint64_t most_rows,
                                         std::uint64_t size) {
  if (chunk.external) decode_fail("its data lies in another file, which this reader does not read");
  if (!chunk.meta) decode_fail("the column chunk has no metadata");
  const ColumnMetaData& meta = *chunk.meta;
  if (meta.type != column.type || meta.path != column.path) {
    decode_fail("the column chunk does not match the schema's column");
  }
  if (!codec_supported(meta.codec)) {
    decode_fail("pages compressed with " + codec_name(meta.codec) +
                ", which this reader does not decompress (it reads UNCOMPRESSED, SNAPPY and ZSTD)");
  }
  // The sign is tested first, since -1, the value left when the footer omits the count, would
  // become a huge number in the cast.
  if (meta.num_values < 0 || static_cast<std::uint64_t>(meta.num_values) > most_rows) {
    decode_fail("the column chunk declares " + std::to_string(meta.num_values) + " values");
  }
  // Called only for its check; the extent is not kept.
  chunk_extent(meta, size);
  if (std::ranges::find(kListFirstMembers, field) == kListFirstMembers.end()) return std::nullopt;
  const std::vector<std::int64_t>& counts = meta.definition_histogram;
  // A histogram of the wrong shape is ignored, not refused, and the entries stay uncounted. A
  // column with max_definition 2 needs exactly three counts, for levels 0, 1 and 2.
  if (counts.size() != column.max_definition + 1 ||
      !std::all_of(counts.begin(), counts.end(), [](std::int64_t n) { return n >= 0; })) {
    return std::nullopt;
  }
  std::uint64_t all = 0;
  std::uint64_t present = 0;
  for (std::size_t level = 0; level < counts.size(); ++level) {
    const auto count = static_cast<std::uint64_t>(counts[level]);
    if (count > most_rows) return std::nullopt;
    all += count;
    // With entry_definition 1 and counts 2, 5, 1, present becomes 5 + 1 = 6, while all becomes 8
    // and must equal num_values.
    if (level >= column.entry_definition) present += count;
  }
  if (all != static_cast<std::uint64_t>(meta.num_values)) return std::nullopt;
  return present;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> chunk_extent(const ColumnMetaData& meta,
                                                     std::uint64_t file_size) {
  std::int64_t start = meta.data_page_offset;
  // A dictionary page may lie before the data pages, so the chunk starts at the lower offset. An
  // offset of 0 or less counts as no dictionary.
  if (meta.dictionary_page_offset && *meta.dictionary_page_offset > 0) {
    start = std::min(start, *meta.dictionary_page_offset);
  }
  const std::uint64_t data_end = file_size - 8;  // the footer's length and the closing magic
  // The order matters: start < 4 refuses negative offsets before the casts, and start > data_end
  // is ruled out before the subtraction. In a 100-byte file data_end is 92, so a chunk at 60 may
  // take at most 32 bytes.
  if (start < 4 || meta.total_compressed_size < 0 || static_cast<std::uint64_t>(start) > data_end ||
      static_cast<std::uint64_t>(meta.total_compressed_size) >
          data_end - static_cast<std::uint64_t>(start)) {
    decode_fail("the column chunk's pages (" + std::to_string(meta.total_compressed_size) +
                " bytes at " + std::to_string(start) + ") lie outside the file's " +
                std::to_string(file_size) + " bytes");
  }
  return {static_cast<std::uint64_t>(start),
          static_cast<std::uint64_t>(meta.total_compressed_size)};
}

ColumnarLayout read_layout(const ByteInput& input, std::uint64_t size, std::uint64_t most_rows) {
  ColumnarLayout layout;
  layout.file = read_footer(input, size);
  std::size_t leaves = 0;
  layout.plans = plan_columns(layout.file.schema, leaves);
  layout.keys = read_profile_keys(layout.file.key_values);
  const FileMetaData& file = layout.file;
  std::uint64_t rows = 0;
  layout.groups.reserve(file.row_groups.size());
  for (std::size_t index = 0; index < file.row_groups.size(); ++index) {
    const RowGroup& group = file.row_groups[index];
    if (group.num_rows < 0) {
      throw ChunkFailure{"row group " + std::to_string(index), "a negative number of rows"};
    }
    // rows never exceeds most_rows, so the subtraction cannot wrap. With a limit of 1000 and 900
    // rows so far, a group of 150 fails against the 100 left.
    if (static_cast<std::uint64_t>(group.num_rows) > most_rows - rows) {
      decode_fail("the file declares more than " + std::to_string(most_rows) +
                  " rows, more than the reader accepts from a file of " + std::to_string(size) +
                  " bytes");
    }
    rows += static_cast<std::uint64_t>(group.num_rows);
    // Must pass before the loop below, which uses each plan's leaf as an index into group.columns.
    if (group.columns.size() != leaves) {
      throw ChunkFailure{"row group " + std::to_string(index),
                         std::to_string(group.columns.size()) + " column chunks for the schema's " +
                             std::to_string(leaves) + " columns"};
    }
    GroupPlace& place = layout.groups.emplace_back();
    place.rows = static_cast<std::uint64_t>(group.num_rows);
    for (std::size_t field = 0; field < kColumnCount; ++field) {
      const ColumnPlan& column = layout.plans[field];
      if (!column.present) continue;
      std::optional<std::uint64_t> entries;
      try {
        entries = check_chunk(group.columns[column.leaf], column, static_cast<ProfileColumn>(field),
                              most_rows, size);
      } catch (const DecodeFailure& failure) {
        throw ChunkFailure{"row group " + std::to_string(index) + ", column " +
                               column_name(static_cast<ProfileColumn>(field)),
                           failure.message};
      }
      // Without a usable histogram the count is 0 with counted false, which tells an unknown count
      // from a real zero.
      for (std::size_t list = 0; list < 2; ++list) {
        if (field != kListFirstMembers[list]) continue;
        // A group without rows holds no entries, whatever its footer counts.
        place.entries[list] = place.rows == 0 ? 0 : entries.value_or(0);
        place.counted[list] = place.rows == 0 || entries.has_value();
      }
    }
    // A list whose first member is not in the schema has no levels to count, so its 0 is final.
    for (std::size_t list = 0; list < 2; ++list) {
      if (!layout.plans[kListFirstMembers[list]].present) place.counted[list] = true;
    }
  }
  // A footer without a total leaves -1, which skips the comparison.
  if (file.num_rows >= 0 && static_cast<std::uint64_t>(file.num_rows) != rows) {
    decode_fail("the footer declares " + std::to_string(file.num_rows) +
                " rows, but its row groups hold " + std::to_string(rows));
  }
  return layout;
}

// Gives each group the sum of those before it: groups of 10, 20 and 5 rows start at 0, 10 and 30.
// Only rows and entries are read and the starts are overwritten, so it can run again after entries
// change.
void place_groups(std::vector<GroupPlace>& groups, std::uint64_t most_rows, std::uint64_t size) {
  std::uint64_t rows = 0;
  std::array<std::uint64_t, 2> entries{};
  for (GroupPlace& group : groups) {
    group.first_row = rows;
    rows += group.rows;
    for (std::size_t list = 0; list < 2; ++list) {
      group.first_entry[list] = entries[list];
      // entries[list] stays at or below most_rows, so the difference cannot wrap.
      if (group.entries[list] > most_rows - entries[list]) {
        decode_fail("the file declares more than " + std::to_string(most_rows) +
                    " list entries, more than the reader accepts from a file of " +
                    std::to_string(size) + " bytes");
      }
      entries[list] += group.entries[list];
    }
  }
}

}  // namespace tavu_io::detail
