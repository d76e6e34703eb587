// Compact JSON text built into a string: objects, arrays, keys and values with the commas in
// between. Texts go through the project's one JSON escaper; doubles print shortest-round-trip.
// A writer only appends to the string it was given; it checks the nesting no further than its
// callers do.
//
// Example:
//   std::string out;
//   tavu_io::JsonWriter json(out);
//   json.begin_object();
//   json.field("tiles", std::uint64_t{4});
//   json.field("share", 0.25);
//   json.end_object();  // out == R"({"tiles":4,"share":0.25})"
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/wide_cycles.hpp>

namespace tavu_io {

// A text that cannot be written as JSON: it is not valid UTF-8.
class InvalidJsonText : public std::invalid_argument {
 public:
  InvalidJsonText() : std::invalid_argument("a text to be written as JSON is not valid UTF-8") {}
};

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  // A text that is not valid UTF-8 cannot be written as JSON: throws InvalidJsonText.
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::uint64_t number);
  void value(std::uint32_t number) { value(static_cast<std::uint64_t>(number)); }
  void value(tavu_profile::WideCycles number);  // exactly, beyond 64 bits too
  // Finite doubles print so that they read back to the same value, always with a '.' or an
  // exponent; infinities and NaN, which JSON lacks, print as null.
  void value(double number);
  void value(bool flag);
  void null();
  // A value already in JSON form (a JsonTextCache literal, say), written as it is.
  void literal(std::string_view json);

  // key(name) then value(v).
  template <typename T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void separate();

  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace tavu_io
