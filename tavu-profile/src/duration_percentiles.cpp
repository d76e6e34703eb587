/*
 * Finds exact medians and 95th percentiles of durations, preferably without keeping them all. A
 * pilot of durations sets one band of values around each percentile, and read() sorts only the
 * bands and picks from them. If a percentile falls outside its band, read() returns false;
 * keep_all() starts over with no practical pilot limit.
 */
#include "duration_percentiles.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <span>
#include <tuple>

#include <tavu_profile/query.hpp>

namespace tavu_profile {

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::size_t percentage) noexcept {
  if (sorted.empty()) return 0;
  return sorted[detail::percentile_index(sorted.size(), percentage)];
}

void detail::sort_durations(std::vector<std::uint32_t>& values,
                            std::vector<std::uint32_t>& scratch) {
  if (values.size() < kRadixSortMinimum) {
    std::ranges::sort(values);
    return;
  }
  // One pass can count all four digits, as reordering the values later does not change how often a
  // digit occurs.
  std::array<std::array<std::size_t, 256>, 4> histograms{};
  for (const std::uint32_t value : values) {
    for (std::size_t digit = 0; digit < 4; ++digit)
      ++histograms[digit][(value >> (8 * digit)) & 0xff];
  }
  scratch.resize(values.size());
  for (std::size_t digit = 0; digit < 4; ++digit) {
    auto& positions = histograms[digit];
    const unsigned shift = static_cast<unsigned>(8 * digit);
    // Every value has the same digit here, so the pass would change nothing.
    if (positions[(values.front() >> shift) & 0xff] == values.size()) continue;
    // Turns counts into start positions: counts 2, 0, 3 become 0, 2, 2.
    std::size_t next = 0;
    for (auto& position : positions) {
      const std::size_t count = position;
      position = next;
      next += count;
    }
    // Going front to back keeps equal digits in their earlier order, which preserves the work of
    // the lower digits.
    for (const std::uint32_t value : values)
      scratch[positions[(value >> shift) & 0xff]++] = value;
    values.swap(scratch);
  }
}

// The list's size is room, not content: 16, 32, 64 and so on. The entries in use are counted
// apart, so readers trim the list before sorting it.
void detail::DurationPercentiles::grow(std::vector<std::uint32_t>& list) {
  list.resize(std::max<std::size_t>(16, 2 * list.size()));
}

void detail::DurationPercentiles::fix_bands() {
  std::vector<std::uint32_t> scratch;
  pilot_.resize(pilot_size_);
  sort_durations(pilot_, scratch);
  const std::size_t last = pilot_.size() - 1;
  for (Band* band : {&bands_[0], &bands_[1]}) {
    const std::size_t position = percentile_index(pilot_.size(), band == &bands_[0] ? 50 : 95);
    // A band that reaches the pilot's smallest or largest value is left open on that side.
    band->low = position > kBandMargin ? pilot_[position - kBandMargin] : 0;
    band->high = position + kBandMargin < last ? pilot_[position + kBandMargin]
                                               : std::numeric_limits<std::uint32_t>::max();
  }
  bands_fixed_ = true;
  // read() looks up positions among all durations, so the pilot's must be in the bands' tallies
  // too.
  for (const std::uint32_t duration : pilot_)
    add(duration);
  pilot_ = {};
  pilot_size_ = 0;
}

bool detail::DurationPercentiles::read(std::size_t count, MedianAndP95& percentiles) {
  std::vector<std::uint32_t> scratch;
  if (!bands_fixed_) {
    // Everything is kept.
    assert(pilot_size_ == count);
    pilot_.resize(pilot_size_);
    sort_durations(pilot_, scratch);
    percentiles = {.p50 = percentile(pilot_, 50), .p95 = percentile(pilot_, 95)};
    return true;
  }
  for (const auto& [band, position, result] :
       {std::tuple{&bands_[0], percentile_index(count, 50), &percentiles.p50},
        std::tuple{&bands_[1], percentile_index(count, 95), &percentiles.p95}}) {
    band->values.resize(band->size);
    // With 480 durations below the band and 50 in it, position 500 is entry 20. The first test
    // keeps the subtraction from wrapping. On false, `percentiles` may already hold a new median.
    if (position < band->below || position - band->below >= band->size) return false;
    sort_durations(band->values, scratch);
    *result = band->values[position - band->below];
  }
  return true;
}

void detail::DurationPercentiles::keep_all() noexcept {
  *this = DurationPercentiles{};
  pilot_limit_ = std::numeric_limits<std::size_t>::max();
}

}  // namespace tavu_profile
