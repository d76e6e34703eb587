// tavu-prof info: what a profile holds, at a glance.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>
#include <tavu_profile/profile_summary.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "csv_output.hpp"
#include "field_output.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::KindSummary;
using tavu_profile::ProfileSummary;

std::string_view kind_text(const KindSummary& kind) {
  return tavu_package::to_string(kind.kind);
}

// Consecutive numbers shown as ranges: 0-3 5 7-9.
std::string ranges_text(const std::set<std::uint32_t>& numbers) {
  // Walks the sorted set once, folding each run of consecutive numbers into one piece. An empty
  // set gives an empty text, which is why info_table puts "none" in its place.
  std::string text;
  // The header has no increment because the inner loop advances the iterator to the start of the
  // next run.
  for (auto it = numbers.begin(); it != numbers.end();) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    // For 0 1 2 3 5, last grows from 0 to 3 and the loop stops at 5, since 5 is not 3 + 1; the
    // piece is "0-3" and the next run starts at 5.
    for (++it; it != numbers.end() && *it == last + 1; ++it)
      last = *it;
    if (!text.empty()) text += ' ';
    text += first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
  }
  return text;
}

// Totals for the whole profile come first as fixed lines, then one table row per kind. The
// arguments of the format call must keep the order of its placeholders.
std::string info_table(const ProfileSummary& info, std::string_view file, bool colour) {
  std::string out = fmt::format(
      "{}\n  clock    {} Hz\n  tiles    {}\n  samples  {}\n  span     {} cycles ({:.3f} ms, "
      "initial entry span cropped)\n  phases   {} ({} phase instances)\n\n",
      printable(file), info.clock_hz, info.tile_count, info.sample_count, info.profile_span_cycles,
      info.profile_span_ms, info.phases.empty() ? std::string("none") : ranges_text(info.phases),
      info.phase_instance_count);
  Table table({{"kind", Align::Left}, {"samples"}, {"busy cycles"}, {"busy ms"}, {"work cycles"}});
  for (const KindSummary& k : info.kinds) {
    // Cells are matched to columns by position, so they follow the order of the column list above.
    table.add_row({std::string(kind_text(k)), fmt::format("{}", k.sample_count),
                   fmt::format("{}", k.busy_cycles), fmt::format("{:.3f}", k.busy_ms),
                   fmt::format("{}", k.work_cycles)});
  }
  table.render(out, colour);
  return out;
}

// Holds only the rows per kind: the clock, span and phase totals of the table form do not appear
// here. Without kinds the result is the header row alone.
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

}  // namespace

Command add_info_command(CLI::App& app) {
  struct Options {
    std::string file;
    // Applies when no --format is given.
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  // Shared with the callback below, since CLI11 fills these fields only after this function has
  // returned.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "info", "Clock, tiles, samples, span, samples and busy cycles per kind, phases present");
  command->footer("Example:\n  tavu-prof info profile.json.zst");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  command->add_option("FILE", options->file, "Profile file (.json, .jsonl, .zst, .parquet; - for stdin)")
      ->required();
  return {command, [options] {
            // The profile is loaded and summarised before anything is written, so an exception
            // from either step leaves the output untouched.
            const ProfileSummary info =
                tavu_profile::summarize_profile(load_profile(options->file, options->read));
            std::string text;
            switch (options->format) {
              case Format::Json:
                text = fields_json(info);
                break;
              case Format::Csv:
                text = info_csv(info);
                break;
              // Covers the table form, the remaining one of the three names accepted above. Colour
              // is considered only when the text goes to standard output, so a file named by -o is
              // written without it.
              default:
                text =
                    info_table(info, options->file, options->output.empty() && colour_on_stdout());
                break;
            }
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
