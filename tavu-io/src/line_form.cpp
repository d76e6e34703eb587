#include "line_form.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTableBuilder;

// What the keys of the line form's header are read into.
struct HeaderFields {
  JsonReader& reader;
  LineHeader& header;
};

using Value = ondemand::value;

constexpr std::array<JsonKey<HeaderFields>, 5> kHeaderKeys{{
    {"format", true,
     [](HeaderFields& h, Value& v, const PathNode& n) { read_format(h.reader, v, n); },
     kNotProfile},
    {"version", true,
     [](HeaderFields& h, Value& v, const PathNode& n) { read_version(h.reader, v, n); }},
    {"clock_hz", true,
     [](HeaderFields& h, Value& v, const PathNode& n) {
       h.header.clock_hz = h.reader.read_u64(v, n);
     }},
    {"lines", true,
     [](HeaderFields& h, Value& v, const PathNode& n) {
       const std::size_t value_offset = h.reader.offset_of(v);
       const std::string_view lines = h.reader.read_string(v, n);
       if (lines != "tiles") {
         h.reader.fail(value_offset, n,
                       "unknown line form " + quoted(lines) + " (expected \"tiles\")");
       }
     }},
    {"tile_count", false,
     [](HeaderFields& h, Value& v, const PathNode& n) {
       h.header.tile_count = h.reader.read_u64(v, n);
     }},
}};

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
    HeaderFields fields{reader, header};
    reader.read_fields<kHeaderKeys>(object, offset, root, fields);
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
  if (scan.lines_before_tiles()) return FirstLine::Header;
  if (scan.tiles_seen()) return FirstLine::Document;
  // What the scan cannot read, the JSON parser decides on the whole line.
  if (status == DocumentScan::Status::Unsupported) return FirstLine::WholeLine;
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
  lines.push_back(TileSpan{begin, text.size()});
}

void TileParser::parse(std::string_view text, std::span<const TileSpan> spans,
                       const TextBuffer& buffer) {
  for (const TileSpan& span : spans) {
    const char* begin = text.data() + span.begin;
    if (!parse_line(std::string_view(begin, span.end - span.begin), buffer.readable_from(begin))) {
      builder_ = ProfileTableBuilder();
      return;
    }
  }
  tiles = std::move(builder_).finish();
}

bool TileParser::parse_line(std::string_view text, std::size_t capacity) {
  const std::size_t index = builder_.tile_count();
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
