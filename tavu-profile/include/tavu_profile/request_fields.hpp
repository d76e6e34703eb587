// The field lists of the library's requests, beside those of its results (result_fields.hpp):
// for every option of a query, a diff, a phase efficiency analysis, an exchange report, a tile
// heatmap and a timeline export, its name as a keyword argument and as a command-line option, its
// line of help, its role, its kind of value (which reads the option's text), how it reads and
// writes the request, and the words that describe it. The front ends walk these lists to declare
// their options, keyword arguments and type stubs, read them and describe a request, so that an
// option declared here appears in each of them.
//
// A list is a std::tuple of RequestField, in the order of the keyword arguments; for_each_field
// visits them. A field of a base request (Query) also serves a derived one (DiffRequest).
//
// Example:
//   // The query that `--tile 3 --tile 7 --kind compute` asks for, read field by field.
//   const std::map<std::string_view, std::vector<std::string>> given{
//       {"tile", {"3", "7"}}, {"kind", {"compute"}}};
//   tavu_profile::Query query;
//   tavu_profile::for_each_field(tavu_profile::query_request_fields, [&](const auto& field) {
//     const auto texts = given.find(field.option);
//     if (texts != given.end()) field.set(query, *field.kind.from_texts(texts->second, 0));
//   });
//   // query.tiles == {3, 7}, *query.kind == ProfileStepKind::Compute
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/request_text.hpp>
#include <tavu_profile/selection_check.hpp>
#include <tavu_profile/tile_heatmap.hpp>
#include <tavu_profile/time_point.hpp>
#include <tavu_profile/timeline.hpp>
#include <tavu_profile/vocabulary.hpp>

namespace tavu_profile {

// What an option does. Command-line help lists a request's options in this order (then in list
// order); descriptions read selection first, then grouping, order, limit and clock.
enum class RequestRole : std::uint8_t {
  Group = 0,   // how samples are grouped
  Order = 1,   // how results are ordered
  Select = 2,  // which samples count
  Clock = 3,   // where the timeline starts
  Limit = 4,   // how many results are kept
  Detail = 5   // what more a result lists, or how it is judged
};

// What reading the texts of an option failed on: a time on a profile without a clock (no_clock),
// a time past 2^64 - 1 cycles, or a text that check() refuses.
using RequestTextError = TimePoint::ConversionError;

// The names of a Choice: those help texts show, those that are accepted (the shown ones, then
// aliases), the parser of an accepted name, and the name of a value as results keep it (name) and
// as help texts show it (shown_name). Specialised for every type a Choice holds.
template <class T>
struct ChoiceNames;

template <>
struct ChoiceNames<GroupBy> {
  static std::span<const std::string_view> shown() noexcept { return group_by_names(); }
  static std::span<const std::string_view> accepted() noexcept { return group_by_names(); }
  static std::optional<GroupBy> parse(std::string_view text) noexcept {
    return parse_group_by(text);
  }
  static std::string_view name(GroupBy value) noexcept { return to_string(value); }
  static std::string_view shown_name(GroupBy value) noexcept { return to_string(value); }
};

template <>
struct ChoiceNames<SortBy> {
  static std::span<const std::string_view> shown() noexcept { return shown_sort_by_names(); }
  static std::span<const std::string_view> accepted() noexcept {
    return accepted_sort_by_names();
  }
  static std::optional<SortBy> parse(std::string_view text) noexcept {
    return parse_sort_by(text);
  }
  static std::string_view name(SortBy value) noexcept { return to_string(value); }
  static std::string_view shown_name(SortBy value) noexcept {
    return tavu_profile::shown_name(value);
  }
};

template <>
struct ChoiceNames<DiffSort> {
  static std::span<const std::string_view> shown() noexcept { return diff_sort_names(); }
  static std::span<const std::string_view> accepted() noexcept {
    return accepted_diff_sort_names();
  }
  static std::optional<DiffSort> parse(std::string_view text) noexcept {
    return parse_diff_sort(text);
  }
  static std::string_view name(const DiffSort& value) noexcept { return to_string(value); }
  static std::string_view shown_name(const DiffSort& value) noexcept {
    return tavu_profile::shown_name(value);
  }
};

template <>
struct ChoiceNames<tavu_package::ProfileStepKind> {
  using Kind = tavu_package::ProfileStepKind;
  static std::span<const std::string_view> shown() noexcept {
    return tavu_package::step_kind_names();
  }
  static std::span<const std::string_view> accepted() noexcept {
    return tavu_package::step_kind_names();
  }
  static std::optional<Kind> parse(std::string_view text) noexcept {
    return tavu_package::parse_profile_step_kind(text);
  }
  static std::string_view name(Kind value) noexcept { return tavu_package::to_string(value); }
  static std::string_view shown_name(Kind value) noexcept { return tavu_package::to_string(value); }
};

// The kinds of value an option takes, each with its text parser: check(text) says whether one
// text is a value (for a repeatable kind, one of its values) and why not; from_texts(texts,
// clock_hz) gives the value of every text given for the option (one for a single kind, any number
// for a repeatable one; for a flag, whether it was given). from_texts fails only where check
// would, and for a time that has no cycles at clock_hz.
namespace request_kinds {

// One of the names of ChoiceNames<T> (Names).
template <class T>
struct Choice {
  using Value = T;
  using Names = ChoiceNames<T>;
  using Chosen = T;
  static constexpr bool repeatable = false;
  static std::expected<void, std::string> check(std::string_view text) {
    if (ChoiceNames<T>::parse(text)) return {};
    return std::unexpected(quoted_then(text, " is not one of its names"));
  }
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t /*clock_hz*/) {
    const auto value = texts.empty() ? std::nullopt : ChoiceNames<T>::parse(texts.back());
    if (!value) return std::unexpected(RequestTextError{.no_clock = false, .message = "no name"});
    return *value;
  }
};

// A Choice that may be absent (no text: absent).
template <class T>
struct OptionalChoice {
  using Value = std::optional<T>;
  using Names = ChoiceNames<T>;
  using Chosen = T;
  static constexpr bool repeatable = false;
  static std::expected<void, std::string> check(std::string_view text) {
    return Choice<T>::check(text);
  }
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t clock_hz) {
    if (texts.empty()) return std::nullopt;
    return Choice<T>::from_texts(texts, clock_hz);
  }
};

