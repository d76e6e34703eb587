// Clocks of the file benchmarks: processor time of the whole process (every reading thread) and
// wall-clock time, in nanoseconds.
#pragma once

#include <chrono>

#include <time.h>  // clock_gettime and CLOCK_PROCESS_CPUTIME_ID (POSIX)

namespace tavu_bench {

inline double process_cpu_ns() noexcept {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

inline double wall_ns() noexcept {
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tavu_bench
