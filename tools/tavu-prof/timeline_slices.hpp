// The slices of a timeline export: one per sample of the chosen tiles and cycle range, placed on
// the shared clock (offsets from the earliest tile's entry, nothing cropped) and converted to
// whole nanoseconds. Both trace writers walk them the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <tavu_package/profile.hpp>

namespace tavu_prof {

struct TimelineOptions {
  std::set<std::uint32_t> tiles;      // physical tiles; empty: all
  std::optional<std::uint64_t> from;  // keep samples that run at or after this cycle...
  std::optional<std::uint64_t> to;    // ...and start before this one
  bool args = true;                   // phase, epoch, operation and metadata of every slice
};

// One track per selected tile entry, in the order a viewer shows them: by physical tile number,
// then by position in the file.
struct TimelineTrack {
  std::size_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::uint32_t rank = 0;  // position in that order, from 0
};

struct TimelineSlice {
  const tavu_package::CycleSample* sample = nullptr;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

class Timeline {
 public:
  // A report with a clock of 0 Hz has no time scale: throws CommandError(kExitInput).
  Timeline(const tavu_package::ProfileReport& report, const TimelineOptions& options);

  const std::vector<TimelineTrack>& tracks() const noexcept { return tracks_; }

  // Calls visit(slice) for every kept sample of the track, in stored order.
  template <typename Visit>
  void for_each_slice(const TimelineTrack& track, Visit&& visit) const;

  // The slice's name: the kernel, or the kind for steps without one.
  static std::string_view name_of(const tavu_package::CycleSample& sample) noexcept;

 private:
  std::uint64_t nanoseconds(std::uint64_t cycles) const noexcept;

  const tavu_package::ProfileReport& report_;
  TimelineOptions options_;
  std::uint32_t shared_base_ = 0;
  std::vector<TimelineTrack> tracks_;
};

template <typename Visit>
void Timeline::for_each_slice(const TimelineTrack& track, Visit&& visit) const {
  const std::uint64_t from = options_.from.value_or(0);
  const std::uint64_t to = options_.to.value_or(UINT64_MAX);
  for (const auto& sample : report_.tiles[track.tile_index].samples) {
    // Counter differences wrap at 2^32; the end is below 2^33, so nanoseconds fit 64 bits.
    const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - shared_base_);
    const std::uint64_t end =
        offset + static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    if (offset >= to || (end <= from && offset < from)) continue;
    visit(TimelineSlice{&sample, nanoseconds(offset), nanoseconds(end)});
  }
}

}  // namespace tavu_prof
