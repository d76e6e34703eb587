// The one-document form parsed whole: the document's text in memory, one simdjson parse, and the
// diagnosis of a document that fails (another kind of file, a wrong "format", a cut text).
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include <tavu_package/profile_table.hpp>

#include "json_reading.hpp"

namespace tavu_io::detail {

// Parses one whole document. `capacity` bytes are readable from text.data() (at least
// text.size() plus simdjson's padding).
std::expected<tavu_package::ProfileTable, JsonFailure> parse_document(std::string_view text,
                                                                      std::size_t capacity);

}  // namespace tavu_io::detail
