// Calibration databases on disk: the JSON document that `tavu-prof calibrate --format json` prints,
// read back with the same strictness as profile files. What is written reads back into an equal
// database. Errors are values (never exceptions but std::bad_alloc); any number of calls may run
// at once, each on its own file. Cost: linear in the text, which is held whole while it is read
// or written.
//
// Example:
//   const auto baseline = tavu_io::read_calibration_database("baseline.json");
//   if (!baseline) {
//     std::cerr << tavu_io::to_string(baseline.error()) << '\n';
//     return 2;
//   }
//   const auto saved = tavu_io::write_calibration_database(*baseline, "copy.json");
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <tavu_io/profile_error.hpp>
#include <tavu_profile/calibration.hpp>

namespace tavu_io {

// The database as one JSON document followed by a newline:
// {"schema_version", "target", "build_id", "clock_hz", "measurements": [{"kernel", "dimensions",
// "samples", "minimum_cycles", "median_cycles", "p95_cycles", "maximum_cycles"}, ...]}.
// Texts that are not valid UTF-8 are refused with their JSON path.
std::expected<std::string, ProfileError> calibration_database_json(
    const tavu_profile::CalibrationDatabase& database);

// Reads a database written by calibration_database_json (plain or zstd-compressed). Unknown or
// repeated keys, a schema_version other than 1, values out of range, measurements out of key
// order or with equal keys are rejected with their place.
std::expected<tavu_profile::CalibrationDatabase, ProfileError> read_calibration_database(
    const std::filesystem::path& path);
std::expected<tavu_profile::CalibrationDatabase, ProfileError> parse_calibration_database(
    std::string_view bytes, std::string_view name);

// Writes the JSON document through a temporary file renamed over `path` when complete.
std::expected<void, ProfileError> write_calibration_database(
    const tavu_profile::CalibrationDatabase& database, const std::filesystem::path& path);

}  // namespace tavu_io
