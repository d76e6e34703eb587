// The running sums of phase efficiency: one cell per (phase instance, physical tile) pair met by
// the walk over the selected samples.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <tavu_package/profile.hpp>

#include "checked.hpp"
#include "dense_ids.hpp"

namespace tavu_profile::detail {

// One tile's samples in one phase instance so far.
struct PhaseTileCell {
  std::uint32_t instance = 0;  // PhaseTileCells' number of the phase instance
  std::uint32_t tile = 0;      // PhaseTileCells' number of the physical tile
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
};

// The cells, numbered in the order they open, with dense numbers for the phase instances and the
// physical tiles in the order they are first met.
class PhaseTileCells {
 public:
  // The number of a physical tile; tile entries with the same number share it.
  std::uint32_t tile_number(std::uint32_t physical_tile) {
    const auto [number, is_new] = tiles_.insert(physical_tile);
    if (is_new) physical_tiles_.push_back(physical_tile);
    return number;
  }

  // The position of the cell of the instance `instance_key` (phase_instance_key) and the tile
  // numbered `tile`, opened if new. Amortised constant time.
  std::size_t cell(std::uint64_t instance_key, std::uint32_t tile) {
    const auto [instance, new_instance] = instances_.insert(instance_key);
    if (new_instance) instance_keys_.push_back(instance_key);
    const auto [position, is_new] = pairs_.insert(std::uint64_t{instance} << 32 | tile);
    if (is_new) cells_.push_back({.instance = instance, .tile = tile});
    return position;
  }

  PhaseTileCell& operator[](std::size_t position) noexcept { return cells_[position]; }

  const std::vector<PhaseTileCell>& cells() const noexcept { return cells_; }
  // phase_instance_key of every instance, by number.
  const std::vector<std::uint64_t>& instance_keys() const noexcept { return instance_keys_; }
  // The physical tile of every tile number.
  const std::vector<std::uint32_t>& physical_tiles() const noexcept { return physical_tiles_; }

 private:
  DenseIds tiles_;
  DenseIds instances_;
  DenseIds pairs_;  // (instance << 32 | tile) to cell position
  std::vector<std::uint32_t> physical_tiles_;
  std::vector<std::uint64_t> instance_keys_;
  std::vector<PhaseTileCell> cells_;
};

}  // namespace tavu_profile::detail
