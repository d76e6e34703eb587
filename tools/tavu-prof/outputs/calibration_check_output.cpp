/*
 * Renders a finished calibration check as a table, JSON or CSV, and words the warnings about
 * databases that were taken differently. The functions only read the CheckContext and return text,
 * leaving the writing to the caller. The table groups the changes into one section per kind and
 * hides new and vanished ones unless verbose is set, whereas JSON and CSV list every change in the
 * order the check holds them.
 */
#include "calibration_check_output.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <tavu_profile/vocabulary.hpp>

#include <tavu_io/json_writer.hpp>
#include "calibration_output.hpp"
#include "csv_output.hpp"
#include "field_output.hpp"
#include "table_output.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::CalibrationChange;
using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationCheck;

// The kinds of change as a text list: "slower, new".
std::string kinds_text(const std::set<CalibrationChangeKind>& kinds) {
  // The set yields each kind once, in its sort order, so the list does not depend on how the kinds
  // were given.
  std::string text;
  for (const CalibrationChangeKind kind : kinds) {
    if (!text.empty()) text += ", ";
    text += tavu_profile::to_string(kind);
  }
  return text;
}

// A new measurement has no counterpart in the baseline and a vanished one has none in the current
// run. These predicates decide which medians and sample counts a row may show.
bool has_baseline(const CalibrationChange& change) {
  return change.kind != CalibrationChangeKind::New;
}
bool has_current(const CalibrationChange& change) {
  return change.kind != CalibrationChangeKind::Vanished;
}
bool compared(const CalibrationChange& change) {
  return has_baseline(change) && has_current(change);
}

std::string change_percent(const CalibrationChange& change) {
  // A change without a finite ratio, as from a baseline median of 0, has no meaningful percentage.
  if (!std::isfinite(change.relative_change)) return "from 0";
  // The sign is always printed: 0.125 becomes "+12.5%" and -0.25 becomes "-25.0%".
  return fmt::format("{:+.1f}%", 100.0 * change.relative_change);
}

// One section of the report: a heading with the count and a table of the changes of one kind.
void add_section(std::string& out, const CalibrationCheck& check, CalibrationChangeKind kind,
                 bool colour) {
  const std::size_t count = check.count(kind);
  // A kind without changes leaves no trace, not even a heading.
  if (count == 0) return;
  std::vector<Column> columns;
  // The columns are chosen by kind here and the cells by the predicates in the loop below. Both
  // choices must give the same number and order of entries, or the cells end up under the wrong
  // headings.
  if (kind == CalibrationChangeKind::Slower || kind == CalibrationChangeKind::Faster) {
    columns = {{"change"}, {"baseline median"}, {"median"}, {"samples"}};
  } else if (kind == CalibrationChangeKind::New) {
    columns = {{"median"}, {"samples"}};
  } else {
    columns = {{"baseline median"}, {"baseline samples"}};
  }
  // Kernel and dimensions close the row for every kind, so they are added once here and once after
  // the cells.
  columns.push_back({"kernel", Align::Left});
  columns.push_back({"dimensions", Align::Left});
  Table table(std::move(columns));
  for (const auto& change : check.changes) {
    if (change.kind != kind) continue;
    std::vector<std::string> cells;
    if (compared(change)) {
      cells = {change_percent(change), fmt::format("{}", change.baseline_median_cycles),
               fmt::format("{}", change.median_cycles), fmt::format("{}", change.samples)};
    } else if (has_current(change)) {
      cells = {fmt::format("{}", change.median_cycles), fmt::format("{}", change.samples)};
    } else {
      cells = {fmt::format("{}", change.baseline_median_cycles),
               fmt::format("{}", change.baseline_samples)};
    }
    cells.push_back(change.key.kernel);
    cells.push_back(dimensions_text(change.key.dimensions));
    table.add_row(std::move(cells));
  }
  out += fmt::format("\n{} ({})\n", tavu_profile::to_string(kind), count);
  table.render(out, colour);
}

}  // namespace

