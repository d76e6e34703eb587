// What a file that fails to read as a profile or a calibration database is instead, so that its
// error can name it: the project's two file kinds and the two trace formats that the tool writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_reading.hpp"

namespace tavu_io::detail {

enum class FileKind : std::uint8_t {
  Other = 0,
  Profile,              // an object whose "format" is "tavu-profile" (either form's first line)
  CalibrationDatabase,  // an object with "schema_version" and no profile "format"
  ChromeTrace,          // an object with "traceEvents" (Trace Event JSON)
  PerfettoTrace         // protobuf: nothing but length-delimited packets (field 1)
};

// The kind of the whole text `text` (`capacity` bytes readable from text.data(), simdjson's
// padding included). Reads the text again: call it only on the way to an error.
FileKind file_kind(std::string_view text, std::size_t capacity);

// "the file is <found>, not <expected>": the message of the failures below.
std::string wrong_kind_message(FileKind found, FileKind expected);

// The failure "the file is <found>, not <expected>" at the text's start when `text` is of a known
// kind other than `expected`; nothing otherwise.
std::optional<JsonFailure> wrong_kind_failure(std::string_view text, std::size_t capacity,
                                              FileKind expected);

// The same for a text of which only the start, `prefix`, was read: names a Perfetto trace (the
// one kind told without a JSON parse), whose packets fill the prefix; nothing otherwise.
std::optional<JsonFailure> wrong_kind_start_failure(std::string_view prefix, FileKind expected);

}  // namespace tavu_io::detail
