// Synthetic profiles: a deterministic generator of realistic profile reports, for trying the tools
// without a device, and for benchmarks, examples and tests.
//
// The generated program runs in bulk-synchronous supersteps on every tile: a synchronization step
// that ends at (nearly) the same counter value on all tiles, an exchange step whose window holds
// 2 to 6 send, receive and partner-busy activities, then one or more compute steps whose lengths
// vary from tile to tile. Tiles enter the program with a skew of up to a few thousand cycles, their
// counters start near the top of the 32-bit range and wrap during the run, and the physical tile
// numbers are a sparse numbering stored in a shuffled order. Steps carry operation texts, kernel
// names (some empty, several longer than the short-string buffer), phases and epochs that advance
// with the supersteps, and 2 to 5 metadata entries ("block", "kernelSpec", "dtype", "invocations"
// with values 1 to 4, "reason").
//
// The same options always give the same report, on every platform and standard library: the
// generator uses its own pseudo-random number generator and no standard distribution.
// Cost: time and memory linear in tiles x steps (the records take several times the table's
// memory). No global state: any number of calls may run at once.
//
// Example:
//   const tavu_package::ProfileTable table =
//       tavu_package::generate_synthetic_table({.tiles = 4, .steps = 100, .seed = 7});
//   // table.tile_count() == 4 and table.sample_count() == 400
#pragma once

#include <cstdint>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_package {

struct SyntheticProfileOptions {
  std::uint32_t tiles = 1472;  // number of profiled tiles
  std::uint32_t steps = 1000;  // samples per tile; the last superstep is cut short to fit
  std::uint64_t seed = 1;      // equal seeds give equal reports
};

// Builds a profile of options.tiles tiles with options.steps samples each, straight into a table:
// no record is built. Zero tiles give a table without tiles; zero steps give tiles without
// samples.
ProfileTable generate_synthetic_table(const SyntheticProfileOptions& options);

// The same profile as records: generate_synthetic_table(options).to_report(), in which every
// sample owns a full copy of its step.
ProfileReport generate_synthetic_profile(const SyntheticProfileOptions& options);

}  // namespace tavu_package
