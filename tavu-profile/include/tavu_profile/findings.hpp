// The answer first: the few findings a person reads before any table. Where the tiles lose most
// cycles and why, the tiles that hold that phase instance up, the kernels that take the compute,
// how much of the exchange waits on a busy partner and, against a baseline, the kernels that got
// slower per call. Each finding has its figures, one sentence and the tavu-prof command that shows
// more; profile_overview() (profile_overview.hpp) derives them from the analyses it runs.
//
// Example:
//   const tavu_profile::OverviewOptions defaults;
//   const tavu_profile::ProfileOverview overview = tavu_profile::profile_overview(table, defaults);
//   if (const auto& worst = overview.findings.worst_instance)
//     std::cout << worst->text << "\n  " << worst->command << '\n';
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/wide_cycles.hpp>

namespace tavu_profile {

// What most of a phase instance's lost tile-cycles went to.
enum class LossCause : std::uint8_t {
  Balance = 0,       // tiles waiting for the tile with the most compute
  Communication = 1  // cycles of the window in which even that tile does not compute
};

// "balance" or "communication" (static text); "unknown" outside the enum.
std::string_view to_string(LossCause cause) noexcept;

// The phase instance that loses the most tile-cycles. Its loss, tiles x window - compute, splits
// exactly into balance_cycles = tiles x max_compute - compute (the tiles computing less than the
// critical tile) and communication_cycles = tiles x (window - max_compute) (the window beyond the
// critical tile's compute: exchange, synchronization, idle and gaps).
struct WorstInstanceFinding {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint64_t tiles = 0;
  std::uint64_t window = 0;    // cycles
  WideCycles lost_cycles = 0;  // tile-cycles
  // lost_cycles / the lost tile-cycles of every instance; 0 when that sum is not positive.
  double lost_share = 0.0;
  WideCycles balance_cycles = 0;
  WideCycles communication_cycles = 0;
  LossCause cause = LossCause::Balance;  // the larger part; balance on a tie
  double load_balance = 0.0;
  double communication_efficiency = 0.0;
  std::uint32_t critical_tile = 0;
  std::string text;
  std::string command;
  friend bool operator==(const WorstInstanceFinding&, const WorstInstanceFinding&) = default;
};

// One tile's compute cycles in a phase instance.
struct TileCompute {
  std::uint32_t tile = 0;
  std::uint64_t compute = 0;
  friend bool operator==(const TileCompute&, const TileCompute&) = default;
};

// The tiles with the most compute in the worst instance (the others wait for them), against the
// median tile.
struct SlowestTilesFinding {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint64_t tiles = 0;           // tiles in the instance
  std::uint64_t median_compute = 0;  // the lower median of the tiles' compute
  // slowest[0].compute / median_compute; 0 when the median is 0.
  double ratio = 0.0;
  std::vector<TileCompute> slowest;  // most compute first, then tile number
  std::string text;
  std::string command;
  friend bool operator==(const SlowestTilesFinding&, const SlowestTilesFinding&) = default;
};

// One kernel's compute work and its share of all compute work.
struct KernelShare {
  std::string kernel;  // the group name: "(no kernel)" for compute steps without one
  std::uint64_t work_cycles = 0;
  double share = 0.0;
  friend bool operator==(const KernelShare&, const KernelShare&) = default;
};

// The kernels with the most compute work (tile-cycles of their samples).
struct TopKernelsFinding {
  std::size_t kernel_count = 0;           // kernels with compute samples
  std::uint64_t compute_work_cycles = 0;  // the work of every compute sample
  double share = 0.0;                     // the listed kernels' share of it
  std::vector<KernelShare> kernels;       // most work first
  std::string text;
  std::string command;
  friend bool operator==(const TopKernelsFinding&, const TopKernelsFinding&) = default;
};

// How much of the exchange windows' cycles some tile waits on a busy partner.
struct PartnerBusyFinding {
  std::size_t steps = 0;
  std::uint64_t window = 0;        // cycles of all counted exchange windows
  std::uint64_t partner_busy = 0;  // cycles with a busy partner
  double share = 0.0;              // partner_busy / window; 0 when window is 0
  // The tile with the most partner-busy cycles (the smallest number on ties), and the same
  // figures of its windows.
  std::uint32_t tile = 0;
  std::uint64_t tile_window = 0;
  std::uint64_t tile_partner_busy = 0;
  double tile_share = 0.0;
  std::string text;
  std::string command;
  friend bool operator==(const PartnerBusyFinding&, const PartnerBusyFinding&) = default;
};

// Against a baseline: the kernels whose median cycles per call rose beyond the tolerance.
struct SlowerKernelsFinding {
  double tolerance = 0.0;    // a fraction of the baseline median
  std::size_t compared = 0;  // measurements (kernel and dimensions) in both, not ignored
  std::size_t slower = 0;
  std::size_t faster = 0;
  std::vector<CalibrationChange> changes;  // the largest slowdowns first, at most a few
  std::string text;
  std::string command;
  friend bool operator==(const SlowerKernelsFinding&, const SlowerKernelsFinding&) = default;
};

// The findings in reading order; each is absent when the profile gives it nothing to say (no
// phase instance, no compute kernel, no exchange step, no baseline).
struct Findings {
  std::optional<WorstInstanceFinding> worst_instance;
  std::optional<SlowestTilesFinding> slowest_tiles;
  std::optional<TopKernelsFinding> top_kernels;
  std::optional<PartnerBusyFinding> partner_busy;
  std::optional<SlowerKernelsFinding> slower_kernels;
  friend bool operator==(const Findings&, const Findings&) = default;
};

}  // namespace tavu_profile
