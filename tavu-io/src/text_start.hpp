// The refusal of a JSON text that cannot be an object, told from its first bytes, so that a
// large input that is not a profile (a binary file, /dev/zero, a run of whitespace) is not read
// to its end first.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json_reading.hpp"

namespace tavu_io::detail {

// The most whitespace taken before a text's first value: no real file starts with more.
inline constexpr std::size_t kLeadingSpaceLimit = std::size_t{1} << 20U;

// The failure for a text of which `prefix` is the start (more may follow) when it cannot be a
// JSON object: its first byte after whitespace is not '{', or more than kLeadingSpaceLimit bytes
// of whitespace come first; nothing when it may still be one. With `whole_file`, `prefix` starts
// a file: a byte-order mark and a Perfetto trace get their own messages, and the message says
// that the file is not a profile.
std::optional<JsonFailure> text_start_failure(std::string_view prefix, bool whole_file);

}  // namespace tavu_io::detail
