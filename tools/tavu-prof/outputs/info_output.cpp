/*
 * Renders a profile summary as a table for people or as CSV. The table puts facts on the whole
 * profile above one row per kind; the CSV holds the kinds alone, with header and cells both taken
 * from the KindSummary field list.
 */
#include "info_output.hpp"

#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "csv_output.hpp"
#include "field_output.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::KindSummary;

std::string_view kind_text(const KindSummary& kind) {
  return tavu_package::to_string(kind.kind);
}

// Consecutive numbers shown as ranges: 0-3 5 7-9.
std::string ranges_text(const std::set<std::uint32_t>& numbers) {
  std::string text;
  for (auto it = numbers.begin(); it != numbers.end();) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    // Leaves the iterator on the first number outside the run, which is why the outer loop has no
    // step of its own. For 5 7 8, the first pass stops at 7 and gives "5"; the second runs to the
    // end and gives "7-8".
    for (++it; it != numbers.end() && *it == last + 1; ++it)
      last = *it;
    if (!text.empty()) text += ' ';
    text += first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
  }
  return text;
}

}  // namespace

using tavu_profile::ProfileSummary;

std::string info_table(const ProfileSummary& info, std::string_view file, bool colour) {
  // ranges_text() gives an empty text for no phases, so "none" is put in its place.
  std::string out = fmt::format(
      "{}\n  clock    {} Hz\n  tiles    {}\n  samples  {}\n  span     {} cycles ({:.3f} ms, "
      "initial entry span cropped)\n  phases   {} ({} phase instances)\n\n",
      printable(file), info.clock_hz, info.tile_count, info.sample_count, info.profile_span_cycles,
      info.profile_span_ms, info.phases.empty() ? std::string("none") : ranges_text(info.phases),
      info.phase_instance_count);
  Table table({{"kind", Align::Left}, {"samples"}, {"busy cycles"}, {"busy ms"}, {"work cycles"}});
  for (const KindSummary& k : info.kinds) {
    table.add_row({std::string(kind_text(k)), fmt::format("{}", k.sample_count),
                   fmt::format("{}", k.busy_cycles), fmt::format("{:.3f}", k.busy_ms),
                   fmt::format("{}", k.work_cycles)});
  }
  table.render(out, colour);
  return out;
}

std::string info_csv(const ProfileSummary& info) {
  std::string out;
  CsvWriter csv(out);
  write_csv_header<KindSummary>(csv);
  csv.end_row();
  for (const KindSummary& kind : info.kinds) {
    write_csv_cells(csv, kind);
    csv.end_row();
  }
  return out;
}

}  // namespace tavu_prof
