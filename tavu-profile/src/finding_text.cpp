/*
 * Turns figures into the text of findings and words into arguments for a shell command. The number
 * helpers build on each other: change_text adds a sign to percent_text, which scales a fraction
 * for fixed_text, so rounding and the handling of negative zero happen in one place. shell_word
 * picks the plainest quoting that its input allows.
 */
#include "finding_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tavu_profile::detail {
namespace {
__extension__ typedef unsigned __int128 WideMagnitude;
}  // namespace

std::string integer_text(WideCycles value) {
  // Digits from the lowest, on the magnitude as unsigned so that the most negative value works.
  const bool negative = value < 0;
  WideMagnitude magnitude =
      negative ? -static_cast<WideMagnitude>(value) : static_cast<WideMagnitude>(value);
  std::string digits;
  // The body runs at least once, so 0 gives "0"; -120 is gathered as "021-" and then reversed.
  do {
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits += '-';
  std::ranges::reverse(digits);
  return digits;
}

std::string fixed_text(double value, int decimals) {
  // NaN fails both comparisons and so falls through to "nan".
  if (!std::isfinite(value)) return value > 0 ? "inf" : value < 0 ? "-inf" : "nan";
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, decimals);
  // A value with too many digits for the buffer, such as 1e100, ends up here.
  if (error != std::errc()) return "?";
  std::string text(buffer.data(), end);
  // "-0.0" reads as a loss that is not there.
  if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
  return text;
}

std::string percent_text(double fraction) {
  return fixed_text(100.0 * fraction, 1) + "%";
}

std::string change_text(double fraction) {
  std::string text = percent_text(fraction);
  // The sign is judged after rounding: a fraction of -0.0004 reads "+0.0%".
  if (text.front() != '-') text.insert(text.begin(), '+');
  return text;
}

std::string shell_word(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:@%+,=").find(c) != std::string_view::npos;
  };
  // Bytes that a terminal or a JSON reader could take for something else.
  const auto unprintable = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7F;
  };
  // An empty word must not pass as plain, since it would vanish from the command; it becomes ''
  // below.
  if (!word.empty() && std::ranges::all_of(word, plain)) return std::string(word);
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and reopens
  // it: it's becomes 'it'\''s'.
  if (std::ranges::none_of(word, unprintable)) {
    std::string quoted = "'";
    for (const char c : word)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  // The $'...' form, known to bash and similar shells, expands backslash escapes, so here a
  // backslash needs escaping as well as a quote.
  std::string quoted = "$'";
  for (const char c : word) {
    if (unprintable(c)) {
      const auto byte = static_cast<unsigned char>(c);
      // Always two hex digits, so a hex digit that follows in the word isn't read as part of the
      // escape: a newline before "b" gives \x0ab.
      quoted += "\\x";
      quoted += kDigits[byte >> 4U];
      quoted += kDigits[byte & 0xFU];
    } else {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace tavu_profile::detail