// Any text, byte for byte ("" too); absent when not given.
struct Text {
  using Value = std::optional<std::string>;
  static constexpr bool repeatable = false;
  static std::expected<void, std::string> check(std::string_view text);
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t clock_hz);
};

// Physical tile numbers, one decimal number a text.
struct Tiles {
  using Value = std::set<std::uint32_t>;
  static constexpr bool repeatable = true;
  static std::expected<void, std::string> check(std::string_view text);
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t clock_hz);
};

// Phases and phase instances, one selector ("N" or "N/E") a text.
struct Phases {
  using Value = PhaseSelection;
  static constexpr bool repeatable = true;
  static std::expected<void, std::string> check(std::string_view text);
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t clock_hz);
};

// Metadata filters, "NAME" or "NAME=VALUE" a text (parse_metadata_filter); every text is one.
struct MetadataFilters {
  using Value = std::vector<MetadataFilter>;
  static constexpr bool repeatable = true;
  static std::expected<void, std::string> check(std::string_view text);
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t clock_hz);
};

// Which end of a window a time is, if any.
enum class TimeBound : std::uint8_t { Point, From, To };

// A point of the timeline in cycles, written as cycles or as a time with a unit (TimePoint), which
// clock_hz converts: a Point or From time gives the cycle running at it, a To time the first cycle
// that starts at or after it. Absent when not given.
struct Time {
  using Value = std::optional<std::uint64_t>;
  static constexpr bool repeatable = false;
  TimeBound bound = TimeBound::Point;
  static std::expected<void, std::string> check(std::string_view text);
  std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                    std::uint64_t clock_hz) const;
  TimePoint::Rounding rounding() const noexcept {
    return bound == TimeBound::To ? TimePoint::Rounding::Up : TimePoint::Rounding::Down;
  }
};

// An option without a value: true when given.
struct Flag {
  using Value = bool;
  static constexpr bool repeatable = false;
  static std::expected<void, std::string> check(std::string_view text);
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t clock_hz);
};

