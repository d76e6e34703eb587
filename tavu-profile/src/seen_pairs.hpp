// The distinct physical tiles and phase instances of every group of one query.
#pragma once

#include <cstdint>

#include "dense_ids.hpp"

namespace tavu_profile::detail {

// Which physical tiles and phase instances every group of one query has seen, as
// (group, value) pairs.
class SeenPairs {
 public:
  // `unique_tiles`: no two of the report's tiles carry the same physical number.
  explicit SeenPairs(bool unique_tiles) noexcept : unique_tiles_(unique_tiles) {}

  // True when `group` gets its first sample of `physical_tile` from the tile at a position it has
  // not seen before. With unique physical numbers, a new position is a new tile.
  bool first_tile(std::uint32_t group, std::uint32_t physical_tile) {
    return unique_tiles_ || tiles_.insert(std::uint64_t{group} << 32 | physical_tile).second;
  }

  // True the first time `group` meets the phase instance numbered `phase_instance`.
  bool first_phase(std::uint32_t group, std::uint32_t phase_instance) {
    return phases_.insert(std::uint64_t{group} << 32 | phase_instance).second;
  }

 private:
  bool unique_tiles_;
  DenseIds tiles_;
  DenseIds phases_;
};

}  // namespace tavu_profile::detail
