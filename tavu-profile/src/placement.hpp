// Sample placement on the normalised timeline, inline so that the query walk places every sample
// without a call; place_sample is the public face of the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tavu_profile/timeline.hpp>

namespace tavu_profile::detail {

// Places a sample that ran from counter value start_cycle to end_cycle.
[[nodiscard, gnu::always_inline]] inline SamplePlacement place(std::uint32_t start_cycle,
                                                               std::uint32_t end_cycle,
                                                               std::uint32_t shared_base,
                                                               std::uint64_t crop) noexcept {
  SamplePlacement placement;
  placement.raw_offset = static_cast<std::uint32_t>(start_cycle - shared_base);
  const std::uint32_t raw_duration = end_cycle - start_cycle;
  // Both terms are below 2^32, so the 64-bit sum cannot wrap.
  placement.raw_end = placement.raw_offset + raw_duration;
  if (placement.raw_offset >= crop) {
    // After the crop point, as nearly every sample is: the sample keeps its whole length.
    placement.offset = placement.raw_offset - crop;
    placement.end = placement.offset + raw_duration;
    placement.sample_duration = raw_duration;
  } else {
    // Started before the crop point: only the part after it, if any, remains. That part is
    // shorter than the raw duration, so it fits 32 bits.
    placement.offset = 0;
    placement.end = placement.raw_end > crop ? placement.raw_end - crop : 0;
    placement.sample_duration = static_cast<std::uint32_t>(placement.end);
  }
  return placement;
}

[[nodiscard]] inline SamplePlacement place(const tavu_package::CycleSample& sample,
                                           std::uint32_t shared_base, std::uint64_t crop) noexcept {
  return place(sample.start_cycle, sample.end_cycle, shared_base, crop);
}

// The largest placed end of the samples at positions [begin, end) of the two counter columns.
[[nodiscard]] inline std::uint64_t span_of(const std::uint32_t* start_cycles,
                                           const std::uint32_t* end_cycles, std::size_t begin,
                                           std::size_t end, std::uint32_t shared_base,
                                           std::uint64_t crop) noexcept {
  std::uint64_t span = 0;
  for (std::size_t sample = begin; sample < end; ++sample) {
    const std::uint64_t placed_end =
        place(start_cycles[sample], end_cycles[sample], shared_base, crop).end;
    span = placed_end > span ? placed_end : span;
  }
  return span;
}

}  // namespace tavu_profile::detail