// A whole decimal number that fits T.
template <class T>
struct Count {
  using Value = T;
  static constexpr bool repeatable = false;
  static std::expected<void, std::string> check(std::string_view text) {
    const auto value = parse_decimal<T>(text);
    if (!value) return std::unexpected(value.error());
    return {};
  }
  static std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                           std::uint64_t /*clock_hz*/) {
    const auto value = parse_decimal<T>(texts.empty() ? std::string_view() : texts.back());
    if (!value) {
      return std::unexpected(RequestTextError{.no_clock = false, .message = value.error()});
    }
    return *value;
  }
};

// A Count that may be absent (no text: absent). With zero_is_absent, 0 means absent too (a limit
// where 0 keeps everything).
template <class T>
struct OptionalCount {
  using Value = std::optional<T>;
  static constexpr bool repeatable = false;
  bool zero_is_absent = false;
  static std::expected<void, std::string> check(std::string_view text) {
    return Count<T>::check(text);
  }
  std::expected<Value, RequestTextError> from_texts(std::span<const std::string> texts,
                                                    std::uint64_t clock_hz) const {
    if (texts.empty()) return std::nullopt;
    const auto value = Count<T>::from_texts(texts, clock_hz);
    if (!value) return std::unexpected(value.error());
    return normalised(*value);
  }
  // The value that `value` stands for: absent for 0 when zero_is_absent.
  Value normalised(Value value) const noexcept {
    if (zero_is_absent && value == T{0}) return std::nullopt;
    return value;
  }
};

}  // namespace request_kinds

// Whether a value holds something: an engaged optional, a non-empty list or selection, true; a
// choice or a count always does.
template <class T>
bool holds_value(const T& value) noexcept {
  if constexpr (requires { value.has_value(); }) {
    return value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return !value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else {
    return true;
  }
}

// How a description of a request words one field. `given` is used when the field holds a value,
// its "{}" standing for the value as the front end writes it (a list of metadata filters repeats
// `given` once per filter); `absent` when it holds none. Either may be empty (nothing said).
// `applies`, when set, says whether the field is described at all for this request.
template <class Request>
struct RequestPhrase {
  std::string_view given{};
  std::string_view absent{};
  bool (*applies)(const Request&) = nullptr;
};

// One option of a request. `name` and `option` are literals (their data() ends in NUL).
template <class Request, class Kind>
struct RequestField {
  using request_type = Request;
  using kind_type = Kind;
  using value_type = typename Kind::Value;
  std::string_view name;        // keyword argument: "group_by"
  std::string_view option;      // command-line option without its dashes: "group-by"
  std::string_view value_name;  // what help calls the option's value: "KEY"; empty for a flag
  // One line of command-line help. "{}" stands for the accepted forms: a Choice's shown names
  // joined by '|', the forms of a Time (kTimePointHelp), or a Count's default.
  std::string_view help;
  RequestRole role = RequestRole::Select;
  Kind kind{};
  value_type (*get)(const Request&) = nullptr;
  void (*set)(Request&, value_type) = nullptr;
  RequestPhrase<Request> phrase{};
};

// Calls visit(field) for every field of `fields`, in order.
template <class Fields, class Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
  std::apply([&visit](const auto&... field) { (visit(field), ...); }, fields);
}

// The same with visit(index, field), the field's position as a std::integral_constant (usable as
// a template argument).
template <class Fields, class Visit>
constexpr void for_each_field_indexed(const Fields& fields, Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
  }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

// A window of a request that does not end after it starts (which selects nothing): its start
// and end fields (position in the list, name, option) and their cycles.
struct EmptyWindow {
  std::size_t start_index = 0;
  std::string_view start_name;
  std::string_view start_option;
  std::uint64_t start = 0;
  std::size_t end_index = 0;
  std::string_view end_name;
  std::string_view end_option;
  std::uint64_t end = 0;
};

// The window of `request` when both its bounds (the time fields of bound From and To) are set
// and the end is not after the start; absent otherwise.
template <class Fields, class Request>
std::optional<EmptyWindow> empty_window(const Fields& fields, const Request& request) {
  EmptyWindow window;
  bool has_start = false;
  bool has_end = false;
  for_each_field_indexed(fields, [&](std::size_t index, const auto& field) {
    using Kind = typename std::decay_t<decltype(field)>::kind_type;
    if constexpr (std::is_same_v<Kind, request_kinds::Time>) {
      const std::optional<std::uint64_t> value = field.get(request);
      if (!value) return;
      if (field.kind.bound == request_kinds::TimeBound::From) {
        window.start_index = index;
        window.start_name = field.name;
        window.start_option = field.option;
        window.start = *value;
        has_start = true;
      } else if (field.kind.bound == request_kinds::TimeBound::To) {
        window.end_index = index;
        window.end_name = field.name;
        window.end_option = field.option;
        window.end = *value;
        has_end = true;
      }
    }
  });
  if (!has_start || !has_end || window.end > window.start) return std::nullopt;
  return window;
}

