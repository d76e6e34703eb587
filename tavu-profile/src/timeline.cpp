/*
 * Maps the wrapping 32-bit start and end counters of samples onto one timeline. The initial start
 * of each tile that holds a sample is read twice: first to find the shared base, then, measured
 * from that base, to find the crop, so the base must be known before the crop. The placements and
 * spans then take that pair. Table and report overloads share the same arithmetic and differ in
 * how they reach the samples.
 */
#include <tavu_profile/timeline.hpp>

#include <algorithm>
#include <cstddef>
#include <ranges>

#include "placement.hpp"
#include "shared_base.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;
using tavu_package::ProfileTable;

namespace {

// The start cycles of the initial samples of the tiles that hold one, in stored order.
auto initial_starts(const ProfileTable& table) {
  // Boundaries 0, 3, 3, 5 yield starts[0] and starts[3]. The filter must come before the
  // transform: an empty tile's boundary is the next tile's first sample, or the end of the column.
  // The lambdas capture by value because the view is evaluated after this function returns.
  const auto tiles = table.tile_starts();
  const auto starts = table.start_cycles();
  return std::views::iota(std::size_t{0}, table.tile_count()) |
         std::views::filter([tiles](std::size_t tile) { return tiles[tile] != tiles[tile + 1]; }) |
         std::views::transform([tiles, starts](std::size_t tile) { return starts[tiles[tile]]; });
}

// The view refers to the report's own tiles, so the report must outlive it. The filter keeps
// front() off an empty sample list.
auto initial_starts(const ProfileReport& report) {
  return report.tiles |
         std::views::filter([](const tavu_package::TileProfile& tile) {
           return !tile.samples.empty();
         }) |
         std::views::transform([](const tavu_package::TileProfile& tile) {
           return tile.samples.front().start_cycle;
         });
}

}  // namespace

// Starts 4294967290 and 5 give 4294967290 in either order, as 5 lies 11 cycles after the
// wrap-around. Without samples the result is 0.
std::uint32_t cycle_origin(const ProfileTable& table) noexcept {
  return detail::origin_of(initial_starts(table));
}

std::uint32_t cycle_origin(const ProfileReport& report) noexcept {
  return detail::origin_of(initial_starts(report));
}

// Expects the base from cycle_origin: an initial start before the base would wrap to a distance
// near 2^32. Base 4294967290 with a start of 5 gives 11.
std::uint64_t initial_sample_entry_span(const ProfileTable& table,
                                        std::uint32_t shared_base) noexcept {
  return detail::entry_span_of(initial_starts(table), shared_base);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                        std::uint32_t shared_base) noexcept {
  return detail::entry_span_of(initial_starts(report), shared_base);
}

// Unsigned subtraction keeps this right across one counter wrap: 4294967290 to 4 is 10 cycles.
std::uint32_t duration(const CycleSample& sample) noexcept {
  return sample.end_cycle - sample.start_cycle;
}

// Converts before multiplying, so the factor 1000 cannot overflow an integer; 1500000 cycles at 1
// GHz give 1.5.
double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

SamplePlacement place_sample(const CycleSample& sample, std::uint32_t shared_base,
                             std::uint64_t crop) noexcept {
  return detail::place(sample, shared_base, crop);
}

// The sample is a position in the whole table's columns, not within its tile.
SamplePlacement place_sample(const ProfileTable& table, std::size_t sample,
                             std::uint32_t shared_base, std::uint64_t crop) noexcept {
  return detail::place(table.start_cycles()[sample], table.end_cycles()[sample], shared_base, crop);
}

SamplePlacement place_sample(std::uint32_t start_cycle, std::uint32_t end_cycle,
                             std::uint32_t shared_base, std::uint64_t crop) noexcept {
  return detail::place(start_cycle, end_cycle, shared_base, crop);
}

SamplePlacement NormalisedTimeline::place(std::uint32_t start_cycle,
                                          std::uint32_t end_cycle) const noexcept {
  return detail::place(start_cycle, end_cycle, shared_base, crop);
}

SamplePlacement NormalisedTimeline::place(const CycleSample& sample) const noexcept {
  return detail::place(sample, shared_base, crop);
}

SamplePlacement NormalisedTimeline::place(const ProfileTable& table,
                                          std::size_t sample) const noexcept {
  return detail::place(table.start_cycles()[sample], table.end_cycles()[sample], shared_base, crop);
}

NormalisedTimeline normalised_timeline(const ProfileTable& table, bool shared_clock) noexcept {
  NormalisedTimeline timeline;
  timeline.shared_base = cycle_origin(table);
  // With a shared clock the crop keeps its default value.
  if (!shared_clock) timeline.crop = initial_sample_entry_span(table, timeline.shared_base);
  return timeline;
}

NormalisedTimeline normalised_timeline(const ProfileReport& report, bool shared_clock) noexcept {
  NormalisedTimeline timeline;
  timeline.shared_base = cycle_origin(report);
  if (!shared_clock) timeline.crop = initial_sample_entry_span(report, timeline.shared_base);
  return timeline;
}

std::uint64_t profile_span(const ProfileTable& table, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept {
  return detail::span_of(table.start_cycles().data(), table.end_cycles().data(), 0,
                         table.sample_count(), shared_base, crop);
}

std::uint64_t profile_span(const ProfileReport& report, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept {
  // The latest placed end over all samples; a report without samples gives 0.
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      span = std::max(span, detail::place(sample, shared_base, crop).end);
    }
  }
  return span;
}

}  // namespace tavu_profile
