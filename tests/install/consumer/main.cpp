#include <iostream>

#include <tavu_profile/tavu_profile.hpp>

int main() {
  // A step that ran across the counter wrap keeps its true length.
  const tavu_package::CycleSample sample{.start_cycle = 4294967291u, .end_cycle = 5u};
  std::cout << "duration " << tavu_profile::duration(sample) << '\n';
  return tavu_profile::duration(sample) == 10 ? 0 : 1;
}
