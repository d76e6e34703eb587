// tavu-prof calibrate: the calibration database of several profiles, and its comparison with a
// stored baseline for gating a pipeline on slowdowns.
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tavu_io/calibration_file.hpp>
#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "csv_output.hpp"
#include "json_writer.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationCheck;
using tavu_profile::CalibrationDatabase;

std::string dimensions_text(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  for (const auto& [name, value] : dimensions) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}", name, value);
  }
  return text;
}

std::string dimensions_json(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  JsonWriter json(text);
  json.begin_object();
  for (const auto& [name, value] : dimensions)
    json.field(name, value);
  json.end_object();
  return text;
}

std::string database_json(const CalibrationDatabase& database) {
  auto text = tavu_io::calibration_database_json(database);
  if (!text) throw CommandError(kExitInput, tavu_io::to_string(text.error()));
  return std::move(*text);
}

std::string database_table(const CalibrationDatabase& database, bool colour) {
  std::string out =
      fmt::format("target {}, build {}, clock {} Hz: {} measurements\n\n", quote_text(database.target),
                  quote_text(database.build_id), database.clock_hz, database.measurements.size());
  Table table({{"kernel", Align::Left},
               {"dimensions", Align::Left},
               {"samples"},
               {"min"},
               {"median"},
               {"p95"},
               {"max"}});
  for (const auto& m : database.measurements) {
    table.add_row({m.key.kernel, dimensions_text(m.key.dimensions), fmt::format("{}", m.samples),
                   fmt::format("{}", m.minimum_cycles), fmt::format("{}", m.median_cycles),
                   fmt::format("{}", m.p95_cycles), fmt::format("{}", m.maximum_cycles)});
  }
  table.render(out, colour);
  out += "(cycles per invocation)\n";
  return out;
}

std::string database_csv(const CalibrationDatabase& database) {
  std::string out;
  CsvWriter csv(out);
  for (const char* name : {"kernel", "dimensions", "samples", "minimum_cycles", "median_cycles",
                           "p95_cycles", "maximum_cycles"}) {
    csv.text(name);
  }
  csv.end_row();
  for (const auto& m : database.measurements) {
    csv.text(m.key.kernel);
    csv.text(dimensions_json(m.key.dimensions));
    csv.number(m.samples);
    csv.number(m.minimum_cycles);
    csv.number(m.median_cycles);
    csv.number(m.p95_cycles);
    csv.number(m.maximum_cycles);
    csv.end_row();
  }
  return out;
}

const char* change_name(CalibrationChangeKind kind) {
  switch (kind) {
    case CalibrationChangeKind::Slower:
      return "slower";
    case CalibrationChangeKind::Faster:
      return "faster";
    case CalibrationChangeKind::Added:
      return "new";
    default:
      return "vanished";
  }
}

struct CheckContext {
  const CalibrationDatabase& baseline;
  const CalibrationDatabase& current;
  const CalibrationCheck& check;
  std::string_view baseline_file;
  double tolerance;  // a fraction
};

std::size_t count(const CalibrationCheck& check, CalibrationChangeKind kind) {
  return static_cast<std::size_t>(std::ranges::count_if(
      check.changes, [kind](const auto& change) { return change.kind == kind; }));
}

