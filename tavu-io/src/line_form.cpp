/*
 * Tells a line-form header from the start of a document, reads the header, and parses runs of
 * tiles into a table. A prefix of the first line goes through the structural scan, and only a line
 * the scan cannot read needs the full parse of is_line_header. Failures thrown while values are
 * read are caught in parse_header and parse_line, which hand them on as values. A TileParser
 * reuses its parser, builder and scratch space from line to line, so one object can serve only one
 * run at a time.
 */
#include "line_form.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTableBuilder;

// The order matters: a key's position selects its branch in parse_header and its bit in `seen`.
constexpr std::array<std::string_view, 5> kHeaderKeys{"format", "version", "clock_hz", "lines",
                                                      "tile_count"};

}  // namespace

std::expected<LineHeader, JsonFailure> parse_header(std::string_view line, std::size_t capacity) {
  ondemand::parser parser;
  ondemand::document document;
  if (const auto code = parser.iterate(line.data(), line.size(), capacity).get(document)) {
    return std::unexpected(iterate_failure(code, line));
  }
  JsonReader reader(line, document);
  LineHeader header;
  try {
    const PathNode root;
    const std::size_t offset = std::min(line.find_first_not_of(" \t\r\n"), line.size());
    ondemand::object object = root_object(reader, document, root);
    const std::uint32_t seen = reader.for_each_field(
        object, root, kHeaderKeys, [&](std::size_t key, ondemand::value& value, std::size_t) {
          const PathNode node = root.key_node(kHeaderKeys[key]);
          if (key == 0) {
            read_format(reader, value, node);
          } else if (key == 1) {
            read_version(reader, value, node);
          } else if (key == 2) {
            header.clock_hz = reader.read_u64(value, node);
          } else if (key == 3) {
            const std::size_t value_offset = reader.offset_of(value);
            const std::string_view lines = reader.read_string(value, node);
            if (lines != "tiles") {
              reader.fail(value_offset, node,
                          "unknown line form " + quoted(lines) + " (expected \"tiles\")");
            }
          } else {
            header.tile_count = reader.read_u64(value, node);
          }
        });
    // Tested ahead of the other keys, so an object without "format" gets this message even when
    // more keys are missing.
    if ((seen & 1U) == 0)
      reader.fail(offset, root, std::string(kNotProfile) + "\"format\" is missing");
    // Bits 0 to 3 are the required keys; "tile_count" is bit 4 and may be absent. A `seen` of
    // 0b10111 lacks bit 3, so "lines" is reported.
    reader.require(seen, 0b1111U, kHeaderKeys, offset, root);
    require_end(reader, document, root);
  } catch (JsonFailure& failure) {
    return std::unexpected(refine_syntax(std::move(failure), line, "header"));
  }
  return header;
}

FirstLine classify_first_line(std::string_view start, bool line_complete) {
  DocumentScan scan;
  std::vector<TileSpan> tiles;
  std::size_t stop = 0;
  const DocumentScan::Status status = scan.scan(start, false, tiles, stop);
  // What the scan saw counts before its status: a deciding key settles the form even if the scan
  // stopped at something unsupported later.
  if (scan.lines_before_tiles()) return FirstLine::Header;
  if (scan.tiles_seen()) return FirstLine::Document;
  // What the scan cannot read, the JSON parser decides on the whole line.
  if (status == DocumentScan::Status::Unsupported) return FirstLine::WholeLine;
  // With no deciding key, a partial line of 4096 bytes is Undecided, while one of 1048576 bytes
  // (kFormSearch) is a Document, which bounds the reading ahead.
  return line_complete || start.size() >= kFormSearch ? FirstLine::Document : FirstLine::Undecided;
}

bool is_line_header(std::string_view line, std::size_t capacity) {
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(line.data(), line.size(), capacity).get(document) != simdjson::SUCCESS) {
    return false;
  }
  ondemand::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return false;
  for (auto field_result : object) {
    ondemand::field field;
    if (std::move(field_result).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    // Returning at the deciding key leaves the values after it unread, so true does not mean that
    // the header is valid; parse_header finds that out.
    if (key == "lines") return true;
    if (key == "tiles") return false;
  }
  return false;
}

void split_lines(std::string_view text, std::vector<TileSpan>& lines) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t newline = text.find('\n', begin);
    if (newline == std::string_view::npos) break;
    lines.push_back(TileSpan{begin, newline});
    begin = newline + 1;
  }
  // Runs even when nothing follows the last newline, so there is one more span than newlines:
  // "a\nb\n" gives {0,1}, {2,3} and an empty {4,4}.
  lines.push_back(TileSpan{begin, text.size()});
}

void TileParser::parse(std::string_view text, std::span<const TileSpan> spans,
                       const TextBuffer& buffer) {
  for (const TileSpan& span : spans) {
    const char* begin = text.data() + span.begin;
    if (!parse_line(std::string_view(begin, span.end - span.begin), buffer.readable_from(begin))) {
      // Drops the tiles built before the failure; left in place, they would shift the tile numbers
      // of the next run, which parse_line takes from the builder's count.
      builder_ = ProfileTableBuilder();
      return;
    }
  }
  tiles = std::move(builder_).finish();
}

bool TileParser::parse_line(std::string_view text, std::size_t capacity) {
  const std::size_t index = builder_.tile_count();
  // Checked before parsing, so an overlong line costs no parse; the failure's offset stays 0, the
  // line's start.
  if (text.size() > longest_line) {
    JsonFailure found;
    set_path(found, PathNode{nullptr, PathNode::Kind::Tile, {}, index});
    found.tile = index;
    found.message = too_long;
    found.names_document_limit = too_long_names_limit;
    failure = std::move(found);
    return false;
  }
  ondemand::document document;
  // simdjson may read beyond the end of the text, so `capacity` tells it how many bytes from the
  // start of the line are readable, not just the line's length.
  if (const auto code = parser_.iterate(text.data(), text.size(), capacity).get(document)) {
    JsonFailure found =
        iterate_failure(code, text, PathNode{nullptr, PathNode::Kind::Tile, {}, index});
    if (code == simdjson::EMPTY) found.message = "expected a tile, got an empty line";
    found.tile = index;
    failure = std::move(found);
    return false;
  }
  JsonReader reader(text, document);
  try {
    const PathNode tile{nullptr, PathNode::Kind::Tile, {}, index};
    ondemand::value value = reader.root_value(document, tile);
    read_tile(reader, builder_, scratch_, value, tile);
    require_end(reader, document, tile);
  } catch (JsonFailure& found) {
    found = refine_syntax(std::move(found), text, "tile");
    found.tile = index;
    failure = std::move(found);
    return false;
  }
  return true;
}

}  // namespace tavu_io::detail
