// The value encodings of Parquet pages: the RLE/bit-packed hybrid (levels and dictionary
// indices), DELTA_BINARY_PACKED integers, and byte arrays PLAIN, DELTA_LENGTH_BYTE_ARRAY and
// DELTA_BYTE_ARRAY; and the writer's side of the hybrid. Decoders read only the bytes they are
// given and throw DecodeFailure when those end early or hold an impossible value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "thrift_compact.hpp"

namespace tavu_io::detail::parquet {

[[noreturn]] void decode_fail(std::string message);

// The 8 bytes at `at` of the `size` bytes at `bytes` (fewer at the end, the rest zero), as a
// little-endian number.
inline std::uint64_t load64(const unsigned char* bytes, std::size_t size, std::size_t at) noexcept {
  std::uint64_t value = 0;
  if (at + 8 <= size) {
    std::memcpy(&value, bytes + at, 8);
  } else if (at < size) {
    std::memcpy(&value, bytes + at, size - at);
  }
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

// The value of `width` bits (0 to 64) at bit `bit` of the `size` bytes at `bytes`, packed from
// the least significant bit of each byte.
inline std::uint64_t bits_at(const unsigned char* bytes, std::size_t size, std::uint64_t bit,
                             unsigned width) noexcept {
  if (width == 0) return 0;
  const auto at = static_cast<std::size_t>(bit >> 3U);
  const auto shift = static_cast<unsigned>(bit & 7U);
  std::uint64_t value = load64(bytes, size, at) >> shift;
  if (shift + width > 64) value |= load64(bytes, size, at + 8) << (64 - shift);
  return width == 64 ? value : value & ((std::uint64_t{1} << width) - 1);
}

// The bits needed for values up to `maximum`.
unsigned bit_width(std::uint64_t maximum) noexcept;

// Reads values of `width` bits (0 to 32) in the RLE/bit-packed hybrid from `bytes`.
class RleDecoder {
 public:
  RleDecoder(std::string_view bytes, unsigned width);

  // Writes the next `count` values to `out`.
  template <class Value>
  void decode(Value* out, std::size_t count) {
    while (count > 0) {
      if (left_ == 0) next_run();
      const std::size_t take = count < left_ ? count : left_;
      if (packed_) {
        std::uint64_t bit = std::uint64_t{packed_index_} * width_;
        for (std::size_t index = 0; index < take; ++index, bit += width_)
          out[index] = static_cast<Value>(bits_at(run_, run_bytes_, bit, width_));
        packed_index_ += take;
      } else {
        for (std::size_t index = 0; index < take; ++index)
          out[index] = static_cast<Value>(value_);
      }
      out += take;
      count -= take;
      left_ -= take;
    }
  }

 private:
  void next_run();

  std::string_view bytes_;
  std::size_t position_ = 0;
  unsigned width_;
  std::uint64_t mask_;
  std::size_t left_ = 0;  // values left in the current run
  bool packed_ = false;
  std::uint32_t value_ = 0;             // the value of an RLE run
  const unsigned char* run_ = nullptr;  // the bytes of a bit-packed run
  std::size_t run_bytes_ = 0;
  std::size_t packed_index_ = 0;  // the next value's place in the bit-packed run
};

// Decodes DELTA_BINARY_PACKED integers from the start of `bytes` into `out` (wrapping 64-bit
// arithmetic; a 32-bit column takes the low halves). The header's count must not pass `maximum`.
// Returns the bytes read.
std::size_t decode_delta(std::string_view bytes, std::size_t maximum,
                         std::vector<std::uint64_t>& out);

// Calls `each(text)` for the `count` byte arrays of `bytes` in `encoding` (PLAIN,
// DELTA_LENGTH_BYTE_ARRAY or DELTA_BYTE_ARRAY). A text passed is valid during the call only.
template <class Each>
void for_each_byte_array(std::int32_t encoding, std::string_view bytes, std::size_t count,
                         Each&& each);

// Appends `values` in the hybrid at `width` bits: runs of equal values as RLE runs, the rest
// bit-packed.
void encode_rle(const std::vector<std::uint32_t>& values, unsigned width, std::string& out);

// ---- implementation of for_each_byte_array ----

namespace byte_arrays {
// The lengths and the text after them of a DELTA_LENGTH_BYTE_ARRAY run of `count` values.
std::string_view delta_lengths(std::string_view bytes, std::size_t count,
                               std::vector<std::uint64_t>& lengths);
std::uint32_t plain_length(std::string_view bytes, std::size_t position);
}  // namespace byte_arrays

template <class Each>
void for_each_byte_array(std::int32_t encoding, std::string_view bytes, std::size_t count,
                         Each&& each) {
  if (encoding == 0) {  // PLAIN
    std::size_t position = 0;
    for (std::size_t index = 0; index < count; ++index) {
      const std::uint32_t length = byte_arrays::plain_length(bytes, position);
      position += 4;
      if (length > bytes.size() - position) decode_fail("a text is longer than the page");
      each(bytes.substr(position, length));
      position += length;
    }
    return;
  }
  std::vector<std::uint64_t> lengths;
  if (encoding == 6) {  // DELTA_LENGTH_BYTE_ARRAY
    std::string_view data = byte_arrays::delta_lengths(bytes, count, lengths);
    for (const std::uint64_t length : lengths) {
      if (length > data.size()) decode_fail("a text is longer than the page");
      each(data.substr(0, static_cast<std::size_t>(length)));
      data.remove_prefix(static_cast<std::size_t>(length));
    }
    return;
  }
  if (encoding == 7) {  // DELTA_BYTE_ARRAY: a prefix of the text before, then a suffix
    std::vector<std::uint64_t> prefixes;
    const std::size_t used = decode_delta(bytes, count, prefixes);
    if (prefixes.size() != count) decode_fail("the page holds another number of texts");
    std::string_view data = byte_arrays::delta_lengths(bytes.substr(used), count, lengths);
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
      if (prefixes[index] > text.size())
        decode_fail("a text's prefix is longer than the text before");
      if (lengths[index] > data.size()) decode_fail("a text is longer than the page");
      text.resize(static_cast<std::size_t>(prefixes[index]));
      text.append(data.substr(0, static_cast<std::size_t>(lengths[index])));
      data.remove_prefix(static_cast<std::size_t>(lengths[index]));
      each(std::string_view(text));
    }
    return;
  }
  decode_fail("texts in encoding " + std::to_string(encoding) +
              ", which this reader does not know");
}

}  // namespace tavu_io::detail::parquet
