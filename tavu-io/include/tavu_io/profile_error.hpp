// Where and why a profile (or calibration database) file could not be read or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavu_io {

struct ProfileError {
  std::string file;          // the name the caller gave: a path, "-" for standard input, or a label
  std::uint64_t line = 0;    // 1-based line of the offending value; 0 when the error has no place
  std::uint64_t column = 0;  // 1-based column in bytes; 0 when line is 0
  std::string path;     // JSON path of the value, e.g. "tiles[3].samples[17].end"; may be empty
  std::string message;  // what is wrong, e.g. "4294967296 is out of range (0 to 4294967295)"
  // Where in a file without lines (the columnar form): "row 1234" or "row group 2, column kernel";
  // empty otherwise.
  std::string place = {};
  // The message names kDocumentLimitOption as the way to change the limit on one JSON text.
  bool names_document_limit = false;
};

// How the reader's messages name the option that sets the limit on one JSON text.
inline constexpr std::string_view kDocumentLimitOption = "ReadOptions::max_document_bytes";

// `error` with `hint` (a front end's own way to set that limit, e.g. "--max-size or ") put before
// the name of the option in its message when it names it; otherwise `error` as it is.
ProfileError with_limit_hint(ProfileError error, std::string_view hint);

// The one-line form "FILE:LINE:COLUMN: path: message", or "FILE: place: path: message" for a
// place without lines. ":LINE:COLUMN" is left out when line is 0, "place: " when place is empty
// and "path: " when path is empty.
std::string to_string(const ProfileError& error);

}  // namespace tavu_io
