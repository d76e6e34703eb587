// JSON text output shared by the profile writer, the calibration database and the command-line
// tool: strings escaped as JSON requires, and the UTF-8 check that comes before. Both functions
// are pure and safe to call from any thread.
//
// Example:
//   std::string out;
//   const std::string_view name = "a\tb";
//   if (tavu_io::is_valid_utf8(name)) tavu_io::append_json_string(out, name);  // "a\tb" quoted
#pragma once

#include <string>
#include <string_view>

namespace tavu_io {

// True when `text` is valid UTF-8 (NUL bytes included). Linear in the text's size.
bool is_valid_utf8(std::string_view text) noexcept;

// Appends `text` to `out` as a JSON string, quotes included: '"' and '\\' are escaped, control
// characters below 0x20 become \b \f \n \r \t or \u00XX (NUL is \u0000); every other byte is
// copied unchanged, so `text` must be valid UTF-8 for the result to be JSON.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavu_io
