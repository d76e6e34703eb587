// Exchange accounting: an activity list of any length and a window decoded from the input,
// compared with the plain model that classifies every cycle of the window on its own (or, for a
// window too long to walk, every stretch between two activity bounds). Then the exchange report of
// a decoded report over a selection of tiles and phases, compared with the model's classification
// of every selected exchange step summed by hand. A difference is printed and aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tavu_profile/exchange.hpp>
#include <tavu_profile/exchange_report.hpp>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "reference_model.hpp"

namespace {

using tavu_reference::RoleCounts;

RoleCounts counts_of(const tavu_profile::ExchangeRoleCycles& cycles) {
  return {cycles.send(), cycles.receive(), cycles.simultaneous(), cycles.partner_busy(),
          cycles.idle()};
}

RoleCounts counts_of(const tavu_profile::ExchangeRoleTotals& totals) {
  return {totals.send, totals.receive, totals.simultaneous, totals.partner_busy, totals.idle};
}

void add(RoleCounts& sum, const RoleCounts& counts) {
  for (std::size_t role = 0; role < sum.size(); ++role)
    sum[role] += counts[role];
}

// The report's exchange steps on the selected tiles and phases, each classified by the model.
std::string report_difference(const tavu_package::ProfileReport& report,
                              const tavu_profile::ExchangeSelection& selection) {
  const auto actual = tavu_profile::exchange_report(report, selection);
  RoleCounts total{};
  std::uint64_t total_window = 0;
  std::size_t steps = 0;
  std::size_t tiles = 0;
  for (std::size_t tile_index = 0; tile_index < report.tiles.size(); ++tile_index) {
    const auto& tile = report.tiles[tile_index];
    if (!selection.tiles.empty() && !selection.tiles.contains(tile.physical_tile)) continue;
    if (tiles == actual.tiles.size()) return "fewer tiles";
    const auto& listed = actual.tiles[tiles++];
    if (listed.physical_tile != tile.physical_tile || listed.tile_index != tile_index) {
      return "tile " + std::to_string(tile_index);
    }
    RoleCounts sum{};
    std::uint64_t window = 0;
    for (std::size_t index = 0; index < tile.samples.size(); ++index) {
      const auto& step = tile.samples[index].step;
      if (step.kind != tavu_package::ProfileStepKind::Exchange) continue;
      if (!selection.phases.empty() && !selection.phases.contains(step.phase)) continue;
      const RoleCounts counts = tavu_reference::exchange_by_stretches(step.exchange_activities,
                                                                      step.exchange_event_cycles);
      if (selection.steps) {
        if (steps == actual.steps.size()) return "fewer steps";
        const auto& listed_step = actual.steps[steps];
        if (listed_step.tile_index != tile_index || listed_step.sample_index != index ||
            listed_step.physical_tile != tile.physical_tile || listed_step.phase != step.phase ||
            listed_step.epoch != step.epoch || counts_of(listed_step.roles) != counts ||
            listed_step.event_cycles != step.exchange_event_cycles) {
          return "step " + std::to_string(steps);
        }
      }
      ++steps;
      add(sum, counts);
      window += step.exchange_event_cycles;
    }
    if (counts_of(listed.roles) != sum || listed.roles.window != window) {
      return "totals of tile " + std::to_string(tile_index);
    }
    add(total, sum);
    total_window += window;
  }
  if (tiles != actual.tiles.size()) return "more tiles";
  if (actual.steps.size() != (selection.steps ? steps : 0)) return "the listed steps";
  if (actual.steps_counted != steps) return "steps_counted";
  if (counts_of(actual.total) != total || actual.total.window != total_window) return "totals";
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavu_fuzz::FuzzInput in(data, size);
  const std::uint8_t shape = in.byte();
  // Mostly small windows that every activity reaches into; now and then a window of any length,
  // also beyond the 32-bit range of the activity bounds.
  std::uint64_t window = in.byte();
  if ((shape & 0x80) != 0)
    window = (shape & 0x20) != 0 ? std::uint64_t{in.u32()} << 32 | in.u32() : in.u32();
  const std::size_t count = (shape & 0x40) != 0 ? in.byte() : shape % 12;
  const auto activities = tavu_fuzz::decode_activities(in, count);

  const auto cycles = tavu_profile::exchange_role_cycles(activities, window);
  const tavu_reference::RoleCounts actual{cycles.send(), cycles.receive(), cycles.simultaneous(),
                                          cycles.partner_busy(), cycles.idle()};
  const tavu_reference::RoleCounts expected =
      window <= 4096 ? tavu_reference::exchange_cycle_by_cycle(activities, window)
                     : tavu_reference::exchange_by_stretches(activities, window);
  if (actual != expected) {
    std::fprintf(
        stderr,
        "window %llu, %zu activities: (%llu, %llu, %llu, %llu, %llu) against the model's "
        "(%llu, %llu, %llu, %llu, %llu)\n",
        static_cast<unsigned long long>(window), activities.size(),
        static_cast<unsigned long long>(actual[0]), static_cast<unsigned long long>(actual[1]),
        static_cast<unsigned long long>(actual[2]), static_cast<unsigned long long>(actual[3]),
        static_cast<unsigned long long>(actual[4]), static_cast<unsigned long long>(expected[0]),
        static_cast<unsigned long long>(expected[1]), static_cast<unsigned long long>(expected[2]),
        static_cast<unsigned long long>(expected[3]), static_cast<unsigned long long>(expected[4]));
    std::abort();
  }

  tavu_profile::ExchangeSelection selection;
  const std::uint8_t choices = in.byte();
  for (std::uint32_t n = (choices & 3); n > 0; --n)
    selection.tiles.insert(in.below(7));
  for (std::uint32_t n = (choices >> 2 & 3); n > 0; --n)
    selection.phases.insert(in.below(5));
  selection.steps = (choices & 0x10) != 0;
  tavu_fuzz::check(report_difference(tavu_fuzz::decode_report(in), selection), "exchange_report");
  return 0;
}