// The fields that several requests share, for any request with members of those names.
namespace request_field {

template <class Request>
constexpr RequestField<Request, request_kinds::Tiles> tiles(RequestPhrase<Request> phrase = {}) {
  return {.name = "tiles",
          .option = "tile",
          .value_name = "N",
          .help = "Only physical tile N (repeatable)",
          .role = RequestRole::Select,
          .kind = {},
          .get = [](const Request& request) { return request.tiles; },
          .set = [](Request& request, std::set<std::uint32_t> value) {
            request.tiles = std::move(value);
          },
          .phrase = phrase};
}

// Request::phases and Request::phase_instances.
template <class Request>
constexpr RequestField<Request, request_kinds::Phases> phases(RequestPhrase<Request> phrase = {}) {
  return {.name = "phases",
          .option = "phase",
          .value_name = "N[/E]",
          .help =
              "Only phase N, or with N/E only its epoch E (the phase instance N/E) (repeatable)",
          .role = RequestRole::Select,
          .kind = {},
          .get = [](const Request& request) {
            return PhaseSelection{.phases = request.phases, .instances = request.phase_instances};
          },
          .set = [](Request& request, PhaseSelection value) {
            request.phases = std::move(value.phases);
            request.phase_instances = std::move(value.instances);
          },
          .phrase = phrase};
}

template <class Request>
constexpr RequestField<Request, request_kinds::Flag> shared_clock(
    std::string_view help, RequestPhrase<Request> phrase = {}) {
  return {.name = "shared_clock",
          .option = "shared-clock",
          .value_name = {},
          .help = help,
          .role = RequestRole::Clock,
          .kind = {},
          .get = [](const Request& request) { return request.shared_clock; },
          .set = [](Request& request, bool value) { request.shared_clock = value; },
          .phrase = phrase};
}

// Request::from_offset and Request::to_offset: the window's start ("start", --from) and end
// ("end", --to).
template <class Request>
constexpr RequestField<Request, request_kinds::Time> window_start(
    std::string_view help, RequestPhrase<Request> phrase = {}) {
  return {.name = "start",
          .option = "from",
          .value_name = "TIME",
          .help = help,
          .role = RequestRole::Select,
          .kind = {.bound = request_kinds::TimeBound::From},
          .get = [](const Request& request) { return request.from_offset; },
          .set = [](Request& request, std::optional<std::uint64_t> value) {
            request.from_offset = value;
          },
          .phrase = phrase};
}

template <class Request>
constexpr RequestField<Request, request_kinds::Time> window_end(
    std::string_view help, RequestPhrase<Request> phrase = {}) {
  return {.name = "end",
          .option = "to",
          .value_name = "TIME",
          .help = help,
          .role = RequestRole::Select,
          .kind = {.bound = request_kinds::TimeBound::To},
          .get = [](const Request& request) { return request.to_offset; },
          .set = [](Request& request, std::optional<std::uint64_t> value) {
            request.to_offset = value;
          },
          .phrase = phrase};
}

template <class Request>
constexpr bool has_window(const Request& request) {
  return request.from_offset.has_value() || request.to_offset.has_value();
}

}  // namespace request_field

inline constexpr std::string_view kSharedClockHelp =
    "Keep the initial entry span (offsets from the earliest tile's entry)";

// ---- Query ----

