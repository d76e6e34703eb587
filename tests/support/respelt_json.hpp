// JSON text respelt outside its strings, as other writers spell it (one line, other separators,
// indentation), for the tests and benchmarks of the reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavu_test_support {

// `text` with each byte outside its strings replaced by `respell(byte)` (a std::string); the
// strings, escapes included, are copied as they are.
template <class Respell>
std::string respelt_json(std::string_view text, Respell respell) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char byte = text[at];
    if (in_string) {
      out += byte;
      if (byte == '\\' && at + 1 < text.size()) {
        out += text[++at];
      } else if (byte == '"') {
        in_string = false;
      }
      continue;
    }
    in_string = byte == '"';
    out += respell(byte);
  }
  return out;
}

}  // namespace tavu_test_support
