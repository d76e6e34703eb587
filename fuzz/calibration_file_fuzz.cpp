// Feeds arbitrary bytes to the calibration database reader: it must give a database or an error,
// never crash, hang or read out of bounds. A database it gives must write (its texts came from
// JSON, so they are valid UTF-8) and read back equal, field for field, and writing that again
// gives the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tavu_io/calibration_file.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto database = tavu_io::parse_calibration_database(bytes, "fuzz");
  if (!database) return 0;
  const auto text = tavu_io::calibration_database_json(*database);
  tavu_fuzz::require(text.has_value(), "a database read does not write");
  const auto again = tavu_io::parse_calibration_database(*text, "again");
  tavu_fuzz::require(again.has_value(), "a written database does not read back");
  tavu_fuzz::require(*again == *database, "a database read back differs");
  const auto text_again = tavu_io::calibration_database_json(*again);
  tavu_fuzz::require(text_again.has_value() && *text_again == *text,
                     "a database read back writes another text");
  return 0;
}
