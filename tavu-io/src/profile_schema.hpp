// The profile's JSON schema, read strictly into a table builder: a tile with its samples, the
// "format" and "version" checks, and the refinements of a failure that both forms share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table_builder.hpp>

#include "json_reading.hpp"

namespace tavu_io::detail {

inline constexpr std::string_view kFormatName = "tavu-profile";
inline constexpr std::uint64_t kVersion = 1;
inline constexpr std::string_view kNotProfile = "not a profile file: ";

// The lists of the sample being read (its fields come in any order, its lists are appended after
// it), reused from sample to sample. The texts are views of the parser's string buffer.
struct ReadScratch {
  std::vector<std::pair<std::string_view, std::string_view>> metadata;
  std::vector<tavu_package::ProfileExchangeActivity> activities;
};

// Reads one tile object at `node` and appends it, with its samples, to `builder`; throws the
// JsonFailure of the first value that breaks the schema.
void read_tile(JsonReader& reader, tavu_package::ProfileTableBuilder& builder,
               ReadScratch& scratch, ondemand::value& value, const PathNode& node);

// The root object of a document or of the line form's header, after its type was checked.
ondemand::object root_object(JsonReader& reader, ondemand::document& document,
                             const PathNode& root);

// Reads "format", which must name this format, and "version", which must be one this reader
// knows.
void read_format(JsonReader& reader, ondemand::value& value, const PathNode& node);
void read_version(JsonReader& reader, ondemand::value& value, const PathNode& node);

// Fails when anything but whitespace follows the root value.
void require_end(JsonReader& reader, ondemand::document& document, const PathNode& root);

// The failure to report for a text that is not JSON: when an object stops short, failing at the
// end of the text or at its last token, the text was cut short ("the text ends before the <what>
// is complete").
JsonFailure refine_syntax(JsonFailure failure, std::string_view text, std::string_view what);

}  // namespace tavu_io::detail
