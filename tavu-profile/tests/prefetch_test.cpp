#include "prefetch.hpp"

#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/profile.hpp>

namespace {

using tavu_profile::detail::cache_lines_of;

TEST(Prefetch, AsksForEveryLineOfAnObject) {
  static_assert(cache_lines_of(0) == 0);
  static_assert(cache_lines_of(1) == 1);
  static_assert(cache_lines_of(64) == 1);
  static_assert(cache_lines_of(65) == 2);
  static_assert(cache_lines_of(128) == 2);
  // Whatever the record's size in this build (checked containers make it larger), its lines cover
  // it when it starts on a line.
  constexpr std::size_t sample_bytes = sizeof(tavu_package::CycleSample);
  static_assert(cache_lines_of(sample_bytes) * 64 >= sample_bytes);
  static_assert((cache_lines_of(sample_bytes) - 1) * 64 < sample_bytes);
}

TEST(Prefetch, ChangesNothingAndNeverFaults) {
  // A prefetch is only a hint: the last element's lines run past the array's end, and an address
  // that holds nothing is asked for without harm.
  std::vector<tavu_package::CycleSample> samples(3);
  samples[1].step.kernel = "k";
  for (const tavu_package::CycleSample& sample : samples)
    tavu_profile::detail::prefetch_object(&sample);
  tavu_profile::detail::prefetch(nullptr);
  tavu_profile::detail::prefetch(samples[1].step.kernel.data());
  EXPECT_EQ(samples[1].step.kernel, "k");
}

}  // namespace
