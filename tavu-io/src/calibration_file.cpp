// Placeholder until the file layer lands.
#include <tavu_io/calibration_file.hpp>

#include <string>

#include "file_error.hpp"

namespace tavu_io {

std::expected<std::string, ProfileError> calibration_database_json(
    const tavu_profile::CalibrationDatabase&) {
  return std::unexpected(detail::file_error("", "not implemented"));
}

std::expected<tavu_profile::CalibrationDatabase, ProfileError> read_calibration_database(
    const std::filesystem::path& path) {
  return std::unexpected(detail::file_error(path.string(), "not implemented"));
}

std::expected<tavu_profile::CalibrationDatabase, ProfileError> parse_calibration_database(
    std::string_view, std::string_view name) {
  return std::unexpected(detail::file_error(name, "not implemented"));
}

std::expected<void, ProfileError> write_calibration_database(
    const tavu_profile::CalibrationDatabase&, const std::filesystem::path& path) {
  return std::unexpected(detail::file_error(path.string(), "not implemented"));
}

}  // namespace tavu_io
