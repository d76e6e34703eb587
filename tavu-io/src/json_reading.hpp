// The strict JSON reading shared by profile files and calibration databases: typed values read
// with simdjson On-Demand, every failure located (byte offset in the text, JSON path) and turned
// into a ProfileError only when it is reported.
//
// A failure unwinds from the value where it is found to the entry point of a parse as a
// JsonFailure exception, which the entry point turns into an error value; nothing outside this
// library sees the exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <simdjson.h>

#include <tavu_io/profile_error.hpp>

namespace tavu_io::detail {

namespace ondemand = simdjson::ondemand;

// The most text one JSON document may hold: simdjson indexes a document with 32-bit offsets.
inline constexpr std::uint64_t kDocumentLimit = 0xFFFFFFFFU;

inline constexpr std::size_t kNoTile = static_cast<std::size_t>(-1);

// One step of the JSON path to the value being read, kept on the stack: a key, an index, or the
// tile at the root of a line of the line form, whose number is only known once the line is placed.
struct PathNode {
  enum class Kind : std::uint8_t { Root, Key, Index, Tile };
  const PathNode* parent = nullptr;
  Kind kind = Kind::Root;
  std::string_view key;
  std::size_t index = 0;

  PathNode key_node(std::string_view child) const noexcept {
    return PathNode{this, Kind::Key, child, 0};
  }
  PathNode index_node(std::size_t child) const noexcept {
    return PathNode{this, Kind::Index, {}, child};
  }
};

struct JsonFailure {
  std::size_t offset = 0;      // byte offset of the offending text from the start of the text
  std::size_t tile = kNoTile;  // when the path starts at a tile: its number, else kNoTile
  std::string path;            // the path below `tile`, or the whole path when tile is kNoTile
  std::string message;
  bool syntax = false;  // the text is not JSON (as opposed to JSON that is not the format)
  // The message names the option that sets the limit on one JSON text (see ProfileError).
  bool names_document_limit = false;
};

// 1-based line and byte column of `offset` in `text`; counts newlines, so call it only when an
// error is reported.
struct TextPlace {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};
TextPlace place_of(std::string_view text, std::size_t offset) noexcept;

// Sets the tile and path of `failure` to those of `node`.
void set_path(JsonFailure& failure, const PathNode& node);

// The path "tiles[N]..." of a failure, given the number of its tile.
std::string full_path(const JsonFailure& failure, std::size_t tile_base = 0);

// The text of a failure's location and message, for a whole document held in `text`.
ProfileError to_error(const JsonFailure& failure, std::string_view text, std::string_view name);

// Why a parse of `text` could not even start (a failure of parser.iterate): the message and the
// offset of the bad byte where it can be found; for text that is not UTF-8, also the path (below
// `root`) of the value that holds the bad byte.
JsonFailure iterate_failure(simdjson::error_code code, std::string_view text,
                            const PathNode& root = {});

// The failure for a text that starts with a UTF-8 byte-order mark, which JSON text must not carry
// (the JSON library would call it misplaced punctuation); nothing for any other text.
std::optional<JsonFailure> byte_order_mark_failure(std::string_view text);

// Reads one parsed JSON text (a document or one line) strictly. `text` is the parsed bytes; the
// values' positions are offsets into it.
class JsonReader {
 public:
  JsonReader(std::string_view text, ondemand::document& document) noexcept
      : text_(text), document_(&document) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t offset_of(const char* position) const noexcept {
    return static_cast<std::size_t>(position - text_.data());
  }
  std::size_t offset_of(ondemand::value& value) noexcept {
    return offset_of(value.raw_json_token().data());
  }

  // Throws the failure at `offset` with the path of `node`.
  [[noreturn]] void fail(std::size_t offset, const PathNode& node, std::string message,
                         bool syntax = false) const;
  // Throws the failure of a simdjson error met while reading at `node`, at the document's current
  // place (or the end of the text when it has none).
  [[noreturn]] void fail_json(simdjson::error_code code, const PathNode& node) const;