// Builds the verdict line, the line on what was compared, an optional clock note and then the
// sections. The counts of new and vanished measurements stand in the verdict even when their
// sections are hidden.
std::string check_table(const CheckContext& c, bool colour) {
  const CalibrationCheck& check = c.check;
  const std::size_t added = check.count(CalibrationChangeKind::New);
  const std::size_t vanished = check.count(CalibrationChangeKind::Vanished);
  std::string out = fmt::format(
      "{}: {} slower, {} faster beyond the {} tolerance, {} new, {} vanished (the check fails on "
      "{})\n",
      check.passed() ? "passed" : "FAILED", check.count(CalibrationChangeKind::Slower),
      check.count(CalibrationChangeKind::Faster), c.options.tolerance.to_string(), added, vanished,
      kinds_text(check.fail_on));
  out += fmt::format(
      "baseline {} (target {}, build {}) against target {}, build {}: {} measurements compared",
      printable(c.baseline_file), quote_text(c.baseline.target), quote_text(c.baseline.build_id),
      quote_text(c.current.target), quote_text(c.current.build_id), check.compared);
  // With a minimum of 1 or less the clause about ignored measurements is left out.
  if (c.options.min_samples > 1) {
    out += fmt::format(", {} with fewer than {} samples ignored", check.ignored,
                       c.options.min_samples);
  }
  out += '\n';
  if (check.clock_differs) {
    out += fmt::format("note: the clocks differ ({} Hz in the baseline, {} Hz now)\n",
                       c.baseline.clock_hz, c.current.clock_hz);
  }
  add_section(out, check, CalibrationChangeKind::Slower, colour);
  add_section(out, check, CalibrationChangeKind::Faster, colour);
  if (c.verbose) {
    add_section(out, check, CalibrationChangeKind::New, colour);
    // Without verbose, a single line takes the place of both sections and tells where to find
    // them; it is dropped when there is nothing to list.
    add_section(out, check, CalibrationChangeKind::Vanished, colour);
  } else if (added + vanished > 0) {
    out += fmt::format("\n{} new, {} vanished: listed with --verbose and in --format json\n", added,
                       vanished);
  }
  // The condition mirrors the sections above, so the explanation of units appears only when at
  // least one table was printed. A further section would have to be added here too.
  if (check.count(CalibrationChangeKind::Slower) + check.count(CalibrationChangeKind::Faster) > 0 ||
      (c.verbose && added + vanished > 0)) {
    out += "(medians in cycles per invocation; change relative to the baseline median)\n";
  }
  return out;
}

// Fields appear in the order of the calls. The baseline's target, build and clock are nested in
// their own object, while the same names at the top level describe the current run.
std::string check_json(const CheckContext& c) {
  std::string out;
  tavu_io::JsonWriter json(out);
  json.begin_object();
  json.field("passed", c.check.passed());
  json.key("fail_on");
  json.begin_array();
  for (const CalibrationChangeKind kind : c.check.fail_on)
    json.value(tavu_profile::to_string(kind));
  json.end_array();
  // The index serves both as position in the name list and as enumerator value, so the names must
  // stand in the order of the enumerators, counted from 0. Kinds without changes are written with
  // a count of 0.
  for (std::size_t kind = 0; kind < tavu_profile::calibration_change_kind_names().size(); ++kind) {
    json.field(tavu_profile::calibration_change_kind_names()[kind],
               c.check.count(static_cast<CalibrationChangeKind>(kind)));
  }
  json.field("compared", c.check.compared);
  json.field("ignored", c.check.ignored);
  // Written as a number for programs to read, where the table prints the tolerance as text.
  json.field("tolerance", c.options.tolerance.fraction());
  json.field("min_samples", c.options.min_samples);
  json.key("baseline");
  json.begin_object();
  json.field("file", c.baseline_file);
  json.field("target", c.baseline.target);
  json.field("build_id", c.baseline.build_id);
  json.field("clock_hz", c.baseline.clock_hz);
  json.end_object();
  json.field("target", c.current.target);
  json.field("build_id", c.current.build_id);
  json.field("clock_hz", c.current.clock_hz);
  json.field("clock_differs", c.check.clock_differs);
  json.field("target_differs", c.check.target_differs);
  json.field("build_id_differs", c.check.build_id_differs);
  json.key("changes");
  json.begin_array();
  // Includes new and vanished measurements whether or not verbose is set.
  for (const auto& change : c.check.changes)
    write_fields_json(json, change);
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

// Carries the changes alone, without verdict or database details. With no changes the header row
// still appears.
std::string check_csv(const CheckContext& c) {
  std::string out;
  CsvWriter csv(out);
  write_csv_header<CalibrationChange>(csv);
  csv.end_row();
  for (const auto& change : c.check.changes) {
    write_csv_cells(csv, change);
    csv.end_row();
  }
  return out;
}

// Each difference adds its own line, so up to three come back, and an empty list means that
// target, build and clock all agree. A clock difference is also noted in the table, but JSON and
// CSV users see the wording only here.
std::vector<std::string> check_warnings(const CheckContext& c) {
  std::vector<std::string> warnings;
  if (c.check.target_differs) {
    warnings.push_back(fmt::format("the baseline was taken on target {}, this run on target {}",
                                   quote_text(c.baseline.target), quote_text(c.current.target)));
  }
  if (c.check.build_id_differs) {
    warnings.push_back(fmt::format("the baseline comes from build {}, this run from build {}",
                                   quote_text(c.baseline.build_id),
                                   quote_text(c.current.build_id)));
  }
  if (c.check.clock_differs) {
    warnings.push_back(fmt::format("the baseline was taken at {} Hz, this run at {} Hz",
                                   c.baseline.clock_hz, c.current.clock_hz));
  }
  return warnings;
}

}  // namespace tavu_prof
