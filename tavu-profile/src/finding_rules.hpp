// How each finding is drawn from the result of an analysis: the rule that picks its subject, its
// figures, its sentence and its command.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/findings.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/profile_overview.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile::detail {

// What the sentences and commands name.
struct FindingContext {
  std::string_view profile_name;   // the profile's file
  std::string_view baseline_name;  // the baseline's file
  std::size_t named = 3;           // kernels, tiles and changes named
  bool shared_clock = false;       // the commands carry --shared-clock
};

// The first (worst) instance of `phases`; nothing when it lists none.
std::optional<WorstInstanceFinding> worst_instance_finding(const PhaseEfficiencyReport& phases,
                                                           const FindingContext& context);

// The slowest tiles of `instance` (its stragglers, as listed) against its median tile; nothing
// when it lists none.
std::optional<SlowestTilesFinding> slowest_tiles_finding(const PhaseInstanceFigures& instance,
                                                         const FindingContext& context);

// The kernels of a compute query by kernel (every group, most work first); nothing without a
// group.
std::optional<TopKernelsFinding> top_kernels_finding(const QueryReport& kernels,
                                                     const FindingContext& context);

// The partner-busy share of the exchange; nothing without a counted step.
std::optional<PartnerBusyFinding> partner_busy_finding(const ExchangeReport& exchange,
                                                       const FindingContext& context);

// The slower measurements of the check against a baseline.
SlowerKernelsFinding slower_kernels_finding(const BaselineComparison& comparison,
                                            const FindingContext& context);

}  // namespace tavu_profile::detail
