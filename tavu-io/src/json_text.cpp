#include <tavu_io/json_text.hpp>

#include <array>
#include <cstddef>

#include <simdjson.h>

namespace tavu_io {
namespace {

// For every byte: 0 when it is copied as it is, otherwise the letter of its short escape, or 'u'
// for the \u00XX form.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (std::size_t byte = 0; byte < 0x20; ++byte)
    table[byte] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  return simdjson::validate_utf8(text.data(), text.size());
}

void append_json_string(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t copied = 0;  // text before this position is already in `out`
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char escape = kEscapes[static_cast<unsigned char>(text[index])];
    if (escape == 0) continue;
    out.append(text, copied, index - copied);
    out += '\\';
    out += escape;
    if (escape == 'u') {
      const auto byte = static_cast<unsigned char>(text[index]);
      out += "00";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    }
    copied = index + 1;
  }
  out.append(text, copied);
  out += '"';
}

}  // namespace tavu_io
