#include "query_options.hpp"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/vocabulary.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "phase_option.hpp"
#include "table_output.hpp"
#include "time_argument.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::GroupBy;

// The names as CLI11 checks them.
std::vector<std::string> names_of(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

}  // namespace

void add_query_options(CLI::App& command, QueryOptions& options, QueryCommand which) {
  const bool listing = which == QueryCommand::Query;
  command
      .add_option("--group-by", options.group_by,
                  fmt::format("Group by {}", fmt::join(tavu_profile::group_by_names(), "|")))
      ->check(CLI::IsMember(names_of(tavu_profile::group_by_names())))
      ->option_text("KEY")
      ->default_str("kernel");
  command
      .add_option("--metadata-key", options.metadata_key,
                  "The metadata entry name that --group-by metadata groups on")
      ->option_text("NAME");
  if (listing) {
    command
        .add_option("--sort", options.sort,
                    fmt::format("Order groups by {} (phase-cycles is busy-cycles)",
                                fmt::join(tavu_profile::shown_sort_by_names(), "|")))
        ->check(CLI::IsMember(names_of(tavu_profile::accepted_sort_by_names())))
        ->option_text("KEY")
        ->default_str("busy-cycles");
  } else {
    options.sort = "slowdown";
    command
        .add_option("--sort", options.sort,
                    fmt::format("Order rows by {}: per-call slowdowns first, the largest change "
                                "of the mean or p50 length, or of a group figure",
                                fmt::join(tavu_profile::diff_sort_names(), "|")))
        ->check(CLI::IsMember(names_of(tavu_profile::accepted_diff_sort_names())))
        ->option_text("KEY")
        ->default_str("slowdown");
  }
  command
      .add_option(
          "--kind", options.kind,
          fmt::format("Only steps of kind {}", fmt::join(tavu_package::step_kind_names(), "|")))
      ->check(CLI::IsMember(names_of(tavu_package::step_kind_names())))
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
  command
      .add_option("--at", options.at,
                  "Only samples running at TIME on the timeline (" +
                      std::string(tavu_profile::kTimePointHelp) + ")")
      ->check(time_argument_check())
      ->option_text("TIME");
  command.add_option("--from", options.from, "Only samples that end after TIME (as --at)")
      ->check(time_argument_check())
      ->option_text("TIME");
  command.add_option("--to", options.to, "Only samples that start before TIME (as --at)")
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

void check_query_options(const QueryOptions& options) {
  // Without a key the groups would be the values of an entry with an empty name: almost never
  // what was meant.
  if (tavu_profile::parse_group_by(options.group_by) == GroupBy::Metadata &&
      !options.metadata_key) {
    throw CommandError(kExitUsage,
                       "--group-by metadata needs --metadata-key NAME (the entry to group on)");
  }
  if (window_in_cycles(options.from, options.to)) window_cycles(options.from, options.to, 0);
}

tavu_profile::Query to_query(const QueryOptions& options, std::uint64_t clock_hz) {
  check_query_options(options);
  tavu_profile::Query query;
  // CLI11 checked the names; an unknown one (a caller that skipped the check) keeps the default.
  query.group_by = tavu_profile::parse_group_by(options.group_by).value_or(query.group_by);
  if (const auto diff_sort = tavu_profile::parse_diff_sort(options.sort)) {
    query.sort_by = diff_sort->compared;
  }
  if (options.kind) query.kind = tavu_package::parse_profile_step_kind(*options.kind);
  query.kernel = options.kernel;
  query.operation_contains = options.operation;
  query.tiles.insert(options.tiles.begin(), options.tiles.end());
  PhaseSelection phases = to_phase_selection(options.phases);
  query.phases = std::move(phases.phases);
  query.phase_instances = std::move(phases.instances);
  for (const std::string& filter : options.metadata)
    query.metadata.push_back(tavu_profile::parse_metadata_filter(filter));
  query.metadata_key = options.metadata_key;
  if (options.at) {
    // An instant falls within the cycle that runs at it.
    query.at_offset =
        time_cycles(*options.at, clock_hz, tavu_profile::TimePoint::Rounding::Down, "--at");
  }
  const CycleWindow window = window_cycles(options.from, options.to, clock_hz);
  query.from_offset = window.from;
  query.to_offset = window.to;
  query.shared_clock = options.shared_clock;
  query.limit = options.limit;
  query.sample_limit = options.samples;
  return query;
}

std::string describe(const tavu_profile::Query& query, bool with_order) {
  std::string text = query.kind ? fmt::format("{} samples", tavu_package::to_string(*query.kind))
                                : std::string("all samples");
  if (query.kernel) text += fmt::format(", kernel {}", quote_text(*query.kernel));
  if (query.operation_contains) {
    text += fmt::format(", operation containing {}", quote_text(*query.operation_contains));
  }
  if (!query.tiles.empty()) text += fmt::format(", tiles {}", fmt::join(query.tiles, " "));
  const std::string phases = describe(PhaseSelection{query.phases, query.phase_instances});
  if (!phases.empty()) text += ", " + phases;
  for (const auto& filter : query.metadata) {
    text += filter.value ? fmt::format(", metadata {}={}", quote_text(filter.name),
                                       quote_text(*filter.value))
                         : fmt::format(", metadata {}", quote_text(filter.name));
  }
  if (query.at_offset) text += fmt::format(", running at cycle {}", *query.at_offset);
  if (query.from_offset || query.to_offset) {
    text += ", overlapping cycles ";
    text += query.from_offset ? fmt::format("{}", *query.from_offset) : std::string("0");
    text += query.to_offset ? fmt::format(" to {}", *query.to_offset) : std::string(" onwards");
  }
  text += fmt::format("; grouped by {}", tavu_profile::to_string(query.group_by));
  if (query.group_by == GroupBy::Metadata) {
    text += fmt::format(" {}", quote_text(query.metadata_key.value_or("")));
  }
  if (with_order) text += fmt::format(", ordered by {}", tavu_profile::shown_name(query.sort_by));
  if (query.limit) text += fmt::format(", first {} groups", *query.limit);
  text += query.shared_clock ? "; shared clock" : "; initial entry span cropped";
  return text;
}

}  // namespace tavu_prof
