// Queries over one profile: options, the sample predicate, group keys and summaries, and the
// query driver with its report.
//
// Example:
//   tavu_profile::Query query;
//   query.kind = tavu_package::ProfileStepKind::Compute;
//   query.group_by = tavu_profile::GroupBy::Kernel;
//   query.limit = 10;
//   const tavu_profile::QueryReport result = tavu_profile::query(table, query);
//   for (const tavu_profile::GroupSummary& group : result.groups)
//     std::cout << group.name << ": " << group.phase_cycles << " cycles\n";
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_profile {

// ---- Options and matching ----

enum class GroupBy : std::uint8_t {
  Kind = 0,
  Kernel = 1,
  Operation = 2,
  Phase = 3,
  Tile = 4,
  Metadata = 5
};
enum class SortBy : std::uint8_t {
  PhaseCycles = 0,
  WorkCycles = 1,
  MaximumCycles = 2,
  Samples = 3,
  Name = 4
};

// A condition on a step's metadata: some entry named `name` (with exactly `value`, when given).
struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const MetadataFilter&, const MetadataFilter&) = default;
};

// One phase instance: a phase and one of its epochs.
struct PhaseInstance {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  friend auto operator<=>(const PhaseInstance&, const PhaseInstance&) = default;
};

// What to select, how to group and order, and how much to list. The defaults select every sample
// with a non-zero length after the crop, group by kernel, order by phase cycles, crop the initial
// entry span, keep every group and list no sample.
struct Query {
  GroupBy group_by = GroupBy::Kernel;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<tavu_package::ProfileStepKind> kind;
  // Exact equality with the stored kernel text: "" selects the steps without a kernel, and
  // "(no kernel)" only steps whose kernel is literally that text.
  std::optional<std::string> kernel;
  std::optional<std::string>
      operation_contains;          // substring of the step's operation; "" selects all
  std::set<std::uint32_t> tiles;   // physical tiles; empty selects all
  std::set<std::uint32_t> phases;  // phase numbers, whatever the epoch
  // Single phase instances, selected beside `phases`: a sample is selected when either set holds
  // its phase or (phase, epoch); when both are empty, every phase is.
  std::set<PhaseInstance> phase_instances;
  // Every filter must hold; any one entry with the filter's name (and value) satisfies it, also
  // where names repeat.
  std::vector<MetadataFilter> metadata;
  // The entry name grouped on by GroupBy::Metadata. Absent means the empty name, so steps without
  // an entry of empty name all fall into the one group "(missing)".
  std::optional<std::string> metadata_key;
  std::optional<std::uint64_t> at_offset;  // select samples running at this timeline cycle
  bool shared_clock = false;               // true: no crop of the initial entry span
  std::optional<std::size_t> limit;        // at most this many groups
  std::size_t sample_limit = 0;            // list at most this many samples
  // A window of timeline cycles: select the samples that overlap [from_offset, to_offset), those
  // that end after from_offset and start before to_offset. Either bound may be absent; a window
  // that does not end after it starts selects nothing.
  std::optional<std::uint64_t> from_offset{};
  std::optional<std::uint64_t> to_offset{};
};

// True when the query selects the sample of physical tile `tile` placed at `offset` with length
// `sample_duration` (after the crop). at_offset selects offset <= at < offset + sample_duration;
// the window offset < to_offset and offset + sample_duration > from_offset.
// Text comparisons are byte for byte.
bool matches_query(const Query& query, std::uint32_t tile, const tavu_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) noexcept;

// ---- Group keys and summaries ----

