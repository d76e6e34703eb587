#include <tavu_profile/calibration.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/query.hpp>

#include "calibration_groups.hpp"

namespace tavu_profile {

using tavu_package::ProfileReport;
using tavu_package::ProfileTable;

namespace {

// The error of a list of profiles with these clock frequencies, if any.
template <class Clocks>
std::optional<std::string_view> clock_error(const Clocks& clocks) noexcept {
  if (std::ranges::empty(clocks)) return detail::kNoProfiles;
  const std::uint64_t first = *std::ranges::begin(clocks);
  for (const std::uint64_t clock_hz : clocks) {
    if (clock_hz != first) return detail::kClockMismatch;
  }
  return std::nullopt;
}

}  // namespace

std::expected<CalibrationDatabase, std::string_view> calibrate_tables(
    std::span<const ProfileTable* const> tables, std::string_view target,
    std::string_view build_id) {
  if (const auto error = clock_error(tables | std::views::transform([](const ProfileTable* table) {
                                       return table->clock_hz();
                                     })))
    return std::unexpected(*error);
  const std::uint64_t clock_hz = tables.front()->clock_hz();

  std::size_t sample_count = 0;
  for (const ProfileTable* table : tables)
    sample_count += table->sample_count();
  detail::CalibrationGroups groups(sample_count);
  for (const ProfileTable* table : tables)
    groups.add(*table);
  groups.stop_lookups();

  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = clock_hz,
                               .measurements = {}};
  database.measurements.reserve(groups.size());
  std::vector<std::uint32_t> values;
  std::vector<std::uint32_t> scratch;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    groups.sorted_counts(group, values, scratch);
    const std::span<const std::uint32_t> sorted = values;
    database.measurements.push_back({.key = groups.key(group),
                                     .samples = sorted.size(),
                                     .minimum_cycles = sorted.front(),
                                     .median_cycles = percentile(sorted, 50),
                                     .p95_cycles = percentile(sorted, 95),
                                     .maximum_cycles = sorted.back()});
  }
  std::ranges::sort(database.measurements, {}, &CalibrationMeasurement::key);
  return database;
}

std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  // The errors come before any sample is read, so before any report is converted.
  if (const auto error = clock_error(reports | std::views::transform(&ProfileReport::clock_hz)))
    return std::unexpected(*error);
  std::vector<ProfileTable> tables;
  tables.reserve(reports.size());
  for (const ProfileReport& report : reports)
    tables.push_back(ProfileTable::from_report(report));
  std::vector<const ProfileTable*> list;
  list.reserve(tables.size());
  for (const ProfileTable& table : tables)
    list.push_back(&table);
  return calibrate_tables(list, target, build_id);
}

}  // namespace tavu_profile
