// Profile.tile_heatmap: every tile's compute cycles in time bins, tiles gathered into rows, as
// numpy arrays and as a dict of the library's field list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/tile_heatmap.hpp>

#include "arguments.hpp"
#include "bindings.hpp"
#include "field_values.hpp"
#include "request_arguments.hpp"
#include "typed_argument.hpp"

namespace py = pybind11;

namespace tavu_python {
namespace {

using tavu_profile::TileHeatmap;
using tavu_profile::TileHeatmapRow;
using HeatmapHandle = std::shared_ptr<TileHeatmap>;

// A (rows, bins) array of one per-bin list of every row.
template <class Out, class In>
py::array_t<Out> row_matrix(const TileHeatmap& heatmap,
                            const std::vector<In> TileHeatmapRow::*list) {
  // Out is named by the caller and In is deduced from the member pointer, which selects the list
  // to copy. Each row's list must hold at least `bins` values, as the loop below indexes it
  // without a check.
  const std::size_t bins = heatmap.bins;
  py::array_t<Out> matrix(
      {static_cast<py::ssize_t>(heatmap.rows.size()), static_cast<py::ssize_t>(bins)});
  // The new array is contiguous and row-major, so the cell for (row, bin) is at row * bins + bin:
  // with 20 bins, row 2 and bin 3 land at 43, and numpy sees it as matrix[2, 3].
  Out* data = matrix.mutable_data();
  for (std::size_t row = 0; row < heatmap.rows.size(); ++row) {
    const std::vector<In>& values = heatmap.rows[row].*list;
    for (std::size_t bin = 0; bin < bins; ++bin)
      data[row * bins + bin] = static_cast<Out>(values[bin]);
  }
  return matrix;
}

// Every row's tiles in order, one after the other.
py::array_t<std::uint32_t> heatmap_tiles(const TileHeatmap& heatmap) {
  // Sized from tile_count but filled from the rows, so the rows' tile lists together must hold
  // exactly that many tiles. Fewer would leave undefined entries, and more would write past the
  // end.
  py::array_t<std::uint32_t> tiles(static_cast<py::ssize_t>(heatmap.tile_count));
  std::uint32_t* data = tiles.mutable_data();
  // The pointer runs on across rows without gaps: 8 tiles in rows of 3, 3 and 2 fill positions 0
  // to 2, 3 to 5 and 6 to 7.
  for (const TileHeatmapRow& row : heatmap.rows) {
    for (const std::uint32_t tile : row.tiles)
      *data++ = tile;
  }
  return tiles;
}

using HeatmapArguments =
    RequestArguments<tavu_profile::TileHeatmapOptions, tavu_profile::tile_heatmap_request_fields>;

// Parses and checks the options while the GIL is held, then counts without it. The result is plain
// C++ data, and the arrays are made from it later, when a property is read.
HeatmapHandle run_heatmap(const ProfileData& profile, const HeatmapArguments& arguments) {
  const tavu_profile::TileHeatmapOptions options = arguments.parse(profile.table().clock_hz());
  // The library counts 0 bins as 1; a caller who asks for none has made a mistake.
  if (options.bins == 0) {
    // The Python error has to be set first, because error_already_set picks up the pending
    // exception when it is constructed. Both steps need the GIL, so the check comes before the
    // release below.
    PyErr_SetString(PyExc_ValueError, "bins: 0 is out of range (1 to 4294967295)");
    throw py::error_already_set();
  }
  // Held to the end of the function: the return value is computed first, then the GIL is taken
  // back, and only after that does pybind11 wrap the handle in a Python object.
  py::gil_scoped_release release;
  return std::make_shared<TileHeatmap>(tavu_profile::tile_heatmap(profile.table(), options));
}

}  // namespace

// The class comes before the method that returns it, so that the method's signature can show its
// Python name.
void bind_heatmap(py::module_& module, ProfileClass& profile) {
  // The shared_ptr holder matches what run_heatmap returns. Scalars are read straight from the C++
  // object, while `tiles` and the three matrices go through the copying helpers above.
  py::class_<TileHeatmap, HeatmapHandle>(module, "TileHeatmap", R"doc(
The compute cycles of the selected tiles in equal time bins, tiles gathered into rows of
tiles_per_row consecutive tiles (in tile number order) when Profile.tile_heatmap was given
max_rows. Bin b covers the timeline offsets [start + b * bin_cycles, start + (b + 1) *
bin_cycles). Per row and bin: minimum_cycles, the compute of the row's least busy tile, and
least_busy_tile, which tile that was (the smallest on ties); total_cycles, the compute of all the
row's tiles. With one tile per row the three are that tile's own. Exact integers throughout.

Example:
    >>> heatmap = tavu_profile.generate(tiles=8, steps=50).tile_heatmap(bins=20, max_rows=3)
    >>> heatmap.tiles_per_row, heatmap.minimum_cycles.shape
    (3, (3, 20))
)doc")
      .def_readonly("start", &TileHeatmap::start,
                    "The smallest placed offset of a selected sample.")
      .def_readonly("end", &TileHeatmap::end, "The largest placed end of a selected sample.")
      .def_readonly("bin_cycles", &TileHeatmap::bin_cycles,
                    "The width of every bin in cycles: ceil((end - start) / bins), at least 1.")
      .def_readonly("bins", &TileHeatmap::bins)
      .def_readonly("tile_count", &TileHeatmap::tile_count,
                    "The tiles with a selected sample, over all rows.")
      .def_readonly("tiles_per_row", &TileHeatmap::tiles_per_row,
                    "Tiles in each row; the last row may hold fewer.")
      .def_property_readonly(
          "rows", [](const TileHeatmap& h) { return h.rows.size(); }, "The number of rows.")
      .def_property_readonly("tiles", &heatmap_tiles,
                             "The rows' tiles, row after row, ascending (uint32); row r holds "
                             "tiles[r * tiles_per_row : (r + 1) * tiles_per_row].")
      .def_property_readonly(
          "minimum_cycles",
          [](const TileHeatmap& h) {
            // Each read of the property builds a new array. Code that uses it in a loop should
            // keep it in a variable, and writing into the array does not change the heatmap. The
            // two matrices below behave the same way.
            return row_matrix<std::int64_t>(h, &TileHeatmapRow::minimum_cycles);
          },
          "(rows, bins) int64: the compute cycles of each row's least busy tile in each bin.")
      .def_property_readonly(
          "least_busy_tile",
          [](const TileHeatmap& h) {
            // Holds tile numbers, not positions within the row, in the same type as `tiles`, so
            // the two can be compared directly.
            return row_matrix<std::uint32_t>(h, &TileHeatmapRow::least_busy_tile);
          },
          "(rows, bins) uint32: which tile of the row computed least in each bin.")
      .def_property_readonly(
          "total_cycles",
          [](const TileHeatmap& h) {
            // Out is int64 so that differences between bins can go negative in numpy instead of
            // wrapping, as for minimum_cycles.
            return row_matrix<std::int64_t>(h, &TileHeatmapRow::total_cycles);
          },
          "(rows, bins) int64: the compute cycles of all of each row's tiles in each bin.")
      .def(
          "to_dict", [](const TileHeatmap& h) { return field_dict(h); }, R"doc(
The heatmap as plain Python values, in the library's field list: start, end, bin_cycles, bins,
tile_count, tiles_per_row and rows, each row a dict of tiles, minimum_cycles, least_busy_tile
and total_cycles (lists, one value per bin).

Example:
    >>> rows = tavu_profile.generate(tiles=4, steps=50).tile_heatmap(bins=5).to_dict()["rows"]
    >>> len(rows), len(rows[0]["minimum_cycles"])
    (4, 5)
)doc")
      .def("__repr__", [](const TileHeatmap& h) {
        // Gives the bin grid by its count, width and start, from which the edges follow: with bins
        // of 10 cycles from 100, bin 2 starts at 120.
        return fmt::format(
            "<tavu_profile.TileHeatmap: {} tiles in {} rows of {}, {} bins of {} cycles from {}>",
            h.tile_count, h.rows.size(), h.tiles_per_row, h.bins, h.bin_cycles, h.start);
      });

  // Defined on the Profile class, so the profile arrives as `self` and the tuple of further named
  // arguments is empty. The options are described by the request field list, the same one that
  // HeatmapArguments parses with, and the two have to stay in step.
  def_request_function<tavu_profile::TileHeatmapOptions, tavu_profile::tile_heatmap_request_fields,
                       const ProfileData&>(profile, "tile_heatmap", &run_heatmap, std::tuple<>(),
                                           R"doc(
Tiles against time: the compute cycles of every selected tile in `bins` equal time bins over the
selection's extent on the normalised timeline, exactly (a sample counts in a bin for the cycles it
shares with it). With max_rows, the tiles are gathered into at most that many rows of
consecutive tiles, each row keeping per bin its least busy tile, so that a picture with fewer
rows than tiles hides no tile that stopped computing. plot_tile_heatmap draws it.

tiles, phases, shared_clock: the selection, as Profile.phases. bins: 1 or more. max_rows: 0 for
one row per tile. The GIL is released while the bins are counted.

Example:
    >>> heatmap = tavu_profile.generate(tiles=16, steps=100).tile_heatmap(phases=[1], max_rows=4)
    >>> heatmap.minimum_cycles.shape, heatmap.tiles_per_row
    ((4, 400), 4)
)doc");
}

}  // namespace tavu_python
