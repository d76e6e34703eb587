// The normalised timeline: one time axis for all tiles of a report.
//
// Every tile stamps its steps with its own wrapping 32-bit counter and enters the program at its
// own counter value. The timeline measures every sample from one shared base (the earliest initial
// sample, judged across the wrap) and, off the shared clock, cuts the initial sample entry span
// (the crop) from the front, so that offset 0 is the moment by which every tile has entered.
// All values count cycles of the report's clock.
//
// Every function here is pure and noexcept, with no state: any number of calls may run at once.
//
// Example:
//   const std::uint32_t base = tavu_profile::cycle_origin(report);
//   const std::uint64_t crop = tavu_profile::initial_sample_entry_span(report, base);
//   const tavu_profile::SamplePlacement placed =
//       tavu_profile::place_sample(report.tiles[0].samples[0], base, crop);
//   const double ms = tavu_profile::cycles_to_ms(placed.sample_duration, report.clock_hz);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_profile {

// The shared base: the start_cycle of the earliest tile's initial (first stored) sample, where
// earlier is judged within half the counter range around the first non-empty tile's initial sample
// (a difference of exactly 2^31 counts as earlier). 0 when no tile has a sample. One pass over
// the tiles.
std::uint32_t cycle_origin(const tavu_package::ProfileTable& table) noexcept;
std::uint32_t cycle_origin(const tavu_package::ProfileReport& report) noexcept;

// The crop: the largest (initial start_cycle - shared_base) mod 2^32 over the tiles that hold a
// sample; 0 when none does. Always below 2^32. One pass over the tiles.
std::uint64_t initial_sample_entry_span(const tavu_package::ProfileTable& table,
                                        std::uint32_t shared_base) noexcept;
std::uint64_t initial_sample_entry_span(const tavu_package::ProfileReport& report,
                                        std::uint32_t shared_base) noexcept;

// Raw sample length in cycles: (end_cycle - start_cycle) mod 2^32.
std::uint32_t duration(const tavu_package::CycleSample& sample) noexcept;

// cycles * 1000.0 / clock_hz in 64-bit floats (multiplied first); 0.0 when clock_hz is 0.
double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

// Where one sample lies. raw_* are measured from the shared base (raw_end may pass 2^32);
// offset and end are the same after subtracting the crop, floored at 0; sample_duration is
// end - offset, 0 when the sample has no cycles after the crop.
struct SamplePlacement {
  std::uint64_t raw_offset = 0;
  std::uint64_t raw_end = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  std::uint32_t sample_duration = 0;
  friend bool operator==(const SamplePlacement&, const SamplePlacement&) = default;
};

// Places one sample on the timeline given by shared_base and crop. Offsets are counted modulo 2^32
// from the base, so a sample that starts before the shared base (stored after a later one, or on a
// tile whose clock reads behind) lands near 2^32, never at a negative offset.
SamplePlacement place_sample(const tavu_package::CycleSample& sample, std::uint32_t shared_base,
                             std::uint64_t crop) noexcept;
// The same for the sample at position `sample` (below sample_count()) of a table.
SamplePlacement place_sample(const tavu_package::ProfileTable& table, std::size_t sample,
                             std::uint32_t shared_base, std::uint64_t crop) noexcept;
// The same for a sample given by its counter values, as a table's start and end columns hold them.
SamplePlacement place_sample(std::uint32_t start_cycle, std::uint32_t end_cycle,
                             std::uint32_t shared_base, std::uint64_t crop) noexcept;

// The normalised timeline of one profile: the shared base and the crop, which together place
// every sample. Made by normalised_timeline(); place() is place_sample() with these two values.
struct NormalisedTimeline {
  std::uint32_t shared_base = 0;
  std::uint64_t crop = 0;  // 0 on the shared clock

  SamplePlacement place(std::uint32_t start_cycle, std::uint32_t end_cycle) const noexcept;
  SamplePlacement place(const tavu_package::CycleSample& sample) const noexcept;
  // The sample at position `sample` (below sample_count()) of a table.
  SamplePlacement place(const tavu_package::ProfileTable& table, std::size_t sample) const noexcept;

  friend bool operator==(const NormalisedTimeline&, const NormalisedTimeline&) = default;
};

// The timeline a query places samples on: the shared base, and the crop of the initial entry span
// unless shared_clock is true (then the crop is 0). One pass over the tiles' initial samples (two
// without the shared clock).
NormalisedTimeline normalised_timeline(const tavu_package::ProfileTable& table,
                                       bool shared_clock) noexcept;
NormalisedTimeline normalised_timeline(const tavu_package::ProfileReport& report,
                                       bool shared_clock) noexcept;

// The largest placed end over every sample of the report (zero-length ones included);
// 0 when the profile holds no sample. One pass over the samples' counter values.
std::uint64_t profile_span(const tavu_package::ProfileTable& table, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept;
std::uint64_t profile_span(const tavu_package::ProfileReport& report, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept;

// The samples of a timeline export: those of these physical tiles (all when empty) that overlap
// the window of timeline cycles, ending after from_offset and starting before to_offset (an
// absent bound leaves that side open), on the shared clock or with the initial entry span cropped.
struct TimelineSelection {
  std::set<std::uint32_t> tiles{};
  std::optional<std::uint64_t> from_offset{};
  std::optional<std::uint64_t> to_offset{};
  bool shared_clock = false;
};

}  // namespace tavu_profile