inline constexpr std::tuple query_request_fields{
    RequestField<Query, request_kinds::Choice<GroupBy>>{
        .name = "group_by",
        .option = "group-by",
        .value_name = "KEY",
        .help = "Group by {}",
        .role = RequestRole::Group,
        .kind = {},
        .get = [](const Query& query) { return query.group_by; },
        .set = [](Query& query, GroupBy value) { query.group_by = value; },
        .phrase = {.given = "; grouped by {}"}},
    RequestField<Query, request_kinds::Choice<SortBy>>{
        .name = "sort",
        .option = "sort",
        .value_name = "KEY",
        .help = "Order groups by {} (phase-cycles is busy-cycles)",
        .role = RequestRole::Order,
        .kind = {},
        .get = [](const Query& query) { return query.sort_by; },
        .set = [](Query& query, SortBy value) { query.sort_by = value; },
        .phrase = {.given = ", ordered by {}"}},
    RequestField<Query, request_kinds::OptionalChoice<tavu_package::ProfileStepKind>>{
        .name = "kind",
        .option = "kind",
        .value_name = "KIND",
        .help = "Only steps of kind {}",
        .role = RequestRole::Select,
        .kind = {},
        .get = [](const Query& query) { return query.kind; },
        .set = [](Query& query, std::optional<tavu_package::ProfileStepKind> value) {
          query.kind = value;
        },
        .phrase = {.given = "{} samples", .absent = "all samples"}},
    RequestField<Query, request_kinds::Text>{
        .name = "kernel",
        .option = "kernel",
        .value_name = "TEXT",
        .help = "Only steps whose kernel is exactly TEXT (\"\" for steps without one)",
        .role = RequestRole::Select,
        .kind = {},
        .get = [](const Query& query) { return query.kernel; },
        .set = [](Query& query, std::optional<std::string> value) {
          query.kernel = std::move(value);
        },
        .phrase = {.given = ", kernel {}"}},
    RequestField<Query, request_kinds::Text>{
        .name = "operation",
        .option = "operation",
        .value_name = "TEXT",
        .help = "Only steps whose operation contains TEXT",
        .role = RequestRole::Select,
        .kind = {},
        .get = [](const Query& query) { return query.operation_contains; },
        .set = [](Query& query, std::optional<std::string> value) {
          query.operation_contains = std::move(value);
        },
        .phrase = {.given = ", operation containing {}"}},
    request_field::tiles<Query>({.given = ", tiles {}"}),
    request_field::phases<Query>({.given = ", {}"}),
    RequestField<Query, request_kinds::MetadataFilters>{
        .name = "metadata",
        .option = "metadata",
        .value_name = "NAME[=VALUE]",
        .help = "Only steps with a metadata entry NAME (=VALUE) (repeatable)",
        .role = RequestRole::Select,
        .kind = {},
        .get = [](const Query& query) { return query.metadata; },
        .set = [](Query& query, std::vector<MetadataFilter> value) {
          query.metadata = std::move(value);
        },
        .phrase = {.given = ", metadata {}"}},
    RequestField<Query, request_kinds::Text>{
        .name = "metadata_key",
        .option = "metadata-key",
        .value_name = "NAME",
        .help = "The metadata entry name that --group-by metadata groups on",
        .role = RequestRole::Group,
        .kind = {},
        .get = [](const Query& query) { return query.metadata_key; },
        .set = [](Query& query, std::optional<std::string> value) {
          query.metadata_key = std::move(value);
        },
        .phrase = {.given = " {}",
                   .absent = " \"\"",
                   .applies = [](const Query& query) {
                     return query.group_by == GroupBy::Metadata;
                   }}},
    RequestField<Query, request_kinds::Time>{
        .name = "at",
        .option = "at",
        .value_name = "TIME",
        .help = "Only samples running at TIME on the timeline ({})",
        .role = RequestRole::Select,
        .kind = {.bound = request_kinds::TimeBound::Point},
        .get = [](const Query& query) { return query.at_offset; },
        .set = [](Query& query, std::optional<std::uint64_t> value) { query.at_offset = value; },
        .phrase = {.given = ", running at cycle {}"}},
    request_field::shared_clock<Query>(
        kSharedClockHelp, {.given = "; shared clock", .absent = "; initial entry span cropped"}),
    RequestField<Query, request_kinds::OptionalCount<std::size_t>>{
        .name = "limit",
        .option = "limit",
        .value_name = "N",
        .help = "Show at most N groups",
        .role = RequestRole::Limit,
        .kind = {},
        .get = [](const Query& query) { return query.limit; },
        .set = [](Query& query, std::optional<std::size_t> value) { query.limit = value; },
        .phrase = {.given = ", first {} groups"}},
    RequestField<Query, request_kinds::Count<std::size_t>>{
        .name = "samples",
        .option = "samples",
        .value_name = "N",
        .help = "List the N longest selected samples",
        .role = RequestRole::Detail,
        .kind = {},
        .get = [](const Query& query) { return query.sample_limit; },
        .set = [](Query& query, std::size_t value) { query.sample_limit = value; },
        .phrase = {}},
    request_field::window_start<Query>(
        "Only samples that end after TIME (as --at)",
        {.given = ", overlapping cycles {}",
         .absent = ", overlapping cycles 0",
         .applies = request_field::has_window<Query>}),
    request_field::window_end<Query>(
        "Only samples that start before TIME (as --at)",
        {.given = " to {}", .absent = " onwards", .applies = request_field::has_window<Query>}),
};

