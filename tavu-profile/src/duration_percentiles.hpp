// Percentiles of durations: the positions that percentiles read in a sorted list, the sort of a
// list of durations, and a group's percentiles found while walking without keeping every
// duration.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavu_profile::detail {

// The zero-based position that percentile reads in an ascending list of `count` (> 0) values,
// ⌊(count - 1) x percentage / 100⌋, exact for every count of the type (the product is not formed);
// a percentage above 100 reads the last.
template <std::unsigned_integral Count>
[[nodiscard]] constexpr Count percentile_index(Count count, std::size_t percentage) noexcept {
  const Count last = count - 1;
  const auto share = static_cast<Count>(std::min<std::size_t>(percentage, 100));
  return static_cast<Count>(last / 100 * share + last % 100 * share / 100);
}

// Sorts `values` ascending. Lists of kRadixSortMinimum values and more take a least-significant-
// digit radix sort, byte by byte, which is linear in their length and skips the bytes in which all
// values agree; `scratch` is its buffer, reused across calls (its contents are not kept).
inline constexpr std::size_t kRadixSortMinimum = 512;
void sort_durations(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch);

// The 50th and 95th percentiles of a list.
struct MedianAndP95 {
  std::uint32_t p50 = 0;
  std::uint32_t p95 = 0;
};

// The 50th and 95th percentiles of a group's durations, found exactly without keeping every
// duration of a large group: a list of them would cost more to write than the walk costs to
// read the report.
//
// The first kPilotSize durations are kept as they come. From these the positions of the two
// percentiles in the whole group can be told closely, so for each percentile a band of values
// is fixed, from kBandMargin pilot positions below the pilot's percentile to kBandMargin above.
// From then on only the durations inside a band are kept; the others are counted as below the
// band or dropped. At the end a percentile is read from its band when its position falls inside
// the band. When it does not (the group's later durations differ much from its first ones), the
// query collects the group's durations in full with a second walk (see keep_all).
class DurationPercentiles {
 public:
  // Called for every selected sample: inline.
  [[gnu::always_inline]] void add(std::uint32_t duration) {
    if (bands_fixed_) {
      bands_[0].add(duration);
      bands_[1].add(duration);
      return;
    }
    append(pilot_, pilot_size_, duration);
    if (pilot_size_ == pilot_limit_) fix_bands();
  }

  // Reads the 50th and 95th percentiles of the `count` durations added (count > 0), or returns
  // false when a band does not hold its percentile. Sorts what it keeps.
  bool read(std::size_t count, MedianAndP95& percentiles);

  // Drops what was kept and from now on keeps every duration added, in full.
  void keep_all() noexcept;

 private:
  static constexpr std::size_t kPilotSize = 4096;
  static constexpr std::size_t kBandMargin = 96;
  // fix_bands finds the band ends in ascending order, so the bands must not overlap in the pilot.
  static_assert((kPilotSize - 1) * 50 / 100 + kBandMargin <
                (kPilotSize - 1) * 95 / 100 - kBandMargin);

  // The durations from `low` to `high`, and how many were below `low`.
  struct Band {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::size_t below = 0;
    std::vector<std::uint32_t> values;  // the first `size` entries are the kept durations
    std::size_t size = 0;

    [[gnu::always_inline]] void add(std::uint32_t duration) {
      if (duration < low) {
        ++below;
      } else if (duration <= high) {
        append(values, size, duration);
      }
    }
  };

  // Writes `duration` after the first `size` entries of `list`, which grows (doubling) when they
  // fill it: a compare and a write for nearly every call, with the growth out of line. A
  // push_back, which the compiler calls rather than inlines, costs several times as much.
  [[gnu::always_inline]] static void append(std::vector<std::uint32_t>& list, std::size_t& size,
                                            std::uint32_t duration) {
    if (size == list.size()) grow(list);
    list[size++] = duration;
  }
  [[gnu::noinline]] static void grow(std::vector<std::uint32_t>& list);

  void fix_bands();

  bool bands_fixed_ = false;
  std::size_t pilot_limit_ = kPilotSize;  // no limit once keep_all was called
  std::vector<std::uint32_t> pilot_;      // every duration, until the bands are fixed
  std::size_t pilot_size_ = 0;            // the entries of pilot_ in use
  Band bands_[2];                         // for the 50th and the 95th percentile
};

}  // namespace tavu_profile::detail
