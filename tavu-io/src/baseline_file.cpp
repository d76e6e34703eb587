/*
 * Loads a comparison baseline from a file that may hold either a profile or a calibration
 * database, trying it as a profile first.
 */
#include <tavu_io/baseline_file.hpp>

#include <utility>

#include <tavu_io/calibration_file.hpp>

#include "file_kind.hpp"

namespace tavu_io {

std::expected<Baseline, ProfileError> read_baseline(const std::filesystem::path& path,
                                                    const ReadOptions& options) {
  auto table = read_profile_table(path, options);
  if (table) return Baseline(std::move(*table));
  // ProfileError has no field for the kind of failure, so the exact message tells a database from
  // a broken profile.
  if (table.error().message != detail::wrong_kind_message(detail::FileKind::CalibrationDatabase,
                                                          detail::FileKind::Profile)) {
    return std::unexpected(std::move(table.error()));
  }
  auto database = read_calibration_database(path);
  if (!database) return std::unexpected(std::move(database.error()));
  return Baseline(std::move(*database));
}

}  // namespace tavu_io
