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
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/selection_check.hpp>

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
// enum. Static text. These are the names that results and scripts keep.
std::string_view to_string(SortBy sort_by) noexcept;
// The order named as to_string writes it, or as tables head its figure: "busy-cycles" is
// PhaseCycles (busy cycles are the union of a group's intervals, GroupSummary::phase_cycles).
std::optional<SortBy> parse_sort_by(std::string_view text) noexcept;
// Every order's name, in enumerator order.
std::span<const std::string_view> sort_by_names() noexcept;
// The name that help texts and tables show for an order: "busy-cycles" for PhaseCycles, else
// to_string. Static text.
std::string_view shown_name(SortBy sort_by) noexcept;
// Every order's shown name, in enumerator order.
std::span<const std::string_view> shown_sort_by_names() noexcept;
// Every name parse_sort_by takes: the shown names, then "phase-cycles".
std::span<const std::string_view> accepted_sort_by_names() noexcept;

// ---- Orders of a diff ----

// "slowdown", "change", "mean" or "p50"; "unknown" outside the enum. Static text.
std::string_view to_string(DiffOrder order) noexcept;

// What a diff's sort names: the figure compared and the order of the rows.
struct DiffSort {
  SortBy compared = SortBy::PhaseCycles;
  DiffOrder order = DiffOrder::Slowdown;
  friend bool operator==(const DiffSort&, const DiffSort&) = default;
};
// "slowdown", "mean" and "p50" order by the changes of the per-sample lengths and compare busy
// cycles; the name of a group order (parse_sort_by) compares that figure, largest change first.
std::optional<DiffSort> parse_diff_sort(std::string_view text) noexcept;
// The name parse_diff_sort reads back: the order's ("slowdown", "mean", "p50"), or for the Change
// order the compared figure's to_string ("phase-cycles"); "unknown" for any other pairing (an
// order other than Change compares busy cycles). Static text.
std::string_view to_string(const DiffSort& sort) noexcept;
// The same with the figure's shown name ("busy-cycles"), as help texts and tables show it.
std::string_view shown_name(const DiffSort& sort) noexcept;
// The names of a diff's sorts as help texts show them: "slowdown" (the default), "mean", "p50",
// "busy-cycles", "work-cycles", "maximum-cycles", "samples", "name".
std::span<const std::string_view> diff_sort_names() noexcept;
// Every name parse_diff_sort takes: those, then "phase-cycles".
std::span<const std::string_view> accepted_diff_sort_names() noexcept;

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
// Static text. These are the keys that results and scripts keep.
std::string_view to_string(ExchangeRole role) noexcept;
// The role named as to_string writes it, or as tables head it: "both" is Simultaneous (the
// cycles of sending and receiving at once).
std::optional<ExchangeRole> parse_exchange_role(std::string_view text) noexcept;
// Every role's name, in enumerator order.
std::span<const std::string_view> exchange_role_names() noexcept;
// The name that tables and help texts show for a role: "send", "receive", "both",
// "partner busy" or "idle". Static text.
std::string_view shown_name(ExchangeRole role) noexcept;

// The cycles of one role; 0 for a value outside the enum.
std::uint64_t role_cycles(const ExchangeRoleCycles& cycles, ExchangeRole role) noexcept;
std::uint64_t role_cycles(const ExchangeRoleTotals& totals, ExchangeRole role) noexcept;

// ---- Selections ----

// "tile", "kernel", "operation", "phase", "phase instance", "metadata name" or "metadata value";
// "unknown" outside the enum. Static text.
std::string_view to_string(SelectionPart part) noexcept;

// ---- Metadata filters ----

// "NAME" (any entry named NAME) or "NAME=VALUE" (an entry NAME with exactly VALUE), split at the
// first '=': "a=b=c" is name "a", value "b=c"; "=x" is the empty name; "a=" the empty value.
// Bytes pass unchanged.
MetadataFilter parse_metadata_filter(std::string_view text);

}  // namespace tavu_profile
