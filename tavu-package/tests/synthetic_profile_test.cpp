/*
 * Checks the synthetic profile generator for the same output per seed, for the shape of the
 * program it simulates and for the options that alter a run. The shape tests share one generated
 * report and walk it tile by tile or step by step, reading 32-bit cycle counters that wrap. The
 * AfterRun tests generate a base and a changed report from the same seed, so samples can be
 * compared pairwise by tile and index.
 */
#include <tavu_package/synthetic_profile.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tavu_profile/timeline.hpp>

namespace {

using tavu_package::CycleSample;
using tavu_package::ExchangeActivityKind;
using tavu_package::ProfileReport;
using tavu_package::ProfileStep;
using tavu_package::ProfileStepKind;
using tavu_package::generate_synthetic_profile;
using tavu_package::SyntheticProfileOptions;

TEST(Generator, IsDeterministicPerSeed) {
  const SyntheticProfileOptions options{.tiles = 12, .steps = 80, .seed = 42};
  const ProfileReport first = generate_synthetic_profile(options);
  EXPECT_EQ(first, generate_synthetic_profile(options));
  EXPECT_NE(first, generate_synthetic_profile({.tiles = 12, .steps = 80, .seed = 43}));
}

TEST(Generator, EmptySizesGiveEmptyReports) {
  EXPECT_TRUE(generate_synthetic_profile({.tiles = 0, .steps = 10}).tiles.empty());
  const ProfileReport no_steps = generate_synthetic_profile({.tiles = 3, .steps = 0});
  ASSERT_EQ(no_steps.tiles.size(), 3u);
  for (const auto& tile : no_steps.tiles)
    EXPECT_TRUE(tile.samples.empty());
}

// One mid-sized profile checked for every property the benchmarks rely on.
constexpr std::uint32_t kTiles = 24;
constexpr std::uint32_t kSteps = 600;

// The report is built on the first call and then shared by the GeneratedProfile tests, which is
// why it is handed out as const.
const ProfileReport& generated() {
  static const ProfileReport report =
      generate_synthetic_profile({.tiles = kTiles, .steps = kSteps, .seed = 7});
  return report;
}

TEST(GeneratedProfile, HasShuffledSparseTilesOfEqualLength) {
  ASSERT_EQ(generated().tiles.size(), kTiles);
  EXPECT_GT(generated().clock_hz, 0u);
  std::vector<std::uint32_t> numbers;
  for (const auto& tile : generated().tiles) {
    EXPECT_EQ(tile.samples.size(), kSteps);
    numbers.push_back(tile.physical_tile);
  }
  EXPECT_FALSE(std::is_sorted(numbers.begin(), numbers.end()));
  std::sort(numbers.begin(), numbers.end());
  // After sorting, equal numbers would be neighbours, so finding no adjacent pair means that no
  // number repeats.
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "repeated tile";
  // 24 distinct numbers without gaps, counted from 0 or 1, would end at 23 or 24; a larger maximum
  // means that some are skipped.
  EXPECT_GT(numbers.back(), kTiles) << "numbering should be sparse";
}

TEST(GeneratedProfile, RunsBulkSynchronousSupersteps) {
  const auto& tiles = generated().tiles;
  std::uint32_t supersteps = 0;
  std::uint32_t varied_computes = 0;
  std::uint32_t computes = 0;
  for (std::size_t index = 0; index < kSteps; ++index) {
    // The first tile is the reference for the program: the other tiles must match its kind and
    // local index at each step.
    const ProfileStep& step = tiles[0].samples[index].step;
    // Every tile runs the same program.
    for (const auto& tile : tiles) {
      ASSERT_EQ(tile.samples[index].step.kind, step.kind) << index;
      ASSERT_EQ(tile.samples[index].step.local_index, step.local_index) << index;
    }
    // Sync, then exchange, then one or more computes.
    const ProfileStepKind previous =
        index == 0 ? ProfileStepKind::Compute : tiles[0].samples[index - 1].step.kind;
    // The first step counts as following a compute, so a program may open with a synchronization
    // but not with an exchange.
    switch (step.kind) {
      case ProfileStepKind::Synchronization: {
        EXPECT_EQ(previous, ProfileStepKind::Compute) << index;
        ++supersteps;
        // Sync ends relative to the first tile's, read across the wrap.
        std::int64_t earliest = 0;
        // Both limits start at 0, which is the first tile's distance from itself.
        std::int64_t latest = 0;
        for (const auto& tile : tiles) {
          // Unsigned subtraction followed by a signed reading gives the short way round the wrap:
          // an end of 5 against 4294967291 gives 10, and the reverse gives -10.
          const auto delta = static_cast<std::int32_t>(tile.samples[index].end_cycle -
                                                       tiles[0].samples[index].end_cycle);
          earliest = std::min<std::int64_t>(earliest, delta);
          latest = std::max<std::int64_t>(latest, delta);
        }
        const std::int64_t spread = latest - earliest;
        EXPECT_LE(spread, 16) << "sync ends should nearly coincide, step " << index;
        break;
      }
      case ProfileStepKind::Exchange:
        EXPECT_EQ(previous, ProfileStepKind::Synchronization) << index;
        break;
      case ProfileStepKind::Compute: {
        // A compute may follow an exchange or another compute, but an exchange must come between a
        // synchronization and the first compute.
        EXPECT_NE(previous, ProfileStepKind::Synchronization) << index;
        ++computes;
        // Collects the distinct lengths of this step over the tiles; more than one means that the
        // tiles did not take equally long.
        std::set<std::uint32_t> lengths;
        for (const auto& tile : tiles)
          lengths.insert(tavu_profile::duration(tile.samples[index]));
        if (lengths.size() > 1) ++varied_computes;
        break;
      }
      case ProfileStepKind::Idle:
        ADD_FAILURE() << "no idle steps expected";
    }
    // Every sample continues where its predecessor ended, and has a length.
    for (const auto& tile : tiles) {
      EXPECT_GT(tavu_profile::duration(tile.samples[index]), 0u);
      if (index > 0) {
        // Plain equality holds across the wrap too, because the end and the next start are the
        // same counter value.
        EXPECT_EQ(tile.samples[index].start_cycle, tile.samples[index - 1].end_cycle);
      }
    }
  }
  EXPECT_GT(supersteps, 60u);
  // More than nine in ten compute steps must vary. The multiplication comes first, as 9 / 10 alone
  // would be 0 in integers.
  EXPECT_GT(varied_computes, computes * 9 / 10);
}

TEST(GeneratedProfile, CountersWrapAndTilesEnterWithSkew) {
  std::size_t wrapped = 0;
  for (const auto& tile : generated().tiles) {
    EXPECT_GT(tile.samples.front().start_cycle, 0xF0000000u);
    for (const auto& sample : tile.samples) {
      if (sample.end_cycle < sample.start_cycle) ++wrapped;
    }
    // Samples follow one another without gaps, so a tile that never wrapped would end above its
    // start. Each tile therefore wraps at least once, and the total of exactly kTiles below leaves
    // no room for a second wrap.
    EXPECT_LT(tile.samples.back().end_cycle, tile.samples.front().start_cycle);
  }
  EXPECT_EQ(wrapped, kTiles) << "each tile crosses the wrap exactly once";

  const std::uint32_t base = tavu_profile::cycle_origin(generated());
  const std::uint64_t skew = tavu_profile::initial_sample_entry_span(generated(), base);
  EXPECT_GT(skew, 500u);
  EXPECT_LE(skew, 3000u);
}

TEST(GeneratedProfile, CarriesRealisticStepDescriptions) {
  const std::set<std::string> names{"block", "kernelSpec", "dtype", "invocations", "reason"};
  std::set<std::string> kernels;
  std::set<std::string> operations;
  std::set<std::uint32_t> phases;
  std::set<std::string> invocations;
  std::uint32_t final_epoch = 0;
  bool empty_kernel_compute = false;
  std::set<ExchangeActivityKind> roles;
  std::size_t overlapping = 0;
  std::size_t touching = 0;
  for (const auto& tile : generated().tiles) {
    // Starts again for each tile, since epochs are ordered only within one tile.
    std::uint32_t last_epoch = 0;
    for (const auto& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      EXPECT_GE(step.metadata.size(), 2u);
      EXPECT_LE(step.metadata.size(), 5u);
      for (const auto& entry : step.metadata) {
        EXPECT_TRUE(names.contains(entry.name)) << entry.name;
        if (entry.name == "invocations") invocations.insert(entry.value);
      }
      operations.insert(step.operation);
      phases.insert(step.phase);
      EXPECT_GE(step.epoch, last_epoch) << "epochs never go back";
      last_epoch = step.epoch;
      final_epoch = std::max(final_epoch, step.epoch);
      if (step.kind == ProfileStepKind::Compute) {
        if (step.kernel.empty()) empty_kernel_compute = true;
        // The empty kernel name goes into the set as well and counts as one of the distinct names
        // checked at the end.
        kernels.insert(step.kernel);
      } else {
        EXPECT_TRUE(step.kernel.empty());
      }
      // The remaining checks concern exchanges only; for other kinds the list must be empty and
      // the loop moves on.
      if (step.kind != ProfileStepKind::Exchange) {
        EXPECT_TRUE(step.exchange_activities.empty());
        continue;
      }
      // Activity times count from the start of the sample, not in absolute counter values, so they
      // are compared with the window's length and need no care at the wrap.
      const std::uint32_t window = step.exchange_event_cycles;
      EXPECT_EQ(tavu_profile::duration(sample), window);
      ASSERT_GE(step.exchange_activities.size(), 2u);
      EXPECT_LE(step.exchange_activities.size(), 6u);
      for (std::size_t index = 0; index < step.exchange_activities.size(); ++index) {
        const auto& activity = step.exchange_activities[index];
        roles.insert(activity.kind);
        EXPECT_LT(activity.start_cycle, activity.end_cycle);
        EXPECT_LE(activity.end_cycle, window);
        if (index == 0) continue;
        const auto& previous = step.exchange_activities[index - 1];
        // Intervals are treated as half open: 0 to 5 and 5 to 9 touch without overlapping, while 0
        // to 5 and 3 to 9 overlap.
        if (activity.start_cycle == previous.end_cycle) ++touching;
        // Both comparisons are needed because the activities are not assumed to be sorted by
        // start.
        if (activity.start_cycle < previous.end_cycle &&
            previous.start_cycle < activity.end_cycle) {
          ++overlapping;
        }
      }
    }
  }
  EXPECT_EQ(invocations, (std::set<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(empty_kernel_compute);
  EXPECT_GE(kernels.size(), 30u);
  EXPECT_GE(std::count_if(kernels.begin(), kernels.end(),
                          [](const std::string& kernel) { return kernel.size() > 15; }),
            5);
  EXPECT_GE(operations.size(), 100u);
  EXPECT_TRUE(std::any_of(operations.begin(), operations.end(), [](const std::string& text) {
    return text.find("attention") != std::string::npos;
  }));
  EXPECT_EQ(phases.size(), 16u);
  EXPECT_GT(final_epoch, 0u);
  EXPECT_EQ(roles.size(), 3u);
  EXPECT_GT(overlapping, 0u);
  EXPECT_GT(touching, 0u);
}

// The same report with every sample's counters cleared: what stays when only lengths change.
ProfileReport without_counters(ProfileReport report) {
  // Works on its own copy of the report. The exchange window and the activity times stay, so
  // comparisons made through this function still cover them.
  for (auto& tile : report.tiles) {
    for (auto& sample : tile.samples) {
      sample.start_cycle = 0;
      sample.end_cycle = 0;
    }
  }
  return report;
}

TEST(AfterRun, SlowsTheChosenKernelsOfTheSameProgram) {
  const SyntheticProfileOptions before{.tiles = 6, .steps = 300, .seed = 11};
  SyntheticProfileOptions options = before;
  // The factor multiplies the length, so 1.25 makes a kernel slower and 0.5 makes it faster.
  options.slow = {{"gemm", 1.25}, {"exp", 0.5}};
  const ProfileReport base = generate_synthetic_profile(before);
  const ProfileReport after = generate_synthetic_profile(options);
  EXPECT_EQ(without_counters(after), without_counters(base));  // the program is the same
  std::set<std::string> slowed;
  for (std::size_t t = 0; t < base.tiles.size(); ++t) {
    for (std::size_t i = 0; i < base.tiles[t].samples.size(); ++i) {
      const CycleSample& was = base.tiles[t].samples[i];
      const CycleSample& now = after.tiles[t].samples[i];
      if (was.step.kind != ProfileStepKind::Compute) continue;
      // Kernel names are matched whole, so a longer name that merely begins with "gemm" keeps the
      // factor 1.
      const double factor = was.step.kernel == "gemm" ? 1.25 : was.step.kernel == "exp" ? 0.5 : 1.0;
      // Rounds to the nearest cycle and never below 1: 5 cycles at 1.25 give 6.25 and become 6, 3
      // cycles at 0.5 give 1.5 and become 2.
      const auto want = std::max<std::uint32_t>(
          1, static_cast<std::uint32_t>(tavu_profile::duration(was) * factor + 0.5));
      ASSERT_EQ(tavu_profile::duration(now), want) << was.step.kernel << " tile " << t << " " << i;
      if (factor != 1.0) slowed.insert(was.step.kernel);
    }
  }
  // Without this the loop could pass on a program in which the chosen kernels never occur.
  EXPECT_EQ(slowed, (std::set<std::string>{"gemm", "exp"}));
}

TEST(AfterRun, NoiseMovesEveryComputeLengthWithinItsBound) {
  const SyntheticProfileOptions before{.tiles = 4, .steps = 400, .seed = 5};
  SyntheticProfileOptions options = before;
  options.noise = 0.02;
  const ProfileReport base = generate_synthetic_profile(before);
  const ProfileReport after = generate_synthetic_profile(options);
  EXPECT_EQ(after, generate_synthetic_profile(options));  // deterministic
  EXPECT_EQ(without_counters(after), without_counters(base));
  std::size_t moved = 0;
  std::size_t computes = 0;
  for (std::size_t t = 0; t < base.tiles.size(); ++t) {
    for (std::size_t i = 0; i < base.tiles[t].samples.size(); ++i) {
      const CycleSample& was = base.tiles[t].samples[i];
      if (was.step.kind != ProfileStepKind::Compute) continue;
      const double length = tavu_profile::duration(was);
      const double now = tavu_profile::duration(after.tiles[t].samples[i]);
      // The bounds are rounded like the lengths: 1000 cycles may become 980 to 1020, while 10
      // cycles have to stay at 10.
      ASSERT_GE(now, std::max(1.0, std::floor(length * 0.98 + 0.5))) << t << " " << i;
      ASSERT_LE(now, std::floor(length * 1.02 + 0.5)) << t << " " << i;
      ++computes;
      if (now != length) ++moved;
    }
  }
  // Short computes cannot move by a whole cycle at this noise, so only more than half are required
  // to change.
  EXPECT_GT(moved, computes / 2);
}

TEST(AfterRun, RefusesOptionsItCannotMake) {
  struct Case {
    SyntheticProfileOptions options;
    const char* error;
  };
  // "gem" shows that part of a name is not enough. Comparisons with NaN are false, so a check
  // written as "below the minimum or above the maximum" would let it through; the range test has
  // to reject it explicitly.
  const Case cases[] = {
      {{.slow = {{"gem", 1.2}}}, "slow: \"gem\" is not one of the generator's kernels"},
      {{.slow = {{"gemm", 1.2}, {"gemm", 1.5}}}, "slow: \"gemm\" is named twice"},
      {{.slow = {{"gemm", 0.0}}},
       "slow: the factor of \"gemm\" is out of range (above 0, at most 100)"},
      {{.slow = {{"gemm", 100.5}}},
       "slow: the factor of \"gemm\" is out of range (above 0, at most 100)"},
      {{.slow = {{"gemm", std::nan("")}}},
       "slow: the factor of \"gemm\" is out of range (above 0, at most 100)"},
      {{.noise = 1.0}, "noise: out of range (0 to below 1)"},
      {{.noise = -0.01}, "noise: out of range (0 to below 1)"},
      {{.noise = std::nan("")}, "noise: out of range (0 to below 1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavu_package::synthetic_options_error(c.options), c.error);
    // Options with an error must also be refused by the generator itself, here with a size that
    // would otherwise give samples.
    SyntheticProfileOptions small = c.options;
    small.tiles = 2;
    small.steps = 10;
    EXPECT_THROW((void)tavu_package::generate_synthetic_table(small), std::invalid_argument);
  }
  // The upper limit of 100 belongs to the range of a factor, while noise has to stay below 1.
  EXPECT_EQ(tavu_package::synthetic_options_error({.slow = {{"gemm", 100.0}}, .noise = 0.99}), "");
  EXPECT_EQ(tavu_package::synthetic_kernel_names().size(), 40u);
}

}  // namespace
