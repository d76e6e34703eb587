// The query options of `query` and `diff`, one per field of tavu_profile::Query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_prof {

struct QueryOptions {
  std::string group_by = "kernel";
  std::string sort = "phase-cycles";
  std::optional<std::string> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation;
  std::vector<std::uint32_t> tiles;
  std::vector<std::string> phases;    // N or N/E
  std::vector<std::string> metadata;  // NAME or NAME=VALUE
  std::optional<std::string> metadata_key;
  std::optional<std::string> at;    // cycles, or a time with a unit (TimePoint)
  std::optional<std::string> from;  // the window, as --at
  std::optional<std::string> to;
  bool shared_clock = false;
  std::optional<std::size_t> limit;
  std::size_t samples = 0;
};

// Which command the options serve: query's --sort names a group order and --samples lists
// samples; diff's --sort names a DiffSort (the default "slowdown") and nothing is listed.
enum class QueryCommand : std::uint8_t { Query, Diff };

// Adds every query option to `command`, bound to `options`.
void add_query_options(CLI::App& command, QueryOptions& options, QueryCommand which);

// Refuses options that cannot make a query (--group-by metadata without --metadata-key, a window
// in cycles that does not end after it starts) with CommandError(kExitUsage); the commands call
// it before reading any file.
void check_query_options(const QueryOptions& options);

// The query for a profile whose clock is clock_hz (which turns a time given to --at, --from or
// --to into cycles). Throws CommandError when that conversion fails or check_query_options
// refuses the options. diff's --sort sets the compared figure (DiffSort::compared).
tavu_profile::Query to_query(const QueryOptions& options, std::uint64_t clock_hz);

// The query in words, for table headers: what is selected, how it is grouped and (with
// `with_order`) ordered.
std::string describe(const tavu_profile::Query& query, bool with_order = true);

}  // namespace tavu_prof
