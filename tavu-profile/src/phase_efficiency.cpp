#include <tavu_profile/phase_efficiency.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "dense_ids.hpp"
#include "efficiency_figures.hpp"
#include "group_name.hpp"
#include "phase_selection.hpp"
#include "phase_tile_cells.hpp"
#include "placement.hpp"
#include "tile_entries.hpp"

namespace tavu_profile {

using tavu_package::ProfileReport;
using tavu_package::ProfileTable;

namespace {

constexpr std::uint32_t kNotSelected = std::numeric_limits<std::uint32_t>::max();

// One tile's figures in one instance, kept for the per-tile lists.
struct KeptTile {
  std::uint32_t instance = 0;
  PhaseTileFigures figures;
};

// The walk's state: the phase instances met so far with their running figures, the total, and
// the cells of the physical tile being walked.
class PhaseWalk {
 public:
  PhaseWalk(const ProfileTable& table, const PhaseEfficiencyOptions& options)
      : table_(table),
        options_(options),
        timeline_(normalised_timeline(table, options.shared_clock)) {}

  // Adds the selected samples of one entry of the tile being walked, the entry at `position` in
  // the table; a tile's entries may be several.
  void walk_entry(std::size_t position) {
    const tavu_package::SampleRange samples = table_.tile_samples(position);
    const std::uint32_t* const starts = table_.start_cycles().data();
    const std::uint32_t* const ends = table_.end_cycles().data();
    const std::uint32_t* const phases = table_.phases().data();
    const std::uint32_t* const epochs = table_.epochs().data();
    const tavu_package::ProfileStepKind* const kinds = table_.kinds().data();
    // A tile runs the steps of one phase instance in a row: the instance is looked up again only
    // where it changes.
    bool instance_known = false;
    std::uint64_t instance_key = 0;
    std::size_t cell = 0;
    bool selected = false;
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      const SamplePlacement placed =
          detail::place(starts[sample], ends[sample], timeline_.shared_base, timeline_.crop);
      if (placed.sample_duration == 0) continue;
      const std::uint64_t key = detail::phase_instance_key(phases[sample], epochs[sample]);
      if (!instance_known || key != instance_key) {
        instance_known = true;
        instance_key = key;
        const std::uint32_t instance = instance_number(phases[sample], epochs[sample], key);
        selected = instance != kNotSelected;
        if (selected) cell = cells_.cell(instance);
      }
      if (!selected) continue;
      cells_[cell].add(kinds[sample], placed.offset, placed.sample_duration);
      ++samples_;
    }
  }

  // Folds the cells of the tile just walked, numbered `physical_tile`, into its instances and the
  // total, and forgets them.
  void end_tile(std::uint32_t physical_tile) {
    PhaseTileFigures tile_total{.tile = physical_tile};
    for (const detail::PhaseTileCell& cell : cells_.cells()) {
      const PhaseTileFigures figures = cell.figures(physical_tile);
      instances_[cell.instance].add(figures);
      merge(tile_total, figures);
      if (keeps_tiles()) kept_.push_back({cell.instance, figures});
    }
    if (tile_total.samples > 0) total_.add(tile_total);
    cells_.clear();
  }

  // The report, the instances ordered and cut to the limit.
  PhaseEfficiencyReport report() const {
    PhaseEfficiencyReport result;
    result.samples = samples_;
    result.instances = instances_.size();
    if (samples_ == 0) return result;
    result.total = total_.figures();

    std::vector<PhaseInstanceFigures> instances(instances_.size());
    for (std::size_t instance = 0; instance < instances.size(); ++instance) {
      instances[instance].phase = static_cast<std::uint32_t>(instance_keys_[instance] >> 32);
      instances[instance].epoch = static_cast<std::uint32_t>(instance_keys_[instance]);
      instances[instance].figures = instances_[instance].figures();
      result.instances_lost_cycles += instances[instance].figures.lost_cycles;
    }
    std::vector<std::uint32_t> order(instances.size());
    for (std::size_t position = 0; position < order.size(); ++position)
      order[position] = static_cast<std::uint32_t>(position);
    std::ranges::sort(order, [&](std::uint32_t left, std::uint32_t right) {
      return detail::instance_before(instances[left], instances[right]);
    });
    const std::size_t listed = std::min(order.size(), options_.limit.value_or(order.size()));
    result.phases.reserve(listed);
    // Where each listed instance stands in the list, for its tiles.
    std::vector<std::size_t> position_of(keeps_tiles() ? instances.size() : 0, listed);
    for (std::size_t position = 0; position < listed; ++position) {
      result.phases.push_back(instances[order[position]]);
      if (keeps_tiles()) position_of[order[position]] = position;
    }
    if (!keeps_tiles()) return result;
    std::vector<std::vector<PhaseTileFigures>> tiles(listed);
    for (const KeptTile& kept : kept_) {
      const std::size_t position = position_of[kept.instance];
      if (position < listed) tiles[position].push_back(kept.figures);
    }
    for (std::size_t position = 0; position < listed; ++position) {
      detail::list_tiles(result.phases[position], std::move(tiles[position]), options_.per_tile,
                         options_.stragglers);
    }
    return result;
  }

 private:
  // Whether every (instance, tile) pair's figures are kept, for the lists of tiles.
  bool keeps_tiles() const noexcept { return options_.per_tile || options_.stragglers > 0; }

  // The number of the step's phase instance, numbered when first met; kNotSelected when the
  // options do not select it.
  std::uint32_t instance_number(std::uint32_t phase, std::uint32_t epoch, std::uint64_t key) {
    if (!detail::selects_phase_instance(options_.phases, options_.phase_instances, phase, epoch)) {
      return kNotSelected;
    }
    const auto [number, is_new] = instance_ids_.insert(key);
    if (is_new) {
      instance_keys_.push_back(key);
      instances_.emplace_back();
    }
    return number;
  }

  // Adds one instance's figures of a tile to the tile's figures over all instances.
  static void merge(PhaseTileFigures& sum, const PhaseTileFigures& part) {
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

  const ProfileTable& table_;
  const PhaseEfficiencyOptions& options_;
  NormalisedTimeline timeline_;
  std::uint64_t samples_ = 0;
  detail::DenseIds instance_ids_;  // (phase, epoch) key to instance number
  std::vector<std::uint64_t> instance_keys_;
  std::vector<detail::EfficiencyAccumulator> instances_;
  detail::EfficiencyAccumulator total_;
  detail::TileCells cells_;
  std::vector<KeptTile> kept_;  // only when keeps_tiles()
};

}  // namespace

PhaseEfficiencyReport phase_efficiency(const ProfileTable& table,
                                       const PhaseEfficiencyOptions& options) {
  // A tile's figures are complete when its last entry is walked, and only its cells need to be
  // held. No result depends on the order of the tiles.
  const std::vector<std::size_t> entries = detail::entries_by_physical_tile(table, options.tiles);
  PhaseWalk walk(table, options);
  detail::for_each_physical_tile(
      table, entries, [&](std::uint32_t physical_tile, std::span<const std::size_t> tile_entries) {
        for (const std::size_t entry : tile_entries)
          walk.walk_entry(entry);
        walk.end_tile(physical_tile);
      });
  return walk.report();
}

PhaseEfficiencyReport phase_efficiency(const ProfileReport& report,
                                       const PhaseEfficiencyOptions& options) {
  return phase_efficiency(ProfileTable::from_report(report), options);
}

}  // namespace tavu_profile
