/*
 * Finds the first thing wrong with a row group's rows by walking them once against the listed
 * tiles, up to the earliest problem already found among the values. RowProblem::consider narrows
 * those problems down to one beforehand, so the walk need go no further than its row. The runs of
 * tiles are collected on the same walk and are complete only when it returns no failure.
 */
#include "row_checks.hpp"

#include <algorithm>
#include <utility>

namespace tavu_io::detail {

void RowProblem::consider(std::uint64_t at, ProfileColumn in, std::string place, std::string what) {
  // The initial kNoRow must compare above real rows for the first problem to be taken. On the same
  // row and column, the problem already held stays.
  if (at < row || (at == row && in < column)) {
    row = at;
    column = in;
    path = std::move(place);
    message = std::move(what);
  }
}

std::optional<GroupFailure> check_rows_against_tiles(std::span<const std::uint32_t> tile,
                                                     std::span<const std::uint32_t> physical,
                                                     std::span<const std::uint32_t> tiles,
                                                     RowProblem problem,
                                                     std::vector<TileRun>& runs) {
  runs.clear();
  // The subtraction relies on there being at least one row.
  const std::uint64_t stop = std::min<std::uint64_t>(problem.row, tile.size() - 1);
  std::uint64_t tile_first_row = 0;
  const auto failure = [&](std::uint64_t row, std::string path, std::string message) {
    return GroupFailure{.row = row,
                        .tile = tile[row],
                        .tile_first_row = tile_first_row,
                        .path = std::move(path),
                        .message = std::move(message)};
  };
  std::uint64_t row = 0;
  for (; row <= stop; ++row) {
    // The tile's value is itself the problem here, so it is not judged.
    if (row == problem.row && problem.column == kTile) break;
    const std::uint32_t number = tile[row];
    if (row == 0 || number != tile[row - 1]) {
      if (row != 0 && number < tile[row - 1]) {
        GroupFailure out =
            failure(row, {},
                    "the rows are not in tile order: tile " + std::to_string(number) +
                        " after tile " + std::to_string(tile[row - 1]));
        // tile_first_row still belongs to the run before, so the failure names no tile.
        out.tile.reset();
        return out;
      }
      if (number >= tiles.size()) {
        GroupFailure out =
            failure(row, {},
                    "tile " + std::to_string(number) + " is past the " +
                        std::to_string(tiles.size()) + " tiles that tavu-profile.tiles lists");
        out.tile.reset();
        return out;
      }
      // Tiles 0, 0, 2 give the runs {0, 0} and {2, 2}.
      tile_first_row = row;
      runs.push_back(TileRun{.tile = number, .first_row = row});
    }
    if (row == problem.row) break;
    if (physical[row] != tiles[number]) {
      return failure(row, "tiles[" + std::to_string(number) + "].physical_tile",
                     "the row's physical_tile " + std::to_string(physical[row]) +
                         " differs from the tile's " + std::to_string(tiles[number]) +
                         " in tavu-profile.tiles");
    }
  }
  if (problem.row == kNoRow) return std::nullopt;
  const std::uint64_t at = problem.row;
  // The physical number belongs to the tile, not to a sample, hence a whole path. tile[at] has
  // passed the checks above by now.
  if (problem.column == kPhysicalTile) {
    problem.path = "tiles[" + std::to_string(tile[at]) + "].physical_tile";
  }
  GroupFailure out = failure(at, std::move(problem.path), std::move(problem.message));
  out.column = problem.column;
  if (problem.column == kTile) out.tile.reset();
  return out;
}

}  // namespace tavu_io::detail
