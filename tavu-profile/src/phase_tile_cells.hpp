// The running sums of phase efficiency for one physical tile: one cell per phase instance that
// the tile's selected samples meet.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_profile/phase_efficiency.hpp>

#include "checked.hpp"

namespace tavu_profile::detail {

// One tile's samples in one phase instance so far.
struct PhaseTileCell {
  std::uint32_t instance = 0;  // the walk's dense number of the phase instance
  std::uint64_t samples = 0;
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last = 0;
  std::array<std::uint64_t, 4> cycles{};  // indexed by ProfileStepKind

  // Adds a sample placed at `offset` with the non-zero length `duration`. Inline: called for
  // every selected sample. Throws std::overflow_error if a sum overflows.
  [[gnu::always_inline]] void add(tavu_package::ProfileStepKind kind, std::uint64_t offset,
                                  std::uint32_t duration) {
    // One per sample: the walk cannot hand a cell more samples than a size_t counts.
    ++samples;
    first = std::min(first, offset);
    // Offsets and lengths are below 2^32, so the end cannot overflow.
    last = std::max(last, offset + duration);
    const auto index = static_cast<std::size_t>(kind);
    if (index < cycles.size()) cycles[index] = checked_add(cycles[index], std::uint64_t{duration});
  }

  // The cell's figures under the tile's physical number.
  [[nodiscard]] PhaseTileFigures figures(std::uint32_t physical_tile) const noexcept {
    using Kind = tavu_package::ProfileStepKind;
    const auto of = [this](Kind kind) { return cycles[static_cast<std::size_t>(kind)]; };
    return {.tile = physical_tile,
            .samples = samples,
            .first = first,
            .last = last,
            .compute = of(Kind::Compute),
            .exchange = of(Kind::Exchange),
            .synchronization = of(Kind::Synchronization),
            .idle = of(Kind::Idle)};
  }
};

// The cells of the physical tile being walked, found by instance number. Cleared between tiles,
// it keeps its memory, so a walk allocates for its first tiles only.
class TileCells {
 public:
  // The position of the cell of the instance numbered `instance`, opened if new.
  std::size_t cell(std::uint32_t instance) {
    if (instance >= position_of_.size()) position_of_.resize(std::size_t{instance} + 1, kNone);
    std::size_t& position = position_of_[instance];
    if (position == kNone) {
      position = cells_.size();
      cells_.push_back({.instance = instance});
    }
    return position;
  }

  PhaseTileCell& operator[](std::size_t position) noexcept { return cells_[position]; }
  const std::vector<PhaseTileCell>& cells() const noexcept { return cells_; }

  // Forgets every cell, for the next tile.
  void clear() noexcept {
    for (const PhaseTileCell& cell : cells_)
      position_of_[cell.instance] = kNone;
    cells_.clear();
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> position_of_;  // by instance number; kNone where the tile has none
  std::vector<PhaseTileCell> cells_;
};

}  // namespace tavu_profile::detail
