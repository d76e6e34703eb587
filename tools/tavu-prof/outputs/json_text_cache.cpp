#include "json_text_cache.hpp"

#include <tavu_io/json_writer.hpp>

namespace tavu_prof {

JsonTextCache::JsonTextCache(const tavu_package::TextPool& texts)
    : texts_(texts), at_(texts.size(), {kNotYet, kNotYet}) {}

std::string_view JsonTextCache::literal(tavu_package::TextId id) {
  auto& [begin, end] = at_[id];
  if (begin == kNotYet) {
    const std::size_t start = escaped_.size();
    // Through JsonWriter, so that the check, its error and the escaping are those of every other
    // JSON value the tool writes.
    tavu_io::JsonWriter(escaped_).value(texts_.text(id));
    begin = start;
    end = escaped_.size();
  }
  return std::string_view(escaped_).substr(begin, end - begin);
}

}  // namespace tavu_prof
