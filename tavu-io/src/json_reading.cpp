#include "json_reading.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <tavu_io/json_text.hpp>

namespace tavu_io::detail {
namespace {

constexpr std::size_t kMaxShownBytes = 40;

bool is_continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// `text` cut to at most `limit` bytes at a character boundary, with "..." when cut.
std::string shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit - 3;
  while (cut > 0 && is_continuation(text[cut]))
    --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string_view trim_right(std::string_view text) noexcept {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// True for the token that the JSON library gives a NUL byte where a value starts: empty, or the
// byte itself.
bool is_nul_token(std::string_view token) noexcept {
  return token.empty() || token.front() == '\0';
}

std::string json_message(simdjson::error_code code) {
  switch (code) {
    case simdjson::TAPE_ERROR:
      return "not valid JSON: a comma, colon, bracket or brace is missing or out of place";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "not valid JSON: an object or array is not closed";
    case simdjson::NUMBER_ERROR:
      return "not valid JSON: malformed number";
    case simdjson::STRING_ERROR:
      return "not valid JSON: malformed string (bad escape or unpaired surrogate)";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "not valid JSON: unknown literal";
    case simdjson::DEPTH_ERROR:
      return "not valid JSON: nested deeper than the reader allows";
    case simdjson::UTF8_ERROR:
      return "not valid UTF-8";
    case simdjson::UNESCAPED_CHARS:
      return "not valid JSON: a control character in a string is not escaped";
    case simdjson::UNCLOSED_STRING:
      return "not valid JSON: a string is not closed";
    case simdjson::EMPTY:
      return "not valid JSON: no value";
    case simdjson::MEMALLOC:
      return "memory ran out while the JSON parser indexed the text (it needs several bytes for "
             "each byte of it); raise the process's memory limit (ulimit -v)";
    default:
      return std::string("not valid JSON: ") + simdjson::error_message(code);
  }
}

// Offset of the first byte that is not part of valid UTF-8 in `text` (which holds one).
std::size_t first_invalid_utf8(std::string_view text) noexcept {
  // Whole chunks that end at a character boundary are checked first, so that the search below
  // stays within one chunk.
  constexpr std::size_t kChunk = 1U << 16U;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + kChunk);
    while (end < text.size() && is_continuation(text[end]))
      ++end;
    if (!is_valid_utf8(text.substr(start, end - start))) break;
    start = end;
  }
  if (start >= text.size()) return 0;
  // Prefixes of the chunk that end at a character start are valid up to the bad character and
  // invalid from there on: search them for the longest valid one.
  const std::string_view chunk = text.substr(start, std::min(text.size() - start, kChunk * 2));
  std::vector<std::size_t> starts{0};  // the chunk starts where a character should
  for (std::size_t index = 1; index < chunk.size(); ++index) {
    if (!is_continuation(chunk[index])) starts.push_back(index);
  }
  starts.push_back(chunk.size());
  std::size_t good = 0;                 // starts[good] ends a valid prefix
  std::size_t bad = starts.size() - 1;  // starts[bad] ends an invalid one
  while (bad - good > 1) {
    const std::size_t middle = good + (bad - good) / 2;
    (is_valid_utf8(chunk.substr(0, starts[middle])) ? good : bad) = middle;
  }
  // Between the two lies one lead byte and its continuation bytes: either the lead starts a bad
  // sequence, or a valid character is followed by stray continuation bytes.
  const std::size_t lead = starts[good];
  for (std::size_t length = 1; length <= 4 && lead + length < starts[good + 1]; ++length) {
    if (is_valid_utf8(chunk.substr(lead, length))) return start + lead + length;
  }
  return start + lead;
}

// Scans the JSON strings of `text`: the offset of the first control character inside one, or of
// the opening quote of a string that is never closed; `text.size()` when neither is found.
std::size_t string_fault(std::string_view text, bool want_unclosed) noexcept {
  bool in_string = false;
  std::size_t opened = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (!in_string) {
      if (byte == '"') {
        in_string = true;
        opened = index;
      }
    } else if (byte == '\\') {
      ++index;
    } else if (byte == '"') {
      in_string = false;
    } else if (byte < 0x20U && !want_unclosed) {
      return index;
    }
  }
  return in_string && want_unclosed ? opened : text.size();
}

// True when `token` is a number as JSON spells it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// whatever its size.
bool is_json_number(std::string_view token) noexcept {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9')
      ++at;
    return at - start;
  };
  if (at < token.size() && token[at] == '-') ++at;
  const std::size_t integer_start = at;
  const std::size_t integer = digits();
  if (integer == 0 || (integer > 1 && token[integer_start] == '0')) return false;
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == token.size();
}

