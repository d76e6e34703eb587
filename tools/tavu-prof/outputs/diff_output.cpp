/*
 * Renders a group diff as JSON, a table for people or CSV. A group may be missing from one side,
 * so row.a and row.b are tested before use: the table shows "-" for that side and the CSV an empty
 * field, not a zero that looks measured. The table and the CSV take the rows in the order
 * diff.groups holds them; sort_by and order serve here to word the headings and the line on
 * ordering, not to sort.
 */
#include "diff_output.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tavu_io/json_writer.hpp>
#include <tavu_profile/vocabulary.hpp>

#include "csv_output.hpp"
#include "field_output.hpp"
#include "request_description.hpp"
#include "query_output.hpp"
#include "table_output.hpp"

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
    // A SortBy value without its own case is headed as busy cycles, so a new one needs a case
    // here.
    default:
      return "busy cycles";
  }
}

// A missing side is tested before within_noise, so a group found in B alone reads "only in B" even
// when it is also marked as noise.
std::string presence(const GroupChange& row) {
  if (!row.a) return "only in B";
  if (!row.b) return "only in A";
  if (row.within_noise) return "few samples";
  return "";
}

// How the rows are ordered, in words.

std::string order_text(const GroupDiff& diff) {
  const std::string_view label = compared_label(diff.sort_by);
  switch (diff.order) {
    case tavu_profile::DiffOrder::Slowdown:
      return fmt::format(
          "rows: per-call slowdowns first (the largest rise of the mean length, in groups with {} "
          "samples or more on each side, \"(no kernel)\" aside), then the largest {} changes",
          diff.min_samples, label);
    // Mean and P50 order by length, so their texts leave out the compared figure's label.
    case tavu_profile::DiffOrder::Mean:
      return "rows: the largest change of the mean length first";
    case tavu_profile::DiffOrder::P50:
      return "rows: the largest change of the p50 length first";
    default:
      return fmt::format("rows: the largest {} changes first", label);
  }
}

std::string signed_text(double value) {
  // The sign is shown for rises too, and decimals are dropped: 1234.0 gives "+1234".
  return fmt::format("{:+.0f}", value);
}

std::string percent_text(std::optional<double> relative) {
  // The input is a fraction: 0.125 gives "+12.5%". No value gives an empty cell.
  return relative ? fmt::format("{:+.1f}%", 100.0 * *relative) : std::string();
}

}  // namespace

std::string diff_json(const GroupDiff& diff, std::string_view a, std::string_view b) {
  std::string out;
  tavu_io::JsonWriter json(out);
  json.begin_object();
  json.field("a", a);
  json.field("b", b);
  // The diff's fields go into the object already open, beside a and b, not into a nested one.
  tavu_profile::visit_fields(diff, JsonFields(json));
  json.end_object();
  out += '\n';
  return out;
}

std::string diff_table(const GroupDiff& diff, const tavu_profile::DiffRequest& request,
                       std::string_view a, std::string_view b, bool colour) {
  const std::string_view label = compared_label(diff.sort_by);
  std::string out = fmt::format(
      "A: {}\nB: {}\n{}; compared: {}\n{}\n"
      "mean % and p50 % are the changes of the per-sample mean and median length: a group called "
      "more often changes its samples, one that got slower its mean and p50; few samples: fewer "
      "than {} on a side, a change within noise\n\n",
      printable(a), printable(b), describe_request(tavu_profile::diff_request_fields, request),
      label, order_text(diff), diff.min_samples);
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
  for (const GroupChange& row : diff.groups) {
    // value_a and value_b are shown only when their side exists; the last cell, under the blank
    // heading, holds the words from presence().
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

std::string diff_csv(const GroupDiff& diff) {
  std::string out;
  CsvWriter csv(out);
  // The header is written by hand: fifteen names in the order in which the loop below writes its
  // fields. CsvWriter does not compare the two, so a new column goes into both.
  csv.text("name");
  csv.text("present");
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
    csv.text(!row.a ? "b" : !row.b ? "a" : "both");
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
    // Turns a missing value into an empty field, so that the row keeps its fifteen fields.
    const auto optional_number = [&csv](std::optional<double> value) {
      if (value) {
        csv.number(*value);
      } else {
        csv.empty();
      }
    };
    optional_number(row.a ? std::optional(row.a->mean_cycles) : std::nullopt);
    optional_number(row.b ? std::optional(row.b->mean_cycles) : std::nullopt);
    optional_number(row.mean_relative_change);
    // The p50 length bypasses optional_number so that its own type picks the number() overload,
    // without a detour through double.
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

}  // namespace tavu_prof
