// Reading profile files: one JSON document or JSON Lines (a header line, then one tile per line),
// either of them optionally zstd-compressed. The form is told from the content, never the name.
// A line-form file whose header counts its tiles ("tile_count") must hold exactly that many tile
// lines, so that a file cut at a line boundary is refused rather than read as a smaller profile.
//
// Every function returns a complete profile or an error naming the file, line, column (1-based,
// bytes, in the decompressed text) and JSON path of the first offending value; never a partly
// filled profile, never an exception (except std::bad_alloc when memory runs out). A profile with
// 2^32 or more metadata entries, exchange activities or distinct texts does not fit a table and is
// refused with an error naming the file (no line).
//
// The text is parsed straight into the table: reading holds the table being built, one window of
// the text (8 MB, more for a longer line or tile, up to the limit on one JSON text) and each
// thread's table of the tiles it parses. The table's columns are reserved once from the file's
// size (or the line form's tile_count) and its first tiles, so that they need not grow by
// doubling; not for an input of unknown size (a pipe). Both forms are parsed tile by tile in
// parallel: the line form by its lines, a document of 1 MiB or more by the tiles that a scan of
// its structure finds, in any spelling (one line, any whitespace, members in any order; the first
// line is the line form's header when its top-level key "lines" comes before any "tiles"). A
// document that is not of the plain shape that scan takes (keys written with escapes, say), or
// that fails, is read again from its start and parsed whole, for its exact error; that holds the
// whole text and several times as much again for the parse, as does a document read from an
// input that cannot be read again (a pipe). ReadOptions::parsed_whole says when and why.
//
// A text that cannot be a profile is refused from its first bytes rather than read to its end:
// one whose first value does not start with '{', or that starts with more than 1 MiB of
// whitespace (as is a tile line of the line form).
//
// Cost, linear in the decompressed text: both forms are parsed window by window on
// ReadOptions::threads threads (a document parsed whole, on the calling thread); the record forms
// add to_report().
// Any number of reads may run at once, each on its own input. The table returned owns everything.
//
// Example:
//   const auto table = tavu_io::read_profile_table("run.jsonl.zst");
//   if (!table) {
//     std::cerr << tavu_io::to_string(table.error()) << '\n';
//     return 1;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string_view>

#include <tavu_io/profile_error.hpp>
#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_io {

// The default of ReadOptions::max_document_bytes: 2 GiB.
inline constexpr std::uint64_t kDefaultMaxDocumentBytes = std::uint64_t{2} << 30U;

struct ReadOptions {
  // Called now and then while reading with the input bytes consumed so far and the total (0 when
  // the total is not known, as for a pipe). Called on the calling thread.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Threads that parse the tiles in parallel; 0 uses every core.
  unsigned threads = 0;
  // The most text one JSON text may hold, in bytes: the whole file in the one-document form, one
  // line (the header or a tile) in the line form, counted after decompression. A longer one is
  // refused, once that much was read, with an error naming this limit. The
  // parser's own ceiling, 4 GiB - 1, applies to larger values.
  std::uint64_t max_document_bytes = kDefaultMaxDocumentBytes;
  // Called, on the calling thread, when a one-document profile is parsed whole instead of tile by
  // tile (which holds its whole text and several times as much again), with the reason: e.g. "it
  // is smaller than 1048576 bytes" or "a key is written with escapes at byte 40".
  std::function<void(std::string_view reason)> parsed_whole;
};

// Reads the file at `path` into a compact table; errors name it as given.
std::expected<tavu_package::ProfileTable, ProfileError> read_profile_table(
    const std::filesystem::path& path, const ReadOptions& options = {});

// Reads everything from `in` (standard input, say) into a compact table; errors name it `name`.
std::expected<tavu_package::ProfileTable, ProfileError> read_profile_table(
    std::istream& in, std::string_view name, const ReadOptions& options = {});

// Parses a whole file's bytes held in memory into a compact table; errors name it `name`.
std::expected<tavu_package::ProfileTable, ProfileError> parse_profile_table(
    std::string_view bytes, std::string_view name, const ReadOptions& options = {});

// The same three as records, for callers that want them: each reads the table, then converts it
// with to_report(), which allocates every sample's texts and lists anew (several hundred bytes and
// a few heap blocks per sample), while the table is still held.
std::expected<tavu_package::ProfileReport, ProfileError> read_profile(
    const std::filesystem::path& path, const ReadOptions& options = {});

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(
    std::istream& in, std::string_view name, const ReadOptions& options = {});

std::expected<tavu_package::ProfileReport, ProfileError> parse_profile(
    std::string_view bytes, std::string_view name, const ReadOptions& options = {});

}  // namespace tavu_io