// The message for text that is not JSON at `offset`. The JSON library reports a NUL byte outside
// a string as misplaced punctuation; it is named instead (a file cut short by a crash often ends
// in a run of them).
std::string syntax_message(simdjson::error_code code, std::string_view text, std::size_t offset) {
  if (code == simdjson::TAPE_ERROR && offset < text.size() && text[offset] == '\0') {
    return "not valid JSON: a NUL byte";
  }
  return json_message(code);
}

// The JSON path, below `root`, of the value that holds `offset` of `text` (the object, when
// `offset` lies in one of its keys), found by following brackets, keys and commas before it.
// Only the outermost steps are kept, so that a deeply nested text gives a short path.
void set_path_at(JsonFailure& failure, std::string_view text, std::size_t offset,
                 const PathNode& root) {
  struct Level {
    bool object = false;
    bool in_value = false;  // past the key's colon (always, for an array)
    std::size_t index = 0;
    std::string_view key;  // raw, between its quotes
  };
  constexpr std::size_t kMaxLevels = 16;
  std::vector<Level> levels;
  std::size_t depth = 0;  // levels.size() plus the levels too deep to keep
  bool in_string = false;
  std::size_t string_start = 0;
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  for (std::size_t index = 0; index < before.size(); ++index) {
    const char byte = before[index];
    const bool kept = depth > 0 && depth == levels.size();
    if (in_string) {
      if (byte == '\\') {
        ++index;
      } else if (byte == '"') {
        in_string = false;
        if (kept && levels.back().object && !levels.back().in_value) {
          levels.back().key = before.substr(string_start + 1, index - string_start - 1);
        }
      }
      continue;
    }
    switch (byte) {
      case '"':
        in_string = true;
        string_start = index;
        break;
      case '{':
      case '[':
        if (depth++ < kMaxLevels) levels.push_back(Level{byte == '{', byte == '[', 0, {}});
        break;
      case '}':
      case ']':
        if (depth > 0 && depth-- == levels.size()) levels.pop_back();
        break;
      case ',':
        if (kept) {
          Level& level = levels.back();
          if (level.object) {
            level.in_value = false;
            level.key = {};
          } else {
            ++level.index;
          }
        }
        break;
      case ':':
        if (kept && levels.back().object) levels.back().in_value = true;
        break;
      default:
        break;
    }
  }
  // Keys written with escapes are shown decoded.
  std::vector<std::string> keys;
  keys.reserve(levels.size());
  std::vector<PathNode> nodes;
  nodes.reserve(levels.size());
  const PathNode* parent = &root;
  for (const Level& level : levels) {
    if (level.object && !level.in_value) break;
    if (!level.object) {
      nodes.push_back(parent->index_node(level.index));
    } else {
      std::string_view key = level.key;
      if (key.find('\\') != std::string_view::npos) {
        const simdjson::padded_string quoted_key(std::string(1, '"').append(key).append(1, '"'));
        ondemand::parser parser;
        ondemand::document document;
        std::string_view decoded;
        if (parser.iterate(quoted_key).get(document) == simdjson::SUCCESS &&
            document.get_string().get(decoded) == simdjson::SUCCESS) {
          key = keys.emplace_back(decoded);
        }
      }
      nodes.push_back(parent->key_node(key));
    }
    parent = &nodes.back();
  }
  set_path(failure, *parent);
}

}  // namespace

void set_path(JsonFailure& failure, const PathNode& node) {
  // Collect the steps from `node` up to the root (or the tile) and write them top down.
  std::array<const PathNode*, 16> steps{};
  std::size_t depth = 0;
  failure.tile = kNoTile;
  failure.path.clear();
  for (const PathNode* step = &node; step != nullptr && step->kind != PathNode::Kind::Root;
       step = step->parent) {
    if (step->kind == PathNode::Kind::Tile) {
      failure.tile = step->index;
      break;
    }
    if (depth < steps.size()) steps[depth++] = step;
  }
  while (depth > 0) {
    const PathNode& step = *steps[--depth];
    if (step.kind == PathNode::Kind::Key) {
      if (!failure.path.empty() || failure.tile != kNoTile) failure.path += '.';
      failure.path += step.key;
    } else {
      failure.path += '[' + std::to_string(step.index) + ']';
    }
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, shortened(text, kMaxShownBytes));
  return out;
}

TextPlace place_of(std::string_view text, std::size_t offset) noexcept {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const auto newlines = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return TextPlace{newlines + 1, static_cast<std::uint64_t>(column) + 1};
}

