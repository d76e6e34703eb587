// Feeds arbitrary bytes to the profile reader as a columnar (Parquet) file: it must give a table or
// an error, never crash, hang, read out of bounds or allocate out of proportion to the input. A
// table it gives must write in every form (each JSON form, the columnar form compressed and not,
// and with row groups of a few rows that cut tiles) and read back into an equal table, on one
// thread and on several.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/profile_table.hpp>

#include "fuzz_check.hpp"
#include "parquet_reading.hpp"
#include "parquet_writing.hpp"
#include "text_output.hpp"

namespace {

using tavu_io::ProfileForm;

std::string write_text(const tavu_package::ProfileTable& table, tavu_io::WriteOptions options) {
  std::ostringstream out;
  options.compression_level = 1;
  // A table read from a file has valid texts, so it must write.
  tavu_fuzz::require(tavu_io::write_profile(table, out, "fuzz", options).has_value(),
                     "a table read could not be written");
  return out.str();
}

// The columnar form in row groups of `rows` rows.
std::string write_groups(const tavu_package::ProfileTable& table, std::size_t rows) {
  std::ostringstream out;
  {
    tavu_io::detail::TextOutput output(out, false, 0);
    tavu_fuzz::require(tavu_io::detail::write_parquet_profile(
                           table, output, {.compress = false, .level = 1, .group_rows = rows})
                           .has_value(),
                       "a table read could not be written in small row groups");
  }
  return out.str();
}

void expect_reads_back(const tavu_package::ProfileTable& table, std::string_view bytes,
                       unsigned threads) {
  tavu_io::ReadOptions options;
  options.threads = threads;
  const auto again = tavu_io::parse_profile_table(bytes, "again", options);
  if (!again) {
    std::fprintf(stderr, "%s\n", tavu_io::to_string(again.error()).c_str());
    std::abort();
  }
  tavu_fuzz::require(*again == table, "a table written read back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tavu_io::ReadOptions options;
  options.threads = 2;
  // The limits keep a tiny input from declaring millions of rows.
  const auto memory = tavu_io::detail::memory_input(bytes);
  const auto table = tavu_io::detail::read_parquet_profile(*memory, bytes.size(), "fuzz", options,
                                                           {.rows_per_byte = 64});
  if (!table) return 0;
  // The public entry point reads the same bytes alike.
  const auto same = tavu_io::parse_profile_table(bytes, "fuzz", options);
  tavu_fuzz::require(same && *same == *table, "the entry point read the file differently");

  expect_reads_back(*table, write_text(*table, {.form = ProfileForm::Document}), 1);
  expect_reads_back(*table, write_text(*table, {.form = ProfileForm::Lines, .compress = true}), 2);
  const std::string columnar =
      write_text(*table, {.form = ProfileForm::Columnar, .compress = true});
  expect_reads_back(*table, columnar, 1);
  expect_reads_back(*table, write_text(*table, {.form = ProfileForm::Columnar}), 3);
  expect_reads_back(*table, write_groups(*table, 1 + size % 3), 2);
  // Writing is deterministic: the same table writes the same bytes.
  tavu_fuzz::require(
      write_text(*table, {.form = ProfileForm::Columnar, .compress = true}) == columnar,
      "the columnar form wrote differently twice");
  return 0;
}
