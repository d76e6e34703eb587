#include "efficiency_figures.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "checked.hpp"

namespace tavu_profile::detail {
namespace {

// A quotient of two exact counts in doubles, each converted first; 0.0 for a divisor of 0.
double ratio(double numerator, std::uint64_t denominator) noexcept {
  return denominator == 0 ? 0.0 : numerator / static_cast<double>(denominator);
}

}  // namespace

EfficiencyFigures efficiency_figures(std::span<const PhaseTileFigures> tiles) {
  EfficiencyFigures figures;
  if (tiles.empty()) return figures;
  figures.start = std::numeric_limits<std::uint64_t>::max();
  figures.critical_tile = tiles.front().tile;
  figures.max_compute = tiles.front().compute;
  for (const PhaseTileFigures& tile : tiles) {
    figures.samples = checked_add(figures.samples, tile.samples);
    figures.start = std::min(figures.start, tile.first);
    figures.end = std::max(figures.end, tile.last);
    figures.compute = checked_add(figures.compute, tile.compute);
    figures.exchange = checked_add(figures.exchange, tile.exchange);
    figures.synchronization = checked_add(figures.synchronization, tile.synchronization);
    figures.idle = checked_add(figures.idle, tile.idle);
    if (tile.compute > figures.max_compute ||
        (tile.compute == figures.max_compute && tile.tile < figures.critical_tile)) {
      figures.max_compute = tile.compute;
      figures.critical_tile = tile.tile;
    }
  }
  figures.tiles = tiles.size();
  // Every tile's last lies after its first, so the window is at least 1.
  figures.window = figures.end - figures.start;
  figures.mean_compute = ratio(static_cast<double>(figures.compute), figures.tiles);
  figures.load_balance =
      figures.max_compute == 0 ? 1.0 : ratio(figures.mean_compute, figures.max_compute);
  figures.communication_efficiency =
      ratio(static_cast<double>(figures.max_compute), figures.window);
  figures.parallel_efficiency = ratio(figures.mean_compute, figures.window);
  // Below 2^64 x 2^34 in magnitude: exact in 128 bits.
  figures.lost_cycles =
      static_cast<WideCycles>(figures.tiles) * static_cast<WideCycles>(figures.window) -
      static_cast<WideCycles>(figures.compute);
  return figures;
}

bool instance_before(const PhaseInstanceFigures& left, const PhaseInstanceFigures& right) noexcept {
  if (left.figures.lost_cycles != right.figures.lost_cycles) {
    return left.figures.lost_cycles > right.figures.lost_cycles;
  }
  return std::tuple(left.figures.start, left.phase, left.epoch) <
         std::tuple(right.figures.start, right.phase, right.epoch);
}

bool tile_before(const PhaseTileFigures& left, const PhaseTileFigures& right) noexcept {
  if (left.compute != right.compute) return left.compute > right.compute;
  return left.tile < right.tile;
}

}  // namespace tavu_profile::detail
