/*
 * Decodes and encodes the Thrift compact protocol over bytes in memory. The reader moves one
 * position forward through its bytes, checks lengths against what is left and throws DecodeFailure
 * on bad input; the writer appends to a string. Both rest on variable-length integers, with signed
 * ones zigzag-coded, and a bool field is held in its type alone. The writer keeps a stack of last
 * field ids, because a short field header stores only the step from the id before.
 */
#include "thrift_compact.hpp"

#include <string>

namespace tavu_io::detail {
namespace {

constexpr unsigned kMaximumDepth = 64;

[[noreturn]] void fail(std::string message) {
  throw DecodeFailure{std::move(message)};
}

}  // namespace

void ThriftReader::enter() {
  if (++depth_ > kMaximumDepth) fail("nested more than 64 levels deep");
}

std::uint8_t ThriftReader::read_u8() {
  if (position_ >= bytes_.size()) fail("the bytes end inside a value");
  return static_cast<std::uint8_t>(bytes_[position_++]);
}

// Seven bits a byte, low ones first, the top bit saying that more follow: 0xAC 0x02 gives 44 + (2
// << 7) = 300. Of a tenth byte only the lowest bit fits in the result.
std::uint64_t ThriftReader::read_varint() {
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    const std::uint8_t byte = read_u8();
    value |= std::uint64_t{byte & 0x7FU} << shift;
    if ((byte & 0x80U) == 0) return value;
  }
  fail("a variable-length integer is longer than 10 bytes");
}

// Small values of either sign stay short: 0, 1, 2, 3 decode to 0, -1, 1, -2.
std::int64_t ThriftReader::read_zigzag() {
  const std::uint64_t value = read_varint();
  return static_cast<std::int64_t>(value >> 1U) ^ -static_cast<std::int64_t>(value & 1U);
}

void ThriftReader::expect(ThriftType got, ThriftType wanted) const {
  if (got != wanted) {
    fail("a value of type " + std::to_string(static_cast<unsigned>(got)) + " where type " +
         std::to_string(static_cast<unsigned>(wanted)) + " belongs");
  }
}

std::int64_t ThriftReader::read_integer(ThriftType type) {
  if (type == ThriftType::Byte) return static_cast<std::int8_t>(read_u8());
  if (type != ThriftType::I16 && type != ThriftType::I32 && type != ThriftType::I64) {
    // No integer type gets here, so expect() throws.
    expect(type, ThriftType::I64);
  }
  return read_zigzag();
}

std::int32_t ThriftReader::read_i32(ThriftType type) {
  const std::int64_t value = read_integer(type);
  if (value < INT32_MIN || value > INT32_MAX) fail("a 32-bit integer is out of range");
  return static_cast<std::int32_t>(value);
}

std::string_view ThriftReader::read_binary(ThriftType type) {
  expect(type, ThriftType::Binary);
  const std::uint64_t size = read_varint();
  // Compared with the bytes left, not by adding to position_, which a huge size could overflow.
  // The result is a view into the reader's bytes, not a copy.
  if (size > bytes_.size() - position_) fail("a text is longer than the bytes left");
  const std::string_view text = bytes_.substr(position_, static_cast<std::size_t>(size));
  position_ += static_cast<std::size_t>(size);
  return text;
}

bool ThriftReader::read_bool(ThriftType type) {
  if (type != ThriftType::True && type != ThriftType::False) expect(type, ThriftType::True);
  return type == ThriftType::True;
}

std::pair<ThriftType, std::size_t> ThriftReader::read_list_header() {
  const std::uint8_t header = read_u8();
  const auto type = static_cast<ThriftType>(header & 0x0FU);
  std::uint64_t count = header >> 4U;
  if (count == 15) count = read_varint();
  // An element takes at least one byte, so a count above the bytes left cannot be true and is
  // refused before anyone loops or allocates by it.
  if (count > bytes_.size() - position_) fail("a list is longer than the bytes left");
  return {type, static_cast<std::size_t>(count)};
}