std::string full_path(const JsonFailure& failure, std::size_t tile_base) {
  if (failure.tile == kNoTile) return failure.path;
  return "tiles[" + std::to_string(tile_base + failure.tile) + "]" + failure.path;
}

ProfileError to_error(const JsonFailure& failure, std::string_view text, std::string_view name) {
  const TextPlace place = place_of(text, failure.offset);
  return ProfileError{.file = std::string(name),
                      .line = place.line,
                      .column = place.column,
                      .path = full_path(failure),
                      .message = failure.message,
                      .names_document_limit = failure.names_document_limit};
}

JsonFailure iterate_failure(simdjson::error_code code, std::string_view text,
                            const PathNode& root) {
  JsonFailure failure;
  failure.syntax = true;
  if (code == simdjson::UTF8_ERROR) {
    failure.offset = first_invalid_utf8(text);
    set_path_at(failure, text, failure.offset, root);
  } else if (code == simdjson::UNESCAPED_CHARS || code == simdjson::UNCLOSED_STRING) {
    const std::size_t offset = string_fault(text, code == simdjson::UNCLOSED_STRING);
    failure.offset = offset < text.size() ? offset : 0;
  } else {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    failure.offset = first == std::string_view::npos ? text.size() : first;
  }
  failure.message = syntax_message(code, text, failure.offset);
  return failure;
}

