/*
 * Walks the samples of the selected tiles, splits the window of each selected exchange step into
 * cycles by role, and adds them up per tile and over the whole selection. exchange_role_cycles
 * does the split for one step, and ExchangeRoleTotals::add accumulates it with overflow checks.
 * The overload for a report builds a table first and takes the same path.
 */
#include <tavu_profile/exchange_report.hpp>

#include "checked.hpp"
#include "phase_selection.hpp"

namespace tavu_profile {

using tavu_package::ProfileTable;

// Roles overlap, so the sums need not add up to the window: a step of 100 cycles with a send and a
// receive open throughout adds 100 to send, receive, simultaneous and window, and 0 to idle.
void ExchangeRoleTotals::add(const ExchangeRoleCycles& cycles, std::uint64_t event_cycles) {
  send = detail::checked_add(send, cycles.send());
  receive = detail::checked_add(receive, cycles.receive());
  simultaneous = detail::checked_add(simultaneous, cycles.simultaneous());
  partner_busy = detail::checked_add(partner_busy, cycles.partner_busy());
  idle = detail::checked_add(idle, cycles.idle());
  window = detail::checked_add(window, event_cycles);
}

ExchangeReport exchange_report(const ProfileTable& table, const ExchangeSelection& selection) {
  ExchangeReport result;
  const auto kinds = table.kinds();
  const auto phases = table.phases();
  for (std::size_t tile_index = 0; tile_index < table.tile_count(); ++tile_index) {
    const std::uint32_t physical_tile = table.physical_tiles()[tile_index];
    // An empty set of tiles selects every tile.
    if (!selection.tiles.empty() && !selection.tiles.contains(physical_tile)) continue;
    TileExchangeRoles tile_roles{
        .physical_tile = physical_tile, .tile_index = tile_index, .roles = {}};
    const tavu_package::SampleRange samples = table.tile_samples(tile_index);
    // `sample` indexes the columns of the whole table, not those of one tile.
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      if (kinds[sample] != tavu_package::ProfileStepKind::Exchange) continue;
      if (!detail::selects_phase_instance(selection.phases, selection.phase_instances,
                                          phases[sample], table.epochs()[sample])) {
        continue;
      }
      const std::uint64_t window = table.exchange_event_cycles()[sample];
      const ExchangeRoleCycles roles =
          exchange_role_cycles(table.exchange_activities(sample), window);
      tile_roles.roles.add(roles, window);
      result.total.add(roles, window);
      result.steps_counted = detail::checked_add(result.steps_counted, std::size_t{1});
      // The totals are the same with or without the list of steps, which grows by one entry per
      // counted step.
      if (selection.steps) {
        // sample_index is relative to the tile: sample 43 of a tile whose range begins at 40 is
        // listed as 3.
        result.steps.push_back({.physical_tile = physical_tile,
                                .tile_index = tile_index,
                                .sample_index = sample - samples.begin,
                                .phase = phases[sample],
                                .epoch = table.epochs()[sample],
                                .roles = roles,
                                .event_cycles = window});
      }
    }
    // A selected tile is listed even when none of its steps was counted.
    result.tiles.push_back(tile_roles);
  }
  return result;
}

ExchangeReport exchange_report(const tavu_package::ProfileReport& report,
                               const ExchangeSelection& selection) {
  return exchange_report(ProfileTable::from_report(report), selection);
}

}  // namespace tavu_profile
