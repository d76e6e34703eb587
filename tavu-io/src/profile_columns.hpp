// The columns of the columnar form (Parquet), in the order the writer lays them out: each leaf
// column's name (a list's member under its list), what its values become in a table, whether a
// null is an error, and the JSON path of its value below tiles[T].samples[S].
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavu_io::detail {

enum ProfileColumn : std::uint8_t {
  kTile,
  kPhysicalTile,
  kStart,
  kEnd,
  kKind,
  kLocalIndex,
  kPhase,
  kEpoch,
  kOperation,
  kKernel,
  kMetadataName,
  kMetadataValue,
  kEventCycles,
  kActivityKind,
  kActivityStart,
  kActivityEnd,
  kColumnCount
};

// What a column's values become in a table.
enum class ColumnRole : std::uint8_t { Integer, Text, StepKind, ActivityKind };

struct ColumnSpec {
  std::string_view column;  // the top-level column
  std::string_view member;  // for a list: the entry's member; empty for a flat column
  ColumnRole role;
  bool required;          // a null is an error (else it reads as the field's default)
  std::string_view path;  // below tiles[T].samples[S] (for a list entry, after its [E])
};

inline constexpr std::array<ColumnSpec, kColumnCount> kProfileColumns{{
    {"tile", "", ColumnRole::Integer, true, ""},
    {"physical_tile", "", ColumnRole::Integer, true, ""},
    {"start", "", ColumnRole::Integer, true, "start"},
    {"end", "", ColumnRole::Integer, true, "end"},
    {"kind", "", ColumnRole::StepKind, true, "kind"},
    {"local_index", "", ColumnRole::Integer, false, "local_index"},
    {"phase", "", ColumnRole::Integer, false, "phase"},
    {"epoch", "", ColumnRole::Integer, false, "epoch"},
    {"operation", "", ColumnRole::Text, false, "operation"},
    {"kernel", "", ColumnRole::Text, false, "kernel"},
    {"metadata", "name", ColumnRole::Text, true, "[0]"},
    {"metadata", "value", ColumnRole::Text, true, "[1]"},
    {"event_cycles", "", ColumnRole::Integer, false, "exchange.event_cycles"},
    {"activities", "kind", ColumnRole::ActivityKind, true, "[0]"},
    {"activities", "start", ColumnRole::Integer, true, "[1]"},
    {"activities", "end", ColumnRole::Integer, true, "[2]"},
}};

}  // namespace tavu_io::detail
