// The rows of a row group of the columnar form checked against the profile's tiles: in tile order,
// each row's tile listed in tavu-profile.tiles with its physical number; and the first failure in
// row order among those and the values that could not be read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "list_levels.hpp"
#include "profile_columns.hpp"

namespace tavu_io::detail {

// What went wrong in a row group: at a column chunk (row is kNoRow), or at a row (its index in
// the group, its tile and where that tile's rows start in the group, and the field's path).
struct GroupFailure {
  std::uint64_t row = kNoRow;
  ProfileColumn column = kTile;
  std::optional<std::uint32_t> tile = {};
  std::uint64_t tile_first_row = 0;
  std::string path = {};  // below tiles[T].samples[S], or a whole path when it starts with "tiles["
  std::string message;
};

// The first of the problems found in a row group's values, in row order and, within a row, in
// the columns' order.
struct RowProblem {
  std::uint64_t row = kNoRow;
  ProfileColumn column = kTile;
  std::string path;  // as GroupFailure's
  std::string message;

  // Keeps the problem given when it comes first.
  void consider(std::uint64_t at, ProfileColumn in, std::string place, std::string what);
};

// A run of rows of one tile: the tile's number and the row of the group where the run starts.
struct TileRun {
  std::uint32_t tile = 0;
  std::uint64_t first_row = 0;
};

// Walks a row group's rows in order up to `problem`'s row: each row's tile (`tile`) must not be
// below the tile of the row before and must be one that `tiles` lists, and the row's physical tile
// (`physical`) the number listed there. Returns the first failure in row order, there or
// `problem`; else, with none, fills `runs` with the tiles' runs of rows. `tile` and `physical`
// hold one value per row, and at least one row.
std::optional<GroupFailure> check_rows_against_tiles(std::span<const std::uint32_t> tile,
                                                     std::span<const std::uint32_t> physical,
                                                     std::span<const std::uint32_t> tiles,
                                                     RowProblem problem,
                                                     std::vector<TileRun>& runs);

}  // namespace tavu_io::detail
