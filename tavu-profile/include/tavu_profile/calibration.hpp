// Calibration: per-kernel cycle statistics across profiles taken at one clock frequency.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_profile {

// A calibration group: a kernel and the sample's metadata other than "reason", "value" and
// "invocations". Ordered by kernel bytes, then by the (name, value) sequence of the dimensions.
struct CalibrationKey {
  std::string kernel;
  std::map<std::string, std::string> dimensions;
  friend auto operator<=>(const CalibrationKey&, const CalibrationKey&) = default;
  friend bool operator==(const CalibrationKey&, const CalibrationKey&) = default;
};

// Statistics of one group's cycles per invocation (raw length divided by the "invocations" count,
// rounded up).
struct CalibrationMeasurement {
  CalibrationKey key;
  std::uint64_t samples = 0;
  std::uint32_t minimum_cycles = 0;
  std::uint32_t median_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  friend bool operator==(const CalibrationMeasurement&, const CalibrationMeasurement&) = default;
};

struct CalibrationDatabase {
  std::uint32_t schema_version = 1;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz = 0;
  std::vector<CalibrationMeasurement> measurements;  // ascending by key
  friend bool operator==(const CalibrationDatabase&, const CalibrationDatabase&) = default;
};

// Builds the database from the Compute samples with a non-empty kernel of all tables. Errors,
// checked before any sample is read: "at least one profile is required" when `tables` is empty,
// "profile clock frequencies differ" when the tables' clock_hz differ. The error text is static.
// A sample's cycles are its raw duration divided by its first "invocations" entry (rounded up; a
// value that is not a plain unsigned 32-bit decimal, or 0, counts as 1); where a dimension name
// repeats, its last entry's value wins. The tables are given by address, so that tables held apart
// need not be copied into one array.
// Cost: one walk over the kind and kernel columns of every sample, reading the metadata of a kept
// sample only where it differs from the sample at the same position of the tile before; then one
// sort per group. Extra memory: about one count per kept sample and one encoded key per group.
// Safe to call concurrently, also over the same tables. The database owns its texts.
//
// Example:
//   const std::array<const tavu_package::ProfileTable*, 2> runs{&first_run, &second_run};
//   const auto database = tavu_profile::calibrate_tables(runs, "board-a", "build-42");
//   if (!database) throw std::runtime_error(std::string(database.error()));
//   // database->measurements: one per kernel and dimensions, ascending by key
std::expected<CalibrationDatabase, std::string_view> calibrate_tables(
    std::span<const tavu_package::ProfileTable* const> tables, std::string_view target,
    std::string_view build_id);

// The same over records: checks the two errors, converts every report with
// ProfileTable::from_report and calibrates the tables. On top of the calibration it interns every
// text of every sample and holds all the tables (about a sixth of the records' size) for the
// duration of the call.
std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const tavu_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id);

}  // namespace tavu_profile
