// Exchange roles over a whole profile: exchange_role_cycles applied to every exchange step,
// summed per tile and over the profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_profile/exchange.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile {

// Sums of the five role counters over several steps. Each sum is checked: an overflow throws
// std::overflow_error (unreachable below 2^32 steps).
struct ExchangeRoleTotals {
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
  // The window length: the sum of the event_cycles of the counted steps.
  std::uint64_t window = 0;

  void add(const ExchangeRoleCycles& cycles, std::uint64_t event_cycles);
  friend bool operator==(const ExchangeRoleTotals&, const ExchangeRoleTotals&) = default;
};

// Which exchange steps to count: those of the given physical tiles (empty selects all) and of the
// given phases or single phase instances (a step counts when `phases` holds its phase or
// `phase_instances` its (phase, epoch); both empty select all), and whether to list every counted
// step.
struct ExchangeSelection {
  std::set<std::uint32_t> tiles;
  std::set<std::uint32_t> phases;
  bool steps = false;
  std::set<PhaseInstance> phase_instances{};
};

struct TileExchangeRoles {
  std::uint32_t physical_tile = 0;
  std::size_t tile_index = 0;  // position among the profile's tiles
  ExchangeRoleTotals roles;
  friend bool operator==(const TileExchangeRoles&, const TileExchangeRoles&) = default;
};

struct StepExchangeRoles {
  std::uint32_t physical_tile = 0;
  std::size_t tile_index = 0;    // position among the profile's tiles
  std::size_t sample_index = 0;  // position among the tile's samples
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  ExchangeRoleCycles roles;
  std::uint64_t event_cycles = 0;
  friend bool operator==(const StepExchangeRoles&, const StepExchangeRoles&) = default;
};

struct ExchangeReport {
  std::size_t steps_counted = 0;
  ExchangeRoleTotals total;
  std::vector<TileExchangeRoles> tiles;  // every selected tile, in report order, counted or not
  std::vector<StepExchangeRoles> steps;  // only when selection.steps; report order
  friend bool operator==(const ExchangeReport&, const ExchangeReport&) = default;
};

// Applies exchange_role_cycles to the activities and event cycles of every sample of kind Exchange
// on the selected tiles and phases. One pass over the kind and phase columns; the cost is that of
// exchange_role_cycles per step, over the activities in place. Counts are cycles of the steps'
// exchange windows. The report is a value, independent of the table. Throws std::overflow_error
// only where a sum overflows. Any number of calls may run at once, also over the same table.
//
// Example:
//   tavu_profile::ExchangeSelection selection;
//   selection.phases = {1};
//   const tavu_profile::ExchangeReport roles = tavu_profile::exchange_report(table, selection);
//   // roles.total.send: the cycles in which some Send was open, over phase 1's exchange steps
ExchangeReport exchange_report(const tavu_package::ProfileTable& table,
                               const ExchangeSelection& selection);

// The same over records: exchange_report(ProfileTable::from_report(report), selection), which
// converts the whole report first (see query for that cost).
ExchangeReport exchange_report(const tavu_package::ProfileReport& report,
                               const ExchangeSelection& selection);

}  // namespace tavu_profile
