// Writing profile files in any form from a compact table: one JSON document or JSON Lines, plain or
// zstd-compressed, or the columnar form (Parquet) with its pages compressed or not. What is
// written reads back into an equal table (and into the identical report), field for field.
// Writing only reads the table: any number of writes may run at once, each to its own output.
// Cost: one pass over the table; memory for one tile's text at a time on top of it.
//
// Example:
//   const std::filesystem::path out = "trimmed.jsonl.zst";
//   const auto written = tavu_io::write_profile(table, out, tavu_io::write_options_for(out));
//   if (!written) std::cerr << tavu_io::to_string(written.error()) << '\n';
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>

#include <tavu_io/profile_error.hpp>
#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_io {

enum class ProfileForm : std::uint8_t {
  Document = 0,  // one JSON document
  Lines = 1,     // JSON Lines: the header (with the tile count), then one tile per line
  Columnar = 2   // Apache Parquet: one row per sample, row groups of whole tiles
};

struct WriteOptions {
  ProfileForm form = ProfileForm::Document;
  // zstd: the whole text of the JSON forms; each page of the columnar form, which is written
  // uncompressed without it.
  bool compress = false;
  int compression_level = 3;  // zstd level, used when compress is set
};

// The options the command-line tool uses for an output name: the columnar form, its pages
// compressed, when it ends in ".parquet"; otherwise compressed when it ends in ".zst", and the
// line form when the name (less ".zst") ends in ".jsonl".
WriteOptions write_options_for(const std::filesystem::path& path);

// Writes `table` to `path` through a temporary file in the same folder, renamed over `path` only
// when everything was written: on error `path` is untouched and no temporary file is left. A text
// that is not valid UTF-8 is refused with the JSON path of its first use (line 0).
std::expected<void, ProfileError> write_profile(const tavu_package::ProfileTable& table,
                                                const std::filesystem::path& path,
                                                const WriteOptions& options = {});

// Writes `table` to `out`; errors name it `name`. On error, what was already written to `out` is
// incomplete and the caller must discard it. Texts are checked before any byte is written, so a
// table with a text that is not valid UTF-8 leaves `out` untouched.
std::expected<void, ProfileError> write_profile(const tavu_package::ProfileTable& table,
                                                std::ostream& out, std::string_view name,
                                                const WriteOptions& options = {});

// The same two for records: each converts `report` with ProfileTable::from_report first (one pass
// over the records, and a table's worth of memory held while writing), then writes the table.
std::expected<void, ProfileError> write_profile(const tavu_package::ProfileReport& report,
                                                const std::filesystem::path& path,
                                                const WriteOptions& options = {});
std::expected<void, ProfileError> write_profile(const tavu_package::ProfileReport& report,
                                                std::ostream& out, std::string_view name,
                                                const WriteOptions& options = {});

}  // namespace tavu_io
