#include <tavu_profile/tile_heatmap.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "group_name.hpp"
#include "phase_selection.hpp"
#include "placement.hpp"
#include "tile_entries.hpp"

namespace tavu_profile {

using tavu_package::ProfileStepKind;
using tavu_package::ProfileTable;

namespace {

// Calls add(sample, placement) for every selected sample of one tile entry that has placed
// cycles. A tile runs the steps of one phase instance in a row: the selection is looked up again
// only where the instance changes.
template <class Add>
void walk_selected(const ProfileTable& table, std::size_t entry, const TileHeatmapOptions& options,
                   const NormalisedTimeline& timeline, Add&& add) {
  const tavu_package::SampleRange samples = table.tile_samples(entry);
  const std::uint32_t* const starts = table.start_cycles().data();
  const std::uint32_t* const ends = table.end_cycles().data();
  const std::uint32_t* const phases = table.phases().data();
  const std::uint32_t* const epochs = table.epochs().data();
  const bool every_phase = detail::selects_every_phase(options.phases, options.phase_instances);
  bool instance_known = false;
  std::uint64_t instance_key = 0;
  bool selected = every_phase;
  for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
    const SamplePlacement placed =
        detail::place(starts[sample], ends[sample], timeline.shared_base, timeline.crop);
    if (placed.sample_duration == 0) continue;
    if (!every_phase) {
      const std::uint64_t key = detail::phase_instance_key(phases[sample], epochs[sample]);
      if (!instance_known || key != instance_key) {
        instance_known = true;
        instance_key = key;
        selected = detail::selects_phase_instance(options.phases, options.phase_instances,
                                                  phases[sample], epochs[sample]);
      }
      if (!selected) continue;
    }
    add(sample, placed);
  }
}

// One tile's compute cycles per bin: the partial first and last bins of each sample added
// directly, the full bins between counted as marks (+1 where a run of full bins begins, -1 after
// it ends) and added once per tile.
class TileBins {
 public:
  TileBins(std::uint64_t start, std::uint64_t width, std::uint32_t bins)
      : start_(start), width_(width), cycles_(bins), marks_(std::size_t{bins} + 1) {}

  void clear() {
    std::ranges::fill(cycles_, 0);
    std::ranges::fill(marks_, 0);
  }

  void add(std::uint64_t offset, std::uint32_t duration) {
    const std::uint64_t first = offset - start_;
    const std::uint64_t last = first + duration;
    const auto first_bin = static_cast<std::size_t>(first / width_);
    const auto last_bin = static_cast<std::size_t>((last - 1) / width_);
    if (first_bin == last_bin) {
      cycles_[first_bin] = detail::checked_add(cycles_[first_bin], std::uint64_t{duration});
      return;
    }
    cycles_[first_bin] = detail::checked_add(cycles_[first_bin], (first_bin + 1) * width_ - first);
    cycles_[last_bin] = detail::checked_add(cycles_[last_bin], last - last_bin * width_);
    ++marks_[first_bin + 1];
    --marks_[last_bin];
  }

  // The cycles per bin, the full bins folded in.
  std::span<const std::uint64_t> finish() {
    std::int64_t full = 0;
    for (std::size_t bin = 0; bin < cycles_.size(); ++bin) {
      full += marks_[bin];
      if (full > 0) {
        cycles_[bin] = detail::checked_add(
            cycles_[bin], detail::checked_multiply(static_cast<std::uint64_t>(full), width_));
      }
    }
    return cycles_;
  }

 private:
  std::uint64_t start_;
  std::uint64_t width_;
  std::vector<std::uint64_t> cycles_;
  std::vector<std::int64_t> marks_;
};

// Adds one tile's bins to its row: the first tile of a row starts it.
void fold_into_row(TileHeatmapRow& row, std::uint32_t tile, std::span<const std::uint64_t> cycles) {
  if (row.tiles.empty()) {
    row.tiles.push_back(tile);
    row.minimum_cycles.assign(cycles.begin(), cycles.end());
    row.least_busy_tile.assign(cycles.size(), tile);
    row.total_cycles.assign(cycles.begin(), cycles.end());
    return;
  }
  row.tiles.push_back(tile);
  for (std::size_t bin = 0; bin < cycles.size(); ++bin) {
    // Tiles come in ascending order: on a tie the smaller tile, met first, stays.
    if (cycles[bin] < row.minimum_cycles[bin]) {
      row.minimum_cycles[bin] = cycles[bin];
      row.least_busy_tile[bin] = tile;
    }
    row.total_cycles[bin] = detail::checked_add(row.total_cycles[bin], cycles[bin]);
  }
}

}  // namespace

TileHeatmap tile_heatmap(const ProfileTable& table, const TileHeatmapOptions& options) {
  const NormalisedTimeline timeline = normalised_timeline(table, options.shared_clock);
  const std::vector<std::size_t> entries = detail::entries_by_physical_tile(table, options.tiles);

  // First walk: the selection's extent and the tiles that have a selected sample.
  std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end = 0;
  std::vector<std::uint32_t> tiles;
  detail::for_each_physical_tile(
      table, entries, [&](std::uint32_t tile, std::span<const std::size_t> tile_entries) {
        bool any = false;
        for (const std::size_t entry : tile_entries) {
          walk_selected(table, entry, options, timeline,
                        [&](std::size_t, const SamplePlacement& placed) {
                          any = true;
                          start = std::min(start, placed.offset);
                          end = std::max(end, placed.end);
                        });
        }
        if (any) tiles.push_back(tile);
      });

  TileHeatmap heatmap;
  heatmap.bins = std::max<std::uint32_t>(options.bins, 1);
  if (tiles.empty()) return heatmap;
  heatmap.start = start;
  heatmap.end = end;
  // end - start is below 2^33, so the rounded-up quotient cannot wrap.
  heatmap.bin_cycles = std::max<std::uint64_t>(1, (end - start + heatmap.bins - 1) / heatmap.bins);
  heatmap.tile_count = tiles.size();
  if (options.max_rows > 0) {
    heatmap.tiles_per_row =
        static_cast<std::uint32_t>((tiles.size() + options.max_rows - 1) / options.max_rows);
  }
  heatmap.rows.resize((tiles.size() + heatmap.tiles_per_row - 1) / heatmap.tiles_per_row);

  // Second walk: every tile's compute per bin, folded into its row.
  const ProfileStepKind* const kinds = table.kinds().data();
  TileBins bins(heatmap.start, heatmap.bin_cycles, heatmap.bins);
  std::size_t tile_number = 0;  // position in `tiles`
  detail::for_each_physical_tile(
      table, entries, [&](std::uint32_t tile, std::span<const std::size_t> tile_entries) {
        if (tile_number == tiles.size() || tiles[tile_number] != tile) return;
        bins.clear();
        for (const std::size_t entry : tile_entries) {
          walk_selected(table, entry, options, timeline,
                        [&](std::size_t sample, const SamplePlacement& placed) {
                          if (kinds[sample] == ProfileStepKind::Compute)
                            bins.add(placed.offset, placed.sample_duration);
                        });
        }
        fold_into_row(heatmap.rows[tile_number / heatmap.tiles_per_row], tile, bins.finish());
        ++tile_number;
      });
  return heatmap;
}

}  // namespace tavu_profile
