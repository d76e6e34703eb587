// The texts of a profile table as JSON string literals, each checked and escaped once however
// many samples use it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_package/text_pool.hpp>

namespace tavu_prof {

class JsonTextCache {
 public:
  // Keeps a reference to `texts`, which must outlive the cache. Holds 16 bytes per text of the
  // pool, and the escaped form of every text asked for.
  explicit JsonTextCache(const tavu_package::TextPool& texts);

  // The text of `id` as a JSON string, quotes included: what JsonWriter::value writes for it.
  // Escapes the text on its first request only. A text that is not valid UTF-8 throws
  // tavu_io::InvalidJsonText, as JsonWriter::value does, on every request.
  std::string_view literal(tavu_package::TextId id);

 private:
  static constexpr std::uint64_t kNotYet = std::numeric_limits<std::uint64_t>::max();

  const tavu_package::TextPool& texts_;
  std::string escaped_;                                      // the literals end to end
  std::vector<std::pair<std::uint64_t, std::uint64_t>> at_;  // begin, end in escaped_, by id
};

}  // namespace tavu_prof
