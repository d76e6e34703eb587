// Sample placement on the normalised timeline, inline so that the query walk places every sample
// without a call; place_sample is the public face of the same code.
#pragma once

#include <cstdint>

#include <tavu_profile/timeline.hpp>

namespace tavu_profile::detail {

[[nodiscard]] inline SamplePlacement place(const tavu_package::CycleSample& sample,
                                           std::uint32_t shared_base, std::uint64_t crop) noexcept {
  SamplePlacement placement;
  placement.raw_offset = static_cast<std::uint32_t>(sample.start_cycle - shared_base);
  const std::uint32_t raw_duration = sample.end_cycle - sample.start_cycle;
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

}  // namespace tavu_profile::detail
