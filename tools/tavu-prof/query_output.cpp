/*
 * Renders a finished query report as text in one of three shapes: JSON, an aligned table or CSV.
 * Each renderer builds and returns one whole string and leaves writing it out to the caller. JSON
 * and CSV give the groups in the order and number the report holds, while the table re-sorts and
 * cuts its own copy first. Sample metadata takes a different form in each: nested arrays in JSON,
 * the same pairs as JSON text inside one CSV cell, and NAME=VALUE words in the table.
 */
#include "query_output.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "csv_output.hpp"
#include "natural_order.hpp"
#include "query_options.hpp"
#include "table_output.hpp"

namespace tavu_prof {
namespace {

// The space goes in only once there is text before it, so two entries give "a=1 b=2" and a sample
// without metadata gives an empty cell.
std::string metadata_text(const std::vector<tavu_profile::MetadataEntry>& metadata) {
  std::string text;
  for (const auto& entry : metadata) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}", entry.name, entry.value);
  }
  return text;
}

// Metadata pairs as the JSON text [[NAME, VALUE], ...].
std::string metadata_json(const std::vector<tavu_profile::MetadataEntry>& metadata) {
  std::string text;
  // The writer puts its output straight into text, so text has to be declared first and is
  // complete once the outer array is closed. No entries give [].
  JsonWriter json(text);
  json.begin_array();
  for (const auto& entry : metadata) {
    json.begin_array();
    json.value(entry.name);
    json.value(entry.value);
    json.end_array();
  }
  json.end_array();
  return text;
}

}  // namespace

// The names serve query_csv twice, as column headings and as keys into a group's dimensions, so
// their spelling must match those keys and their order here is the column order. A grouping that
// falls to the default adds no columns. The views point at string literals and so stay valid after
// the return.
std::vector<std::string_view> dimension_names(tavu_profile::GroupBy group_by) {
  switch (group_by) {
    case tavu_profile::GroupBy::Phase:
      return {"epoch", "phase"};
    case tavu_profile::GroupBy::Tile:
      return {"physicalTile"};
    case tavu_profile::GroupBy::Metadata:
      return {"metadataKey", "metadataValue"};
    default:
      return {};
  }
}

// Writes one complete object at the writer's current position, so the caller must have opened an
// array or written a key first. The dimensions object is written even when the group has none,
// which keeps the key present for readers.
void write_group_json(JsonWriter& json, const tavu_profile::GroupSummary& group) {
  json.begin_object();
  json.field("name", group.name);
  json.key("dimensions");
  json.begin_object();
  for (const auto& [name, value] : group.dimensions)
    json.field(name, value);
  json.end_object();
  json.field("sample_count", group.sample_count);
  json.field("tile_count", group.tile_count);
  json.field("phase_count", group.phase_count);
  json.field("phase_cycles", group.phase_cycles);
  json.field("phase_ms", group.phase_ms);
  json.field("work_cycles", group.work_cycles);
  json.field("average_active_tiles", group.average_active_tiles);
  json.field("mean_cycles", group.mean_cycles);
  json.field("p50_cycles", group.p50_cycles);
  json.field("p95_cycles", group.p95_cycles);
  json.field("maximum_cycles", group.maximum_cycles);
  json.field("first_offset", group.first_offset);
  json.field("last_offset", group.last_offset);
  json.end_object();
}

