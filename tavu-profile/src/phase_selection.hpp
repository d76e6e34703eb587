// Selection by phase: a set of whole phases beside a set of single phase instances, as the query
// and the phase efficiency analysis both select.
#pragma once

#include <cstdint>
#include <set>

#include <tavu_profile/query.hpp>

namespace tavu_profile::detail {

// True when no phase condition applies: both sets are empty.
[[nodiscard]] inline bool selects_every_phase(const std::set<std::uint32_t>& phases,
                                              const std::set<PhaseInstance>& instances) noexcept {
  return phases.empty() && instances.empty();
}

// True when the sets select the instance (phase, epoch): both are empty, `phases` holds the
// phase, or `instances` holds the pair.
[[nodiscard]] inline bool selects_phase_instance(const std::set<std::uint32_t>& phases,
                                                 const std::set<PhaseInstance>& instances,
                                                 std::uint32_t phase, std::uint32_t epoch) {
  return selects_every_phase(phases, instances) || phases.contains(phase) ||
         instances.contains(PhaseInstance{.phase = phase, .epoch = epoch});
}

}  // namespace tavu_profile::detail
