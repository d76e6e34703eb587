// The parts of the profile reader that the tests and the benchmarks reach past the public entry
// points: the parse of one whole document, of the line form's lines, and reading with a chosen
// limit on the size of one document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_package/profile.hpp>

#include "json_reading.hpp"
#include "text_input.hpp"

namespace tavu_io::detail {

// Parses one whole document. `capacity` bytes are readable from text.data() (at least
// text.size() plus simdjson's padding).
std::expected<tavu_package::ProfileReport, JsonFailure> parse_document(std::string_view text,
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

// Lists reused from sample to sample while reading, and the sample count of the last tile read.
struct ReadScratch {
  std::vector<tavu_package::ProfileMetadata> metadata;
  std::vector<tavu_package::ProfileExchangeActivity> activities;
  std::size_t sample_hint = 0;
};

// Parses runs of tile lines, each with its own simdjson parser, so that several run in parallel.
class LineParser {
 public:
  // Parses the lines of [begin, end) (split at '\n', an empty text being one empty line) into
  // `tiles`, stopping at the first failure, whose tile is the line's index in this run.
  void parse(const char* begin, const char* end, const TextBuffer& buffer);

  std::vector<tavu_package::TileProfile> tiles;
  std::optional<JsonFailure> failure;

 private:
  bool parse_line(std::string_view text, std::size_t capacity);

  simdjson::ondemand::parser parser_;
  ReadScratch scratch_;
};

// The sizes that steer reading; tests make them small to reach the paths that large files take.
struct ReadLimits {
  // The most text one document may hold.
  std::uint64_t document_limit = kDocumentLimit;
  // The line form is parsed as each window of this much text arrives; a longer line widens it.
  std::size_t line_window = std::size_t{16} << 20U;
  // Windows with less text than this are parsed by one thread.
  std::size_t parallel_minimum = std::size_t{1} << 20U;
};

// Reads a whole profile from `input`.
std::expected<tavu_package::ProfileReport, ProfileError> read_profile_text(
    std::unique_ptr<ByteInput> input, std::string_view name, const ReadOptions& options,
    const ReadLimits& limits = {});

}  // namespace tavu_io::detail
