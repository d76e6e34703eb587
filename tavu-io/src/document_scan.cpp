#include "document_scan.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace tavu_io::detail {
namespace {

// The members other than "tiles" of a profile are a few short values; an outline larger than
// this cannot be read as a profile anyway, and is left to the whole-document reader.
constexpr std::size_t kOutlineLimit = std::size_t{64} << 10U;

constexpr bool is_space(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// What a byte means to the scan of a compound value outside its strings.
enum Mark : std::uint8_t { kOther, kQuote, kOpen, kClose };
constexpr std::array<std::uint8_t, 256> kMarks = [] {
  std::array<std::uint8_t, 256> marks{};
  marks['"'] = kQuote;
  marks['{'] = kOpen;
  marks['['] = kOpen;
  marks['}'] = kClose;
  marks[']'] = kClose;
  return marks;
}();

// The offset of the first '"' or '\\' at or after `index`, or `size`. Eight bytes at a time: a
// byte of the word equal to either sets the high bit of its byte in the mask, and the lowest set
// bit is exact (the borrow that may set higher ones only runs upward from a match).
std::size_t next_quote_or_escape(const char* bytes, std::size_t index, std::size_t size) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kHighs = 0x8080808080808080U;
  const auto zero_bytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  while (index + sizeof(std::uint64_t) <= size) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + index, sizeof word);
    const std::uint64_t found =
        zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'));
    if constexpr (std::endian::native == std::endian::little) {
      if (found != 0) return index + static_cast<std::size_t>(std::countr_zero(found) / 8);
    } else {
      if (found != 0) break;
    }
    index += sizeof word;
  }
  while (index < size && bytes[index] != '"' && bytes[index] != '\\')
    ++index;
  return index;
}

// The offset just past the string whose opening quote is at `at`, or kNotComplete.
std::size_t string_end(std::string_view text, std::size_t at) noexcept {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t index = at + 1;
  while (true) {
    index = next_quote_or_escape(bytes, index, size);
    if (index >= size) return kNotComplete;
    if (bytes[index] == '"') return index + 1;
    index += 2;  // the escape and the byte it escapes
  }
}

}  // namespace

std::size_t compound_end(std::string_view text, std::size_t at) noexcept {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t depth = 0;
  std::size_t index = at;
  while (index < size) {
    switch (kMarks[static_cast<unsigned char>(bytes[index])]) {
      case kQuote:
        index = string_end(text, index);
        if (index == kNotComplete) return kNotComplete;
        continue;
      case kOpen:
        ++depth;
        break;
      case kClose:
        if (--depth == 0) return index + 1;
        break;
      default:
        break;
    }
    ++index;
  }
  return kNotComplete;
}

namespace {

// The offset just past the value that starts at `at`, or kNotComplete. A number or a literal runs
// to the next delimiter; one that reaches the end of the text may go on in the next.
std::size_t value_end(std::string_view text, std::size_t at) noexcept {
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first == '{' || first == '[') return compound_end(text, at);
  for (std::size_t index = at; index < text.size(); ++index) {
    const char byte = text[index];
    if (is_space(byte) || byte == ',' || byte == '}' || byte == ']') return index;
  }
  return kNotComplete;
}

}  // namespace

DocumentScan::Status DocumentScan::unsupported(std::string_view what, std::size_t at) {
  reason_ = std::string(what) + " at byte " + std::to_string(base_ + at);
  return Status::Unsupported;
}

DocumentScan::Status DocumentScan::scan(std::string_view text, bool ended,
                                        std::vector<TileSpan>& tiles, std::size_t& stop) {
  std::size_t at = 0;
  // The next call's text starts where this one stops.
  const auto stopped = [&](Status status) {
    stop = at;
    base_ += at;
    return status;
  };
  // A token or tile that `text` holds only in part is scanned again, whole, in the next call.
  const auto partial = [&] {
    if (ended) return unsupported("the text ends inside the document", at);
    return stopped(Status::NeedText);
  };
  while (true) {
    while (at < text.size() && is_space(text[at]))
      ++at;
    if (at == text.size()) {
      if (!ended) return stopped(Status::NeedText);
      if (where_ != Where::AfterRoot) return partial();
      return stopped(Status::Finished);
    }
    const char byte = text[at];
    switch (where_) {
      case Where::BeforeRoot:
        if (byte != '{') return unsupported("the text does not start with an object", at);
        outline_ += '{';
        where_ = Where::FirstKey;
        ++at;
        break;
      case Where::FirstKey:
        if (byte == '}') {
          outline_ += '}';
          where_ = Where::AfterRoot;
          ++at;
          break;
        }
        [[fallthrough]];
      case Where::Key: {
        if (byte != '"') return unsupported("a key is expected", at);
        const std::size_t end = string_end(text, at);
        if (end == kNotComplete) return partial();
        const std::string_view key = text.substr(at + 1, end - at - 2);
        if (key.find('\\') != std::string_view::npos) {
          return unsupported("a key is written with escapes", at);
        }
        tiles_key_ = key == "tiles";
        if (tiles_key_ && tiles_seen_) return unsupported("a second \"tiles\"", at);
        if (key == "lines" && !tiles_seen_) lines_before_tiles_ = true;
        outline_.append(text.substr(at, end - at));
        where_ = Where::Colon;
        at = end;
        break;
      }
      case Where::Colon:
        if (byte != ':') return unsupported("a colon is expected", at);
        outline_ += ':';
        where_ = Where::Value;
        ++at;
        break;
      case Where::Value: {
        if (tiles_key_) {
          if (byte != '[') return unsupported("\"tiles\" is not an array", at);
          outline_ += "[]";
          tiles_seen_ = true;
          where_ = Where::FirstTile;
          ++at;
          break;
        }
        const std::size_t end = value_end(text, at);
        if (end == kNotComplete) return partial();
        outline_.append(text.substr(at, end - at));
        if (outline_.size() > kOutlineLimit) {
          return unsupported("the members beside \"tiles\" are longer than " +
                                 std::to_string(kOutlineLimit) + " bytes",
                             at);
        }
        where_ = Where::AfterMember;
        at = end;
        break;
      }
      case Where::AfterMember:
        if (byte != ',' && byte != '}') return unsupported("a comma or '}' is expected", at);
        outline_ += byte;
        where_ = byte == ',' ? Where::Key : Where::AfterRoot;
        ++at;
        break;
      case Where::FirstTile:
        if (byte == ']') {
          where_ = Where::AfterMember;
          ++at;
          break;
        }
        [[fallthrough]];
      case Where::Tile: {
        if (byte != '{') return unsupported("an element of \"tiles\" is not an object", at);
        const std::size_t end = compound_end(text, at);
        if (end == kNotComplete) return partial();
        tiles.push_back(TileSpan{at, end});
        where_ = Where::AfterTile;
        at = end;
        break;
      }
      case Where::AfterTile:
        if (byte != ',' && byte != ']') return unsupported("a comma or ']' is expected", at);
        where_ = byte == ',' ? Where::Tile : Where::AfterMember;
        ++at;
        break;
      case Where::AfterRoot:
        return unsupported("text after the document", at);
    }
  }
}

}  // namespace tavu_io::detail
