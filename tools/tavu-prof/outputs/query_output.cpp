/*
 * Renders a query result as JSON, as tables for a terminal, or as CSV. The JSON and CSV forms
 * write the report's fields in the order the report holds them, while the table form picks its
 * columns by hand and works on its own copy of the report. In that copy the steps have a fixed
 * order: the total is summed first, then the groups are sorted, then cut to the limit, and only
 * then written.
 */
#include "query_output.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "csv_output.hpp"
#include "field_output.hpp"
#include "natural_order.hpp"
#include "request_description.hpp"
#include "table_output.hpp"

namespace tavu_prof {
namespace {

std::string metadata_text(const std::vector<tavu_profile::MetadataEntry>& metadata) {
  std::string text;
  for (const auto& entry : metadata) {
    // Every entry adds at least the "=", so the text is empty only before the first one: a=1 and
    // b=2 give "a=1 b=2", with no space at either end.
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}", entry.name, entry.value);
  }
  return text;
}

}  // namespace

std::string query_json(const tavu_profile::QueryReport& report) {
  // The second argument grows with the rows: 10 groups and 5 samples give 256 + 4000 + 1000 =
  // 5256.
  return fields_json(report, 256 + report.groups.size() * 400 + report.samples.size() * 200);
}

std::string query_table(tavu_profile::QueryReport report, const tavu_profile::Query& query,
                        std::string_view file, bool colour) {
  // A reference into the by-value report, so sorting and erasing here changes what the row loop
  // below reads, but not the caller's report.
  auto& all_groups = report.groups;
  double total_work = 0;  // in a double: the sum of many 64-bit counts may pass 2^64
  // Has to run before the limit removes groups. With work 60, 30 and 10 and a limit of 2, the rows
  // show 60.0% and 30.0%; summed after the cut they would show 66.7% and 33.3%.
  for (const auto& group : all_groups)
    total_work += static_cast<double>(group.work_cycles);
  // Any other order is taken from the report as it stands. Sorting after the cut would keep the
  // wrong groups, not just show them in the wrong order.
  if (query.sort_by == tavu_profile::SortBy::Name) {
    // Group names are unique, and only equal names compare equal.
    std::ranges::sort(all_groups, natural_less, &tavu_profile::GroupSummary::name);
  }
  // The size test keeps begin() + limit inside the vector; without a limit every group stays.
  if (query.limit && all_groups.size() > *query.limit) {
    all_groups.erase(all_groups.begin() + static_cast<std::ptrdiff_t>(*query.limit),
                     all_groups.end());
  }
  // A whole of 0, as in a result without work cycles, gives "-" instead of a division by zero.
  const auto share = [](double part, double whole) {
    return whole > 0 ? fmt::format("{:.1f}%", 100.0 * part / whole) : std::string("-");
  };
  const auto span = static_cast<double>(report.profile_span_cycles);

  std::string out;
  fmt::format_to(std::back_inserter(out),
                 "{}: {} tiles, {} samples, span {} cycles ({:.3f} ms at {} Hz)\n", printable(file),
                 report.tile_count, report.sample_count, report.profile_span_cycles,
                 report.profile_span_ms, report.clock_hz);
  fmt::format_to(std::back_inserter(out), "matched {} samples: {}\n\n", report.matched_sample_count,
                 describe_request(tavu_profile::query_request_fields, query));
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
  // The limit above cuts groups only; samples are written in the report's order and number.
  for (const auto& sample : report.samples) {
    samples.add_row({fmt::format("{}", sample.physical_tile), fmt::format("{}", sample.offset),
                     fmt::format("{}", sample.duration),
                     fmt::format("{}/{}", sample.phase, sample.epoch), sample.kind, sample.kernel,
                     sample.operation, metadata_text(sample.metadata)});
  }
  samples.render(out, colour);
  return out;
}

std::string query_csv(const tavu_profile::QueryReport& report, const tavu_profile::Query& query,
                      bool samples) {
  std::string out;
  CsvWriter csv(out);
  // The header is written before the loop, so an empty list still gives a CSV with its column
  // names.
  if (samples) {
    write_csv_header<tavu_profile::SampleRecord>(csv);
    csv.end_row();
    for (const auto& sample : report.samples) {
      write_csv_cells(csv, sample);
      csv.end_row();
    }
    return out;
  }
  // A column per dimension of the grouping, so that a result without groups has them too.
  const auto dimensions = tavu_profile::dimension_names(query.group_by);
  // Header and rows must get the same `dimensions`, or the cells would no longer line up with
  // their columns. Of the query only group_by is used here: its order and limit are not applied
  // again.
  write_csv_header<tavu_profile::GroupSummary>(csv, dimensions);
  csv.end_row();
  for (const auto& group : report.groups) {
    write_csv_cells(csv, group, dimensions);
    csv.end_row();
  }
  return out;
}

}  // namespace tavu_prof
