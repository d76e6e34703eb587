// Queries over a report decoded from the input, each compared with the plain model in
// tavu-profile/tests/reference_model.*, field for field. When the choice byte asks for it, the
// queries' odd phases become single phase instances, so that both kinds of phase selection occur.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include <tavu_profile/query.hpp>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "reference_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavu_fuzz::FuzzInput in(data, size);
  auto decoded = tavu_fuzz::decode_report_case(in);
  for (auto& query : decoded.queries) {
    if ((decoded.choices & 0x08) != 0) {
      std::tie(query.phases, query.phase_instances) = tavu_fuzz::split_phases(query.phases);
    }
    tavu_fuzz::check(tavu_reference::difference(tavu_profile::query(decoded.report, query),
                                                tavu_reference::query(decoded.report, query)),
                     "query");
  }
  return 0;
}
