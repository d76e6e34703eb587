#include <tavu_profile/phase_efficiency.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "efficiency_figures.hpp"
#include "group_name.hpp"
#include "phase_selection.hpp"
#include "phase_tile_cells.hpp"
#include "placement.hpp"
#include "query_prefetcher.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;

namespace {

constexpr std::size_t kNotSelected = static_cast<std::size_t>(-1);

// Walks the samples of the selected tiles in stored order, placing each as `query` does, and adds
// every selected sample with a placed length above 0 to its cell. Returns the number added.
std::uint64_t fill_cells(const ProfileReport& report, const PhaseEfficiencyOptions& options,
                         detail::PhaseTileCells& cells) {
  const std::uint32_t shared_base = cycle_origin(report);
  const std::uint64_t crop =
      options.shared_clock ? 0 : initial_sample_entry_span(report, shared_base);
  std::uint64_t selected = 0;
  for (const auto& tile : report.tiles) {
    if (!options.tiles.empty() && !options.tiles.contains(tile.physical_tile)) continue;
    if (tile.samples.empty()) continue;
    const std::uint32_t tile_number = cells.tile_number(tile.physical_tile);
    const CycleSample* const samples = tile.samples.data();
    const std::size_t count = tile.samples.size();
    // A tile runs the steps of one phase instance in a row: its cell is looked up again only
    // where the instance changes.
    bool instance_known = false;
    std::uint64_t instance_key = 0;
    std::size_t cell = kNotSelected;
    for (std::size_t index = 0; index < count; ++index) {
      detail::QueryPrefetcher<GroupBy::Phase>::samples_ahead(samples, index, count);
      const CycleSample& sample = samples[index];
      const SamplePlacement placed = detail::place(sample, shared_base, crop);
      if (placed.sample_duration == 0) continue;
      const std::uint64_t key = detail::phase_instance_key(sample.step);
      if (!instance_known || key != instance_key) {
        instance_known = true;
        instance_key = key;
        cell = detail::selects_phase_instance(options.phases, options.phase_instances,
                                              sample.step.phase, sample.step.epoch)
                   ? cells.cell(key, tile_number)
                   : kNotSelected;
      }
      if (cell == kNotSelected) continue;
      cells[cell].add(sample.step.kind, placed.offset, placed.sample_duration);
      ++selected;
    }
  }
  return selected;
}

// The figures of one cell, under the tile's physical number.
PhaseTileFigures tile_figures(const detail::PhaseTileCell& cell, std::uint32_t physical_tile) {
  using Kind = tavu_package::ProfileStepKind;
  const auto cycles = [&cell](Kind kind) { return cell.cycles[static_cast<std::size_t>(kind)]; };
  return {.tile = physical_tile,
          .samples = cell.samples,
          .first = cell.first,
          .last = cell.last,
          .compute = cycles(Kind::Compute),
          .exchange = cycles(Kind::Exchange),
          .synchronization = cycles(Kind::Synchronization),
          .idle = cycles(Kind::Idle)};
}

// Adds one instance's figures of a tile to the tile's figures over all instances.
void merge(PhaseTileFigures& sum, const PhaseTileFigures& part) {
  if (sum.samples == 0) {
    sum = part;
    return;
  }
  sum.samples = detail::checked_add(sum.samples, part.samples);
  sum.first = std::min(sum.first, part.first);
  sum.last = std::max(sum.last, part.last);
  sum.compute = detail::checked_add(sum.compute, part.compute);
  sum.exchange = detail::checked_add(sum.exchange, part.exchange);
  sum.synchronization = detail::checked_add(sum.synchronization, part.synchronization);
  sum.idle = detail::checked_add(sum.idle, part.idle);
}

}  // namespace

PhaseEfficiencyReport phase_efficiency(const ProfileReport& report,
                                       const PhaseEfficiencyOptions& options) {
  PhaseEfficiencyReport result;
  detail::PhaseTileCells cells;
  result.samples = fill_cells(report, options, cells);
  const std::vector<detail::PhaseTileCell>& all = cells.cells();
  const std::vector<std::uint64_t>& instance_keys = cells.instance_keys();
  const std::vector<std::uint32_t>& physical_tiles = cells.physical_tiles();
  result.instances = instance_keys.size();
  if (all.empty()) return result;

  // The cells' figures grouped by instance (a counting sort on the instance number), and every
  // tile's sums over all instances.
  std::vector<std::size_t> first_of(instance_keys.size() + 1, 0);
  for (const detail::PhaseTileCell& cell : all)
    ++first_of[cell.instance + 1];
  for (std::size_t instance = 0; instance < instance_keys.size(); ++instance)
    first_of[instance + 1] += first_of[instance];
  std::vector<std::size_t> next = first_of;
  std::vector<PhaseTileFigures> by_instance(all.size());
  std::vector<PhaseTileFigures> totals(physical_tiles.size());
  for (const detail::PhaseTileCell& cell : all) {
    const PhaseTileFigures figures = tile_figures(cell, physical_tiles[cell.tile]);
    by_instance[next[cell.instance]++] = figures;
    merge(totals[cell.tile], figures);
  }
  const auto tiles_of = [&](std::size_t instance) {
    return std::span(by_instance)
        .subspan(first_of[instance], first_of[instance + 1] - first_of[instance]);
  };

  // A tile whose samples were all passed over has no figures and is no tile of the total.
  std::erase_if(totals, [](const PhaseTileFigures& tile) { return tile.samples == 0; });
  result.total = detail::efficiency_figures(totals);

  std::vector<PhaseInstanceFigures> instances(instance_keys.size());
  for (std::size_t instance = 0; instance < instances.size(); ++instance) {
    instances[instance].phase = static_cast<std::uint32_t>(instance_keys[instance] >> 32);
    instances[instance].epoch = static_cast<std::uint32_t>(instance_keys[instance]);
    instances[instance].figures = detail::efficiency_figures(tiles_of(instance));
    result.instances_lost_cycles += instances[instance].figures.lost_cycles;
  }
  std::vector<std::size_t> order(instances.size());
  for (std::size_t position = 0; position < order.size(); ++position)
    order[position] = position;
  std::ranges::sort(order, [&](std::size_t left, std::size_t right) {
    return detail::instance_before(instances[left], instances[right]);
  });
  const std::size_t listed = std::min(order.size(), options.limit.value_or(order.size()));
  result.phases.reserve(listed);
  for (std::size_t position = 0; position < listed; ++position) {
    const std::size_t instance = order[position];
    PhaseInstanceFigures& figures = result.phases.emplace_back(std::move(instances[instance]));
    if (options.per_tile) {
      const auto tiles = tiles_of(instance);
      figures.per_tile.assign(tiles.begin(), tiles.end());
      std::ranges::sort(figures.per_tile, detail::tile_before);
    }
  }
  return result;
}

}  // namespace tavu_profile
