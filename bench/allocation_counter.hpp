// Heap accounting for the benchmark binary.
//
// allocation_counter.cpp replaces the global operator new and delete of this executable (and of
// nothing else) with versions that count allocations and track the live and peak number of
// requested bytes. A probe reads those counters around one call of the code under measurement.
#pragma once

#include <cstdint>

namespace tavu_bench {

struct AllocationStats {
  std::uint64_t allocations = 0;       // calls of operator new since the probe started
  std::uint64_t peak_extra_bytes = 0;  // highest live heap bytes above the level at the start
};

// Measures from its construction on. Probes do not nest: a new probe restarts the peak.
class AllocationProbe {
 public:
  AllocationProbe() noexcept;
  AllocationStats stats() const noexcept;

 private:
  std::uint64_t allocations_at_start_;
  std::uint64_t live_at_start_;
};

// Stops counting while alive, for timed loops whose threads allocate: the shared counters would
// make them contend. Blocks allocated meanwhile stay uncounted when they are freed later.
class AllocationCountingPause {
 public:
  AllocationCountingPause() noexcept;
  AllocationCountingPause(const AllocationCountingPause&) = delete;
  AllocationCountingPause& operator=(const AllocationCountingPause&) = delete;
  ~AllocationCountingPause();
};

}  // namespace tavu_bench
