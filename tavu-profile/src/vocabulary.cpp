/*
 * Maps the profile vocabulary's enumerators to text and back through constant tables in which an
 * entry's position is the enumerator's numeric value. name_of and parse_name do the lookups, and
 * the public functions choose the table. Sort orders and exchange roles have two spellings, one
 * from to_string and one from shown_name, and their parsers take either. Diff sorting folds two
 * enumerations into one flat set of names. The returned spans and views point at static tables or
 * literals, so callers may keep them.
 */
#include <tavu_profile/vocabulary.hpp>

#include <array>
#include <cstddef>
#include <string>

namespace tavu_profile {
namespace {

// Entries must follow the enumerators' numeric values, as must every table given to name_of or
// parse_name. Reordering one side alone would silently rename values.
constexpr std::array<std::string_view, 6> kGroupByNames{"kind",  "kernel", "operation",
                                                        "phase", "tile",   "metadata"};
constexpr std::array<std::string_view, 5> kSortByNames{"phase-cycles", "work-cycles",
                                                       "maximum-cycles", "samples", "name"};
// Index-aligned with kSortByNames: "busy-cycles" here and "phase-cycles" there are both entry 0,
// so they name the same order.
constexpr std::array<std::string_view, 5> kShownSortByNames{"busy-cycles", "work-cycles",
                                                            "maximum-cycles", "samples", "name"};
constexpr std::array<std::string_view, 5> kExchangeRoleNames{"send", "receive", "simultaneous",
                                                             "partner_busy", "idle"};
constexpr std::array<std::string_view, 5> kShownExchangeRoleNames{"send", "receive", "both",
                                                                  "partner busy", "idle"};
// Not aligned with SortBy, so it must not go to name_of: it holds six texts for five orders, the
// second spelling of the first order coming last.
constexpr std::array<std::string_view, 6> kAcceptedSortByNames{
    "busy-cycles", "work-cycles", "maximum-cycles", "samples", "name", "phase-cycles"};
constexpr std::array<std::string_view, 4> kDiffOrderNames{"slowdown", "change", "mean", "p50"};
// "phase-cycles" has to stay last, because diff_sort_names cuts off the final entry.
constexpr std::array<std::string_view, 9> kAcceptedDiffSortNames{
    "slowdown",       "mean",    "p50",  "busy-cycles", "work-cycles",
    "maximum-cycles", "samples", "name", "phase-cycles"};
constexpr std::array<std::string_view, 7> kSelectionPartNames{
    "tile", "kernel", "operation", "phase", "phase instance", "metadata name", "metadata value"};

// Dimension names in the byte order of std::map's keys.
constexpr std::array<std::string_view, 2> kPhaseDimensions{kEpochDimension, kPhaseDimension};
constexpr std::array<std::string_view, 1> kTileDimensions{kPhysicalTileDimension};
constexpr std::array<std::string_view, 2> kMetadataDimensions{kMetadataKeyDimension,
                                                              kMetadataValueDimension};
// Changing a dimension constant so that its pair no longer ascends stops the build here.
static_assert(kPhaseDimensions[0] < kPhaseDimensions[1]);
static_assert(kMetadataDimensions[0] < kMetadataDimensions[1]);

// The name of enumerator `value` in `names`, or "unknown".
template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Enum value) noexcept {
  // A negative value would convert to a huge index, so the one upper bound check below covers it
  // too.
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("unknown");
}

// The enumerator named `text` in `names`.
template <typename Enum, std::size_t N>
std::optional<Enum> parse_name(const std::array<std::string_view, N>& names,
                               std::string_view text) noexcept {
  // The match is exact, including case, and the index found becomes the enumerator.
  for (std::size_t index = 0; index < N; ++index) {
    if (names[index] == text) return static_cast<Enum>(index);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(GroupBy group_by) noexcept {
  return name_of(kGroupByNames, group_by);
}
std::optional<GroupBy> parse_group_by(std::string_view text) noexcept {
  return parse_name<GroupBy>(kGroupByNames, text);
}
std::span<const std::string_view> group_by_names() noexcept {
  return kGroupByNames;
}

std::string_view to_string(SortBy sort_by) noexcept {
  return name_of(kSortByNames, sort_by);
}
std::optional<SortBy> parse_sort_by(std::string_view text) noexcept {
  // "busy-cycles" is missing from the first table and is found at index 0 of the second, which
  // gives the same order as "phase-cycles".
  if (const auto order = parse_name<SortBy>(kSortByNames, text)) return order;
  return parse_name<SortBy>(kShownSortByNames, text);
}
std::span<const std::string_view> sort_by_names() noexcept {
  return kSortByNames;
}
std::string_view shown_name(SortBy sort_by) noexcept {
  return name_of(kShownSortByNames, sort_by);
}
std::span<const std::string_view> shown_sort_by_names() noexcept {
  return kShownSortByNames;
}
std::span<const std::string_view> accepted_sort_by_names() noexcept {
  return kAcceptedSortByNames;
}

std::string_view to_string(DiffOrder order) noexcept {
  return name_of(kDiffOrderNames, order);
}
std::optional<DiffSort> parse_diff_sort(std::string_view text) noexcept {
  // "change" is a DiffOrder name but no sort text by itself. It falls through to parse_sort_by,
  // which does not know it either, so the result is empty.
  if (const auto order = parse_name<DiffOrder>(kDiffOrderNames, text);
      order && *order != DiffOrder::Change) {
    return DiffSort{.compared = SortBy::PhaseCycles, .order = *order};
  }
  // A plain sort name means sorting by the change in that quantity: "samples" gives entry 3 of
  // SortBy with DiffOrder::Change.
  if (const auto compared = parse_sort_by(text)) {
    return DiffSort{.compared = *compared, .order = DiffOrder::Change};
  }
  return std::nullopt;
}
std::string_view to_string(const DiffSort& sort) noexcept {
  if (sort.order == DiffOrder::Change) return to_string(sort.compared);
  // Orders other than Change have a text only together with PhaseCycles, the pairing
  // parse_diff_sort builds. Another pairing has no text that would read back.
  if (sort.compared != SortBy::PhaseCycles) return "unknown";
  return name_of(kDiffOrderNames, sort.order);
}
std::string_view shown_name(const DiffSort& sort) noexcept {
  if (sort.order == DiffOrder::Change) return shown_name(sort.compared);
  return to_string(sort);
}
std::span<const std::string_view> diff_sort_names() noexcept {
  // Leaves out "phase-cycles", the second spelling of "busy-cycles", though parse_diff_sort still
  // reads it.
  return std::span(kAcceptedDiffSortNames).first(kAcceptedDiffSortNames.size() - 1);
}
std::span<const std::string_view> accepted_diff_sort_names() noexcept {
  return kAcceptedDiffSortNames;
}

std::span<const std::string_view> dimension_names(GroupBy group_by) noexcept {
  switch (group_by) {
    case GroupBy::Phase:
      return kPhaseDimensions;
    case GroupBy::Tile:
      return kTileDimensions;
    case GroupBy::Metadata:
      return kMetadataDimensions;
    default:
      return {};
  }
}

std::string_view to_string(ExchangeRole role) noexcept {
  return name_of(kExchangeRoleNames, role);
}
std::optional<ExchangeRole> parse_exchange_role(std::string_view text) noexcept {
  // "both" and "simultaneous" sit at index 2 of their tables, so either text gives the same role.
  if (const auto role = parse_name<ExchangeRole>(kExchangeRoleNames, text)) return role;
  return parse_name<ExchangeRole>(kShownExchangeRoleNames, text);
}
std::span<const std::string_view> exchange_role_names() noexcept {
  return kExchangeRoleNames;
}
std::string_view shown_name(ExchangeRole role) noexcept {
  return name_of(kShownExchangeRoleNames, role);
}

std::string_view to_string(SelectionPart part) noexcept {
  return name_of(kSelectionPartNames, part);
}

std::uint64_t role_cycles(const ExchangeRoleCycles& cycles, ExchangeRole role) noexcept {
  switch (role) {
    case ExchangeRole::Send:
      return cycles.send();
    case ExchangeRole::Receive:
      return cycles.receive();
    case ExchangeRole::Simultaneous:
      return cycles.simultaneous();
    case ExchangeRole::PartnerBusy:
      return cycles.partner_busy();
    case ExchangeRole::Idle:
      return cycles.idle();
  }
  // Reached by a value that matches no case, which then counts as zero cycles.
  return 0;
}

std::uint64_t role_cycles(const ExchangeRoleTotals& totals, ExchangeRole role) noexcept {
  switch (role) {
    case ExchangeRole::Send:
      return totals.send;
    case ExchangeRole::Receive:
      return totals.receive;
    case ExchangeRole::Simultaneous:
      return totals.simultaneous;
    case ExchangeRole::PartnerBusy:
      return totals.partner_busy;
    case ExchangeRole::Idle:
      return totals.idle;
  }
  return 0;
}

MetadataFilter parse_metadata_filter(std::string_view text) {
  // Only the first equals sign splits: "a=b=c" gives name "a" and value "b=c". "a=" asks for an
  // empty value, whereas "a" leaves the value unset.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {.name = std::string(text), .value = std::nullopt};
  return {.name = std::string(text.substr(0, equals)),
          .value = std::string(text.substr(equals + 1))};
}

}  // namespace tavu_profile
