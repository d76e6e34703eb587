// The line form's own parts: its header line, and the parse of runs of tile lines, each run with
// its own simdjson parser so that several run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <tavu_package/profile_table.hpp>
#include <tavu_package/profile_table_builder.hpp>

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

// Parses runs of tile lines, each with its own simdjson parser, so that several run in parallel.
class LineParser {
 public:
  // Parses the lines of [begin, end) (split at '\n', an empty text being one empty line) into a
  // table of their tiles, `tiles`; or stops at the first failure, whose tile is the line's index
  // in this run, leaving `tiles` empty. The caller takes `tiles` and `failure` before the next
  // run.
  void parse(const char* begin, const char* end, const TextBuffer& buffer);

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
