// The parts of the profile reader that the tests and the benchmarks reach past the public entry
// points: the parse of one whole document, of the line form's lines, and reading with a chosen
// limit on the size of one document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/profile_table_builder.hpp>

#include "json_reading.hpp"
#include "text_input.hpp"

namespace tavu_io::detail {

// Parses one whole document. `capacity` bytes are readable from text.data() (at least
// text.size() plus simdjson's padding).
std::expected<tavu_package::ProfileTable, JsonFailure> parse_document(std::string_view text,
                                                                      std::size_t capacity);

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

// The lists of the sample being read (its fields come in any order, its lists are appended after
// it), reused from sample to sample. The texts are views of the parser's string buffer.
struct ReadScratch {
  std::vector<std::pair<std::string_view, std::string_view>> metadata;
  std::vector<tavu_package::ProfileExchangeActivity> activities;
};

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

// The sizes that steer reading; tests make them small to reach the paths that large files take.
struct ReadLimits {
  // The most text one JSON text (a document, a line) may hold whatever the options ask.
  std::uint64_t document_limit = kDocumentLimit;
  // The line form is parsed as each window of this much text arrives; a longer line widens it.
  std::size_t line_window = std::size_t{16} << 20U;
  // Windows with less text than this are parsed by one thread.
  std::size_t parallel_minimum = std::size_t{1} << 20U;
};

// Reads a whole profile from `input`.
std::expected<tavu_package::ProfileTable, ProfileError> read_profile_text(
    std::unique_ptr<ByteInput> input, std::string_view name, const ReadOptions& options,
    const ReadLimits& limits = {});

}  // namespace tavu_io::detail