std::string check_json(const CheckContext& c) {
  std::string out;
  JsonWriter json(out);
  json.begin_object();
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
  json.field("tolerance", c.tolerance);
  json.field("compared", c.check.compared);
  json.field("clock_differs", c.check.clock_differs);
  json.field("slower", count(c.check, CalibrationChangeKind::Slower));
  json.field("faster", count(c.check, CalibrationChangeKind::Faster));
  json.field("new", count(c.check, CalibrationChangeKind::Added));
  json.field("vanished", count(c.check, CalibrationChangeKind::Removed));
  json.field("passed", !c.check.any_slower());
  json.key("changes");
  json.begin_array();
  for (const auto& change : c.check.changes) {
    json.begin_object();
    json.field("change", change_name(change.kind));
    json.field("kernel", change.key.kernel);
    json.key("dimensions");
    json.begin_object();
    for (const auto& [name, value] : change.key.dimensions)
      json.field(name, value);
    json.end_object();
    json.key("baseline_median_cycles");
    if (change.kind == CalibrationChangeKind::Added) {
      json.null();
    } else {
      json.value(change.baseline_median_cycles);
    }
    json.key("median_cycles");
    if (change.kind == CalibrationChangeKind::Removed) {
      json.null();
    } else {
      json.value(change.median_cycles);
    }
    json.key("relative_change");
    if (change.kind == CalibrationChangeKind::Added ||
        change.kind == CalibrationChangeKind::Removed) {
      json.null();
    } else {
      json.value(change.relative_change);  // null when the baseline median is 0
    }
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

std::string change_percent(const tavu_profile::CalibrationChange& change) {
  if (change.kind == CalibrationChangeKind::Added ||
      change.kind == CalibrationChangeKind::Removed) {
    return "";
  }
  if (!std::isfinite(change.relative_change)) return "from 0";
  return fmt::format("{:+.1f}%", 100.0 * change.relative_change);
}

std::string check_table(const CheckContext& c, bool colour) {
  std::string out = fmt::format(
      "baseline {} (target {}, build {}) against target {}, build {}: {} measurements compared, "
      "tolerance {}%\n",
      printable(c.baseline_file), quote_text(c.baseline.target), quote_text(c.baseline.build_id),
      quote_text(c.current.target), quote_text(c.current.build_id), c.check.compared, 100.0 * c.tolerance);
  if (c.check.clock_differs) {
    out += fmt::format("note: the clocks differ ({} Hz in the baseline, {} Hz now)\n",
                       c.baseline.clock_hz, c.current.clock_hz);
  }
  out += '\n';
  if (!c.check.changes.empty()) {
    Table table({{"change", Align::Left},
                 {"kernel", Align::Left},
                 {"dimensions", Align::Left},
                 {"baseline median"},
                 {"median"},
                 {"change"}});
    for (const auto& change : c.check.changes) {
      table.add_row(
          {change_name(change.kind), change.key.kernel, dimensions_text(change.key.dimensions),
           change.kind == CalibrationChangeKind::Added
               ? std::string()
               : fmt::format("{}", change.baseline_median_cycles),
           change.kind == CalibrationChangeKind::Removed ? std::string()
                                                         : fmt::format("{}", change.median_cycles),
           change_percent(change)});
    }
    table.render(out, colour);
    out += '\n';
  }
  const std::size_t slower = count(c.check, CalibrationChangeKind::Slower);
  out += fmt::format(
      "{}: {} slower, {} faster beyond the tolerance, {} new, {} vanished\n",
      slower == 0 ? "passed" : "FAILED", slower, count(c.check, CalibrationChangeKind::Faster),
      count(c.check, CalibrationChangeKind::Added), count(c.check, CalibrationChangeKind::Removed));
  return out;
}

std::string check_csv(const CheckContext& c) {
  std::string out;
  CsvWriter csv(out);
  for (const char* name : {"change", "kernel", "dimensions", "baseline_median_cycles",
                           "median_cycles", "relative_change"}) {
    csv.text(name);
  }
  csv.end_row();
  for (const auto& change : c.check.changes) {
    csv.text(change_name(change.kind));
    csv.text(change.key.kernel);
    csv.text(dimensions_json(change.key.dimensions));
    if (change.kind == CalibrationChangeKind::Added) {
      csv.empty();
    } else {
      csv.number(change.baseline_median_cycles);
    }
    if (change.kind == CalibrationChangeKind::Removed) {
      csv.empty();
    } else {
      csv.number(change.median_cycles);
    }
    if (change.kind == CalibrationChangeKind::Added ||
        change.kind == CalibrationChangeKind::Removed || !std::isfinite(change.relative_change)) {
      csv.empty();
    } else {
      csv.number(change.relative_change);
    }
    csv.end_row();
  }
  return out;
}

// A tolerance in percent: a non-negative decimal, optionally followed by '%'.
CLI::Validator percent() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string_view digits = text;
        if (digits.ends_with('%')) digits.remove_suffix(1);
        double value = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                   value, std::chars_format::fixed);
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() ||
            !(value >= 0) || !std::isfinite(value)) {
          return "\"" + text + "\" is not a percentage (such as 5 or 2.5%)";
        }
        text = std::string(digits);
        return {};
      },
      "", "percent");
}

}  // namespace

