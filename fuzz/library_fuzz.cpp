// The library's entry points on reports decoded from the input, each compared with the plain
// model: up to three queries over one report, the phase efficiency of each query's selection of
// tiles and phases, calibration over it (and over a second report of
// the same or another clock), and exchange accounting of the steps of the first repetitions.
// A difference is printed and aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tavu_profile/tavu_profile.hpp>

#include "fuzz_input.hpp"
#include "reference_model.hpp"

namespace {

void check(const std::string& difference, const char* what) {
  if (difference.empty()) return;
  std::fprintf(stderr, "%s: %s\n", what, difference.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavu_fuzz::FuzzInput in(data, size);
  std::vector<tavu_profile::Query> queries(1 + in.below(3));
  for (auto& query : queries)
    query = tavu_fuzz::decode_query(in);
  const std::uint8_t calibration = in.byte();
  std::vector<tavu_package::ProfileReport> reports;
  reports.push_back(tavu_fuzz::decode_report(in));

  for (const auto& query : queries) {
    check(tavu_reference::difference(tavu_profile::query(reports[0], query),
                                     tavu_reference::query(reports[0], query)),
          "query");
    // The query's odd phases become single instances of epoch 0, so both kinds of phase
    // selection occur.
    tavu_profile::PhaseEfficiencyOptions options;
    options.tiles = query.tiles;
    for (const std::uint32_t phase : query.phases) {
      if (phase % 2 == 0) {
        options.phases.insert(phase);
      } else {
        options.phase_instances.insert({.phase = phase, .epoch = 0});
      }
    }
    options.shared_clock = query.shared_clock;
    options.limit = query.limit;
    options.per_tile = query.sample_limit > 0;
    check(tavu_reference::difference(tavu_profile::phase_efficiency(reports[0], options),
                                     tavu_reference::phase_efficiency(reports[0], options)),
          "phase_efficiency");
  }

  for (const auto& tile : reports[0].tiles) {
    for (std::size_t index = 0; index < tile.samples.size() && index < 64; ++index) {
      const auto& step = tile.samples[index].step;
      const auto cycles =
          tavu_profile::exchange_role_cycles(step.exchange_activities, step.exchange_event_cycles);
      const tavu_reference::RoleCounts actual{cycles.send(), cycles.receive(),
                                              cycles.simultaneous(), cycles.partner_busy(),
                                              cycles.idle()};
      if (actual != tavu_reference::exchange_by_stretches(step.exchange_activities,
                                                          step.exchange_event_cycles)) {
        check("the role counts differ from the model's", "exchange_role_cycles");
      }
    }
  }

  // Calibration over no report, the one report, or it and a second one.
  if ((calibration & 3) == 1) reports.clear();
  if ((calibration & 3) == 2) {
    reports.push_back(tavu_fuzz::decode_report(in));
    if ((calibration & 4) != 0) reports[1].clock_hz = reports[0].clock_hz;
  }
  check(tavu_reference::difference(tavu_profile::calibrate_profiles(reports, "target", "build"),
                                   tavu_reference::calibrate(reports, "target", "build")),
        "calibrate_profiles");
  return 0;
}
