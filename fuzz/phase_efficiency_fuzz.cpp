// Phase efficiency over a report decoded from the input, compared with the plain model in
// tavu-profile/tests/reference_model.*, field for field (doubles exactly). Each decoded query
// gives one selection: its tiles, its phases (the odd ones as single epoch-0 instances), its clock
// choice and limit, the per-tile listing when it lists samples, and as many stragglers as its
// metadata filters.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include <tavu_profile/phase_efficiency.hpp>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "reference_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavu_fuzz::FuzzInput in(data, size);
  const auto decoded = tavu_fuzz::decode_report_case(in);
  for (const auto& query : decoded.queries) {
    tavu_profile::PhaseEfficiencyOptions options;
    options.tiles = query.tiles;
    std::tie(options.phases, options.phase_instances) = tavu_fuzz::split_phases(query.phases);
    options.shared_clock = query.shared_clock;
    options.limit = query.limit;
    options.per_tile = query.sample_limit > 0;
    options.stragglers = query.metadata.size();
    tavu_fuzz::check(
        tavu_reference::difference(tavu_profile::phase_efficiency(decoded.report, options),
                                   tavu_reference::phase_efficiency(decoded.report, options)),
        "phase_efficiency");
  }
  return 0;
}