// A query field's keyword name and option (without the dashes).
struct RequestFieldName {
  std::string_view name;
  std::string_view option;
};

// The query field whose value a selection miss of `part` comes from, so that a front end's warning
// names the option or keyword the user wrote. Every part has one: a field renamed in the list is
// renamed here, and one removed fails to compile.
constexpr RequestFieldName selection_field(SelectionPart part) {
  std::string_view name;
  switch (part) {
    case SelectionPart::Tile: name = "tiles"; break;
    case SelectionPart::Kernel: name = "kernel"; break;
    case SelectionPart::Operation: name = "operation"; break;
    case SelectionPart::Phase:
    case SelectionPart::PhaseInstance: name = "phases"; break;
    case SelectionPart::MetadataName:
    case SelectionPart::MetadataValue: name = "metadata"; break;
  }
  std::optional<RequestFieldName> found;
  for_each_field(query_request_fields, [&](const auto& field) {
    if (field.name == name) found = RequestFieldName{.name = field.name, .option = field.option};
  });
  return found.value();
}

// ---- Diff ----

inline constexpr RequestField<DiffRequest, request_kinds::Choice<DiffSort>> kDiffSortField{
    .name = "sort",
    .option = "sort",
    .value_name = "KEY",
    .help = "Order rows by {}: per-call slowdowns first, the largest change of the mean or p50 "
            "length, or of a group figure",
    .role = RequestRole::Order,
    .kind = {},
    .get = [](const DiffRequest& request) {
      return DiffSort{.compared = request.sort_by, .order = request.options.order};
    },
    .set = [](DiffRequest& request, DiffSort value) {
      request.sort_by = value.compared;
      request.options.order = value.order;
    },
    .phrase = {}};

inline constexpr RequestField<DiffRequest, request_kinds::Count<std::size_t>> kDiffMinSamplesField{
    .name = "min_samples",
    .option = "min-samples",
    .value_name = "N",
    .help = "A group with fewer samples on either side changes within noise (default {})",
    .role = RequestRole::Detail,
    .kind = {},
    .get = [](const DiffRequest& request) { return request.options.min_samples; },
    .set = [](DiffRequest& request, std::size_t value) { request.options.min_samples = value; },
    .phrase = {}};

namespace detail {
// The diff's part for query field I: the diff's sort for the query's order, nothing for a detail
// (a diff lists no samples), the field itself otherwise.
template <std::size_t I>
constexpr auto diff_part() {
  constexpr const auto& field = std::get<I>(query_request_fields);
  if constexpr (field.role == RequestRole::Order) {
    return std::tuple{kDiffSortField};
  } else if constexpr (field.role == RequestRole::Detail) {
    return std::tuple{};
  } else {
    return std::tuple{field};
  }
}
template <std::size_t... I>
constexpr auto diff_parts(std::index_sequence<I...> /*indices*/) {
  return std::tuple_cat(diff_part<I>()...);
}
}  // namespace detail

// The query's fields less its order and details, with the diff's sort in place of the order, then
// min_samples.
inline constexpr auto diff_request_fields = std::tuple_cat(
    detail::diff_parts(std::make_index_sequence<
                       std::tuple_size_v<std::decay_t<decltype(query_request_fields)>>>{}),
    std::tuple{kDiffMinSamplesField});

// ---- Phase efficiency ----

