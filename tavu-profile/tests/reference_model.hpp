// A plain model of the library's entry points, written directly from their contracts and
// sharing no code with the library: it calls nothing of tavu_profile (it uses only the record
// types) and keeps everything it could need: every duration, every interval, every candidate.
// Slow and simple on purpose; the tests and the fuzz targets compare the library with it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <tavu_package/profile.hpp>
#include <tavu_profile/calibration.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_reference {

// The answer to `query` over `report`.
tavu_profile::QueryReport query(const tavu_package::ProfileReport& report,
                                const tavu_profile::Query& query);

// The phase efficiency of `report`: every selected sample kept, every figure computed afresh from
// them (the total too, not from the instances' sums).
tavu_profile::PhaseEfficiencyReport phase_efficiency(
    const tavu_package::ProfileReport& report, const tavu_profile::PhaseEfficiencyOptions& options);

// The calibration database of `reports`, or one of the two error texts.
std::expected<tavu_profile::CalibrationDatabase, std::string_view> calibrate(
    std::span<const tavu_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id);

// (send, receive, simultaneous, partner_busy, idle) of an exchange window.
using RoleCounts = std::array<std::uint64_t, 5>;

// Classifies every cycle of [0, window) on its own by testing every activity. Cost window x
// activities: for small windows.
RoleCounts exchange_cycle_by_cycle(
    std::span<const tavu_package::ProfileExchangeActivity> activities, std::uint64_t window);

// The same classification for windows of any length: the cycles between two consecutive activity
// bounds all see the same open activities, so each such stretch is classified once, by testing
// one of its cycles against every activity.
RoleCounts exchange_by_stretches(std::span<const tavu_package::ProfileExchangeActivity> activities,
                                 std::uint64_t window);

// The first field in which two query reports differ, as text naming it; empty when they agree in
// every field (floating-point fields exactly).
std::string difference(const tavu_profile::QueryReport& actual,
                       const tavu_profile::QueryReport& expected);

// The same for two phase efficiency results.
std::string difference(const tavu_profile::PhaseEfficiencyReport& actual,
                       const tavu_profile::PhaseEfficiencyReport& expected);

// The same for two calibration results.
std::string difference(
    const std::expected<tavu_profile::CalibrationDatabase, std::string_view>& actual,
    const std::expected<tavu_profile::CalibrationDatabase, std::string_view>& expected);

}  // namespace tavu_reference