std::optional<JsonFailure> byte_order_mark_failure(std::string_view text) {
  if (!text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  JsonFailure failure;
  failure.message =
      "the file starts with a byte-order mark (bytes EF BB BF); save it as UTF-8 without one";
  failure.syntax = true;
  return failure;
}

void JsonReader::fail(std::size_t offset, const PathNode& node, std::string message,
                      bool syntax) const {
  JsonFailure failure;
  failure.offset = offset;
  failure.message = std::move(message);
  failure.syntax = syntax;
  set_path(failure, node);
  throw failure;
}

std::size_t JsonReader::current_offset() const noexcept {
  const char* position = nullptr;
  if (document_->current_location().get(position) != simdjson::SUCCESS) return text_.size();
  return std::min(offset_of(position), text_.size());
}

void JsonReader::fail_json(simdjson::error_code code, const PathNode& node) const {
  const std::size_t offset = current_offset();
  fail(offset, node, syntax_message(code, text_, offset), true);
}

ondemand::value JsonReader::root_value(ondemand::document& document, const PathNode& node,
                                       std::string_view prefix) {
  const std::size_t first = std::min(text_.find_first_not_of(" \t\r\n"), text_.size());
  ondemand::json_type type{};
  if (const auto code = document.type().get(type)) fail_json(code, node);
  if (type != ondemand::json_type::object) {
    std::string_view token;
    if (document.raw_json_token().get(token) != simdjson::SUCCESS) token = {};
    const std::string got = type == ondemand::json_type::array ? "an array"
                            : is_nul_token(token)              ? "a NUL byte"
                                                               : std::string(token.substr(0, 40));
    fail(first, node, std::string(prefix) + "expected an object, got " + got);
  }
  ondemand::value value;
  if (const auto code = document.get_value().get(value)) fail_json(code, node);
  return value;
}

std::string JsonReader::describe(ondemand::value& value) noexcept {
  const std::string_view token = trim_right(value.raw_json_token());
  if (is_nul_token(token)) return "a NUL byte";
  if (token.starts_with('{')) return "an object";
  if (token.starts_with('[')) return "an array";
  return shortened(token, kMaxShownBytes);
}

void JsonReader::fail_if_cut(std::size_t offset, const PathNode& node) {
  // Where the text ends before the value, there is nothing to name: the text is not JSON. What
  // the JSON library makes of such a value depends on the bytes after the text, so this is
  // decided from the text alone.
  if (text_.find_first_not_of(" \t\r\n", offset) == std::string_view::npos) {
    fail(text_.size(), node, "the text ends before the document is complete", true);
  }
}

void JsonReader::fail_malformed(ondemand::value& value, const PathNode& node,
                                simdjson::error_code code) {
  const std::size_t offset = offset_of(value);
  fail_if_cut(offset, node);
  fail(offset, node, json_message(code), true);
}

void JsonReader::fail_type(ondemand::value& value, const PathNode& node,
                           std::string_view expected) {
  const std::size_t offset = offset_of(value);
  fail_if_cut(offset, node);
  fail(offset, node, "expected " + std::string(expected) + ", got " + describe(value));
}

void JsonReader::fail_number(ondemand::value& value, const PathNode& node, std::uint64_t maximum) {
  const std::size_t offset = offset_of(value);
  ondemand::json_type type{};
  if (value.type().get(type) != simdjson::SUCCESS || type != ondemand::json_type::number) {
    fail_type(value, node, "an integer from 0 to " + std::to_string(maximum));
  }
  // A number too large for a double (1e400, 400 digits) is still JSON: it is out of range like
  // any other.
  const std::string_view raw = trim_right(value.raw_json_token());
  if (!is_json_number(raw)) fail(offset, node, json_message(simdjson::NUMBER_ERROR), true);
  const std::string token = shortened(raw, kMaxShownBytes);
  const std::string range = "an integer from 0 to " + std::to_string(maximum);
  if (raw.starts_with('-')) fail(offset, node, token + " has a sign; expected " + range);
  if (raw.find('.') != std::string_view::npos) {
    fail(offset, node, token + " has a fraction; expected " + range);
  }
  if (raw.find_first_of("eE") != std::string_view::npos) {
    fail(offset, node, token + " has an exponent; expected " + range);
  }
  fail(offset, node, token + " is out of range (0 to " + std::to_string(maximum) + ")");
}

std::uint64_t JsonReader::read_u64(ondemand::value& value, const PathNode& node) {
  std::uint64_t number = 0;
  const auto code = value.get_uint64().get(number);
  if (code == simdjson::SUCCESS) return number;
  if (code == simdjson::INCORRECT_TYPE || code == simdjson::NUMBER_OUT_OF_RANGE) {
    fail_number(value, node, UINT64_MAX);
  }
  fail_malformed(value, node, code);
}

std::uint32_t JsonReader::read_u32(ondemand::value& value, const PathNode& node) {
  std::uint64_t number = 0;
  const auto code = value.get_uint64().get(number);
  if (code == simdjson::SUCCESS && number <= UINT32_MAX) return static_cast<std::uint32_t>(number);
  if (code == simdjson::SUCCESS || code == simdjson::INCORRECT_TYPE ||
      code == simdjson::NUMBER_OUT_OF_RANGE) {
    fail_number(value, node, UINT32_MAX);
  }
  fail_malformed(value, node, code);
}

std::string_view JsonReader::read_string(ondemand::value& value, const PathNode& node) {
  std::string_view text;
  const auto code = value.get_string().get(text);
  if (code == simdjson::SUCCESS) return text;
  if (code == simdjson::INCORRECT_TYPE) fail_type(value, node, "a string");
  fail_malformed(value, node, code);
}

ondemand::object JsonReader::read_object(ondemand::value& value, const PathNode& node) {
  ondemand::object object;
  const std::size_t offset = offset_of(value);
  const auto code = value.get_object().get(object);
  if (code == simdjson::SUCCESS) return object;
  if (code == simdjson::INCORRECT_TYPE) fail_type(value, node, "an object");
  fail(offset, node, json_message(code), true);
}

ondemand::array JsonReader::read_array(ondemand::value& value, const PathNode& node) {
  ondemand::array array;
  const std::size_t offset = offset_of(value);
  const auto code = value.get_array().get(array);
  if (code == simdjson::SUCCESS) return array;
  if (code == simdjson::INCORRECT_TYPE) fail_type(value, node, "an array");
  fail(offset, node, json_message(code), true);
}

std::size_t JsonReader::key_index(ondemand::field& field, std::span<const std::string_view> keys,
                                  const PathNode& node) {
  const ondemand::raw_json_string raw = field.key();
  const std::size_t key_offset = offset_of(raw.raw()) - 1;
  // Comparing the first byte first skips most candidates without a call.
  const char first = raw.raw()[0];
  std::size_t index = 0;
  for (const std::string_view key : keys) {
    if (key[0] == first && raw == key) return index;
    ++index;
  }
  // A key written with escapes matches once decoded.
  std::string_view decoded;
  if (const auto code = field.unescaped_key().get(decoded)) {
    fail(key_offset, node, json_message(code), true);
  }
  index = 0;
  for (const std::string_view key : keys) {
    if (decoded == key) return index;
    ++index;
  }
  fail(key_offset, node, "unknown key " + quoted(decoded));
}

void JsonReader::require(std::uint32_t seen, std::uint32_t required,
                         std::span<const std::string_view> keys, std::size_t object_offset,
                         const PathNode& node, std::string_view prefix) const {
  const std::uint32_t missing = required & ~seen;
  if (missing == 0) return;
  std::size_t index = 0;
  while ((missing & (std::uint32_t{1} << index)) == 0)
    ++index;
  fail(object_offset, node, std::string(prefix) + quoted(keys[index]) + " is missing");
}

}  // namespace tavu_io::detail
