// The footer of a profile in the columnar form, read and checked against the file before anything
// is allocated for what it declares: the schema matched to the profile's columns, the profile's
// keys, and each row group's rows and list entries and where they go in the table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parquet_keys.hpp"
#include "parquet_metadata.hpp"
#include "parquet_schema.hpp"
#include "text_input.hpp"

namespace tavu_io::detail {

// A row group or column chunk that the footer describes wrongly: its place ("row group R" or
// "row group R, column C") and what is wrong.
struct ChunkFailure {
  std::string place;
  std::string message;
};

// Where a row group's rows and list entries go in the table.
struct GroupPlace {
  std::uint64_t rows = 0;
  std::uint64_t first_row = 0;
  // Its metadata entries, then its exchange activities: how many, and where they start. The
  // footer's counts where it gives them (`counted`), else 0 until counted from the pages.
  std::array<std::uint64_t, 2> entries{};
  std::array<std::uint64_t, 2> first_entry{};
  std::array<bool, 2> counted{};
};

struct ColumnarLayout {
  parquet::FileMetaData file;
  ColumnPlans plans;
  ProfileKeys keys;
  std::vector<GroupPlace> groups;
};

// The first of a list's members: the column whose levels count the list's entries.
inline constexpr std::array<ProfileColumn, 2> kListFirstMembers{kMetadataName, kActivityKind};

// Reads the footer of the `size` bytes of `input` and checks every row group and column chunk it
// declares against the file's size, at most `most_rows` rows in all. Throws DecodeFailure about
// the whole file or ChunkFailure about one row group or column chunk.
ColumnarLayout read_layout(const ByteInput& input, std::uint64_t size, std::uint64_t most_rows);

// Sets each group's first row and first entries after those of the groups before it. Throws
// DecodeFailure when a list's entries pass `most_rows` in all.
void place_groups(std::vector<GroupPlace>& groups, std::uint64_t most_rows, std::uint64_t size);

// Where a chunk's pages start and how many bytes they take, checked against the file's size;
// throws DecodeFailure when they lie outside it.
std::pair<std::uint64_t, std::uint64_t> chunk_extent(const parquet::ColumnMetaData& meta,
                                                     std::uint64_t file_size);

}  // namespace tavu_io::detail
