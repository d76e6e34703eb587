/*
 * Parses a whole profile document in memory with a single simdjson on-demand pass that feeds a
 * table builder key by key through kDocumentKeys. Failures inside the pass are thrown as
 * JsonFailure and come back from parse_document as its error. One that strikes before "format" was
 * read is first diagnosed again from the raw text, as another kind of file or a wrong or missing
 * "format", and only then reported as it was.
 */
#include "profile_document.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <tavu_package/profile_table_builder.hpp>

#include "file_kind.hpp"
#include "profile_schema.hpp"

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTable;
using tavu_package::ProfileTableBuilder;

// What the keys of a document's root object are read into.
struct DocumentFields {
  JsonReader& reader;
  ProfileTableBuilder& builder;
  ReadScratch& scratch;
  // Set only after read_format returns, so a "format" that makes it throw still counts as unread.
  bool format_read = false;
};

using Value = ondemand::value;

// The handlers capture nothing, so whatever they touch has to come in through DocumentFields.
constexpr std::array<JsonKey<DocumentFields>, 4> kDocumentKeys{{
    {"format", true,
     [](DocumentFields& d, Value& v, const PathNode& n) {
       read_format(d.reader, v, n);
       d.format_read = true;
     },
     kNotProfile},
    {"version", true,
     [](DocumentFields& d, Value& v, const PathNode& n) { read_version(d.reader, v, n); }},
    {"clock_hz", true,
     [](DocumentFields& d, Value& v, const PathNode& n) {
       d.builder.set_clock_hz(d.reader.read_u64(v, n));
     }},
    {"tiles", true,
     [](DocumentFields& d, Value& v, const PathNode& n) {
       ondemand::array tiles = d.reader.read_array(v, n);
       d.reader.for_each_item(tiles, n, [&](std::size_t index, Value& item) {
         const PathNode tile{nullptr, PathNode::Kind::Tile, {}, index};
         read_tile(d.reader, d.builder, d.scratch, item, tile);
       });
     }},
}};

// When a document fails before its "format" was read, a wrong or missing "format" is the better
// explanation: looks for it alone, skipping everything else.
std::optional<JsonFailure> format_failure(std::string_view text, std::size_t capacity) {
  // An on-demand document is read forward once, so this second look needs a parser and document of
  // its own.
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(text.data(), text.size(), capacity).get(document) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  JsonReader reader(text, document);
  const PathNode root;
  try {
    ondemand::object object = root_object(reader, document, root);
    for (auto field_result : object) {
      ondemand::field field;
      if (std::move(field_result).get(field) != simdjson::SUCCESS) return std::nullopt;
      if (field.key() == "format") {
        read_format(reader, field.value(), root.key_node("format"));
        // The "format" read without throwing, so it does not explain the failure and the caller
        // keeps the original one.
        return std::nullopt;
      }
    }
    // Thrown only to be caught just below, which makes it this function's result.
    reader.fail(0, root, std::string(kNotProfile) + "\"format\" is missing");
  } catch (const JsonFailure& failure) {
    // Broken syntax met on the way says nothing about "format"; the first failure stands.
    if (failure.syntax) return std::nullopt;
    return failure;
  }
}

}  // namespace

std::expected<ProfileTable, JsonFailure> parse_document(std::string_view text,
                                                        std::size_t capacity) {
  if (auto marked = byte_order_mark_failure(text)) return std::unexpected(std::move(*marked));
  ondemand::parser parser;
  ondemand::document document;
  if (const auto code = parser.iterate(text.data(), text.size(), capacity).get(document)) {
    if (auto other = wrong_kind_failure(text, capacity, FileKind::Profile)) {
      return std::unexpected(std::move(*other));
    }
    return std::unexpected(refine_syntax(iterate_failure(code, text), text, "document"));
  }
  JsonReader reader(text, document);
  ReadScratch scratch;
  ProfileTableBuilder builder;
  // Declared outside the try block because the handler below looks at format_read.
  DocumentFields fields{reader, builder, scratch};
  try {
    const PathNode root;
    // Where the root value starts: 2 for "\n {". For blank text the search gives npos, which min
    // turns into the text's size.
    const std::size_t offset = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    ondemand::object object = root_object(reader, document, root);
    reader.read_fields<kDocumentKeys>(object, offset, root, fields);
    // Has to follow read_fields, since the end can be checked only once the root object has been
    // consumed.
    require_end(reader, document, root);
  } catch (JsonFailure& failure) {
    // Before its "format" was read, the text may be another kind of file, or not name the format.
    if (!fields.format_read) {
      if (auto other = wrong_kind_failure(text, capacity, FileKind::Profile)) {
        return std::unexpected(std::move(*other));
      }
      if (auto better = format_failure(text, capacity)) return std::unexpected(std::move(*better));
    }
    return std::unexpected(refine_syntax(std::move(failure), text, "document"));
  }
  return std::move(builder).finish();
}

}  // namespace tavu_io::detail
