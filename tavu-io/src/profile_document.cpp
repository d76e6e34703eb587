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

constexpr std::array<std::string_view, 4> kDocumentKeys{"format", "version", "clock_hz", "tiles"};

// When a document fails before its "format" was read, a wrong or missing "format" is the better
// explanation: looks for it alone, skipping everything else.
std::optional<JsonFailure> format_failure(std::string_view text, std::size_t capacity) {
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
        return std::nullopt;
      }
    }
    reader.fail(0, root, std::string(kNotProfile) + "\"format\" is missing");
  } catch (const JsonFailure& failure) {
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
  bool format_read = false;
  try {
    const PathNode root;
    const std::size_t offset = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    ondemand::object object = root_object(reader, document, root);
    const std::uint32_t seen = reader.for_each_field(
        object, root, kDocumentKeys, [&](std::size_t key, ondemand::value& value, std::size_t) {
          const PathNode node = root.key_node(kDocumentKeys[key]);
          switch (key) {
            case 0:
              read_format(reader, value, node);
              format_read = true;
              break;
            case 1:
              read_version(reader, value, node);
              break;
            case 2:
              builder.set_clock_hz(reader.read_u64(value, node));
              break;
            default: {
              ondemand::array tiles = reader.read_array(value, node);
              reader.for_each_item(tiles, node, [&](std::size_t index, ondemand::value& item) {
                const PathNode tile{nullptr, PathNode::Kind::Tile, {}, index};
                read_tile(reader, builder, scratch, item, tile);
              });
            }
          }
        });
    if ((seen & 1U) == 0)
      reader.fail(offset, root, std::string(kNotProfile) + "\"format\" is missing");
    reader.require(seen, 0b1111U, kDocumentKeys, offset, root);
    require_end(reader, document, root);
  } catch (JsonFailure& failure) {
    // Before its "format" was read, the text may be another kind of file, or not name the format.
    if (!format_read) {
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
