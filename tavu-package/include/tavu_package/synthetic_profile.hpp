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
// generator uses its own pseudo-random number generator and no standard distribution. The seed
// chooses the program (its operations, kernels, metadata, phases and tiles); `slow` and `noise`
// change only the lengths of its compute steps (and so where later steps fall), which makes an
// "after" run of the same program: its measurements are those of the run without them.
// Cost: time and memory linear in tiles x steps (the records take several times the table's
// memory). No global state: any number of calls may run at once.
//
// Example:
//   const tavu_package::ProfileTable table =
//       tavu_package::generate_synthetic_table({.tiles = 4, .steps = 100, .seed = 7});
//   // table.tile_count() == 4 and table.sample_count() == 400
//   // The same program with every "gemm" step 25% slower and every compute step moved by up to 2%:
//   const tavu_package::ProfileTable after = tavu_package::generate_synthetic_table(
//       {.tiles = 4, .steps = 100, .seed = 7, .slow = {{"gemm", 1.25}}, .noise = 0.02});
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_package {

// Every compute step of `kernel` takes `factor` times as long (rounded to a whole cycle, at
// least 1): 1.25 is 25% slower, 0.8 faster.
struct KernelSlowdown {
  std::string kernel;
  double factor = 1.0;  // finite, above 0 and at most 100
  friend bool operator==(const KernelSlowdown&, const KernelSlowdown&) = default;
};

struct SyntheticProfileOptions {
  std::uint32_t tiles = 1472;  // number of profiled tiles
  std::uint32_t steps = 1000;  // samples per tile; the last superstep is cut short to fit
  std::uint64_t seed = 1;      // equal seeds give equal programs
  // Kernels of the program made slower (or faster); each kernel at most once.
  std::vector<KernelSlowdown> slow{};
  // Every compute step's length is multiplied by a factor drawn evenly from
  // [1 - noise, 1 + noise] (after `slow`), from a stream of its own: 0 keeps the lengths, 0.02
  // moves each by up to 2%. From 0 to below 1.
  double noise = 0.0;
};

// The kernel names the generator's programs draw from.
std::span<const std::string_view> synthetic_kernel_names() noexcept;

// Why `options` cannot be generated, in one sentence ("slow: \"gem\" is not one of the
// generator's kernels"), or an empty string when they can: a kernel of `slow` that is not one of
// synthetic_kernel_names() or is named twice, a factor that is not finite or not in (0, 100], a
// noise that is not in [0, 1).
std::string synthetic_options_error(const SyntheticProfileOptions& options);

// Builds a profile of options.tiles tiles with options.steps samples each, straight into a table:
// no record is built. Zero tiles give a table without tiles; zero steps give tiles without
// samples. Throws std::invalid_argument with synthetic_options_error(options) when that is not
// empty.
ProfileTable generate_synthetic_table(const SyntheticProfileOptions& options);

// The same profile as records: generate_synthetic_table(options).to_report(), in which every
// sample owns a full copy of its step.
ProfileReport generate_synthetic_profile(const SyntheticProfileOptions& options);

}  // namespace tavu_package