  // The root value of `document`, which must be an object; fails with `prefix` + "expected an
  // object, got ..." at the text's first token when it is not.
  ondemand::value root_value(ondemand::document& document, const PathNode& node,
                             std::string_view prefix = {});

  std::uint32_t read_u32(ondemand::value& value, const PathNode& node);
  std::uint64_t read_u64(ondemand::value& value, const PathNode& node);
  // The decoded string; valid until the next parse with the same parser.
  std::string_view read_string(ondemand::value& value, const PathNode& node);
  ondemand::object read_object(ondemand::value& value, const PathNode& node);
  ondemand::array read_array(ondemand::value& value, const PathNode& node);

  // Calls `on_field(key_index, value, key_offset)` for every field of `object`, where key_index
  // is the position of the key in `keys`. Unknown and repeated keys are failures at the key.
  // Returns the set of keys met, one bit per position in `keys` (at most 32 keys).
  template <typename OnField>
  std::uint32_t for_each_field(ondemand::object& object, const PathNode& node,
                               std::span<const std::string_view> keys, OnField&& on_field);

  // Calls `on_item(index, value)` for every element of `array`.
  template <typename OnItem>
  std::size_t for_each_item(ondemand::array& array, const PathNode& node, OnItem&& on_item);

  // Fails at `object_offset` with "KEY" is missing for the first key of `required` (a bit set
  // over `keys`) not in `seen`.
  void require(std::uint32_t seen, std::uint32_t required, std::span<const std::string_view> keys,
               std::size_t object_offset, const PathNode& node, std::string_view prefix = {}) const;

  // The text of a JSON value for a message: its token, cut short when long.
  std::string describe(ondemand::value& value) noexcept;

 private:
  std::size_t key_index(ondemand::field& field, std::span<const std::string_view> keys,
                        const PathNode& node);
  std::size_t current_offset() const noexcept;
  // Fails with the cut-text message when nothing but whitespace follows `offset`.
  void fail_if_cut(std::size_t offset, const PathNode& node);
  // Fails for a value that the JSON library could not read (`code`): cut text, or malformed.
  [[noreturn]] void fail_malformed(ondemand::value& value, const PathNode& node,
                                   simdjson::error_code code);
  [[noreturn]] void fail_type(ondemand::value& value, const PathNode& node,
                              std::string_view expected);
  [[noreturn]] void fail_number(ondemand::value& value, const PathNode& node,
                                std::uint64_t maximum);

  std::string_view text_;
  ondemand::document* document_;
};

// A JSON string of `text` for a message, escaped and cut short when long.
std::string quoted(std::string_view text);

template <typename OnField>
std::uint32_t JsonReader::for_each_field(ondemand::object& object, const PathNode& node,
                                         std::span<const std::string_view> keys,
                                         OnField&& on_field) {
  std::uint32_t seen = 0;
  for (auto field_result : object) {
    ondemand::field field;
    if (const auto code = std::move(field_result).get(field)) fail_json(code, node);
    const std::size_t key_offset = offset_of(field.key().raw()) - 1;
    const std::size_t index = key_index(field, keys, node);
    const std::uint32_t bit = std::uint32_t{1} << index;
    if ((seen & bit) != 0) {
      fail(key_offset, node, "key " + quoted(keys[index]) + " is given twice");
    }
    seen |= bit;
    on_field(index, field.value(), key_offset);
  }
  return seen;
}

template <typename OnItem>
std::size_t JsonReader::for_each_item(ondemand::array& array, const PathNode& node,
                                      OnItem&& on_item) {
  std::size_t count = 0;
  for (auto item_result : array) {
    ondemand::value item;
    if (const auto code = std::move(item_result).get(item)) fail_json(code, node.index_node(count));
    on_item(count, item);
    ++count;
  }
  return count;
}

}  // namespace tavu_io::detail
