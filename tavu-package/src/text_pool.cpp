/*
 * Finds a text's id by scanning texts packed back to back in one buffer, delimited by end offsets.
 */
#include <tavu_package/text_pool.hpp>

#include <tavu_package/detail/text_compare.hpp>

namespace tavu_package {

std::optional<TextId> TextPool::find(std::string_view text) const noexcept {
  std::uint64_t start = 0;
  for (std::size_t id = 0; id < ends_.size(); ++id) {
    const std::uint64_t end = ends_[id];
    if (end - start == text.size() &&
        detail::equal_text({bytes_.data() + start, text.size()}, text)) {
      return static_cast<TextId>(id);
    }
    // Advance even on a mismatch: with ends 3 and 7, id 1 covers bytes 3 to 6.
    start = end;
  }
  return std::nullopt;
}

}  // namespace tavu_package
