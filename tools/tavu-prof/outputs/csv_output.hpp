// CSV as RFC 4180 writes it: comma-separated fields, text fields in double quotes with inner
// quotes doubled, records ending in CRLF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tavu_profile/wide_cycles.hpp>

namespace tavu_prof {

class CsvWriter {
 public:
  explicit CsvWriter(std::string& out) : out_(out) {}

  void text(std::string_view value);  // always quoted
  void number(std::uint64_t value);
  void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }
  void number(tavu_profile::WideCycles value);  // exactly, beyond 64 bits too
  void number(double value);                    // shortest round-trip form
  void flag(bool value);                        // true or false, unquoted
  void empty();                                 // an empty field (a value that does not exist)
  void end_row();

 private:
  void separate();

  std::string& out_;
  bool row_started_ = false;
};

}  // namespace tavu_prof
