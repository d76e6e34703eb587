#include <tavu_profile/exchange_report.hpp>

#include <span>

#include "checked.hpp"

namespace tavu_profile {

void ExchangeRoleTotals::add(const ExchangeRoleCycles& cycles, std::uint64_t event_cycles) {
  send = detail::checked_add(send, cycles.send());
  receive = detail::checked_add(receive, cycles.receive());
  simultaneous = detail::checked_add(simultaneous, cycles.simultaneous());
  partner_busy = detail::checked_add(partner_busy, cycles.partner_busy());
  idle = detail::checked_add(idle, cycles.idle());
  window = detail::checked_add(window, event_cycles);
}

ExchangeReport exchange_report(const tavu_package::ProfileReport& report,
                               const ExchangeSelection& selection) {
  ExchangeReport result;
  for (std::size_t tile_index = 0; tile_index < report.tiles.size(); ++tile_index) {
    const tavu_package::TileProfile& tile = report.tiles[tile_index];
    if (!selection.tiles.empty() && !selection.tiles.contains(tile.physical_tile)) continue;
    TileExchangeRoles tile_roles{
        .physical_tile = tile.physical_tile, .tile_index = tile_index, .roles = {}};
    for (std::size_t sample_index = 0; sample_index < tile.samples.size(); ++sample_index) {
      const tavu_package::CycleSample& sample = tile.samples[sample_index];
      if (sample.step.kind != tavu_package::ProfileStepKind::Exchange) continue;
      if (!selection.phases.empty() && !selection.phases.contains(sample.step.phase)) continue;
      const std::uint64_t window = sample.step.exchange_event_cycles;
      const ExchangeRoleCycles roles =
          exchange_role_cycles(std::span(sample.step.exchange_activities), window);
      tile_roles.roles.add(roles, window);
      result.total.add(roles, window);
      result.steps_counted = detail::checked_add(result.steps_counted, std::size_t{1});
      if (selection.steps) {
        result.steps.push_back({.physical_tile = tile.physical_tile,
                                .tile_index = tile_index,
                                .sample_index = sample_index,
                                .phase = sample.step.phase,
                                .epoch = sample.step.epoch,
                                .roles = roles,
                                .event_cycles = window});
      }
    }
    result.tiles.push_back(tile_roles);
  }
  return result;
}

}  // namespace tavu_profile
