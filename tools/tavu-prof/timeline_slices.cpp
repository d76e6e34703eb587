/*
 * Chooses and orders the tracks of an export once, at construction, and converts cycles to time
 * for the slice walk. That walk, for_each_slice, goes back to the report through each track's
 * tile_index, so the report must stay alive and its tiles unchanged.
 */
#include "timeline_slices.hpp"

#include <algorithm>

#include <tavu_profile/timeline.hpp>

#include "command_error.hpp"

namespace tavu_prof {

Timeline::Timeline(const tavu_package::ProfileReport& report, const TimelineOptions& options)
    : report_(report), options_(options), shared_base_(tavu_profile::cycle_origin(report)) {
  // Checked first because nanoseconds() divides by the clock.
  if (report.clock_hz == 0) {
    throw CommandError(kExitInput, "the profile's clock_hz is 0, so its cycles have no time");
  }
  for (std::size_t index = 0; index < report.tiles.size(); ++index) {
    const std::uint32_t physical = report.tiles[index].physical_tile;
    if (!options.tiles.empty() && !options.tiles.contains(physical)) continue;
    tracks_.push_back({.tile_index = index, .physical_tile = physical, .rank = 0});
  }
  // Stability keeps entries of the same physical tile in file order: physical tiles 4, 2, 4 become
  // entries 1, 0, 2 with ranks 0, 1, 2. Ranks can therefore be given only after the sort.
  std::ranges::stable_sort(tracks_, {}, &TimelineTrack::physical_tile);
  for (std::size_t rank = 0; rank < tracks_.size(); ++rank) {
    tracks_[rank].rank = static_cast<std::uint32_t>(rank);
  }
}

std::string_view Timeline::name_of(const tavu_package::CycleSample& sample) noexcept {
  return sample.step.kernel.empty() ? tavu_package::kind_name(sample) : sample.step.kernel;
}

// Rounds down: at 3 GHz, 10 cycles become 3 ns.
std::uint64_t Timeline::nanoseconds(std::uint64_t cycles) const noexcept {
  // cycles < 2^33, so cycles * 10^9 < 2^63 does not overflow.
  return cycles * 1'000'000'000ULL / report_.clock_hz;
}

}  // namespace tavu_prof
