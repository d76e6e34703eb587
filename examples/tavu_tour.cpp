// A tour of the library on a small multi-tile profile built in memory: three tiles that enter the
// program with skew, one of whose counters wraps during the run.
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <string>

#include <tavu_profile/tavu_profile.hpp>

namespace {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;
using tavu_package::ProfileStepKind;
using tavu_package::TileProfile;

CycleSample step(ProfileStepKind kind, std::string kernel, std::uint32_t start, std::uint32_t end) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

// Each tile runs sync, exchange and compute. The counters start near the top of their range and
// wrap during the compute step; tile 7 enters 40 cycles after tile 12, tile 3 15 cycles before.
ProfileReport build_report() {
  using enum ProfileStepKind;
  const auto tile = [](std::uint32_t physical, std::uint32_t entry) {
    return TileProfile{.physical_tile = physical,
                       .samples = {step(Synchronization, "", entry, entry + 60),
                                   step(Exchange, "", entry + 60, entry + 180),
                                   step(Compute, "gemm-f16", entry + 180, entry + 900),
                                   step(Compute, "softmax", entry + 900, entry + 1150)}};
  };
  return ProfileReport{.clock_hz = 1'330'000'000,
                       .tiles = {tile(12, 4294967295u - 499u), tile(7, 4294967295u - 459u),
                                 tile(3, 4294967295u - 514u)}};
}

}  // namespace

int main() {
  const ProfileReport report = build_report();
  const std::uint32_t base = tavu_profile::cycle_origin(report);
  const std::uint64_t crop = tavu_profile::initial_sample_entry_span(report, base);
  const std::uint64_t span = tavu_profile::profile_span(report, base, crop);

  std::cout << "Normalised timeline of " << report.tiles.size() << " tiles at " << report.clock_hz
            << " Hz\n"
            << "  shared base    " << base << " (counter value that becomes offset 0)\n"
            << "  crop           " << crop << " cycles (initial sample entry span)\n"
            << "  profile span   " << span
            << " cycles = " << tavu_profile::cycles_to_ms(span, report.clock_hz) << " ms\n\n";

  std::cout << std::left << std::setw(6) << "tile" << std::setw(17) << "kind" << std::setw(10)
            << "kernel" << std::right << std::setw(12) << "start" << std::setw(12) << "end"
            << std::setw(10) << "offset" << std::setw(10) << "length" << '\n';
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto placed = tavu_profile::place_sample(sample, base, crop);
      std::cout << std::left << std::setw(6) << tile.physical_tile << std::setw(17)
                << tavu_package::kind_name(sample) << std::setw(10)
                << (sample.step.kernel.empty() ? "-" : sample.step.kernel) << std::right
                << std::setw(12) << sample.start_cycle << std::setw(12) << sample.end_cycle
                << std::setw(10) << placed.offset << std::setw(10) << placed.sample_duration
                << '\n';
    }
  }
  return 0;
}
