#include "list_levels.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "parquet_encoding.hpp"

namespace tavu_io::detail {

namespace {

// The common case of list_starts, in one pass without a branch per level: levels that describe
// `rows` lists without a null entry. Returns false, leaving `starts` to be set again, for any
// other levels.
bool plain_list_starts(const ColumnPlan& plan, const ChunkValues& chunk, std::size_t rows,
                       std::vector<std::uint32_t>& starts) {
  const std::size_t levels = chunk.repetitions.size();
  if (plan.max_definition == 0 || plan.max_repetition != 1 || chunk.definitions.size() != levels ||
      levels == 0 || levels > std::numeric_limits<std::uint32_t>::max() ||
      chunk.repetitions[0] != 0) {
    return false;
  }
  const std::uint8_t* repetitions = chunk.repetitions.data();
  const std::uint8_t* definitions = chunk.definitions.data();
  const auto entry_definition = static_cast<std::uint8_t>(plan.entry_definition);
  const auto max_definition = static_cast<std::uint8_t>(plan.max_definition);
  // A level that continues a list without an entry, or an entry that holds a null (one pass over
  // the levels that the compiler vectorises).
  unsigned odd = 0;
  for (std::size_t level = 0; level < levels; ++level) {
    const std::uint8_t definition = definitions[level];
    const unsigned entry = definition >= entry_definition ? 1U : 0U;
    odd |= ((repetitions[level] != 0 ? 1U : 0U) & (1U - entry)) |
           (entry & (definition < max_definition ? 1U : 0U));
  }
  if (odd != 0) return false;
  // Each level writes where the entries stand to its row's start, then a level that begins a row
  // moves on to the next row: so each row's start is written last by the level that begins it.
  // The repetition levels are 0 or 1 here.
  starts.resize(levels + 1);
  std::uint32_t* out = starts.data();
  std::size_t row = 0;
  std::uint32_t entries = 0;
  for (std::size_t level = 0; level < levels; ++level) {
    out[row] = entries;
    row += repetitions[level] == 0 ? 1U : 0U;
    entries += definitions[level] >= entry_definition ? 1U : 0U;
  }
  if (row != rows) return false;
  starts.resize(rows + 1);
  starts[rows] = entries;
  if (chunk.values.size() != entries) {
    parquet::decode_fail("the column holds another number of values than of entries");
  }
  return true;
}

}  // namespace

void list_starts(const ColumnPlan& plan, const ChunkValues& chunk, std::size_t rows,
                 std::vector<std::uint32_t>& starts, std::uint64_t& null_row) {
  using parquet::decode_fail;
  if (plain_list_starts(plan, chunk, rows, starts)) return;
  starts.clear();
  starts.reserve(rows + 1);
  const std::size_t levels = chunk.repetitions.size();
  if (plan.max_definition > 0 && chunk.definitions.size() != levels) {
    decode_fail("the column's repetition and definition levels differ in number");
  }
  std::uint64_t entries = 0;
  for (std::size_t level = 0; level < levels; ++level) {
    const std::uint32_t definition = plan.max_definition > 0 ? chunk.definitions[level] : 0;
    if (chunk.repetitions[level] == 0) {
      if (starts.size() == rows) {
        decode_fail("the column holds more rows than the row group's " + std::to_string(rows));
      }
      starts.push_back(static_cast<std::uint32_t>(entries));
      if (definition < plan.entry_definition) continue;
    } else if (starts.empty() || definition < plan.entry_definition) {
      decode_fail("the column's repetition levels do not describe lists");
    }
    if (definition < plan.max_definition && null_row == kNoRow) null_row = starts.size() - 1;
    ++entries;
  }
  if (starts.size() != rows) {
    decode_fail("the column holds " + std::to_string(starts.size()) +
                " rows, not the row group's " + std::to_string(rows));
  }
  if (entries > std::numeric_limits<std::uint32_t>::max()) {
    decode_fail("a row group with 2^32 list entries or more");
  }
  starts.push_back(static_cast<std::uint32_t>(entries));
  // Entries that hold a null have no value; with none, the values are the entries.
  if (null_row == kNoRow && chunk.values.size() != entries) {
    decode_fail("the column holds another number of values than of entries");
  }
}

std::pair<std::size_t, std::size_t> entry_row(std::span<const std::uint32_t> starts,
                                              std::size_t entry) {
  const auto after = std::upper_bound(starts.begin(), starts.end() - 1, entry);
  const auto row = static_cast<std::size_t>(after - starts.begin() - 1);
  return {row, entry - starts[row]};
}

std::optional<std::size_t> null_entry(const ColumnPlan& plan, const ChunkValues& chunk,
                                      std::uint64_t row) {
  std::size_t entry = 0;
  for (std::size_t level = 0, rows = 0; level < chunk.repetitions.size(); ++level) {
    if (chunk.repetitions[level] == 0) {
      ++rows;
      entry = 0;
    } else {
      ++entry;
    }
    if (rows - 1 == row && chunk.definitions[level] >= plan.entry_definition &&
        chunk.definitions[level] < plan.max_definition) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace tavu_io::detail
