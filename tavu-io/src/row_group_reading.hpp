// Reading one row group of the columnar form straight into the table's slots: each column chunk
// decoded where its values belong (the table's column itself, or a buffer when they must be
// placed or converted first), the rows checked, the lists' entries laid out, and the texts the rows
// use found in the order of their first use. Their numbers in the group become the table's ids
// once the groups before have been interned (map_group_texts).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table_builder.hpp>

#include "column_chunk_reading.hpp"
#include "group_texts.hpp"
#include "page_compression.hpp"
#include "parquet_footer.hpp"
#include "row_checks.hpp"
#include "text_input.hpp"

namespace tavu_io::detail {

// The file being read, as every row group's reader sees it.
struct ColumnarFile {
  const ByteInput* input = nullptr;
  std::uint64_t size = 0;
  const ColumnarLayout* layout = nullptr;
  std::uint64_t page_limit = 0;  // the most bytes one page may decompress to
};

// One row group read.
struct GroupResult {
  std::optional<GroupFailure> failure;
  std::vector<TileRun> runs;             // the tiles of its rows, in order (none without rows)
  GroupTexts texts;                      // its texts, by their numbers in the group
  std::vector<std::uint32_t> first_use;  // the numbers of the texts the rows use, by first use
};

class GroupReader {
 public:
  explicit GroupReader(const ColumnarFile& file);

  // Reads row group `group` into the rows and entries of `slots` that `place` gives it. Every
  // value of those is written when the result holds no failure; its texts are then numbered in
  // the group (see GroupTexts).
  GroupResult read(std::size_t group, const GroupPlace& place,
                   const tavu_package::SampleSlots& slots);

  // The entries of list `list` (0: metadata, 1: activities) in row group `group`, counted from
  // its first member's levels; nothing when that chunk cannot be read (read() then fails there
  // or before).
  std::optional<std::uint64_t> count_entries(std::size_t group, std::size_t list);

 private:
  std::span<std::uint32_t> storage_for(ProfileColumn column, std::uint64_t declared,
                                       const GroupPlace& place,
                                       const tavu_package::SampleSlots& slots);
  void read_chunk(const parquet::RowGroup& group, ProfileColumn column,
                  std::span<std::uint32_t> storage);
  std::span<const std::uint32_t> row_values(ProfileColumn column, std::uint32_t fill,
                                            std::uint64_t& null_row, const GroupPlace& place,
                                            const tavu_package::SampleSlots& slots);
  void check_rows(GroupResult& result, const GroupPlace& place,
                  const tavu_package::SampleSlots& slots);
  void lay_out_entries(const GroupPlace& place, const tavu_package::SampleSlots& slots) const;

  const ColumnarFile& file_;
  parquet::PageDecompressor decompressor_;
  std::vector<char> bytes_;  // a chunk's pages as the file holds them
  std::vector<char> page_;   // a page decompressed
  std::size_t rows_ = 0;
  ProfileColumn current_ = kTile;
  std::array<ChunkValues, kColumnCount> columns_;
  std::array<bool, kColumnCount> in_place_{};  // the chunk was read into the table's column
  std::array<std::vector<std::uint32_t>, kColumnCount> buffers_;  // the other chunks' values
  std::array<std::vector<std::uint32_t>, kColumnCount> placed_;   // values placed one per row
  GroupTexts texts_;
  std::vector<std::uint32_t> metadata_starts_;  // where each row's entries start, in the group
  std::vector<std::uint32_t> activity_starts_;
  std::vector<std::uint32_t> member_starts_;
};

// Turns the text numbers that row group `place` wrote into `slots` into the table's ids: the
// text numbered n in the group has id `ids[n]`. Any threads may map different groups at once.
void map_group_texts(const GroupPlace& place, std::span<const tavu_package::TextId> ids,
                     const tavu_package::SampleSlots& slots);

}  // namespace tavu_io::detail
