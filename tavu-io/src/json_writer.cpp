/*
 * Appends JSON text to out_ token by token, working out the commas from state. first_ keeps one
 * flag per open container, true until something is written in it, and key() sets after_key_ so
 * that its value follows the colon without a comma. Begins must be paired with ends, which is not
 * checked here.
 */
#include <tavu_io/json_writer.hpp>

#include <cmath>

#include <fmt/format.h>
#include <tavu_io/json_text.hpp>

namespace tavu_io {

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
}

void JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  value(name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  // Checked before separate(), so a throw leaves the output and the comma state unchanged.
  if (!is_valid_utf8(text)) throw InvalidJsonText();
  separate();
  append_json_string(out_, text);
}

void JsonWriter::value(std::uint64_t number) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", number);
}

void JsonWriter::value(tavu_profile::WideCycles number) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", number);
}

void JsonWriter::value(double number) {
  if (!std::isfinite(number)) {
    null();
    return;
  }
  separate();
  // The search below starts here, so a '.' or 'e' in earlier output is not taken for this
  // number's: 100.0 is formatted as "100" and becomes "100.0".
  const std::size_t start = out_.size();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  // "1" would read back as an integer; keep the value visibly a double.
  if (out_.find_first_of(".e", start) == std::string::npos) out_ += ".0";
}

void JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::literal(std::string_view json) {
  separate();
  out_ += json;
}

}  // namespace tavu_io