std::string query_json(const tavu_profile::QueryReport& report) {
  std::string out;
  // A size estimate that saves regrowing the string: 10 groups and 5 samples reserve 256 + 4000 +
  // 1000 = 5256 bytes. Longer output still fits, since the string grows as needed.
  out.reserve(256 + report.groups.size() * 400 + report.samples.size() * 200);
  JsonWriter json(out);
  json.begin_object();
  json.field("clock_hz", report.clock_hz);
  json.field("tile_count", report.tile_count);
  json.field("sample_count", report.sample_count);
  json.field("matched_sample_count", report.matched_sample_count);
  json.field("profile_span_cycles", report.profile_span_cycles);
  json.field("profile_span_ms", report.profile_span_ms);
  json.key("at_offset");
  // The key is written in both cases, and null keeps "no offset asked for" distinct from offset 0.
  if (report.at_offset) {
    json.value(*report.at_offset);
  } else {
    json.null();
  }
  json.key("groups");
  json.begin_array();
  for (const auto& group : report.groups)
    write_group_json(json, group);
  json.end_array();
  json.key("samples");
  json.begin_array();
  for (const auto& sample : report.samples) {
    json.begin_object();
    json.field("physical_tile", sample.physical_tile);
    json.field("offset", sample.offset);
    json.field("duration", sample.duration);
    json.field("phase", sample.phase);
    json.field("epoch", sample.epoch);
    json.field("kind", sample.kind);
    json.field("operation", sample.operation);
    json.field("kernel", sample.kernel);
    json.key("metadata");
    json.begin_array();
    // Pairs in an array keep the entries' order and any repeated name, which an object keyed by
    // name could not be relied on to do.
    for (const auto& entry : sample.metadata) {
      json.begin_array();
      json.value(entry.name);
      json.value(entry.value);
      json.end_array();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

// Takes the report by value because sorting and cutting change its groups.
std::string query_table(tavu_profile::QueryReport report, const tavu_profile::Query& query,
                        std::string_view file, bool colour) {
  auto& all_groups = report.groups;
  double total_work = 0;  // in a double: the sum of many 64-bit counts may pass 2^64
  // Summed before the limit cuts the list, so "% of work" refers to all groups: with work 60, 30
  // and 10 and a limit of 1, the row left shows 60.0%, not 100.0%.
  for (const auto& group : all_groups)
    total_work += static_cast<double>(group.work_cycles);
  // Sorting has to precede the cut: of "tile 0", "tile 10" and "tile 2" with a limit of 2, it
  // keeps tiles 0 and 2. Under another sort key the report's own order stands.
  if (query.sort_by == tavu_profile::SortBy::Name) {
    // Group names are unique, and only equal names compare equal.
    std::ranges::sort(all_groups, natural_less, &tavu_profile::GroupSummary::name);
  }
  // The size test also keeps begin() + limit inside the vector. Without a limit every group stays.
  if (query.limit && all_groups.size() > *query.limit) {
    all_groups.erase(all_groups.begin() + static_cast<std::ptrdiff_t>(*query.limit),
                     all_groups.end());
  }
  // A whole of zero, as with an empty span or no work, gives "-" instead of a division by zero; 1
  // of 8 gives "12.5%".
  const auto share = [](double part, double whole) {
    return whole > 0 ? fmt::format("{:.1f}%", 100.0 * part / whole) : std::string("-");
  };
  const auto span = static_cast<double>(report.profile_span_cycles);

  std::string out;
  // The file name goes through printable so that control characters in it do not reach the
  // terminal.
  fmt::format_to(std::back_inserter(out),
                 "{}: {} tiles, {} samples, span {} cycles ({:.3f} ms at {} Hz)\n", printable(file),
                 report.tile_count, report.sample_count, report.profile_span_cycles,
                 report.profile_span_ms, report.clock_hz);
  fmt::format_to(std::back_inserter(out), "matched {} samples: {}\n\n", report.matched_sample_count,
                 describe(query));
  // Headings and row cells are matched by position alone, so a column added here needs its cell at
  // the same place in add_row below.
  Table groups({{"group", Align::Left},
                {"samples"},
                {"tiles"},
                {"busy cycles"},
                {"busy ms"},
                {"% of span"},
                {"work cycles"},
                {"% of work"},
                {"avg tiles"},
                {"mean"},
                {"p50"},
                {"p95"},
                {"max"}});
  for (const auto& group : report.groups) {
    // The two shares have different bases: busy cycles are measured against the profile's span,
    // work cycles against the work of all groups.
    groups.add_row(
        {group.name, fmt::format("{}", group.sample_count), fmt::format("{}", group.tile_count),
         fmt::format("{}", group.phase_cycles), fmt::format("{:.3f}", group.phase_ms),
         share(static_cast<double>(group.phase_cycles), span), fmt::format("{}", group.work_cycles),
         share(static_cast<double>(group.work_cycles), total_work),
         fmt::format("{:.2f}", group.average_active_tiles),
         fmt::format("{:.1f}", group.mean_cycles), fmt::format("{}", group.p50_cycles),
         fmt::format("{}", group.p95_cycles), fmt::format("{}", group.maximum_cycles)});
  }
  groups.render(out, colour);
  // Without samples the output ends after the group table, with no heading over an empty second
  // one.
  if (report.samples.empty()) return out;
  out += "\nlongest samples\n";
  Table samples({{"tile"},
                 {"offset"},
                 {"cycles"},
                 {"phase/epoch", Align::Left},
                 {"kind", Align::Left},
                 {"kernel", Align::Left},
                 {"operation", Align::Left},
                 {"metadata", Align::Left}});
  for (const auto& sample : report.samples) {
    // Phase and epoch share a cell, so phase 3 in epoch 12 reads "3/12". Kernel comes before
    // operation here, the reverse of the CSV columns.
    samples.add_row({fmt::format("{}", sample.physical_tile), fmt::format("{}", sample.offset),
                     fmt::format("{}", sample.duration),
                     fmt::format("{}/{}", sample.phase, sample.epoch), sample.kind, sample.kernel,
                     sample.operation, metadata_text(sample.metadata)});
  }
  samples.render(out, colour);
  return out;
}

// The flag picks samples or groups, never both, so that every row under the header has the same
// columns. The header is written even when no rows follow.
std::string query_csv(const tavu_profile::QueryReport& report, const tavu_profile::Query& query,
                      bool samples) {
  std::string out;
  CsvWriter csv(out);
  if (samples) {
    for (const char* name : {"physical_tile", "offset", "duration", "phase", "epoch", "kind",
                             "operation", "kernel", "metadata"}) {
      csv.text(name);
    }
    csv.end_row();
    for (const auto& sample : report.samples) {
      csv.number(sample.physical_tile);
      csv.number(sample.offset);
      csv.number(sample.duration);
      csv.number(sample.phase);
      csv.number(sample.epoch);
      csv.text(sample.kind);
      csv.text(sample.operation);
      csv.text(sample.kernel);
      // Metadata varies in length from sample to sample, so it is packed into one cell to keep the
      // column count fixed.
      csv.text(metadata_json(sample.metadata));
      csv.end_row();
    }
    return out;
  }
  // The dimension columns come from the query, not from the groups, so the header is right even
  // with no groups. The query must therefore be the one that produced the report.
  const auto dimensions = dimension_names(query.group_by);
  csv.text("name");
  for (const std::string_view name : dimensions)
    csv.text(name);
  for (const char* name : {"sample_count", "tile_count", "phase_count", "phase_cycles", "phase_ms",
                           "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
                           "p95_cycles", "maximum_cycles", "first_offset", "last_offset"}) {
    csv.text(name);
  }
  csv.end_row();
  for (const auto& group : report.groups) {
    csv.text(group.name);
    for (const std::string_view name : dimensions) {
      const auto found = group.dimensions.find(std::string(name));
      // A group lacking this dimension still fills the cell, or its later values would slide one
      // column to the left.
      if (found == group.dimensions.end()) {
        csv.empty();
      } else {
        csv.text(found->second);
      }
    }
    // These calls follow the order of the header names above; change both together. Unlike the
    // table, nothing is rounded here before it reaches the writer.
    csv.number(group.sample_count);
    csv.number(group.tile_count);
    csv.number(group.phase_count);
    csv.number(group.phase_cycles);
    csv.number(group.phase_ms);
    csv.number(group.work_cycles);
    csv.number(group.average_active_tiles);
    csv.number(group.mean_cycles);
    csv.number(group.p50_cycles);
    csv.number(group.p95_cycles);
    csv.number(group.maximum_cycles);
    csv.number(group.first_offset);
    csv.number(group.last_offset);
    csv.end_row();
  }
  return out;
}

}  // namespace tavu_prof
