/*
 * Connects the query options of the command line with the library's Query, and a Query with a
 * sentence for people. add_query_options binds and checks the texts, to_query converts them once
 * parsing is done, and describe words the finished Query. Three tables of name and value pairs
 * serve all of these steps, so an accepted name, its value and its wording agree. The conversion
 * relies on the checks made at parsing and does not report bad names itself.
 */
#include "query_options.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli_options.hpp"
#include "phase_option.hpp"
#include "table_output.hpp"
#include "time_argument.hpp"

namespace tavu_prof {
namespace {

using tavu_package::ProfileStepKind;
using tavu_profile::GroupBy;
using tavu_profile::SortBy;

// A new grouping needs an entry here and a larger array size; the accepted names and the wording
// follow from the table, but the help text of --group-by lists the names by hand.
constexpr std::array<std::pair<std::string_view, GroupBy>, 6> kGroupings = {{
    {"kind", GroupBy::Kind},
    {"kernel", GroupBy::Kernel},
    {"operation", GroupBy::Operation},
    {"phase", GroupBy::Phase},
    {"tile", GroupBy::Tile},
    {"metadata", GroupBy::Metadata},
}};
constexpr std::array<std::pair<std::string_view, SortBy>, 5> kSorts = {{
    {"phase-cycles", SortBy::PhaseCycles},
    {"work-cycles", SortBy::WorkCycles},
    {"maximum-cycles", SortBy::MaximumCycles},
    {"samples", SortBy::Samples},
    {"name", SortBy::Name},
}};
// The same names select a kind with --kind and open the sentence that describe builds.
constexpr std::array<std::pair<std::string_view, ProfileStepKind>, 4> kKinds = {{
    {"exchange", ProfileStepKind::Exchange},
    {"compute", ProfileStepKind::Compute},
    {"synchronization", ProfileStepKind::Synchronization},
    {"idle", ProfileStepKind::Idle},
}};

// Collects the names in table order for CLI::IsMember, which rejects any other text while the
// command line is parsed.
template <typename Table>
std::vector<std::string> names_of(const Table& table) {
  std::vector<std::string> names;
  for (const auto& [name, value] : table)
    names.emplace_back(name);
  return names;
}

// A linear search, adequate for tables this short. It depends on the name having passed the
// membership check.
template <typename Table>
auto value_of(const Table& table, std::string_view name) {
  for (const auto& [entry, value] : table) {
    if (entry == name) return value;
  }
  return table.front().second;  // unreachable: CLI11 checked the name
}

template <typename Table, typename Value>
std::string_view name_of(const Table& table, Value value) {
  for (const auto& [name, entry] : table) {
    if (entry == value) return name;
  }
  // A value without a table entry yields an empty name, which would leave a gap in the description
  // and raise no error.
  return {};
}

}  // namespace

std::string_view group_by_name(GroupBy group_by) {
  return name_of(kGroupings, group_by);
}
std::string_view sort_name(SortBy sort_by) {
  return name_of(kSorts, sort_by);
}

// Binds each option to a field of `options`, which must outlive the parsing. With `listing` false,
// --samples is not offered and its field keeps its initial value.
void add_query_options(CLI::App& command, QueryOptions& options, bool listing) {
  // default_str only sets the default shown in the help. The value used when the option is absent
  // is the initial one of options.group_by, so the two must be kept equal; the same goes for
  // --sort.
  command
      .add_option("--group-by", options.group_by,
                  "Group by kind|kernel|operation|phase|tile|metadata")
      ->check(CLI::IsMember(names_of(kGroupings)))
      ->option_text("KEY")
      ->default_str("kernel");
  command
      .add_option("--metadata-key", options.metadata_key,
                  "The metadata entry name that --group-by metadata groups on")
      ->option_text("NAME");
  command
      .add_option("--sort", options.sort,
                  "Order groups by phase-cycles|work-cycles|maximum-cycles|samples|name")
      ->check(CLI::IsMember(names_of(kSorts)))
      ->option_text("KEY")
      ->default_str("phase-cycles");
  command
      .add_option("--kind", options.kind,
                  "Only steps of kind exchange|compute|synchronization|idle")
      ->check(CLI::IsMember(names_of(kKinds)))
      ->option_text("KIND");
  command
      .add_option("--kernel", options.kernel,
                  "Only steps whose kernel is exactly TEXT (\"\" for steps without one)")
      ->option_text("TEXT");
  command.add_option("--operation", options.operation, "Only steps whose operation contains TEXT")
      ->option_text("TEXT");
  command.add_option("--tile", options.tiles, "Only physical tile N (repeatable)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  add_phase_option(command, options.phases);
  command
      .add_option("--metadata", options.metadata,
                  "Only steps with a metadata entry NAME (=VALUE) (repeatable)")
      ->option_text("NAME[=VALUE]");
  // Checked here but kept as text: turning a time into cycles takes the clock rate, which to_query
  // receives.
  command
      .add_option(
          "--at", options.at,
          "Only samples running at TIME on the timeline (" + std::string(kTimeArgumentHelp) + ")")
      ->check(time_argument_check())
      ->option_text("TIME");
  command.add_flag("--shared-clock", options.shared_clock,
                   "Keep the initial entry span (offsets from the earliest tile's entry)");
  command.add_option("--limit", options.limit, "Show at most N groups")
      ->check(decimal<std::size_t>())
      ->option_text("N");
  if (listing) {
    command.add_option("--samples", options.samples, "List the N longest selected samples")
        ->check(decimal<std::size_t>())
        ->option_text("N");
  }
}

// Call only after a successful parse of options registered by add_query_options. `clock_hz` is the
// clock rate that --at is converted with.
tavu_profile::Query to_query(const QueryOptions& options, std::uint64_t clock_hz) {
  tavu_profile::Query query;
  query.group_by = value_of(kGroupings, options.group_by);
  query.sort_by = value_of(kSorts, options.sort);
  // Left unset without --kind, which describe words as "all samples".
  if (options.kind) query.kind = value_of(kKinds, *options.kind);
  query.kernel = options.kernel;
  query.operation_contains = options.operation;
  query.tiles.insert(options.tiles.begin(), options.tiles.end());
  // The phase option yields both whole phases and single instances, and the query keeps them in
  // separate fields.
  PhaseSelection phases = to_phase_selection(options.phases);
  query.phases = std::move(phases.phases);
  query.phase_instances = std::move(phases.instances);
  for (const std::string& filter : options.metadata) {
    // Splits at the first "=" only: "a=b=c" is name "a" with value "b=c", "a=" asks for an empty
    // value, and plain "a" leaves the value unset.
    const std::size_t equals = filter.find('=');
    if (equals == std::string::npos) {
      query.metadata.push_back({.name = filter, .value = std::nullopt});
    } else {
      query.metadata.push_back(
          {.name = filter.substr(0, equals), .value = filter.substr(equals + 1)});
    }
  }
  query.metadata_key = options.metadata_key;
  if (options.at) {
    // An instant falls within the cycle that runs at it.
    query.at_offset =
        TimeArgument::parse(*options.at)->cycles(clock_hz, TimeArgument::Rounding::Down, "--at");
  }
  query.shared_clock = options.shared_clock;
  query.limit = options.limit;
  query.sample_limit = options.samples;
  return query;
}

// Works from the Query and not from the options, so it states the selection as converted. Compute
// samples of tile 3 by kernel read "compute samples, tiles 3; grouped by kernel, ordered by
// phase-cycles; initial entry span cropped".
std::string describe(const tavu_profile::Query& query) {
  std::string text = query.kind ? fmt::format("{} samples", name_of(kKinds, *query.kind))
                                : std::string("all samples");
  // Tests whether the filter is set, not whether it has text: an empty kernel is a selection of
  // its own and appears as "". Quoting also escapes control characters.
  if (query.kernel) text += fmt::format(", kernel {}", quote_text(*query.kernel));
  if (query.operation_contains) {
    text += fmt::format(", operation containing {}", quote_text(*query.operation_contains));
  }
  if (!query.tiles.empty()) text += fmt::format(", tiles {}", fmt::join(query.tiles, " "));
  // Calls the overload for a phase selection; the comma is added only when it returns some text.
  const std::string phases = describe(PhaseSelection{query.phases, query.phase_instances});
  if (!phases.empty()) text += ", " + phases;
  for (const auto& filter : query.metadata) {
    // A filter on the name alone shows no "=", which keeps it distinct from one that asks for an
    // empty value.
    text += filter.value
                ? fmt::format(", metadata {}={}", quote_text(filter.name), quote_text(*filter.value))
                : fmt::format(", metadata {}", quote_text(filter.name));
  }
  if (query.at_offset) text += fmt::format(", running at cycle {}", *query.at_offset);
  text += fmt::format("; grouped by {}", group_by_name(query.group_by));
  if (query.group_by == GroupBy::Metadata) {
    // A missing key is shown as "" here.
    text += fmt::format(" {}", quote_text(query.metadata_key.value_or("")));
  }
  text += fmt::format(", ordered by {}", sort_name(query.sort_by));
  if (query.limit) text += fmt::format(", first {} groups", *query.limit);
  // Always stated, as the choice changes what the offsets are measured from.
  text += query.shared_clock ? "; shared clock" : "; initial entry span cropped";
  return text;
}

}  // namespace tavu_prof
