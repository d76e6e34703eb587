// Phase efficiency: where the tiles' cycles go in every phase instance, and how evenly.
//
// For every phase instance (phase, epoch) and every tile in it, the compute, exchange,
// synchronization and idle cycles of its samples on the one timeline of all tiles; for the
// instance, its window on that timeline and the three efficiencies of parallel performance
// analysis, with compute cycles as the useful work:
//   load balance             = mean compute / max compute
//   communication efficiency = max compute / window
//   parallel efficiency      = mean compute / window   (their product, computed directly)
// and the tile-cycles of the window not spent computing (lost cycles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/wide_cycles.hpp>

namespace tavu_profile {

// What to analyse. A sample is selected when `tiles` is empty or holds its physical tile, and
// `phases` and `phase_instances` are both empty or one of them holds its phase or its
// (phase, epoch). Samples are placed as `query` places them, cropped unless shared_clock.
struct PhaseEfficiencyOptions {
  std::set<std::uint32_t> tiles{};            // physical tiles; empty selects all
  std::set<std::uint32_t> phases{};           // every epoch of these phases
  std::set<PhaseInstance> phase_instances{};  // these (phase, epoch) instances
  bool shared_clock = false;                  // true: no crop of the initial entry span
  std::optional<std::size_t> limit{};         // at most this many instances listed; absent: all
  bool per_tile = false;                      // list every listed instance's tiles
  // List the `stragglers` tiles with the most compute (slowest) and as many of the others with
  // the least (fastest) in every listed instance; 0 lists none.
  std::size_t stragglers = 0;
};

// One tile's samples in one phase instance (or, in the total, in all of them). Cycles are
// placed lengths; first and last are timeline offsets.
struct PhaseTileFigures {
  std::uint32_t tile = 0;     // physical tile; entries with the same number are one tile
  std::uint64_t samples = 0;  // its selected samples
  std::uint64_t first = 0;    // smallest placed offset
  std::uint64_t last = 0;     // largest placed offset + placed length
  std::uint64_t compute = 0;  // sums of the placed lengths of its samples of each kind
  std::uint64_t exchange = 0;
  std::uint64_t synchronization = 0;
  std::uint64_t idle = 0;
  friend bool operator==(const PhaseTileFigures&, const PhaseTileFigures&) = default;
};

// The figures of a set of tiles' samples: one phase instance, or the whole selection.
struct EfficiencyFigures {
  std::uint64_t samples = 0;
  std::uint64_t tiles = 0;    // tiles with at least one sample
  std::uint64_t start = 0;    // smallest first over the tiles
  std::uint64_t end = 0;      // largest last over the tiles
  std::uint64_t window = 0;   // end - start
  std::uint64_t compute = 0;  // sums over the tiles
  std::uint64_t exchange = 0;
  std::uint64_t synchronization = 0;
  std::uint64_t idle = 0;
  std::uint64_t max_compute = 0;          // the largest per-tile compute
  std::uint32_t critical_tile = 0;        // the tile with max_compute; the smallest on ties
  double mean_compute = 0.0;              // compute / tiles
  double load_balance = 0.0;              // mean_compute / max_compute; 1 when max_compute is 0
  double communication_efficiency = 0.0;  // max_compute / window
  double parallel_efficiency = 0.0;       // mean_compute / window
  WideCycles lost_cycles = 0;             // tiles x window - compute; negative on overlaps
  // The spread of the tiles' compute beside max_compute: the smallest per-tile compute and its
  // tile (the smallest tile number on ties), and the median (the lower one of an even count: the
  // per-tile compute at index (tiles - 1) / 2 in ascending order).
  std::uint64_t min_compute = 0;
  std::uint32_t min_compute_tile = 0;
  std::uint64_t median_compute = 0;
  friend bool operator==(const EfficiencyFigures&, const EfficiencyFigures&) = default;
};

// One phase instance with its figures and, when asked for, its tiles ordered by compute
// (larger first), then tile number.
struct PhaseInstanceFigures {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  EfficiencyFigures figures;
  std::vector<PhaseTileFigures> per_tile{};  // only with PhaseEfficiencyOptions::per_tile
  // Only with PhaseEfficiencyOptions::stragglers = N: the first N tiles in the per_tile order
  // (most compute first), and the first N of the remaining tiles by compute ascending, then tile
  // number (least compute first). The two never share a tile: an instance of fewer than 2N tiles
  // has fewer fastest ones.
  std::vector<PhaseTileFigures> slowest{};
  std::vector<PhaseTileFigures> fastest{};
  friend bool operator==(const PhaseInstanceFigures&, const PhaseInstanceFigures&) = default;
};

struct PhaseEfficiencyReport {
  std::uint64_t samples = 0;  // selected samples with a placed length above 0
  std::size_t instances = 0;  // phase instances with a selected sample, before the limit
  // The sum of lost_cycles over those instances, listed or not: an instance's share of it says
  // how much of the loss it holds.
  WideCycles instances_lost_cycles = 0;
  // All selected samples taken as one instance (per-tile sums across instances); absent when
  // nothing is selected.
  std::optional<EfficiencyFigures> total{};
  // Ordered by lost_cycles (larger first), then start, phase and epoch (smaller first); cut to
  // the limit.
  std::vector<PhaseInstanceFigures> phases{};
  friend bool operator==(const PhaseEfficiencyReport&, const PhaseEfficiencyReport&) = default;
};

// The phase efficiency of the selected samples of `table`. A sample whose placed length is 0
// takes no part. Doubles are computed from the exact integers, each converted to double first;
// a division by 0 gives 0.0 (only load_balance has its own rule).
// Cost: one walk over the samples of the selected tiles, tile by tile in physical tile order,
// with a lookup only where the phase instance changes along a tile; O(t log t) for the t tile
// entries and O(i log i) for the i instances. Extra memory grows with the (instance, tile) pairs
// (one compute count each, for the median), not with the samples; per_tile and stragglers keep
// every pair's figures.
// Throws std::overflow_error only on a count or sum overflow (unreachable below 2^32 samples).
// Any number of calls may run at once, also over the same table.
//
// Example:
//   tavu_profile::PhaseEfficiencyOptions options;
//   options.phases = {2};
//   const tavu_profile::PhaseEfficiencyReport efficiency =
//       tavu_profile::phase_efficiency(table, options);
//   for (const tavu_profile::PhaseInstanceFigures& instance : efficiency.phases)
//     std::cout << instance.phase << '/' << instance.epoch << ": "
//               << instance.figures.parallel_efficiency << '\n';
PhaseEfficiencyReport phase_efficiency(const tavu_package::ProfileTable& table,
                                       const PhaseEfficiencyOptions& options);

// The same over records: phase_efficiency(ProfileTable::from_report(report), options). On top of
// the analysis it converts the whole report and holds the table for the duration of the call.
PhaseEfficiencyReport phase_efficiency(const tavu_package::ProfileReport& report,
                                       const PhaseEfficiencyOptions& options);

}  // namespace tavu_profile
