// The rows of a list column of the columnar form, assembled from its repetition and definition
// levels: where each row's entries begin, the first row whose entry holds a null, and the row and
// place of an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "column_chunk_reading.hpp"
#include "parquet_schema.hpp"

namespace tavu_io::detail {

inline constexpr std::uint64_t kNoRow = std::numeric_limits<std::uint64_t>::max();

// Sets `starts` to where each of the `rows` rows of a list member's chunk begins among the list's
// entries, and one more for the end of the last; `null_row` to the first row with an entry that
// holds a null (kNoRow without one). Throws DecodeFailure when the levels do not describe `rows`
// lists, or the values are not one per entry.
void list_starts(const ColumnPlan& plan, const ChunkValues& chunk, std::size_t rows,
                 std::vector<std::uint32_t>& starts, std::uint64_t& null_row);

// The row of the entry `entry` (a list's entries counted over all rows) and its place in the row.
std::pair<std::size_t, std::size_t> entry_row(std::span<const std::uint32_t> starts,
                                              std::size_t entry);

// The place in `row` of the row's first entry that holds a null, if it has one.
std::optional<std::size_t> null_entry(const ColumnPlan& plan, const ChunkValues& chunk,
                                      std::uint64_t row);

}  // namespace tavu_io::detail