Command add_calibrate_command(CLI::App& app) {
  struct Options {
    std::string target;
    std::string build_id;
    std::vector<std::string> files;
    std::string check;
    double tolerance = 5.0;
    Format format = Format::Table;
    std::string output;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "calibrate", "Per-kernel cycles per invocation across profiles; compare with a baseline");
  command->footer(
      "With -o the database is written to FILE as JSON (the form --check reads back) and nothing "
      "is printed, unless --check is given, whose report is printed in --format.\n"
      "With --check the exit status is 3 when some measurement's median is slower than the "
      "baseline's by more than the tolerance.\n\n"
      "Example:\n"
      "  tavu-prof calibrate --target t1 --build-id 42 -o baseline.json run1.json run2.json\n"
      "  tavu-prof calibrate --target t1 --build-id 43 --check baseline.json run3.json");
  command->add_option("--target", options->target, "Target name stored in the database (UTF-8)")
      ->required()
      ->check(utf8_text())
      ->option_text("TEXT");
  command->add_option("--build-id", options->build_id, "Build id stored in the database (UTF-8)")
      ->required()
      ->check(utf8_text())
      ->option_text("TEXT");
  command->add_option("--check", options->check, "Compare with the stored database BASELINE.json")
      ->option_text("BASELINE.json");
  command
      ->add_option("--tolerance", options->tolerance,
                   "Median moves up to PERCENT are not reported (default 5)")
      ->transform(percent())
      ->option_text("PERCENT");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  command->add_option("FILE", options->files, "Profile files (- for stdin, at most once)")
      ->required();

  return {command, [options] {
            require_standard_input_once(options->files);
            std::optional<CalibrationDatabase> baseline;
            if (!options->check.empty()) {
              auto read = tavu_io::read_calibration_database(options->check);
              if (!read) throw CommandError(kExitInput, tavu_io::to_string(read.error()));
              baseline = std::move(*read);
            }
            std::vector<tavu_package::ProfileReport> reports;
            reports.reserve(options->files.size());
            for (const std::string& file : options->files)
              reports.push_back(load_profile(file));
            auto database =
                tavu_profile::calibrate_profiles(reports, options->target, options->build_id);
            if (!database) throw CommandError(kExitInput, std::string(database.error()));
            reports.clear();

            const bool colour = colour_on_stdout();
            std::string text;
            int status = 0;
            if (baseline) {
              const double tolerance = options->tolerance / 100.0;
              const CalibrationCheck check =
                  tavu_profile::check_calibration(*baseline, *database, tolerance);
              const CheckContext context{*baseline, *database, check, options->check, tolerance};
              switch (options->format) {
                case Format::Json:
                  text = check_json(context);
                  break;
                case Format::Csv:
                  text = check_csv(context);
                  break;
                default:
                  text = check_table(context, colour);
                  break;
              }
              if (check.any_slower()) status = kExitSlower;
            } else if (options->output.empty()) {
              switch (options->format) {
                case Format::Json:
                  text = database_json(*database);
                  break;
                case Format::Csv:
                  text = database_csv(*database);
                  break;
                default:
                  text = database_table(*database, colour);
                  break;
              }
            }
            if (!options->output.empty()) write_output(options->output, database_json(*database));
            if (!text.empty()) write_output({}, text);
            return status;
          }};
}

}  // namespace tavu_prof
