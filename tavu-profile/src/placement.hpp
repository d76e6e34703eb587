// Sample placement on the normalised timeline, inline so that the query walk places every sample
// without a call; place_sample is the public face of the same code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include <tavu_profile/timeline.hpp>

namespace tavu_profile::detail {

[[nodiscard]] inline SamplePlacement place(const tavu_package::CycleSample& sample,
                                           std::uint32_t shared_base, std::uint64_t crop) noexcept {
  SamplePlacement placement;
  placement.raw_offset = static_cast<std::uint32_t>(sample.start_cycle - shared_base);
  // Both terms are below 2^32, so the 64-bit sum cannot wrap.
  placement.raw_end =
      placement.raw_offset + static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
  placement.offset = placement.raw_offset > crop ? placement.raw_offset - crop : 0;
  placement.end = placement.raw_end > crop ? placement.raw_end - crop : 0;
  // end - offset never exceeds the raw duration; clamp rather than truncate all the same.
  placement.sample_duration = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      placement.end - placement.offset, std::numeric_limits<std::uint32_t>::max()));
  return placement;
}

}  // namespace tavu_profile::detail
