// Feeds arbitrary bytes to the profile reader: it must give a table or an error, never crash,
// hang or read out of bounds. A table it gives must write, in either form, plain and compressed,
// and read back into an equal table whatever the reader's window and thread count: tiny windows
// make lines straddle windows (and widen them), and several threads each parse a run of lines.
// A document split into its tiles and streamed through a small window must give the same table or
// the same error as the document parsed whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/profile_table.hpp>

#include "profile_reading.hpp"

namespace {

std::string write_text(const tavu_package::ProfileTable& table, tavu_io::ProfileForm form,
                       bool compress) {
  std::ostringstream out;
  // A table read from a file has valid texts, so it must write.
  if (!tavu_io::write_profile(table, out, "fuzz", {.form = form, .compress = compress,
                                                  .compression_level = 1})) {
    std::abort();
  }
  return out.str();
}

void expect_reads_back(const tavu_package::ProfileTable& table, std::string_view bytes,
                       std::size_t window, unsigned threads) {
  tavu_io::detail::ReadLimits limits;
  limits.line_window = window;
  limits.parallel_minimum = 0;  // every window with two lines or more is split among the threads
  tavu_io::ReadOptions options;
  options.threads = threads;
  const auto again = tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes),
                                                        "again", options, limits);
  if (!again || *again != table) std::abort();
}

// Reads `bytes` with a document split into its tiles and streamed through a small window, and
// again with the document parsed whole (the line form read alike both times, since how early a
// line form's bad line is refused depends on the window): the same table, or the same error.
void expect_split_agrees(std::string_view bytes) {
  tavu_io::detail::ReadLimits limits;
  limits.line_window = 1 + bytes.size() % 61;
  limits.parallel_minimum = 0;
  tavu_io::ReadOptions options;
  options.threads = 2;
  limits.split_document_minimum = static_cast<std::size_t>(-1);
  const auto whole = tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes),
                                                        "fuzz", options, limits);
  limits.split_document_minimum = 0;
  limits.stream_whole_documents = true;
  const auto split = tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes),
                                                        "fuzz", options, limits);
  if (split.has_value() != whole.has_value()) std::abort();
  if (whole ? *split != *whole
            : tavu_io::to_string(split.error()) != tavu_io::to_string(whole.error())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tavu_io::ReadOptions options;
  options.threads = 1;
  const auto table = tavu_io::parse_profile_table(bytes, "fuzz", options);
  expect_split_agrees(bytes);
  if (!table) return 0;

  using tavu_io::ProfileForm;
  const std::string document = write_text(*table, ProfileForm::Document, false);
  expect_reads_back(*table, document, std::size_t{16} << 20U, 1);
  expect_reads_back(*table, write_text(*table, ProfileForm::Document, true), 64, 1);

  const std::string lines = write_text(*table, ProfileForm::Lines, false);
  // Windows from one byte (each window widens until it holds a whole line) to the whole text.
  expect_reads_back(*table, lines, 1, 4);
  expect_reads_back(*table, lines, 7, 2);
  expect_reads_back(*table, lines, 1 + lines.size() / 3, 3);
  expect_reads_back(*table, lines, lines.size() + 1, 4);
  expect_reads_back(*table, write_text(*table, ProfileForm::Lines, true), 13, 3);

  // The records agree with the table, and write the same text.
  std::ostringstream records;
  if (!tavu_io::write_profile(table->to_report(), records, "fuzz") ||
      records.str() != document) {
    std::abort();
  }
  return 0;
}
