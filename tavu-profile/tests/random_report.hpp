// Small random profile reports for cross-checks against the reference model.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>

#include "report_builder.hpp"

namespace tavu_test {

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }
  bool one_in(std::uint32_t n) { return below(n) == 0; }
  template <typename T>
  const T& pick(const std::vector<T>& values) {
    return values[below(static_cast<std::uint32_t>(values.size()))];
  }

 private:
  std::mt19937 engine_;
};

inline const std::vector<std::string> kKernels{"", "a", "b", "B", "(no kernel)"};
inline const std::vector<std::string> kOperations{"", "op", "xopy", "Op"};
inline const std::vector<std::string> kNames{"block", "k", ""};
inline const std::vector<std::string> kValues{"0", "1", "(missing)"};

// A small report with few distinct values, so that ties come up in every sort key: repeated
// physical tiles, repeated offsets and lengths, zero lengths, samples inside the crop, counters
// that wrap, duplicate metadata names and empty kernels.
inline ProfileReport random_report(Random& random, std::uint32_t max_tiles,
                                   std::uint32_t max_samples) {
  ProfileReport r;
  r.clock_hz = random.pick<std::uint64_t>({0, 1'000'000'000, 3});
  const std::uint32_t origin =
      random.pick<std::uint32_t>({0, 1000, std::numeric_limits<std::uint32_t>::max() - 25});
  const auto tiles = random.below(max_tiles + 1);
  for (std::uint32_t t = 0; t < tiles; ++t) {
    TileProfile profile;
    profile.physical_tile = random.below(4);
    std::uint32_t clock = origin + random.below(12);
    const auto samples = random.below(max_samples + 1);
    for (std::uint32_t i = 0; i < samples; ++i) {
      CycleSample s;
      s.step.kind = static_cast<ProfileStepKind>(random.below(4));
      s.step.kernel = random.pick(kKernels);
      s.step.operation = random.pick(kOperations);
      s.step.phase = random.below(3);
      s.step.epoch = random.below(2);
      s.step.local_index = i;
      for (auto m = random.below(4); m > 0; --m) {
        s.step.metadata.push_back({random.pick(kNames), random.pick(kValues)});
      }
      if (random.one_in(8)) clock -= random.below(10);  // now and then a step back in time
      s.start_cycle = clock;
      s.end_cycle = clock + random.below(7);
      clock = random.one_in(3) ? s.start_cycle : s.end_cycle + random.below(3);
      profile.samples.push_back(std::move(s));
    }
    r.tiles.push_back(std::move(profile));
  }
  return r;
}

// Fills the selection of `options` (a Query, PhaseEfficiencyOptions or TileHeatmapOptions): its
// physical tiles, whole phases and phase instances, each one time in `one_in` and from the values
// random_report draws, so that selections both hit and miss.
template <class Options>
void random_selection(Random& random, Options& options, std::uint32_t one_in) {
  if (random.one_in(one_in)) {
    for (auto n = random.below(3); n > 0; --n)
      options.tiles.insert(random.below(4));
  }
  if (random.one_in(one_in)) {
    for (auto n = random.below(3); n > 0; --n)
      options.phases.insert(random.below(3));
  }
  if (random.one_in(one_in)) {
    for (auto n = random.below(3); n > 0; --n)
      options.phase_instances.insert({.phase = random.below(3), .epoch = random.below(2)});
  }
}

}  // namespace tavu_test
