// The line form's header line, and the parse of runs of tiles, each tile its own JSON text (the
// line form's lines, a document's tiles found by its scan), each run with its own simdjson parser
// so that several run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_package/profile_table_builder.hpp>

#include "document_scan.hpp"
#include "json_reading.hpp"
#include "profile_schema.hpp"
#include "text_input.hpp"

namespace tavu_io::detail {

// What the line form's header line holds.
struct LineHeader {
  std::uint64_t clock_hz = 0;
  std::optional<std::uint64_t> tile_count;  // the number of tile lines, when the header gives it
};

// Parses the line form's header line.
std::expected<LineHeader, JsonFailure> parse_header(std::string_view line, std::size_t capacity);

// What the start of a text says about its form. The first line is the line form's header when it
// is an object whose top-level key "lines" comes before any key "tiles"; anything else starts a
// document.
enum class FirstLine : std::uint8_t {
  Header,
  Document,
  // The text so far cannot tell: read on, up to the end of the first line or kFormSearch bytes.
  Undecided,
  // A key the structural scan cannot read (one written with escapes, say): the whole first line
  // is needed, and is_line_header decides.
  WholeLine,
};

// The first line is searched this far for its "lines" or "tiles" key; a longer first line that
// names neither in that much is a document (one written on one line, say).
inline constexpr std::size_t kFormSearch = std::size_t{1} << 20U;

// Classifies by `start`, the text's first bytes: the whole first line when `line_complete`
// (without its newline), else a prefix of it (no newline in it). Linear in `start`, and reads no
// further than the key that decides.
FirstLine classify_first_line(std::string_view start, bool line_complete);

// True when `line`, the whole first line of a file, parses as an object whose first key "lines"
// comes before any key "tiles" (keys compared decoded).
bool is_line_header(std::string_view line, std::size_t capacity);

// Appends the place of every line of `text` (split at '\n', an empty text being one empty line)
// to `lines`.
void split_lines(std::string_view text, std::vector<TileSpan>& lines);

// Parses runs of tiles, each tile its own JSON text (a line of the line form, an element of a
// document's tiles), each run with its own simdjson parser, so that several run in parallel.
class TileParser {
 public:
  // Parses the tiles of `text` at `spans` (text lies in `buffer`) into a table of them, `tiles`;
  // or stops at the first failure, whose tile is the index in `spans`, leaving `tiles` empty. The
  // caller takes `tiles` and `failure` before the next run.
  void parse(std::string_view text, std::span<const TileSpan> spans, const TextBuffer& buffer);

  std::optional<tavu_package::ProfileTable> tiles;
  std::optional<JsonFailure> failure;
  // Longer lines fail with this message (at the line's start) unparsed.
  std::size_t longest_line = static_cast<std::size_t>(-1);
  std::string too_long;
  bool too_long_names_limit = false;

 private:
  bool parse_line(std::string_view text, std::size_t capacity);

  simdjson::ondemand::parser parser_;
  tavu_package::ProfileTableBuilder builder_;
  ReadScratch scratch_;
};

}  // namespace tavu_io::detail
