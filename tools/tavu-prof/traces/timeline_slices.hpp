// The slices of a timeline export: one per sample of the chosen tiles and window, placed exactly as
// `query` places them (the library's shared base and, unless the shared clock is asked for, the
// crop of the initial entry span), laid out on tracks that never hold two overlapping slices.
// Every trace writer walks them the same way and takes its times from the same conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_profile/timeline.hpp>

namespace tavu_prof {

struct TimelineOptions {
  std::set<std::uint32_t> tiles;  // physical tiles; empty: all
  // The window in timeline cycles: samples that end after `from` and start before `to`, whole.
  std::uint64_t from = 0;
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();
  bool shared_clock = false;  // keep the initial entry span, as `query --shared-clock`
  bool args = true;           // phase, epoch, operation and metadata of every slice
};

// One row of a viewer. Lane 0 is a tile's own track. A sample that overlaps an earlier one of the
// same tile goes to the lowest further lane (1, 2, ...) whose samples have all ended by its start,
// so that no track holds two overlapping slices and every viewer draws each at its own time.
struct TimelineTrack {
  std::size_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::uint32_t lane = 0;
  std::uint32_t rank = 0;  // position among all tracks: tile number, file position, lane

  // "tile 9", or "tile 9 overlap 1" for lane 1.
  std::string name() const;
};

struct TimelineSlice {
  std::size_t sample = 0;    // position in the table's sample columns
  std::uint64_t offset = 0;  // timeline cycles, as query's SampleRecord.offset
  std::uint64_t end = 0;     // offset + duration; above offset
};

class Timeline {
 public:
  // A table with a clock of 0 Hz has no time scale: throws CommandError(kExitInput).
  // Costs one pass over the counter columns; a tile whose samples overlap or are stored out of
  // time order also gets a sorted index of its samples (one word each). Keeps a reference to
  // `table`, which must outlive the timeline.
  Timeline(const tavu_package::ProfileTable& table, const TimelineOptions& options);

  // The table the slices' sample positions index.
  const tavu_package::ProfileTable& table() const noexcept { return table_; }

  // Every selected tile entry (also one without samples) has lane 0; lanes follow their tile.
  const std::vector<TimelineTrack>& tracks() const noexcept { return tracks_; }

  // Calls visit(slice) for every slice of the track in time order (by offset, then end, then
  // stored order); each slice ends at or before the next one's offset. Zero-length samples and
  // those wholly inside the cropped entry span are left out, as query leaves them out.
  template <typename Visit>
  void for_each_slice(const TimelineTrack& track, Visit&& visit) const;

  // The smallest offset and the largest end of all slices; both 0 when there is none.
  std::uint64_t first_offset() const noexcept { return first_offset_; }
  std::uint64_t last_end() const noexcept { return last_end_; }

  // Timeline cycles in microseconds, rounded to a binary grid fine enough for the longest
  // timeline (below 1/256 cycle) and coarse enough that a viewer's double arithmetic on the
  // values is exact: ts + dur equals the next ts when two slices touch, also after subtracting
  // a common start or multiplying by 1000. Increasing in `cycles`.
  double microseconds(std::uint64_t cycles) const noexcept;

  // Timeline cycles in whole nanoseconds, to the nearest. Increasing in `cycles`.
  std::uint64_t nanoseconds(std::uint64_t cycles) const noexcept;

  // The name of the sample at a position: its kernel, or its kind for steps without one.
  std::string_view name_of(std::size_t sample) const noexcept;

  // The fixed name of the kind of the sample at a position ("compute", ...).
  std::string_view kind_name_of(std::size_t sample) const noexcept {
    return tavu_package::to_string(table_.kinds()[sample]);
  }

 private:
  // The samples of a tile that needs sorting: their positions in the table, grouped by lane and in
  // time order within each; lane L is order[lane_begin[L]] up to order[lane_begin[L + 1]].
  struct Lanes {
    std::vector<std::size_t> order;
    std::vector<std::size_t> lane_begin;
  };

  std::optional<TimelineSlice> place(std::size_t sample) const noexcept;
  // `slices` are one tile's, in stored order.
  static Lanes lay_out(const std::vector<TimelineSlice>& slices);

  const tavu_package::ProfileTable& table_;
  TimelineOptions options_;
  tavu_profile::NormalisedTimeline timeline_;
  std::uint64_t first_offset_ = 0;
  std::uint64_t last_end_ = 0;
  int grid_exponent_ = 0;  // microseconds are whole multiples of 2^grid_exponent_
  std::vector<TimelineTrack> tracks_;
  std::map<std::size_t, Lanes> lanes_;  // by tile index; tiles in time order need none
};

inline std::optional<TimelineSlice> Timeline::place(std::size_t sample) const noexcept {
  const tavu_profile::SamplePlacement placed = timeline_.place(table_, sample);
  if (placed.sample_duration == 0 || placed.offset >= options_.to || placed.end <= options_.from) {
    return std::nullopt;
  }
  return TimelineSlice{sample, placed.offset, placed.end};
}

template <typename Visit>
void Timeline::for_each_slice(const TimelineTrack& track, Visit&& visit) const {
  const tavu_package::SampleRange samples = table_.tile_samples(track.tile_index);
  const auto laid = lanes_.find(track.tile_index);
  if (laid == lanes_.end()) {
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      if (const auto slice = place(sample)) visit(*slice);
    }
    return;
  }
  const Lanes& lanes = laid->second;
  for (std::size_t at = lanes.lane_begin[track.lane]; at < lanes.lane_begin[track.lane + 1]; ++at) {
    visit(*place(lanes.order[at]));
  }
}

}  // namespace tavu_prof
