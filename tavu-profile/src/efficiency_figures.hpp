// The figures of phase efficiency computed from per-tile sums, and the orders of the results.
#pragma once

#include <span>

#include <tavu_profile/phase_efficiency.hpp>

namespace tavu_profile::detail {

// The figures of a set of distinct tiles, each given once with its sums: counts and cycles summed,
// the window from the smallest first to the largest last, the critical tile and the efficiencies.
// Default figures for an empty set. Throws std::overflow_error if a sum overflows.
EfficiencyFigures efficiency_figures(std::span<const PhaseTileFigures> tiles);

// The order of phase instances: lost_cycles larger first, then start, phase and epoch smaller
// first. A total order, since no two instances share (phase, epoch).
bool instance_before(const PhaseInstanceFigures& left, const PhaseInstanceFigures& right) noexcept;

// The order of one instance's tiles: compute larger first, then tile number smaller first.
bool tile_before(const PhaseTileFigures& left, const PhaseTileFigures& right) noexcept;

}  // namespace tavu_profile::detail
