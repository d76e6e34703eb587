// Feeds arbitrary bytes to the calibration state reader: it must give a state or an error, never
// crash, hang or allocate beyond what the input can hold. The byte form is canonical, so a state
// it gives must write back to exactly the input. The state must finish into a database of one
// measurement per group whose statistics lie within the group's counts, and merge with itself
// (or overflow its sample counts, which throws) into a state that also writes and reads back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <tavu_profile/calibration_state.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto state = tavu_profile::parse_calibration_state(bytes);
  if (!state) return 0;
  tavu_fuzz::require(tavu_profile::calibration_state_bytes(*state) == bytes,
                     "a state read writes other bytes");

  const auto database = tavu_profile::finish_calibration(*state, "target", "build");
  tavu_fuzz::require(database.has_value() == (state->profile_count() > 0),
                     "finishing fails for a state of profiles, or succeeds for none");
  if (database) {
    tavu_fuzz::require(database->measurements.size() == state->groups().size(),
                       "a measurement per group");
    for (std::size_t g = 0; g < state->groups().size(); ++g) {
      const auto& m = database->measurements[g];
      const auto& counts = state->groups()[g].counts;
      tavu_fuzz::require(
          m.key == state->groups()[g].key && m.minimum_cycles == counts.front().cycles &&
              m.maximum_cycles == counts.back().cycles && m.minimum_cycles <= m.median_cycles &&
              m.median_cycles <= m.p95_cycles && m.p95_cycles <= m.maximum_cycles,
          "a measurement outside its group's counts");
    }
  }

  tavu_profile::CalibrationState doubled = *state;
  try {
    tavu_fuzz::require(tavu_profile::merge_calibration(doubled, *state).has_value(),
                       "a state does not merge with itself");
  } catch (const std::overflow_error&) {
    return 0;
  }
  tavu_fuzz::require(doubled.profile_count() == 2 * state->profile_count() &&
                         doubled.groups().size() == state->groups().size(),
                     "merging a state with itself changes its groups");
  const auto again =
      tavu_profile::parse_calibration_state(tavu_profile::calibration_state_bytes(doubled));
  tavu_fuzz::require(again.has_value() && *again == doubled, "a merged state does not read back");
  return 0;
}
