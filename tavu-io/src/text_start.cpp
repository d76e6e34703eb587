/*
 * Decides from the first bytes of a text whether it can still become a JSON object, and words the
 * failure when it cannot. Leading whitespace is measured first; for a whole file the byte-order
 * mark and trace checks come next, and the general message last.
 */
#include "text_start.hpp"

#include <cstdio>
#include <string>

#include "file_kind.hpp"

namespace tavu_io::detail {
namespace {

// What a JSON text starting with `byte` is, for a message.
std::string start_description(char byte) {
  if (byte == '[') return "an array";
  if (byte == '"') return "a string";
  if (byte == '-' || (byte >= '0' && byte <= '9')) return "a number";
  if (byte > ' ' && byte < '\x7F') return std::string("text starting with '") + byte + "'";
  char hex[8];
  // Without the cast through unsigned char, a byte such as 0xC3 would print as 0xFFFFFFC3 where
  // char is signed.
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
  return std::string("the byte ") + hex;
}

}  // namespace

std::optional<JsonFailure> text_start_failure(std::string_view prefix, bool whole_file) {
  const std::size_t first = prefix.find_first_not_of(" \t\r\n");
  // 1,048,576 bytes of whitespace and then '{' still pass; one more does not, even when no other
  // byte has been seen yet.
  const bool spaced_out = first == std::string_view::npos ? prefix.size() > kLeadingSpaceLimit
                                                          : first > kLeadingSpaceLimit;
  // Whitespace within the bound may still lead to an object.
  if (!spaced_out && (first == std::string_view::npos || prefix[first] == '{')) {
    return std::nullopt;
  }
  if (whole_file) {
    if (auto marked = byte_order_mark_failure(prefix)) return marked;
    // A run of newlines would pass for packets too.
    if (!spaced_out) {
      if (auto trace = wrong_kind_start_failure(prefix, FileKind::Profile)) return trace;
    }
  }
  const std::string_view not_profile = whole_file ? "not a profile file: " : "";
  JsonFailure failure;
  failure.syntax = true;
  if (spaced_out) {
    failure.offset = kLeadingSpaceLimit;
    failure.message = std::string(not_profile) + "more than " + std::to_string(kLeadingSpaceLimit) +
                      " bytes of whitespace before the first value";
    return failure;
  }
  // `first` is a real position here: a prefix of nothing but whitespace has returned above.
  failure.offset = first;
  failure.message = prefix[first] == '\0' ? std::string("not valid JSON: a NUL byte")
                                          : std::string(not_profile) + "expected an object, got " +
                                                start_description(prefix[first]);
  return failure;
}

}  // namespace tavu_io::detail
