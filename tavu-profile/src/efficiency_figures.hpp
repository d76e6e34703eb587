// The figures of phase efficiency gathered tile by tile, and the orders of the results.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <tavu_profile/phase_efficiency.hpp>

namespace tavu_profile::detail {

// The figures of a set of distinct tiles, given one at a time with their sums: counts and cycles
// summed, the window from the smallest first to the largest last, the critical tile, and at the
// end the efficiencies and the loss. The order of the tiles does not matter.
class EfficiencyAccumulator {
 public:
  // Adds one tile's figures; each tile once. Throws std::overflow_error if a sum overflows.
  void add(const PhaseTileFigures& tile);

  // The figures of the tiles added; default figures when none was.
  [[nodiscard]] EfficiencyFigures figures() const;

 private:
  EfficiencyFigures sums_;
  std::vector<std::uint64_t> computes_;  // every tile's compute, for the median
  bool empty_ = true;
};

// The figures of the tiles of `tiles`, each given once, through an EfficiencyAccumulator.
EfficiencyFigures efficiency_figures(std::span<const PhaseTileFigures> tiles);

// The order of phase instances: lost_cycles larger first, then start, phase and epoch smaller
// first. A total order, since no two instances share (phase, epoch).
bool instance_before(const PhaseInstanceFigures& left, const PhaseInstanceFigures& right) noexcept;

// The order of one instance's tiles: compute larger first, then tile number smaller first.
bool tile_before(const PhaseTileFigures& left, const PhaseTileFigures& right) noexcept;

// Fills instance.per_tile (when `per_tile`), instance.slowest and instance.fastest (the
// stragglers) from the instance's tiles, each given once in any order.
void list_tiles(PhaseInstanceFigures& instance, std::vector<PhaseTileFigures> tiles, bool per_tile,
                std::size_t stragglers);

}  // namespace tavu_profile::detail
