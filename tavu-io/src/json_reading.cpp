#include "json_reading.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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

}  // namespace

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
                      .message = failure.message};
}

JsonFailure iterate_failure(simdjson::error_code code, std::string_view text) {
  JsonFailure failure;
  failure.message = json_message(code);
  failure.syntax = true;
  if (code == simdjson::UTF8_ERROR) {
    failure.offset = first_invalid_utf8(text);
  } else if (code == simdjson::UNESCAPED_CHARS || code == simdjson::UNCLOSED_STRING) {
    const std::size_t offset = string_fault(text, code == simdjson::UNCLOSED_STRING);
    failure.offset = offset < text.size() ? offset : 0;
  } else {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    failure.offset = first == std::string_view::npos ? text.size() : first;
  }
  return failure;
}

void JsonReader::fail(std::size_t offset, const PathNode& node, std::string message,
                      bool syntax) const {
  JsonFailure failure;
  failure.offset = offset;
  failure.message = std::move(message);
  failure.syntax = syntax;
  // Collect the steps from `node` up to the root (or the tile) and write them top down.
  std::array<const PathNode*, 16> steps{};
  std::size_t depth = 0;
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
  throw failure;
}

std::size_t JsonReader::current_offset() const noexcept {
  const char* position = nullptr;
  if (document_->current_location().get(position) != simdjson::SUCCESS) return text_.size();
  return std::min(offset_of(position), text_.size());
}

void JsonReader::fail_json(simdjson::error_code code, const PathNode& node) const {
  fail(current_offset(), node, json_message(code), true);
}

std::string JsonReader::describe(ondemand::value& value) noexcept {
  const std::string_view token = trim_right(value.raw_json_token());
  if (token.starts_with('{')) return "an object";
  if (token.starts_with('[')) return "an array";
  return shortened(token, kMaxShownBytes);
}

void JsonReader::fail_type(ondemand::value& value, const PathNode& node,
                           std::string_view expected) {
  fail(offset_of(value), node, "expected " + std::string(expected) + ", got " + describe(value));
}

void JsonReader::fail_number(ondemand::value& value, const PathNode& node, std::uint64_t maximum) {
  const std::size_t offset = offset_of(value);
  ondemand::json_type type{};
  if (value.type().get(type) != simdjson::SUCCESS || type != ondemand::json_type::number) {
    fail_type(value, node, "an integer from 0 to " + std::to_string(maximum));
  }
  double ignored = 0;
  if (value.get_double().get(ignored) != simdjson::SUCCESS) {
    fail(offset, node, json_message(simdjson::NUMBER_ERROR), true);
  }
  const std::string token = shortened(trim_right(value.raw_json_token()), kMaxShownBytes);
  const std::string range = "an integer from 0 to " + std::to_string(maximum);
  if (token.starts_with('-')) fail(offset, node, token + " has a sign; expected " + range);
  if (token.find('.') != std::string::npos) {
    fail(offset, node, token + " has a fraction; expected " + range);
  }
  if (token.find_first_of("eE") != std::string::npos) {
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
  fail(offset_of(value), node, json_message(code), true);
}

std::uint32_t JsonReader::read_u32(ondemand::value& value, const PathNode& node) {
  std::uint64_t number = 0;
  const auto code = value.get_uint64().get(number);
  if (code == simdjson::SUCCESS && number <= UINT32_MAX) return static_cast<std::uint32_t>(number);
  if (code == simdjson::SUCCESS || code == simdjson::INCORRECT_TYPE ||
      code == simdjson::NUMBER_OUT_OF_RANGE) {
    fail_number(value, node, UINT32_MAX);
  }
  fail(offset_of(value), node, json_message(code), true);
}

std::string_view JsonReader::read_string(ondemand::value& value, const PathNode& node) {
  std::string_view text;
  const auto code = value.get_string().get(text);
  if (code == simdjson::SUCCESS) return text;
  if (code == simdjson::INCORRECT_TYPE) fail_type(value, node, "a string");
  fail(offset_of(value), node, json_message(code), true);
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
  std::size_t index = 0;
  for (const std::string_view key : keys) {
    if (raw == key) return index;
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
