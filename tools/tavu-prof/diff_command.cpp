// tavu-prof diff: the group summaries of two profiles side by side, largest change first.
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/vocabulary.hpp>

#include <tavu_io/json_writer.hpp>
#include "cli_options.hpp"
#include "commands.hpp"
#include "csv_output.hpp"
#include "diagnostic.hpp"
#include "field_output.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "profile_stream.hpp"
#include "query_options.hpp"
#include "query_output.hpp"
#include "selection_warnings.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::GroupChange;
using tavu_profile::GroupDiff;
using tavu_profile::SortBy;

// The compared figure as a table heads it.
std::string_view compared_label(SortBy sort_by) {
  switch (sort_by) {
    case SortBy::WorkCycles:
      return "work cycles";
    case SortBy::MaximumCycles:
      return "max cycles";
    case SortBy::Samples:
      return "samples";
    // Any other sort key is labelled busy cycles, so a new key with a figure of its own needs a
    // case here.
    default:
      return "busy cycles";
  }
}

// Text for the table's last column, which has no heading. A missing side is tested before the
// noise mark, so a group found in one profile reads "only in A" or "only in B" even if
// within_noise is set as well. An empty text means both sides are present and the change is not
// marked as noise.
std::string presence(const GroupChange& row) {
  if (!row.a) return "only in B";
  if (!row.b) return "only in A";
  if (row.within_noise) return "few samples";
  return "";
}

// How the rows are ordered, in words.
std::string order_text(const GroupDiff& diff) {
  // The label matters for the slowdown order, where it names the figure that ranks the remaining
  // rows, and for the default order. The mean and p50 orders do not use it.
  const std::string_view label = compared_label(diff.sort_by);
  switch (diff.order) {
    case tavu_profile::DiffOrder::Slowdown:
      return fmt::format(
          "rows: per-call slowdowns first (the largest rise of the mean length, in groups with {} "
          "samples or more on each side, \"(no kernel)\" aside), then the largest {} changes",
          diff.min_samples, label);
    case tavu_profile::DiffOrder::Mean:
      return "rows: the largest change of the mean length first";
    case tavu_profile::DiffOrder::P50:
      return "rows: the largest change of the p50 length first";
    default:
      return fmt::format("rows: the largest {} changes first", label);
  }
}

// Writes the two file arguments first, then lets visit_fields pass the members of the diff to
// JsonFields, which adds them to the same open object. The names and order of those members are
// thus decided by visit_fields, not here.
std::string diff_json(const GroupDiff& diff, std::string_view a, std::string_view b) {
  std::string out;
  tavu_io::JsonWriter json(out);
  json.begin_object();
  json.field("a", a);
  json.field("b", b);
  tavu_profile::visit_fields(diff, JsonFields(json));
  json.end_object();
  out += '\n';
  return out;
}

// The sign is shown for rises as well as falls, and decimals are rounded away: 1200 gives "+1200"
// and -35.4 gives "-35".
std::string signed_text(double value) {
  return fmt::format("{:+.0f}", value);
}

// The input is a fraction, not a percentage: 0.125 gives "+12.5%". Without a value the cell stays
// empty, which differs from "+0.0%" for no change.
std::string percent_text(std::optional<double> relative) {
  return relative ? fmt::format("{:+.1f}%", 100.0 * *relative) : std::string();
}

// Builds a heading that explains the columns, then one row for each group in the order the diff
// already has; nothing is sorted or cut here. The file names pass through printable because they
// are user text that may reach a terminal.
std::string diff_table(const GroupDiff& diff, const tavu_profile::Query& query, std::string_view a,
                       std::string_view b, bool colour) {
  const std::string_view label = compared_label(diff.sort_by);
  std::string out = fmt::format(
      "A: {}\nB: {}\n{}; compared: {}\n{}\n"
      "mean % and p50 % are the changes of the per-sample mean and median length: a group called "
      "more often changes its samples, one that got slower its mean and p50; few samples: fewer "
      "than {} on a side, a change within noise\n\n",
      printable(a), printable(b), describe(query, false), label, order_text(diff),
      diff.min_samples);
  Table table({{"group", Align::Left},
               {fmt::format("A {}", label)},
               {fmt::format("B {}", label)},
               {"change"},
               {"change %"},
               {"A samples"},
               {"B samples"},
               {"mean %"},
               {"p50 %"},
               {"", Align::Left}});
  // A dash marks a group the profile does not have, so it cannot be mistaken for a group whose
  // figure is 0. The side is tested before its summary is dereferenced.
  for (const GroupChange& row : diff.groups) {
    table.add_row({row.name, row.a ? fmt::format("{}", row.value_a) : "-",
                   row.b ? fmt::format("{}", row.value_b) : "-", signed_text(row.change),
                   percent_text(row.relative_change),
                   row.a ? fmt::format("{}", row.a->sample_count) : "-",
                   row.b ? fmt::format("{}", row.b->sample_count) : "-",
                   percent_text(row.mean_relative_change), percent_text(row.p50_relative_change),
                   presence(row)});
  }
  table.render(out, colour);
  return out;
}

