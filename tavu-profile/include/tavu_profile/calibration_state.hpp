// Calibration in parts: what calibration gathers from some profiles, as a state that merges with
// the state of other profiles, crosses processes as bytes, and finishes into the database.
//
// A state holds, per calibration key, how many samples had each cycle count per invocation (value
// -> count), and the common clock of its profiles. Merging is associative and commutative, so a
// fleet of profiles can be calibrated one profile at a time, on any number of threads, processes
// or machines, in any grouping and order: finishing the merged state gives exactly the database of
// calibrate_tables (or calibrate_profiles) over all the profiles. The state's size grows with the
// distinct (key, cycle count) pairs, not with the samples or the profiles.
//
// Example:
//   tavu_profile::CalibrationState fleet;  // of no profile yet
//   for (const tavu_package::ProfileTable* run : runs) {
//     auto merged = tavu_profile::merge_calibration(fleet, tavu_profile::calibration_state(*run));
//     if (!merged) throw std::runtime_error(std::string(merged.error()));  // clocks differ
//   }
//   const std::string bytes = tavu_profile::calibration_state_bytes(fleet);  // to another process
//   const auto received = tavu_profile::parse_calibration_state(bytes);      // equal to fleet
//   const auto finished = tavu_profile::finish_calibration(*received, "board-a", "build-42");
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_profile/calibration.hpp>

namespace tavu_profile {

// How many samples of a group had one cycle count per invocation.
struct CycleCount {
  std::uint32_t cycles = 0;
  std::uint64_t samples = 0;  // at least 1
  friend bool operator==(const CycleCount&, const CycleCount&) = default;
};

// One group of a state: its key and its counts, ascending by cycles, no cycles twice.
struct CalibrationGroup {
  CalibrationKey key;
  std::vector<CycleCount> counts;  // never empty
  friend bool operator==(const CalibrationGroup&, const CalibrationGroup&) = default;
};

class CalibrationState {
 public:
  // The state of no profile: merging it changes nothing; finishing it is the error "at least one
  // profile is required".
  CalibrationState() = default;

  // The number of profiles gathered.
  std::uint64_t profile_count() const noexcept { return profiles_; }
  // Their common clock frequency; 0 in the state of no profile.
  std::uint64_t clock_hz() const noexcept { return clock_hz_; }
  // The groups, ascending by key, no key twice.
  std::span<const CalibrationGroup> groups() const noexcept { return groups_; }

  friend bool operator==(const CalibrationState&, const CalibrationState&) = default;

 private:
  friend CalibrationState calibration_state(const tavu_package::ProfileTable& table);
  friend std::expected<void, std::string_view> merge_calibration(CalibrationState& into,
                                                                 CalibrationState from);
  friend std::expected<CalibrationState, std::string> parse_calibration_state(
      std::string_view bytes);

  std::uint64_t profiles_ = 0;
  std::uint64_t clock_hz_ = 0;
  std::vector<CalibrationGroup> groups_;
};

// The state of one profile. Cost: the walk of calibrate_tables over this one table, then one sort
// per group; the state holds one CycleCount per distinct count of each group.
CalibrationState calibration_state(const tavu_package::ProfileTable& table);

// The same over records, converted with ProfileTable::from_report first.
CalibrationState calibration_state(const tavu_package::ProfileReport& report);

// Adds the profiles of `from` to `into`. When both hold profiles of different clock frequencies
// it returns the error "profile clock frequencies differ" (static text) and leaves `into` as it
// was. Cost: linear in the two states' sizes. A sum of sample counts or of profile counts beyond
// 2^64 - 1 throws std::overflow_error.
std::expected<void, std::string_view> merge_calibration(CalibrationState& into,
                                                        CalibrationState from);

// The database of the state's profiles, equal to calibrate_tables over them; the error "at least
// one profile is required" (static text) for the state of no profile. Cost: one pass over the
// state.
std::expected<CalibrationDatabase, std::string_view> finish_calibration(
    const CalibrationState& state, std::string_view target, std::string_view build_id);

// The state as compact bytes: a fixed 8-byte header ("tavucal" and a version byte), then varints
// (7 bits a byte, low bits first, shortest form): the profile count, the clock, the groups, each
// its kernel and dimensions as length-prefixed bytes and its counts as gaps between ascending
// cycle values and samples less one. One state has exactly one byte form.
std::string calibration_state_bytes(const CalibrationState& state);

// Reads what calibration_state_bytes wrote. Refuses, with "calibration state: byte N: what"
// (N the 0-based offset of the offending byte), anything else: another header, a varint that is
// not in its shortest form or overflows its field, a text cut short, an empty kernel, a
// dimension named "reason", "value" or "invocations", dimensions or keys out of order or twice,
// an empty count list, cycles beyond 2^32 - 1, sample sums beyond 2^64 - 1, groups or a clock
// without profiles, and bytes after the end. Never allocates more than the input's size allows.
std::expected<CalibrationState, std::string> parse_calibration_state(std::string_view bytes);

}  // namespace tavu_profile
