// Hashes of texts, from the same word loads as the text comparison.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tavu_package/detail/text_compare.hpp>

namespace tavu_package::detail {

// A full hash of a text, for a hash table of texts: every byte counts.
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

}  // namespace tavu_package::detail
