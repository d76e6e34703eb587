// Exchange accounting alone: an activity list of any length and a window decoded from the input,
// compared with the plain model that classifies every cycle of the window on its own (or, for a
// window too long to walk, every stretch between two activity bounds). A difference is printed
// and aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <tavu_profile/exchange.hpp>

#include "fuzz_input.hpp"
#include "reference_model.hpp"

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
  return 0;
}