// A group's name and dimensions (ordered by dimension name).
struct GroupKey {
  std::string name;
  std::map<std::string, std::string> dimensions;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

// The group of a sample under query.group_by (and query.metadata_key): kind name; kernel or
// "(no kernel)"; operation; "phase P/E" with "epoch" and "phase"; "tile N" with "physicalTile"; or
// the value of the first entry named metadata_key (the first wins where names repeat), or
// "(missing)", with "metadataKey" and "metadataValue".
GroupKey group_key(const Query& query, std::uint32_t tile, const tavu_package::CycleSample& sample);

// The summary of one group. Cycle values lie on the normalised timeline; phase_ms is the only
// value in milliseconds.
struct GroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::size_t sample_count = 0;
  std::size_t tile_count = 0;      // distinct physical tiles
  std::size_t phase_count = 0;     // distinct (phase, epoch) pairs
  std::uint64_t phase_cycles = 0;  // union of the samples' intervals
  double phase_ms = 0.0;
  std::uint64_t work_cycles = 0;      // sum of the samples' lengths
  double average_active_tiles = 0.0;  // work_cycles / phase_cycles, 0.0 when phase_cycles is 0
  double mean_cycles = 0.0;           // work_cycles / sample_count, 0.0 when sample_count is 0
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint64_t first_offset = 0;  // smallest start
  std::uint64_t last_offset = 0;   // largest end
  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

// Cycles covered by the union of half-open [start, end) intervals; an interval whose end is not
// after its start covers nothing. Throws std::overflow_error if a sum overflows (unreachable for
// values below 2^63).
std::uint64_t union_length(std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals);

// The element at index floor((n - 1) * percentage / 100) of an ascending list; 0 when empty.
// Callers pass at most 100; a larger percentage reads the last element.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::size_t percentage) noexcept;

// The group order: the sort_by key (larger first; Name ascending), then first_offset ascending,
// then name ascending as bytes. less means left comes first.
std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept;

// ---- Query execution and report ----

struct MetadataEntry {
  std::string name;
  std::string value;
  friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
};

// One listed sample, with copies of its step's texts.
struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;    // start on the normalised timeline
  std::uint32_t duration = 0;  // length on the normalised timeline, never 0
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;
  std::string operation;
  std::string kernel;
  std::vector<MetadataEntry> metadata;  // all entries, in stored order
  friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};

struct QueryReport {
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;             // entries in report.tiles, empty ones included
  std::size_t sample_count = 0;           // every sample of the report
  std::size_t matched_sample_count = 0;   // samples with a non-zero length that the query selects
  std::uint64_t profile_span_cycles = 0;  // over every sample, selected or not
  double profile_span_ms = 0.0;
  std::optional<std::uint64_t> at_offset;
  std::vector<GroupSummary> groups;   // ordered by compare_groups, cut to limit
  std::vector<SampleRecord> samples;  // longest first, then tile, then offset; at most sample_limit
  std::optional<std::uint64_t> from_offset{};  // the query's window, as given
  std::optional<std::uint64_t> to_offset{};
  friend bool operator==(const QueryReport&, const QueryReport&) = default;
};

// Runs one query over one profile. Any number of calls may run at once, on any threads, also over
// the same table and query. The report owns copies of every text it shows: it does not refer to
// the table.
// Cost: one walk over the columns that the query reads, plus a second walk over the selected
// samples of a grouping in which some large group's later lengths differ much from its first ones
// (its percentiles are then collected in full); sorting the groups and the listed samples. Texts
// compare as ids: a text that the query names is looked up in the table's pool once, and each
// distinct operation text is searched for operation_contains once. Extra memory grows with the
// number of groups, tiles, phase instances and distinct texts and with sample_limit, not with the
// number of samples (except in that second walk, which keeps the lengths of the groups that need
// it).
// Throws std::overflow_error only on a count or sum overflow (unreachable below 2^32 samples).
QueryReport query(const tavu_package::ProfileTable& table, const Query& query);

// The same over records: query(ProfileTable::from_report(report), query). On top of the query it
// converts the whole report, interning every text of every sample, and holds the table (about a
// sixth of the records' size) for the duration of the call; callers that query one profile more
// than once should convert it once and query the table.
QueryReport query(const tavu_package::ProfileReport& report, const Query& query);

}  // namespace tavu_profile
