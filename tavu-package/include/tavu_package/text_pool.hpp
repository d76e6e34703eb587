// The distinct texts of a profile table, each stored once and named by a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_package {

// The number of a text in a TextPool: 0, 1, 2, ... in the order in which the texts were added.
using TextId = std::uint32_t;

// Distinct texts end to end in one buffer. A pool that a ProfileTable holds never holds one text
// twice, so within one table two ids are equal exactly when their texts are. Immutable once built;
// only ProfileTableBuilder adds texts.
class TextPool {
 public:
  // The number of texts; the ids are 0 to size() - 1.
  [[nodiscard]] std::size_t size() const noexcept { return ends_.size(); }

  // The text of `id`, which must be below size(); valid while the pool lives. O(1).
  [[nodiscard]] std::string_view text(TextId id) const noexcept {
    const std::uint64_t start = id == 0 ? 0 : ends_[id - 1];
    return {bytes_.data() + start, static_cast<std::size_t>(ends_[id] - start)};
  }

  // The id of `text`, if the pool holds it. A linear search over the texts: for looking a query's
  // text up once, not for every sample.
  [[nodiscard]] std::optional<TextId> find(std::string_view text) const noexcept;

  // The bytes of all texts together.
  [[nodiscard]] std::size_t byte_count() const noexcept { return bytes_.size(); }

  // Heap bytes held (capacities).
  [[nodiscard]] std::size_t heap_bytes() const noexcept {
    return bytes_.capacity() + ends_.capacity() * sizeof(std::uint64_t);
  }

  friend bool operator==(const TextPool&, const TextPool&) = default;

 private:
  friend class ProfileTableBuilder;

  // Appends `text` without looking for it first; returns its id. The caller keeps texts distinct.
  TextId append(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    return static_cast<TextId>(ends_.size() - 1);
  }

  void reserve(std::size_t texts, std::size_t bytes) {
    ends_.reserve(texts);
    bytes_.reserve(bytes);
  }

  void shrink_to_fit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
  }

  std::string bytes_;
  std::vector<std::uint64_t> ends_;  // where each text ends in bytes_
};

}  // namespace tavu_package
