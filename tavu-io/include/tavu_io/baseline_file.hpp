// A baseline to compare a profile with, read from a file that holds either another profile (any
// form) or a calibration database; which one is told from the content, never the name.
//
// Example:
//   const auto baseline = tavu_io::read_baseline("before.json");
//   if (!baseline) {
//     std::cerr << tavu_io::to_string(baseline.error()) << '\n';
//     return 1;
//   }
//   const bool is_database = std::holds_alternative<tavu_profile::CalibrationDatabase>(*baseline);
#pragma once

#include <expected>
#include <filesystem>
#include <variant>

#include <tavu_io/profile_error.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_package/profile_table.hpp>
#include <tavu_profile/calibration.hpp>

namespace tavu_io {

using Baseline = std::variant<tavu_package::ProfileTable, tavu_profile::CalibrationDatabase>;

// Reads the file as a profile table; when the reader finds a calibration database instead, reads
// it as one. Any other failure is the profile reader's error, so a damaged profile is reported as
// such and read only once. Cost: that of the read that succeeds, plus the (small) database's text
// once more when it is one.
std::expected<Baseline, ProfileError> read_baseline(const std::filesystem::path& path,
                                                    const ReadOptions& options = {});

}  // namespace tavu_io
