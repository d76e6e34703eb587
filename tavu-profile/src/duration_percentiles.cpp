#include "duration_percentiles.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <span>
#include <tuple>

#include <tavu_profile/query.hpp>

namespace tavu_profile {

std::size_t detail::percentile_index(std::size_t count, std::size_t percentage) noexcept {
  // A percentage above 100 would index past the end; it reads the last element instead.
  return (count - 1) * std::min<std::size_t>(percentage, 100) / 100;
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::size_t percentage) noexcept {
  if (sorted.empty()) return 0;
  return sorted[detail::percentile_index(sorted.size(), percentage)];
}

std::uint32_t detail::select_value(std::span<std::uint32_t> values, std::size_t position) noexcept {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(position);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

detail::MedianAndP95 detail::select_percentiles(std::span<std::uint32_t> values) noexcept {
  const std::size_t at50 = percentile_index(values.size(), 50);
  const std::size_t at95 = percentile_index(values.size(), 95);
  MedianAndP95 percentiles;
  percentiles.p50 = select_value(values, at50);
  // Everything from the 50th percentile on is at least that, so the 95th lies in that part.
  percentiles.p95 = select_value(values.subspan(at50), at95 - at50);
  return percentiles;
}

void detail::DurationPercentiles::fix_bands() {
  // The pilot's values at the four band ends, found in ascending order of position, each search
  // confined to the part above the previous one.
  const std::size_t last = pilot_.size() - 1;
  std::size_t searched_from = 0;
  const auto value_at = [&](std::size_t position) {
    const std::uint32_t value =
        select_value(std::span{pilot_}.subspan(searched_from), position - searched_from);
    searched_from = position;
    return value;
  };
  for (Band* band : {&bands_[0], &bands_[1]}) {
    const std::size_t position = percentile_index(pilot_.size(), band == &bands_[0] ? 50 : 95);
    // A band that reaches the pilot's smallest or largest value is left open on that side.
    band->low = position > kBandMargin ? value_at(position - kBandMargin) : 0;
    band->high = position + kBandMargin < last ? value_at(position + kBandMargin)
                                               : std::numeric_limits<std::uint32_t>::max();
  }
  bands_fixed_ = true;
  for (const std::uint32_t duration : pilot_)
    add(duration);
  pilot_ = {};
}

bool detail::DurationPercentiles::read(std::size_t count, MedianAndP95& percentiles) {
  if (!bands_fixed_) {
    // Everything is kept.
    assert(pilot_.size() == count);
    percentiles = select_percentiles(pilot_);
    return true;
  }
  for (const auto& [band, position, result] :
       {std::tuple{&bands_[0], percentile_index(count, 50), &percentiles.p50},
        std::tuple{&bands_[1], percentile_index(count, 95), &percentiles.p95}}) {
    if (position < band->below || position - band->below >= band->values.size()) return false;
    *result = select_value(band->values, position - band->below);
  }
  return true;
}

void detail::DurationPercentiles::keep_all() noexcept {
  *this = DurationPercentiles{};
  pilot_limit_ = std::numeric_limits<std::size_t>::max();
}

}  // namespace tavu_profile
