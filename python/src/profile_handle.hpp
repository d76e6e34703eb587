// The record behind a Python Profile: one report, immutable once built, shared by every Python
// object that refers to it. Calls read it with the GIL released, so several threads may read it at
// once.
//
// Calibration over several profiles needs their reports side by side in one array. Rather than
// copying them, it lends each report's tile list to that array for the duration of the call
// (an O(1) swap) and swaps it back afterwards; while a report is lent it holds the lending lock
// exclusively, so no reader sees it empty. Every other call holds the lock shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <tavu_package/profile.hpp>

namespace tavu_python {

class ProfileData {
 public:
  explicit ProfileData(tavu_package::ProfileReport report);

  // The report, to be read only while a ReadLock is held (its clock_hz, which is never lent, at
  // any time).
  const tavu_package::ProfileReport& report() const noexcept { return report_; }

  // Counts and spans are fixed at construction, so they may be read without the lock.
  std::size_t tile_count() const noexcept { return tile_count_; }
  std::size_t sample_count() const noexcept { return sample_count_; }
  // The span of the normalised (cropped) timeline and of the shared clock, in cycles.
  std::uint64_t span_cycles() const noexcept { return span_cycles_; }
  std::uint64_t shared_clock_span_cycles() const noexcept { return shared_clock_span_cycles_; }

  using ReadLock = std::shared_lock<std::shared_mutex>;
  ReadLock read_lock() const { return ReadLock(lending_); }

  // Exclusive access for lending the tile list; see the comment at the top.
  std::unique_lock<std::shared_mutex> lend_lock() { return std::unique_lock(lending_); }
  tavu_package::ProfileReport& lendable_report() noexcept { return report_; }

 private:
  tavu_package::ProfileReport report_;
  std::size_t tile_count_ = 0;
  std::size_t sample_count_ = 0;
  std::uint64_t span_cycles_ = 0;
  std::uint64_t shared_clock_span_cycles_ = 0;
  mutable std::shared_mutex lending_;
};

using ProfileHandle = std::shared_ptr<ProfileData>;

}  // namespace tavu_python
