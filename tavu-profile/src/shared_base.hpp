// The shared base and the crop of the normalised timeline, from the start cycles of the tiles'
// initial samples. The report and the table forms of cycle_origin and initial_sample_entry_span
// hand their tiles' initial start cycles to these.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tavu_profile::detail {

// The shared base of the tiles whose initial (first stored) samples start at `initial_starts`, a
// range of counter values in stored tile order over the tiles that hold a sample.
template <class InitialStarts>
[[nodiscard]] std::uint32_t origin_of(InitialStarts&& initial_starts) noexcept {
  bool have_reference = false;
  std::uint32_t reference = 0;
  std::int32_t minimum_delta = 0;
  for (const std::uint32_t start : initial_starts) {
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

// The crop: the largest distance from `shared_base` to an initial start.
template <class InitialStarts>
[[nodiscard]] std::uint64_t entry_span_of(InitialStarts&& initial_starts,
                                          std::uint32_t shared_base) noexcept {
  std::uint64_t span = 0;
  for (const std::uint32_t start : initial_starts) {
    const std::uint32_t entry = start - shared_base;
    span = std::max<std::uint64_t>(span, entry);
  }
  return span;
}

}  // namespace tavu_profile::detail
