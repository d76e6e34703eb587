// Equality and hashing of short texts a word at a time, inline. The query walk compares the group
// name or operation text of most samples with a text met before and hashes many of them; the
// library's byte-wise routines behind a call would cost more than the rest of a sample's work.
// Forced inline, since the compiler would not inline them into the walk's large loop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavu_profile::detail {

[[gnu::always_inline]] inline std::uint64_t load_word(const char* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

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

// Byte equality of two texts.
[[gnu::always_inline]] inline bool equal_text(std::string_view left,
                                              std::string_view right) noexcept {
  const std::size_t size = left.size();
  if (size != right.size()) return false;
  if (size < 8) return short_text_word(left.data(), size) == short_text_word(right.data(), size);
  for (std::size_t position = 0; position + 8 < size; position += 8) {
    if (load_word(left.data() + position) != load_word(right.data() + position)) return false;
  }
  // The last word overlaps the one before it when the size is not a multiple of eight.
  return load_word(left.data() + size - 8) == load_word(right.data() + size - 8);
}

// A full hash of a text, for a hash table of texts.
inline std::uint64_t hash_text(std::string_view text) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E37'79B9'7F4A'7C15ULL;
  const auto mix = [](std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    return hash ^ (hash >> 32);
  };
  const std::size_t size = text.size();
  std::uint64_t hash = mix(0, size);
  if (size < 8) return mix(hash, short_text_word(text.data(), size));
  for (std::size_t position = 0; position + 8 < size; position += 8)
    hash = mix(hash, load_word(text.data() + position));
  return mix(hash, load_word(text.data() + size - 8));
}

// A number from a text's length and its first and last words (for texts of eight bytes and up):
// far cheaper than hash_text for a long text, and different for the texts of most profiles. For
// small tables of recently met texts, whose entries are compared in full.
[[gnu::always_inline]] inline std::uint64_t quick_digest(std::string_view text) noexcept {
  const std::size_t size = text.size();
  const std::uint64_t digest =
      size < 8 ? short_text_word(text.data(), size)
               : load_word(text.data()) ^ std::rotl(load_word(text.data() + size - 8), 29);
  return (digest ^ size) * 0x9E37'79B9'7F4A'7C15ULL;
}

}  // namespace tavu_profile::detail
