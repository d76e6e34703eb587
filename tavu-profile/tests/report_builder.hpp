// Small builders for profile records in tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>

namespace tavu_test {

using tavu_package::CycleSample;
using tavu_package::ProfileMetadata;
using tavu_package::ProfileReport;
using tavu_package::ProfileStepKind;
using tavu_package::TileProfile;

// Stores the cycles as given, with no check that `end` follows `start`. The by-value arguments are
// moved into the record.
inline CycleSample sample(ProfileStepKind kind, std::uint32_t start, std::uint32_t end,
                          std::string kernel = {}, std::uint32_t phase = 0, std::uint32_t epoch = 0,
                          std::vector<ProfileMetadata> metadata = {}) {
  CycleSample result;
  result.step.kind = kind;
  result.step.kernel = std::move(kernel);
  result.step.phase = phase;
  result.step.epoch = epoch;
  result.step.metadata = std::move(metadata);
  result.start_cycle = start;
  result.end_cycle = end;
  return result;
}

// The default kernel gives samples that differ only in time one shared name.
inline CycleSample compute(std::uint32_t start, std::uint32_t end, std::string kernel = "k",
                           std::uint32_t phase = 0, std::uint32_t epoch = 0,
                           std::vector<ProfileMetadata> metadata = {}) {
  return sample(ProfileStepKind::Compute, start, end, std::move(kernel), phase, epoch,
                std::move(metadata));
}

// `s` in phase `phase`, epoch `epoch`.
inline CycleSample in_phase(CycleSample s, std::uint32_t phase, std::uint32_t epoch = 0) {
  // `s` is a copy, so the caller's sample stays as it was. Both fields are overwritten: leaving
  // out `epoch` resets it to 0.
  s.step.phase = phase;
  s.step.epoch = epoch;
  return s;
}

// Leaves the kernel empty and phase and epoch at 0; in_phase can set the last two.
inline CycleSample exchange(std::uint32_t start, std::uint32_t end) {
  return sample(ProfileStepKind::Exchange, start, end);
}

// Samples keep the order given; nothing is sorted.
inline TileProfile tile(std::uint32_t physical_tile, std::vector<CycleSample> samples) {
  return TileProfile{.physical_tile = physical_tile, .samples = std::move(samples)};
}

// At the default clock a cycle lasts a nanosecond, so 30 cycles are 0.00003 ms.
inline ProfileReport report(std::vector<TileProfile> tiles,
                            std::uint64_t clock_hz = 1'000'000'000) {
  return ProfileReport{.clock_hz = clock_hz, .tiles = std::move(tiles)};
}

}  // namespace tavu_test
