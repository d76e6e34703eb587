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

// True when `line`, the first line of a file, is the line form's header (an object with the key
// "lines"); anything else starts a document.
bool is_line_header(std::string_view line, std::size_t capacity);

// Parses runs of tiles, each tile its own JSON text (a line of the line form, an element of a
// document's tiles), each run with its own simdjson parser, so that several run in parallel.
class TileParser {
 public:
  // Parses the lines of [begin, end) (split at '\n', an empty text being one empty line) into a
  // table of their tiles, `tiles`; or stops at the first failure, whose tile is the line's index
  // in this run, leaving `tiles` empty. The caller takes `tiles` and `failure` before the next
  // run.
  void parse(const char* begin, const char* end, const TextBuffer& buffer);
  // The same for the tiles of `text` at `spans` (text lies in `buffer`); a failure's tile is the
  // index in `spans`.
  void parse(std::string_view text, std::span<const TileSpan> spans, const TextBuffer& buffer);

  std::optional<tavu_package::ProfileTable> tiles;
  std::optional<JsonFailure> failure;
  // Longer lines fail with this message (at the line's start) unparsed.
  std::size_t longest_line = static_cast<std::size_t>(-1);
  std::string too_long;

 private:
  bool parse_line(std::string_view text, std::size_t capacity);

  simdjson::ondemand::parser parser_;
  tavu_package::ProfileTableBuilder builder_;
  ReadScratch scratch_;
};

}  // namespace tavu_io::detail
