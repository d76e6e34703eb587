#include "timeline_slices.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <tuple>
#include <utility>

#include "command_error.hpp"

namespace tavu_prof {
namespace {

// Microseconds are whole multiples of 2^exponent below 2^kGridBits multiples: a viewer that
// multiplies them by 1000 (to nanoseconds) still gets exact doubles, whose 53 bits then hold
// every sum and difference of two of them.
constexpr int kGridBits = 42;

}  // namespace

std::string TimelineTrack::name() const {
  std::string text = "tile " + std::to_string(physical_tile);
  if (lane > 0) text += " overlap " + std::to_string(lane);
  return text;
}

Timeline::Timeline(const tavu_package::ProfileTable& table, const TimelineOptions& options)
    : table_(table), options_(options) {
  if (table.clock_hz() == 0) {
    throw CommandError(kExitInput, "the profile's clock_hz is 0, so its cycles have no time");
  }
  timeline_ = tavu_profile::normalised_timeline(table, options.shared_clock);

  bool any = false;
  first_offset_ = std::numeric_limits<std::uint64_t>::max();
  std::vector<TimelineSlice> slices;
  for (std::size_t index = 0; index < table.tile_count(); ++index) {
    const std::uint32_t physical_tile = table.physical_tiles()[index];
    if (!options.tiles.empty() && !options.tiles.contains(physical_tile)) continue;
    const tavu_package::SampleRange samples = table.tile_samples(index);
    // In time order with no overlap (the usual case) the stored order serves as it is.
    bool in_order = true;
    std::uint64_t previous_end = 0;
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      const auto slice = place(sample);
      if (!slice) continue;
      any = true;
      first_offset_ = std::min(first_offset_, slice->offset);
      last_end_ = std::max(last_end_, slice->end);
      in_order = in_order && slice->offset >= previous_end;
      previous_end = slice->end;
    }
    std::uint32_t lane_count = 1;
    if (!in_order) {
      slices.clear();
      for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
        if (const auto slice = place(sample)) slices.push_back(*slice);
      }
      Lanes lanes = lay_out(slices);
      lane_count = static_cast<std::uint32_t>(lanes.lane_begin.size() - 1);
      lanes_.emplace(index, std::move(lanes));
    }
    for (std::uint32_t lane = 0; lane < lane_count; ++lane) {
      tracks_.push_back({.tile_index = index, .physical_tile = physical_tile, .lane = lane});
    }
  }
  if (!any) first_offset_ = 0;
  std::ranges::sort(tracks_, {}, [](const TimelineTrack& track) {
    return std::tuple(track.physical_tile, track.tile_index, track.lane);
  });
  for (std::size_t rank = 0; rank < tracks_.size(); ++rank) {
    tracks_[rank].rank = static_cast<std::uint32_t>(rank);
  }

  const double longest =
      static_cast<double>(last_end_) * 1e6 / static_cast<double>(table.clock_hz());
  grid_exponent_ = longest > 0.0 ? std::ilogb(longest) + 1 - kGridBits : -kGridBits;
}

Timeline::Lanes Timeline::lay_out(const std::vector<TimelineSlice>& slices) {
  // Interval partitioning: in time order, each slice takes the lowest lane that is free at its
  // start. Busy lanes wait in a heap by end, free ones in a heap by number.
  std::vector<std::size_t> by_time(slices.size());
  for (std::size_t at = 0; at < by_time.size(); ++at)
    by_time[at] = at;
  std::ranges::sort(by_time, {}, [&slices](std::size_t at) {
    return std::tuple(slices[at].offset, slices[at].end, at);
  });
  using Busy = std::pair<std::uint64_t, std::size_t>;  // end, lane
  std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> free;
  std::vector<std::size_t> lane_of(slices.size());
  std::size_t lane_count = 0;
  for (const std::size_t at : by_time) {
    while (!busy.empty() && busy.top().first <= slices[at].offset) {
      free.push(busy.top().second);
      busy.pop();
    }
    std::size_t lane = lane_count;
    if (free.empty()) {
      ++lane_count;
    } else {
      lane = free.top();
      free.pop();
    }
    lane_of[at] = lane;
    busy.emplace(slices[at].end, lane);
  }

  // Group by lane, keeping time order within each (a counting sort).
  Lanes lanes;
  lanes.lane_begin.assign(std::max<std::size_t>(lane_count, 1) + 1, 0);
  for (const std::size_t lane : lane_of)
    ++lanes.lane_begin[lane + 1];
  for (std::size_t lane = 1; lane < lanes.lane_begin.size(); ++lane) {
    lanes.lane_begin[lane] += lanes.lane_begin[lane - 1];
  }
  std::vector<std::size_t> next(lanes.lane_begin.begin(), lanes.lane_begin.end() - 1);
  lanes.order.resize(slices.size());
  for (const std::size_t at : by_time)
    lanes.order[next[lane_of[at]]++] = slices[at].sample;
  return lanes;
}

double Timeline::microseconds(std::uint64_t cycles) const noexcept {
  // Timeline cycles stay below 2^33, so cycles * 10^6 < 2^53 is exact; only the division rounds.
  const double exact = static_cast<double>(cycles) * 1e6 / static_cast<double>(table_.clock_hz());
  return std::ldexp(std::nearbyint(std::ldexp(exact, -grid_exponent_)), grid_exponent_);
}

std::uint64_t Timeline::nanoseconds(std::uint64_t cycles) const noexcept {
  // Timeline cycles stay below 2^33, so cycles * 10^9 < 2^63.
  const std::uint64_t scaled = cycles * 1'000'000'000ULL;
  const std::uint64_t clock = table_.clock_hz();
  const std::uint64_t remainder = scaled % clock;
  return scaled / clock + (remainder >= clock - remainder ? 1 : 0);
}

std::string_view Timeline::name_of(std::size_t sample) const noexcept {
  const std::string_view kernel = table_.text(table_.kernels()[sample]);
  return kernel.empty() ? kind_name_of(sample) : kernel;
}

}  // namespace tavu_prof
