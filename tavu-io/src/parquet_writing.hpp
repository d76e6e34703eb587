// Writing a profile table in the columnar form, an Apache Parquet file: one row per sample, every
// column required, texts dictionary-encoded per row group, pages compressed with zstd (or not),
// min/max statistics per column chunk, and the clock and the tiles in the key-value metadata.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <tavu_package/profile_table.hpp>

#include "text_output.hpp"

namespace tavu_io::detail {

struct ColumnarWriteSettings {
  bool compress = true;  // zstd pages
  int level = 3;
  // Row groups hold whole tiles up to this many rows; a longer tile is cut into groups of this
  // many rows.
  std::size_t group_rows = std::size_t{1} << 15U;
};

// Writes `table` to `output` (which must not compress); an error text when the output fails or a
// row group's texts pass the 2 GiB a page can hold.
std::expected<void, std::string> write_parquet_profile(const tavu_package::ProfileTable& table,
                                                       TextOutput& output,
                                                       const ColumnarWriteSettings& settings);

}  // namespace tavu_io::detail
