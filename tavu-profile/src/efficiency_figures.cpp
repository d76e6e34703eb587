/*
 * Reduces the tiles of one set to sums, extremes and efficiencies, and puts phase instances and
 * tiles in order. EfficiencyAccumulator::add only folds a tile into the running sums and keeps its
 * compute; the quotients, the loss and the median are derived in figures(), which works on copies,
 * so tiles can still be added after it is called. efficiency_figures runs both steps over a span.
 * list_tiles uses tile_before to split an instance's tiles into its slowest and fastest.
 */
#include "efficiency_figures.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <tuple>
#include <vector>

#include "checked.hpp"

namespace tavu_profile::detail {
namespace {

// A quotient of two exact counts in doubles, each converted first; 0.0 for a divisor of 0.
double ratio(double numerator, std::uint64_t denominator) noexcept {
  return denominator == 0 ? 0.0 : numerator / static_cast<double>(denominator);
}

}  // namespace

void EfficiencyAccumulator::add(const PhaseTileFigures& tile) {
  // The first tile seeds the extremes, so that a default value can't win the minimum of start or
  // compute against real tiles.
  if (empty_) {
    sums_.start = tile.first;
    sums_.critical_tile = tile.tile;
    sums_.max_compute = tile.compute;
    sums_.min_compute_tile = tile.tile;
    sums_.min_compute = tile.compute;
    empty_ = false;
  }
  computes_.push_back(tile.compute);
  sums_.samples = checked_add(sums_.samples, tile.samples);
  sums_.tiles = checked_add(sums_.tiles, std::uint64_t{1});
  sums_.start = std::min(sums_.start, tile.first);
  sums_.end = std::max(sums_.end, tile.last);
  sums_.compute = checked_add(sums_.compute, tile.compute);
  sums_.exchange = checked_add(sums_.exchange, tile.exchange);
  sums_.synchronization = checked_add(sums_.synchronization, tile.synchronization);
  sums_.idle = checked_add(sums_.idle, tile.idle);
  // Ties go to the smaller tile number, which makes the result independent of the order of the
  // calls: tiles 7 and 3 with equal top compute give critical tile 3 either way.
  if (tile.compute > sums_.max_compute ||
      (tile.compute == sums_.max_compute && tile.tile < sums_.critical_tile)) {
    sums_.max_compute = tile.compute;
    sums_.critical_tile = tile.tile;
  }
  if (tile.compute < sums_.min_compute ||
      (tile.compute == sums_.min_compute && tile.tile < sums_.min_compute_tile)) {
    sums_.min_compute = tile.compute;
    sums_.min_compute_tile = tile.tile;
  }
}

EfficiencyFigures EfficiencyAccumulator::figures() const {
  EfficiencyFigures figures = sums_;
  // Must come before the median below, where size() - 1 would wrap around for an empty list.
  if (empty_) return figures;
  // Every tile's last lies after its first, so the window is at least 1.
  figures.window = figures.end - figures.start;
  // For computes 60, 80 and 100 in a window of 160, the mean is 80, load balance 0.8,
  // communication efficiency 0.625 and parallel efficiency 0.5, the product of the two; the lost
  // cycles are 3 x 160 - 240 = 240.
  figures.mean_compute = ratio(static_cast<double>(figures.compute), figures.tiles);
  // A maximum of 0 means that no tile computed, which counts as perfectly balanced; ratio alone
  // would give 0.0.
  figures.load_balance =
      figures.max_compute == 0 ? 1.0 : ratio(figures.mean_compute, figures.max_compute);
  figures.communication_efficiency =
      ratio(static_cast<double>(figures.max_compute), figures.window);
  figures.parallel_efficiency = ratio(figures.mean_compute, figures.window);
  // Below 2^64 x 2^34 in magnitude: exact in 128 bits.
  figures.lost_cycles =
      static_cast<WideCycles>(figures.tiles) * static_cast<WideCycles>(figures.window) -
      static_cast<WideCycles>(figures.compute);
  // nth_element reorders its input, so it runs on a copy of the member.
  std::vector<std::uint64_t> computes = computes_;
  // The lower median for an even count: with 4 values this is index 1, the second smallest, so the
  // result is always a compute that some tile has.
  const auto median = computes.begin() + static_cast<std::ptrdiff_t>((computes.size() - 1) / 2);
  std::nth_element(computes.begin(), median, computes.end());
  figures.median_compute = *median;
  return figures;
}

EfficiencyFigures efficiency_figures(std::span<const PhaseTileFigures> tiles) {
  EfficiencyAccumulator accumulator;
  for (const PhaseTileFigures& tile : tiles)
    accumulator.add(tile);
  return accumulator.figures();
}

bool instance_before(const PhaseInstanceFigures& left, const PhaseInstanceFigures& right) noexcept {
  // The loss sorts descending and the tuple ascending, so the two can't share one comparison.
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

void list_tiles(PhaseInstanceFigures& instance, std::vector<PhaseTileFigures> tiles, bool per_tile,
                std::size_t stragglers) {
  std::ranges::sort(tiles, tile_before);
  // With 5 tiles and 3 stragglers, slowest takes 3 and fastest the remaining 2: both counts are
  // clipped, and no tile lands in both lists.
  const std::size_t slowest = std::min(stragglers, tiles.size());
  instance.slowest.assign(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(slowest));
  // The rest, least compute first (then smaller tile numbers): tile_before's order reversed but
  // for the ties.
  std::vector<PhaseTileFigures> rest(tiles.begin() + static_cast<std::ptrdiff_t>(slowest),
                                     tiles.end());
  const std::size_t fastest = std::min(stragglers, rest.size());
  // Only the first `fastest` entries need to be in order; the others are dropped with `rest`.
  std::ranges::partial_sort(rest, rest.begin() + static_cast<std::ptrdiff_t>(fastest),
                            [](const PhaseTileFigures& left, const PhaseTileFigures& right) {
                              return std::tuple(left.compute, left.tile) <
                                     std::tuple(right.compute, right.tile);
                            });
  instance.fastest.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(fastest));
  // The move comes last because both lists above are copied out of `tiles`; per_tile therefore
  // holds them slowest first.
  if (per_tile) instance.per_tile = std::move(tiles);
}

}  // namespace tavu_profile::detail