void ThriftReader::skip(ThriftType type) {
  switch (type) {
    case ThriftType::True:
    case ThriftType::False:
      // A bool field has no value bytes; skip() is called for fields only, and a list's bools
      // are skipped as bytes below.
      return;
    case ThriftType::Byte:
      read_u8();
      return;
    case ThriftType::I16:
    case ThriftType::I32:
    case ThriftType::I64:
      read_varint();
      return;
    case ThriftType::Double:
      for (int byte = 0; byte < 8; ++byte)
        read_u8();
      return;
    case ThriftType::Binary:
      read_binary(type);
      return;
    case ThriftType::List:
    case ThriftType::Set:
      read_list([this](ThriftType element) {
        if (element == ThriftType::True || element == ThriftType::False) {
          read_u8();
        } else {
          skip(element);
        }
      });
      return;
    case ThriftType::Map: {
      // A nested map comes back here through skip(part), so each level is counted and deep nesting
      // fails instead of using up the stack.
      enter();
      const std::uint64_t count = read_varint();
      if (count > bytes_.size() - position_) fail("a map is longer than the bytes left");
      if (count > 0) {
        const std::uint8_t types = read_u8();
        const auto key = static_cast<ThriftType>(types >> 4U);
        const auto value = static_cast<ThriftType>(types & 0x0FU);
        for (std::uint64_t entry = 0; entry < count; ++entry) {
          for (const ThriftType part : {key, value}) {
            if (part == ThriftType::True || part == ThriftType::False) {
              read_u8();
            } else {
              skip(part);
            }
          }
        }
      }
      leave();
      return;
    }
    case ThriftType::Struct:
      read_struct([this](std::int64_t, ThriftType field) { skip(field); });
      return;
    case ThriftType::Stop:
      break;
  }
  fail("an unknown value type " + std::to_string(static_cast<unsigned>(type)));
}

// The zero byte ends the struct's fields; dropping its last id lets the enclosing struct count on
// from its own.
void ThriftWriter::end_struct() {
  out_ += '\0';
  last_ids_.pop_back();
}

void ThriftWriter::varint(std::uint64_t value) {
  while (value >= 0x80U) {
    out_ += static_cast<char>((value & 0x7FU) | 0x80U);
    value >>= 7U;
  }
  out_ += static_cast<char>(value);
}

// Example: -2 shifted left is -4, and flipping all its bits gives 3; a positive 2 gives 4.
void ThriftWriter::zigzag(std::int64_t value) {
  varint((static_cast<std::uint64_t>(value) << 1U) ^ static_cast<std::uint64_t>(value >> 63));
}

void ThriftWriter::field_header(std::int16_t id, ThriftType type) {
  std::int16_t& last = last_ids_.back();
  // From id 1 to id 4 the step 3 shares a byte with the type. A step of 0, backwards or above 15
  // leaves those four bits 0 and writes the id in full after it.
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_ += static_cast<char>((static_cast<unsigned>(delta) << 4U) | static_cast<unsigned>(type));
  } else {
    out_ += static_cast<char>(type);
    zigzag(id);
  }
  last = id;
}

void ThriftWriter::field_i32(std::int16_t id, std::int32_t value) {
  field_header(id, ThriftType::I32);
  zigzag(value);
}

void ThriftWriter::field_i64(std::int16_t id, std::int64_t value) {
  field_header(id, ThriftType::I64);
  zigzag(value);
}

void ThriftWriter::field_byte(std::int16_t id, std::int8_t value) {
  field_header(id, ThriftType::Byte);
  out_ += static_cast<char>(value);
}

void ThriftWriter::field_bool(std::int16_t id, bool value) {
  field_header(id, value ? ThriftType::True : ThriftType::False);
}

void ThriftWriter::field_binary(std::int16_t id, std::string_view value) {
  field_header(id, ThriftType::Binary);
  element_binary(value);
}

void ThriftWriter::element_binary(std::string_view value) {
  varint(value.size());
  out_ += value;
}

// Writes the header only; the caller must follow it with exactly `count` elements. Up to 14 the
// count shares the type's byte; from 15 on, 15 marks that it follows as a varint.
void ThriftWriter::field_list(std::int16_t id, ThriftType element, std::size_t count) {
  field_header(id, ThriftType::List);
  if (count < 15) {
    out_ += static_cast<char>((count << 4U) | static_cast<unsigned>(element));
  } else {
    out_ += static_cast<char>(0xF0U | static_cast<unsigned>(element));
    varint(count);
  }
}

}  // namespace tavu_io::detail
