// Reading a profile from its input: the start of the first line tells the form; the line form is
// read window by window with its lines parsed in parallel, and so is a document split into its
// tiles. The tests and the benchmarks reach it past the public entry points to choose the sizes
// that steer it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_package/profile_table_builder.hpp>

#include "json_reading.hpp"
#include "line_form.hpp"
#include "profile_document.hpp"
#include "text_input.hpp"

namespace tavu_io::detail {

// The sizes that steer reading; tests make them small to reach the paths that large files take.
struct ReadLimits {
  // The most text one JSON text (a document, a line) may hold whatever the options ask.
  std::uint64_t document_limit = kDocumentLimit;
  // Both forms are parsed as each window of this much text arrives; a longer line or tile widens
  // it. The window is held beside the table being built, so it is kept small next to a large
  // table (8 MB: about 6 bytes per sample of a profile of 1.5 million samples).
  std::size_t line_window = std::size_t{8} << 20U;
  // Windows with less text than this are parsed by one thread.
  std::size_t parallel_minimum = std::size_t{1} << 20U;
  // A document whose text the first reads take whole is parsed whole when it is smaller than
  // this; a larger one, or one that goes on, is split into its tiles.
  std::size_t split_document_minimum = std::size_t{1} << 20U;
  // Streams a document that is split but was taken whole by the first reads through the window
  // anyway, from its start (when the input can be read again), as a large one is.
  bool stream_whole_documents = false;
};

// Reads a whole profile from `input`.
std::expected<tavu_package::ProfileTable, ProfileError> read_profile_text(
    std::unique_ptr<ByteInput> input, std::string_view name, const ReadOptions& options,
    const ReadLimits& limits = {});

}  // namespace tavu_io::detail