// One heading row, then one row of 15 cells for each group. The headings and the cells are two
// separate lists matched by position, so a column added, removed or moved in one must change in
// the other.
std::string diff_csv(const GroupDiff& diff) {
  std::string out;
  CsvWriter csv(out);
  csv.text("name");
  csv.text("present");
  // The heading carries the name of the compared figure, so it changes with the sort key: if
  // compared is "samples", the two columns are a_samples and b_samples.
  csv.text(fmt::format("a_{}", diff.compared));
  csv.text(fmt::format("b_{}", diff.compared));
  csv.text("change");
  csv.text("relative_change");
  csv.text("a_sample_count");
  csv.text("b_sample_count");
  for (const char* name : {"a_mean_cycles", "b_mean_cycles", "mean_relative_change", "a_p50_cycles",
                           "b_p50_cycles", "p50_relative_change", "within_noise"}) {
    csv.text(name);
  }
  csv.end_row();
  for (const GroupChange& row : diff.groups) {
    csv.text(row.name);
    // Names the side or sides that have the group: without A it is "b", without B it is "a".
    csv.text(!row.a ? "b" : !row.b ? "a" : "both");
    // A missing side is written as an empty cell, not as 0, and the cell must still be written or
    // the later values would slide under the wrong headings.
    if (row.a) {
      csv.number(row.value_a);
    } else {
      csv.empty();
    }
    if (row.b) {
      csv.number(row.value_b);
    } else {
      csv.empty();
    }
    csv.number(row.change);
    // The relative change may be absent even though the absolute change above is written for every
    // group.
    if (const auto relative = row.relative_change) {
      csv.number(*relative);
    } else {
      csv.empty();
    }
    if (row.a) {
      csv.number(row.a->sample_count);
    } else {
      csv.empty();
    }
    if (row.b) {
      csv.number(row.b->sample_count);
    } else {
      csv.empty();
    }
    // Writes the value or an empty cell, so that each call fills exactly one column.
    const auto optional_number = [&csv](std::optional<double> value) {
      if (value) {
        csv.number(*value);
      } else {
        csv.empty();
      }
    };
    // Wrapping the mean in an optional gives both branches a common type, and the summary is
    // dereferenced only when the side exists.
    optional_number(row.a ? std::optional(row.a->mean_cycles) : std::nullopt);
    optional_number(row.b ? std::optional(row.b->mean_cycles) : std::nullopt);
    optional_number(row.mean_relative_change);
    if (row.a) {
      csv.number(row.a->p50_cycles);
    } else {
      csv.empty();
    }
    if (row.b) {
      csv.number(row.b->p50_cycles);
    } else {
      csv.empty();
    }
    optional_number(row.p50_relative_change);
    csv.flag(row.within_noise);
    csv.end_row();
  }
  return out;
}

}  // namespace

