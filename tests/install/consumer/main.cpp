#include <iostream>

#include <tavu_io/tavu_io.hpp>
#include <tavu_profile/tavu_profile.hpp>

int main() {
  // A step that ran across the counter wrap keeps its true length.
  const tavu_package::CycleSample sample{.start_cycle = 4294967291u, .end_cycle = 5u};
  std::cout << "duration " << tavu_profile::duration(sample) << '\n';

  // A profile file read from bytes in memory.
  const auto report = tavu_io::parse_profile(
      R"({"format":"tavu-profile","version":1,"clock_hz":1000,"tiles":[)"
      R"({"physical_tile":7,"samples":[{"start":4294967291,"end":5,"kind":"compute"}]}]})",
      "consumer.json");
  if (!report) {
    std::cout << tavu_io::to_string(report.error()) << '\n';
    return 1;
  }
  std::cout << "read " << report->tiles.size() << " tile, duration "
            << tavu_profile::duration(report->tiles[0].samples[0]) << '\n';
  return tavu_profile::duration(sample) == 10 ? 0 : 1;
}
