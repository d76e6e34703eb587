// Matching a Parquet file's schema to the profile's columns: which leaf holds each column, its
// physical type and sign, and the definition and repetition levels at which its values (and, for a
// member of a list, the list's entries) are there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parquet_metadata.hpp"
#include "profile_columns.hpp"

namespace tavu_io::detail {

// Where a column of the profile lies in the file.
struct ColumnPlan {
  bool present = false;
  std::size_t leaf = 0;  // its position among the schema's leaves (and a row group's chunks)
  std::vector<std::string> path;
  std::int32_t type = 0;
  bool is_signed = true;
  // Definition levels: the value is there at max_definition; for a list entry, the entry is there
  // from entry_definition on (below it the row has no entry there: a null or empty list).
  std::uint32_t max_definition = 0;
  std::uint32_t entry_definition = 0;
  std::uint32_t max_repetition = 0;
};

using ColumnPlans = std::array<ColumnPlan, kColumnCount>;

// The name of a column in messages: "start", "metadata.name".
std::string column_name(ProfileColumn column);

// True for the members of the metadata list, and of either list.
constexpr bool in_metadata(ProfileColumn column) noexcept {
  return kProfileColumns[column].column == "metadata";
}
constexpr bool in_list(ProfileColumn column) noexcept {
  return !kProfileColumns[column].member.empty();
}

// Every profile column's place in `schema`; `leaf_count` is set to the number of the schema's
// leaves (the column chunks of a row group). Throws DecodeFailure for a schema that does not hold
// a profile: a required column missing, a column of the wrong type, a list not in the three-level
// LIST layout, a list lacking a member, a schema nested too deep or inconsistent.
ColumnPlans plan_columns(const std::vector<parquet::SchemaElement>& schema,
                         std::size_t& leaf_count);

}  // namespace tavu_io::detail