// Registers the subcommand and returns it with its action. The action queries each profile
// separately, joins the two reports into one diff, and formats that diff as a table, JSON or CSV.
Command add_diff_command(CLI::App& app) {
  struct Options {
    QueryOptions query;
    std::string a;
    std::string b;
    // The default comes from the library, while the help text and default_str below spell out 10;
    // they have to be kept in step with the constant.
    std::size_t min_samples = tavu_profile::kDefaultDiffMinSamples;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "diff", "Group summaries of two profiles side by side, per-call slowdowns first");
  command->footer(
      "By default (--sort slowdown) the groups whose per-sample mean length rose come first, the "
      "largest rise first, among those with --min-samples samples or more on each side (fewer is "
      "within noise, marked \"few samples\") other than \"(no kernel)\"; then every other group, "
      "the largest change of busy cycles first. --sort mean or p50 orders by the largest change "
      "of the mean or median (p50) length; --sort busy-cycles, work-cycles, maximum-cycles or "
      "samples compares that figure, the largest change first. --limit keeps the first rows. The "
      "change of a group's mean and p50 length tells a group that runs more often (more samples, "
      "same mean) from one that got slower (longer samples).\n\n"
      "Example:\n"
      "  tavu-prof diff --kind compute before.json after.json\n"
      "  tavu-prof diff --group-by phase --sort work-cycles --limit 20 before.json after.json");
  add_query_options(*command, options->query, QueryCommand::Diff);
  command
      ->add_option("--min-samples", options->min_samples,
                   "A group with fewer samples on either side changes within noise (default 10)")
      ->check(decimal<std::size_t>())
      ->option_text("N")
      ->default_str("10");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  command->add_option("A", options->a, "The profile before")->required();
  command->add_option("B", options->b, "The profile after")->required();

  return {
      command, [options] {
        // Both calls come before any file is read, so a mistake in the arguments does not cost the
        // time of loading two profiles. Standard input can be consumed once, which is why the two
        // names are checked together.
        check_query_options(options->query);
        require_standard_input_once({options->a, options->b});
        // The two sides are read and queried at once, each on a thread of its own, and only
        // their reports are kept; their warnings are given after, A's first. Each side converts
        // a time given to --at with its own clock. The limit applies to the joined rows, not to
        // each side.
        const std::array<std::string, 2> files{options->a, options->b};
        // Indexed by side, 0 for A and 1 for B. Each side's callback writes its own elements, so
        // the two threads share no element and need no lock.
        std::array<tavu_profile::QueryReport, 2> reports;
        std::array<std::vector<tavu_profile::SelectionMiss>, 2> misses;
        const auto failure = stream_profiles(
            files, options->read, 0,
            [&options, &reports, &misses](std::size_t, std::size_t side,
                                          tavu_package::ProfileTable profile) {
              tavu_profile::Query query = to_query(options->query, profile.clock_hz());
              // The misses are collected here because the callback owns the profile and drops it
              // on return; after that only the report remains.
              misses[side] = tavu_profile::unmatched_selection(profile, query);
              // Cutting each side on its own would make groups look absent. With a limit of 1, if
              // x leads in A and y leads in B, the join would show x as only in A and y as only in
              // B, even when both profiles have both.
              query.limit.reset();
              reports[side] = tavu_profile::query(profile, query);
              return true;
            });
        // A failure comes back as a stored exception; rethrowing it here hands it to the caller's
        // usual error handling before either report is used.
        if (failure) std::rethrow_exception(failure->error);
        const auto& [report_a, report_b] = reports;
        // A fresh query that still has its limit, unlike the copies changed in the callback. It
        // supplies the sort key, the limit and the description in the table heading, with A's
        // clock used for any time in it.
        const tavu_profile::Query query = to_query(options->query, report_a.clock_hz);
        for (std::size_t side = 0; side < files.size(); ++side) {
          warn_about_misses(misses[side], query.metadata, files[side]);
        }
        // A sort text that parse_diff_sort does not recognise falls back to the default DiffSort.
        // Only its order is used below; the compared figure comes from query.sort_by.
        const tavu_profile::DiffSort sort =
            tavu_profile::parse_diff_sort(options->query.sort).value_or(tavu_profile::DiffSort{});
        // The limit takes effect here, on the joined rows.
        const GroupDiff diff =
            tavu_profile::diff_groups(report_a, report_b, query.sort_by, query.limit,
                                      {.order = sort.order, .min_samples = options->min_samples});
        std::string text;
        switch (options->format) {
          case Format::Json:
            text = diff_json(diff, options->a, options->b);
            break;
          case Format::Csv:
            text = diff_csv(diff);
            break;
          default:
            // Colour needs both an absent -o and a standard output that takes it, so a table
            // written to a file has no colour codes.
            text = diff_table(diff, query, options->a, options->b,
                              options->output.empty() && colour_on_stdout());
            break;
        }
        write_output(options->output, text);
        return 0;
      }};
}

}  // namespace tavu_prof
