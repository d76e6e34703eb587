// The names that the front ends show and accept for the library's enumerations, one table each,
// with their parsers and the lists for help texts and suggestions; the names of group dimensions;
// and the NAME=VALUE split of a metadata filter.
//
// Step kinds are named by tavu_package (to_string, parse_profile_step_kind, step_kind_names) and
// kinds of calibration change by calibration_check.hpp (to_string,
// parse_calibration_change_kind, calibration_change_kind_names); this header brings both in.
//
// Example:
//   const std::optional<tavu_profile::GroupBy> grouping = tavu_profile::parse_group_by("phase");
//   for (std::string_view dimension : tavu_profile::dimension_names(*grouping))
//     std::cout << dimension << '\n';  // epoch, then phase
//   const tavu_profile::MetadataFilter filter = tavu_profile::parse_metadata_filter("dtype=f16");
//   // filter.name == "dtype", *filter.value == "f16"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <tavu_package/profile.hpp>
#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/exchange.hpp>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile {

// ---- Groupings and group orders ----

// "kind", "kernel", "operation", "phase", "tile" or "metadata"; "unknown" outside the enum.
// Static text.
std::string_view to_string(GroupBy group_by) noexcept;
// The grouping named exactly (case-sensitive) as to_string writes it.
std::optional<GroupBy> parse_group_by(std::string_view text) noexcept;
// Every grouping's name, in enumerator order.
std::span<const std::string_view> group_by_names() noexcept;

// "phase-cycles", "work-cycles", "maximum-cycles", "samples" or "name"; "unknown" outside the
// enum. Static text.
std::string_view to_string(SortBy sort_by) noexcept;
std::optional<SortBy> parse_sort_by(std::string_view text) noexcept;
// Every order's name, in enumerator order.
std::span<const std::string_view> sort_by_names() noexcept;

// ---- Group dimensions ----

// The dimension names that group_key gives a group, as keys of GroupKey::dimensions.
inline constexpr std::string_view kPhaseDimension = "phase";
inline constexpr std::string_view kEpochDimension = "epoch";
inline constexpr std::string_view kPhysicalTileDimension = "physicalTile";
inline constexpr std::string_view kMetadataKeyDimension = "metadataKey";
inline constexpr std::string_view kMetadataValueDimension = "metadataValue";

// The dimension names of every group of a grouping, in the map's (byte) order: {"epoch", "phase"}
// by phase, {"physicalTile"} by tile, {"metadataKey", "metadataValue"} by metadata, none
// otherwise (an unknown value groups by kernel: none). Static storage.
std::span<const std::string_view> dimension_names(GroupBy group_by) noexcept;

// ---- Exchange roles ----

// The five roles of exchange_role_cycles, in the order the results list them.
enum class ExchangeRole : std::uint8_t {
  Send = 0,
  Receive = 1,
  Simultaneous = 2,
  PartnerBusy = 3,
  Idle = 4
};

// "send", "receive", "simultaneous", "partner_busy" or "idle"; "unknown" outside the enum.
// Static text.
std::string_view to_string(ExchangeRole role) noexcept;
std::optional<ExchangeRole> parse_exchange_role(std::string_view text) noexcept;
// Every role's name, in enumerator order.
std::span<const std::string_view> exchange_role_names() noexcept;

// The cycles of one role; 0 for a value outside the enum.
std::uint64_t role_cycles(const ExchangeRoleCycles& cycles, ExchangeRole role) noexcept;
std::uint64_t role_cycles(const ExchangeRoleTotals& totals, ExchangeRole role) noexcept;

// ---- Metadata filters ----

// "NAME" (any entry named NAME) or "NAME=VALUE" (an entry NAME with exactly VALUE), split at the
// first '=': "a=b=c" is name "a", value "b=c"; "=x" is the empty name; "a=" the empty value.
// Bytes pass unchanged.
MetadataFilter parse_metadata_filter(std::string_view text);

}  // namespace tavu_profile
