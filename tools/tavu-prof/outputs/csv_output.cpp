/*
 * Appends CSV fields to the caller's string; each field method calls separate() first, which puts
 * a comma before all but the row's first field, and end_row() resets that state.
 */
#include "csv_output.hpp"

#include <fmt/format.h>

namespace tavu_prof {

void CsvWriter::separate() {
  if (row_started_) out_ += ',';
  row_started_ = true;
}

void CsvWriter::text(std::string_view value) {
  separate();
  out_ += '"';
  for (const char byte : value) {
    if (byte == '"') out_ += '"';
    out_ += byte;
  }
  out_ += '"';
}

void CsvWriter::number(std::uint64_t value) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void CsvWriter::flag(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void CsvWriter::number(tavu_profile::WideCycles value) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void CsvWriter::number(double value) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

// Adds no text of its own: empty() and then number(5) give ",5".
void CsvWriter::empty() {
  separate();
}

void CsvWriter::end_row() {
  out_ += "\r\n";
  row_started_ = false;
}

}  // namespace tavu_prof
