// The normalised timeline of a report decoded from the input: its shared base, its crop, every
// sample's placement and the profile span, in both the record and the table form, compared with
// a model written here from the contract in 64-bit arithmetic. Half the inputs also place every
// sample against a crop and a base taken from the input, not from the report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/timeline.hpp>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"

namespace {

constexpr std::uint64_t kRange = std::uint64_t{1} << 32U;

// How far `to` lies after `from` on the wrapping counter, in [0, 2^32).
std::uint64_t distance(std::uint64_t from, std::uint64_t to) {
  return (to + kRange - from) % kRange;
}

// The base: the initial start that lies earliest when every other initial start is read as at most
// 2^31 - 1 after, or at most 2^31 before, the first tile's.
std::uint32_t model_origin(const tavu_package::ProfileReport& report) {
  bool seen = false;
  std::uint32_t first = 0;
  std::int64_t earliest = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t start = tile.samples.front().start_cycle;
    if (!seen) {
      seen = true;
      first = start;
      continue;
    }
    const auto after = static_cast<std::int64_t>(distance(first, start));
    const std::int64_t position =
        after < (std::int64_t{1} << 31U) ? after : after - (std::int64_t{1} << 32U);
    earliest = std::min(earliest, position);
  }
  constexpr std::int64_t kSignedRange = std::int64_t{1} << 32U;
  return static_cast<std::uint32_t>((std::int64_t{first} + kSignedRange + earliest) % kSignedRange);
}

std::uint64_t model_crop(const tavu_package::ProfileReport& report, std::uint32_t base) {
  std::uint64_t crop = 0;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty())
      crop = std::max(crop, distance(base, tile.samples.front().start_cycle));
  }
  return crop;
}

tavu_profile::SamplePlacement model_place(const tavu_package::CycleSample& sample,
                                          std::uint32_t base, std::uint64_t crop) {
  tavu_profile::SamplePlacement placed;
  placed.raw_offset = distance(base, sample.start_cycle);
  placed.raw_end = placed.raw_offset + distance(sample.start_cycle, sample.end_cycle);
  placed.offset = std::max(placed.raw_offset, crop) - crop;
  placed.end = std::max(placed.raw_end, crop) - crop;
  placed.sample_duration = static_cast<std::uint32_t>(placed.end - placed.offset);
  return placed;
}

bool same(const tavu_profile::SamplePlacement& a, const tavu_profile::SamplePlacement& b) {
  return a.raw_offset == b.raw_offset && a.raw_end == b.raw_end && a.offset == b.offset &&
         a.end == b.end && a.sample_duration == b.sample_duration;
}

// Places every sample of the report and of its table against `base` and `crop`, and checks the
// span of both against the largest placed end.
void check_placements(const tavu_package::ProfileReport& report,
                      const tavu_package::ProfileTable& table, std::uint32_t base,
                      std::uint64_t crop) {
  std::uint64_t span = 0;
  std::size_t position = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto expected = model_place(sample, base, crop);
      if (!same(tavu_profile::place_sample(sample, base, crop), expected) ||
          !same(tavu_profile::place_sample(table, position, base, crop), expected) ||
          !same(tavu_profile::place_sample(sample.start_cycle, sample.end_cycle, base, crop),
                expected)) {
        std::fprintf(stderr, "place_sample: sample %zu (%u to %u) on base %u, crop %llu\n",
                     position, sample.start_cycle, sample.end_cycle, base,
                     static_cast<unsigned long long>(crop));
        std::abort();
      }
      span = std::max(span, expected.end);
      ++position;
    }
  }
  tavu_fuzz::require(tavu_profile::profile_span(report, base, crop) == span &&
                         tavu_profile::profile_span(table, base, crop) == span,
                     "profile_span differs from the largest placed end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavu_fuzz::FuzzInput in(data, size);
  const std::uint8_t choices = in.byte();
  const auto report = tavu_fuzz::decode_report(in);
  const auto table = tavu_package::ProfileTable::from_report(report);

  const std::uint32_t base = model_origin(report);
  tavu_fuzz::require(
      tavu_profile::cycle_origin(report) == base && tavu_profile::cycle_origin(table) == base,
      "cycle_origin differs from the model's");
  const std::uint64_t crop = model_crop(report, base);
  tavu_fuzz::require(tavu_profile::initial_sample_entry_span(report, base) == crop &&
                         tavu_profile::initial_sample_entry_span(table, base) == crop,
                     "initial_sample_entry_span differs from the model's");
  check_placements(report, table, base, (choices & 1) != 0 ? 0 : crop);

  if ((choices & 2) != 0) {
    // Any base and any crop, also one past 2^32.
    const std::uint32_t other_base = in.u32();
    std::uint64_t other_crop = in.u32();
    if ((choices & 4) != 0) other_crop = other_crop << 32U | in.u32();
    tavu_fuzz::require(tavu_profile::initial_sample_entry_span(report, other_base) ==
                           model_crop(report, other_base),
                       "initial_sample_entry_span differs from the model's on another base");
    check_placements(report, table, other_base, other_crop);
  }
  return 0;
}
