#include <tavu_profile/timeline.hpp>

#include <algorithm>

#include "placement.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;

std::uint32_t cycle_origin(const ProfileReport& report) noexcept {
  bool have_reference = false;
  std::uint32_t reference = 0;
  std::int32_t minimum_delta = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t start = tile.samples.front().start_cycle;
    if (!have_reference) {
      reference = start;
      have_reference = true;
      continue;
    }
    // Read the wrapped difference as signed: up to 2^31 - 1 after the reference, from 2^31
    // (inclusive) on before it.
    const auto delta = static_cast<std::int32_t>(start - reference);
    minimum_delta = std::min(minimum_delta, delta);
  }
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                        std::uint32_t shared_base) noexcept {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t entry = tile.samples.front().start_cycle - shared_base;
    span = std::max<std::uint64_t>(span, entry);
  }
  return span;
}

std::uint32_t duration(const CycleSample& sample) noexcept {
  return sample.end_cycle - sample.start_cycle;
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

SamplePlacement place_sample(const CycleSample& sample, std::uint32_t shared_base,
                             std::uint64_t crop) noexcept {
  return detail::place(sample, shared_base, crop);
}

std::uint64_t profile_span(const ProfileReport& report, std::uint32_t shared_base,
                           std::uint64_t crop) noexcept {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      span = std::max(span, detail::place(sample, shared_base, crop).end);
    }
  }
  return span;
}

}  // namespace tavu_profile
