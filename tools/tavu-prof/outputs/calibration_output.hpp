// The calibration database in the tool's three forms: JSON (the stored form that --check reads
// back), a table for people and CSV.
#pragma once

#include <map>
#include <string>

#include <tavu_profile/calibration.hpp>

namespace tavu_prof {

// The stored JSON document, as tavu_io writes it; a text that is not valid UTF-8 throws
// CommandError(kExitInput).
std::string database_json(const tavu_profile::CalibrationDatabase& database);

// A header line, then one row per measurement.
std::string database_table(const tavu_profile::CalibrationDatabase& database, bool colour);

// One row per measurement, the dimensions as one JSON cell.
std::string database_csv(const tavu_profile::CalibrationDatabase& database);

// Dimensions for a table cell: "NAME=VALUE NAME=VALUE".
std::string dimensions_text(const std::map<std::string, std::string>& dimensions);

}  // namespace tavu_prof
