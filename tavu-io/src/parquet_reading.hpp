// Reading a profile in the columnar form, an Apache Parquet file: the footer's schema mapped onto
// the profile's columns, each row group decoded on the reader's threads into a table of its rows,
// the tables appended in order. Every size the file declares is checked against the file's size
// and the reader's limits before anything is allocated for it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_package/profile_table.hpp>

#include "text_input.hpp"

namespace tavu_io::detail {

// The first four bytes of a Parquet file (and its last four).
inline constexpr std::string_view kParquetMagic = "PAR1";

// The sizes that steer reading; tests make them small.
struct ColumnarLimits {
  // The most rows, and list entries, a file may declare per byte of its size: a hostile footer
  // cannot make the reader build a table out of proportion to the file.
  std::uint64_t rows_per_byte = 4096;
};

// Reads the profile from `input`, whose `size` bytes can be read at any offset (read_at); errors
// name it `name`. Progress counts on from `progress_base` bytes (what was read before) to `size`.
std::expected<tavu_package::ProfileTable, ProfileError> read_parquet_profile(
    const ByteInput& input, std::uint64_t size, std::string_view name, const ReadOptions& options,
    const ColumnarLimits& limits = {}, std::uint64_t progress_base = 0);

// Reads the profile from `input`, whose text starts with kParquetMagic and of which `buffer`
// holds what was read so far: straight from the input where it can be read at any offset (a
// plain regular file, memory), else from the whole text read into `buffer` first (a pipe, a
// compressed file).
std::expected<tavu_package::ProfileTable, ProfileError> read_columnar_profile(
    TextInput& input, TextBuffer& buffer, std::string_view name, const ReadOptions& options);

}  // namespace tavu_io::detail