inline constexpr std::tuple phase_efficiency_request_fields{
    request_field::tiles<PhaseEfficiencyOptions>({.given = "tiles {}", .absent = "all tiles"}),
    request_field::phases<PhaseEfficiencyOptions>({.given = ", {}", .absent = ", all phases"}),
    request_field::shared_clock<PhaseEfficiencyOptions>(
        kSharedClockHelp, {.given = "; shared clock", .absent = "; initial entry span cropped"}),
    RequestField<PhaseEfficiencyOptions, request_kinds::OptionalCount<std::size_t>>{
        .name = "limit",
        .option = "limit",
        .value_name = "N",
        .help = "List at most N instances (default {}); 0 lists all",
        .role = RequestRole::Limit,
        .kind = {.zero_is_absent = true},
        .get = [](const PhaseEfficiencyOptions& options) { return options.limit; },
        .set = [](PhaseEfficiencyOptions& options, std::optional<std::size_t> value) {
          options.limit = value;
        },
        .phrase = {}},
    RequestField<PhaseEfficiencyOptions, request_kinds::Flag>{
        .name = "per_tile",
        .option = "per-tile",
        .value_name = {},
        .help = "Also list the tiles of every listed instance, most compute first",
        .role = RequestRole::Detail,
        .kind = {},
        .get = [](const PhaseEfficiencyOptions& options) { return options.per_tile; },
        .set = [](PhaseEfficiencyOptions& options, bool value) { options.per_tile = value; },
        .phrase = {}},
    RequestField<PhaseEfficiencyOptions, request_kinds::Count<std::size_t>>{
        .name = "stragglers",
        .option = "stragglers",
        .value_name = "N",
        .help = "Also list the N tiles with the most compute and the N with the least in every "
                "listed instance",
        .role = RequestRole::Detail,
        .kind = {},
        .get = [](const PhaseEfficiencyOptions& options) { return options.stragglers; },
        .set = [](PhaseEfficiencyOptions& options, std::size_t value) {
          options.stragglers = value;
        },
        .phrase = {}},
};

// ---- Exchange report ----

inline constexpr std::tuple exchange_request_fields{
    request_field::tiles<ExchangeSelection>(),
    request_field::phases<ExchangeSelection>(),
    RequestField<ExchangeSelection, request_kinds::Flag>{
        .name = "steps",
        .option = "steps",
        .value_name = {},
        .help = "Also list every counted step",
        .role = RequestRole::Detail,
        .kind = {},
        .get = [](const ExchangeSelection& selection) { return selection.steps; },
        .set = [](ExchangeSelection& selection, bool value) { selection.steps = value; },
        .phrase = {}},
};

// ---- Tile heatmap ----

inline constexpr std::tuple tile_heatmap_request_fields{
    request_field::tiles<TileHeatmapOptions>(),
    request_field::phases<TileHeatmapOptions>(),
    request_field::shared_clock<TileHeatmapOptions>(kSharedClockHelp),
    RequestField<TileHeatmapOptions, request_kinds::Count<std::uint32_t>>{
        .name = "bins",
        .option = "bins",
        .value_name = "N",
        .help = "Split the selected span into N time bins (default {})",
        .role = RequestRole::Detail,
        .kind = {},
        .get = [](const TileHeatmapOptions& options) { return options.bins; },
        .set = [](TileHeatmapOptions& options, std::uint32_t value) { options.bins = value; },
        .phrase = {}},
    RequestField<TileHeatmapOptions, request_kinds::Count<std::uint32_t>>{
        .name = "max_rows",
        .option = "max-rows",
        .value_name = "N",
        .help = "Show at most N rows, each row the least busy of its tiles; 0: a row per tile",
        .role = RequestRole::Detail,
        .kind = {},
        .get = [](const TileHeatmapOptions& options) { return options.max_rows; },
        .set = [](TileHeatmapOptions& options, std::uint32_t value) { options.max_rows = value; },
        .phrase = {}},
};

// ---- Timeline export ----

inline constexpr std::tuple timeline_request_fields{
    request_field::tiles<TimelineSelection>(),
    request_field::window_start<TimelineSelection>("Only samples that end after TIME ({})"),
    request_field::window_end<TimelineSelection>("Only samples that start before TIME"),
    request_field::shared_clock<TimelineSelection>(
        "Keep the initial entry span (time 0 is the earliest tile's entry)"),
};

}  // namespace tavu_profile
