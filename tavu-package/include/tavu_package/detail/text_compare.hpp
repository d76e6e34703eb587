// Byte equality of texts a word at a time, inline. Building a profile table compares nearly every
// text of every sample (operation, kernel, metadata names and values) with a text of its pool;
// these texts are mostly short, and a call to the library's byte-wise routine would cost more
// than the comparison itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavu_package::detail {

// The eight bytes at `bytes` as one number: equal bytes give equal numbers.
[[gnu::always_inline]] inline std::uint64_t load_word(const char* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The four bytes at `bytes` as one number.
[[gnu::always_inline]] inline std::uint64_t load_half_word(const char* bytes) noexcept {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// A text shorter than eight bytes as one number that tells such texts of one length apart: two
// four-byte words that overlap or meet, or the first, middle and last byte.
[[gnu::always_inline]] inline std::uint64_t short_text_word(const char* data,
                                                            std::size_t size) noexcept {
  if (size >= 4) return load_half_word(data) << 32 | load_half_word(data + size - 4);
  if (size == 0) return 0;
  const auto byte = [&](std::size_t position) {
    return std::uint64_t{static_cast<unsigned char>(data[position])};
  };
  return byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1);
}

// Byte equality of two texts. A text shorter than eight bytes is compared piece by piece, each
// piece stopping the comparison when it differs, rather than through short_text_word: metadata
// names and values are mostly that short, and a sample has several of them, where the extra
// shifts of building two words cost more than the loads.
[[gnu::always_inline]] inline bool equal_text(std::string_view left,
                                              std::string_view right) noexcept {
  const std::size_t size = left.size();
  if (size != right.size()) return false;
  const char* const a = left.data();
  const char* const b = right.data();
  if (size < 8) {
    // Two four-byte words that overlap or meet; below four bytes the first, middle and last
    // byte, which between them are all of a text of up to three.
    if (size >= 4) {
      return load_half_word(a) == load_half_word(b) &&
             load_half_word(a + size - 4) == load_half_word(b + size - 4);
    }
    return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
  }
  for (std::size_t position = 0; position + 8 < size; position += 8) {
    if (load_word(a + position) != load_word(b + position)) return false;
  }
  // The last word overlaps the one before it when the size is not a multiple of eight.
  return load_word(a + size - 8) == load_word(b + size - 8);
}

}  // namespace tavu_package::detail
