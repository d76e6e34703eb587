// tavu-prof calibrate: the calibration database of several profiles, and its comparison with a
// stored baseline for gating a pipeline on slowdowns.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
#include "diagnostic.hpp"
#include "json_writer.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::CalibrationChange;
using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationCheck;
using tavu_profile::CalibrationDatabase;

// Joins the pairs in the map's key order, so equal dimensions give equal text: {"a":"1","b":"2"}
// becomes "a=1 b=2", and an empty map gives an empty string. Nothing is quoted or escaped, so this
// form is for the tables a person reads; the CSV output uses dimensions_json instead.
std::string dimensions_text(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  for (const auto& [name, value] : dimensions) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}", name, value);
  }
  return text;
}

// The same pairs as one JSON object, for a single CSV cell. Unlike dimensions_text it keeps name
// and value apart even where they hold spaces or '='.
std::string dimensions_json(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  JsonWriter json(text);
  json.begin_object();
  for (const auto& [name, value] : dimensions)
    json.field(name, value);
  json.end_object();
  return text;
}

// Used both for --format json and for the file written by -o, so the two have the same content. A
// database that can't be written as JSON ends the command with kExitInput.
std::string database_json(const CalibrationDatabase& database) {
  auto text = tavu_io::calibration_database_json(database);
  if (!text) throw CommandError(kExitInput, tavu_io::to_string(text.error()));
  // The string sits inside the expected, so without the explicit move it would be copied on
  // return.
  return std::move(*text);
}

// The heading carries what holds for the whole database (target, build, clock); the rows follow in
// the database's own order.
std::string database_table(const CalibrationDatabase& database, bool colour) {
  std::string out = fmt::format("target {}, build {}, clock {} Hz: {} measurements\n\n",
                                quote_text(database.target), quote_text(database.build_id),
                                database.clock_hz, database.measurements.size());
  // The cells of each row below are matched to these columns by position, so a column added here
  // needs its cell at the same place in add_row.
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

// One header row, then one row per measurement. Target, build id and clock are not in the CSV;
// they appear in the table and JSON forms.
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
    // One cell for all dimensions keeps the number of columns fixed, whatever dimensions a kernel
    // has.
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


// What the report writers below share. It holds references and a view and owns none of the data,
// so the databases, the check, its options and the baseline's file name must outlive it. The
// command fills it by position, so the order of the members matters.
struct CheckContext {
  const CalibrationDatabase& baseline;
  const CalibrationDatabase& current;
  const CalibrationCheck& check;
  std::string_view baseline_file;
  const tavu_profile::CalibrationCheckOptions& options;
  bool verbose = false;
};

// The kinds of change as a text list: "slower, new".
std::string kinds_text(const std::set<CalibrationChangeKind>& kinds) {
  std::string text;
  // The set is sorted and free of duplicates, so the kinds come out in the order of the
  // enumeration and not as they were typed after --fail-on.
  for (const CalibrationChangeKind kind : kinds) {
    if (!text.empty()) text += ", ";
    text += tavu_profile::to_string(kind);
  }
  return text;
}

// A new measurement exists in the current run only, so its baseline fields carry no meaning and
// must not be printed.
bool has_baseline(const CalibrationChange& change) {
  return change.kind != CalibrationChangeKind::New;
}
// The opposite case: a vanished measurement exists in the baseline only.
bool has_current(const CalibrationChange& change) {
  return change.kind != CalibrationChangeKind::Vanished;
}
// True when both sides have the measurement, which is the condition for a relative change to mean
// anything.
bool compared(const CalibrationChange& change) {
  return has_baseline(change) && has_current(change);
}

// The whole result of the check as one object: verdict and counts first, then the settings used,
// the two databases' identities and the list of changes. Baseline values sit in their own object,
// while those of the current run are at the top level.
std::string check_json(const CheckContext& c) {
  std::string out;
  JsonWriter json(out);
  json.begin_object();
  json.field("passed", c.check.passed());
  json.key("fail_on");
  json.begin_array();
  for (const CalibrationChangeKind kind : c.check.fail_on)
    json.value(tavu_profile::to_string(kind));
  json.end_array();
  json.field("slower", c.check.count(CalibrationChangeKind::Slower));
  json.field("faster", c.check.count(CalibrationChangeKind::Faster));
  json.field("new", c.check.count(CalibrationChangeKind::New));
  json.field("vanished", c.check.count(CalibrationChangeKind::Vanished));
  json.field("compared", c.check.compared);
  json.field("ignored", c.check.ignored);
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
  // New and vanished measurements are listed here whether or not --verbose was given; the flag
  // affects the table only.
  for (const auto& change : c.check.changes) {
    json.begin_object();
    json.field("change", tavu_profile::to_string(change.kind));
    json.field("kernel", change.key.kernel);
    json.key("dimensions");
    json.begin_object();
    for (const auto& [name, value] : change.key.dimensions)
      json.field(name, value);
    json.end_object();
    json.key("baseline_median_cycles");
    // A side that is missing gives null rather than leaving out the key, so each change has the
    // same keys. A new kernel, for example, has null for both baseline fields and for
    // relative_change.
    has_baseline(change) ? json.value(change.baseline_median_cycles) : json.null();
    json.key("median_cycles");
    has_current(change) ? json.value(change.median_cycles) : json.null();
    json.key("relative_change");
    // null also when the baseline median is 0 (an infinite change)
    compared(change) ? json.value(change.relative_change) : json.null();
    json.key("baseline_samples");
    has_baseline(change) ? json.value(change.baseline_samples) : json.null();
    json.key("samples");
    has_current(change) ? json.value(change.samples) : json.null();
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

// The change is stored as a fraction and shown as a signed percentage: 0.125 gives "+12.5%" and
// -0.04 gives "-4.0%". A baseline median of 0 gives no finite ratio, so words stand in for the
// number.
std::string change_percent(const CalibrationChange& change) {
  if (!std::isfinite(change.relative_change)) return "from 0";
  return fmt::format("{:+.1f}%", 100.0 * change.relative_change);
}

// One section of the report: a heading with the count and a table of the changes of one kind.
void add_section(std::string& out, const CalibrationCheck& check, CalibrationChangeKind kind,
                 bool colour) {
  const std::size_t count = check.count(kind);
  // A kind without changes gets no heading and no empty table.
  if (count == 0) return;
  std::vector<Column> columns;
  // The columns are chosen by kind here and the cells by compared() and has_current() below. The
  // two choices must agree: slower and faster have four leading cells, new and vanished two each.
  if (kind == CalibrationChangeKind::Slower || kind == CalibrationChangeKind::Faster) {
    columns = {{"change"}, {"baseline median"}, {"median"}, {"samples"}};
  } else if (kind == CalibrationChangeKind::New) {
    columns = {{"median"}, {"samples"}};
  } else {
    columns = {{"baseline median"}, {"baseline samples"}};
  }
  // The text columns come last in each layout, matching the two push_back calls that end every
  // row.
  columns.push_back({"kernel", Align::Left});
  columns.push_back({"dimensions", Align::Left});
  Table table(std::move(columns));
  for (const auto& change : check.changes) {
    // The check keeps all kinds in one list; filtering it leaves the order within a kind as the
    // check gave it.
    if (change.kind != kind) continue;
    std::vector<std::string> cells;
    if (compared(change)) {
      // The sample count shown is that of the current run; the baseline's count for a compared
      // measurement is in the JSON and CSV forms.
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

// The verdict first, then what was compared, then the changes worst first.
std::string check_table(const CheckContext& c, bool colour) {
  const CalibrationCheck& check = c.check;
  const std::size_t added = check.count(CalibrationChangeKind::New);
  const std::size_t vanished = check.count(CalibrationChangeKind::Vanished);
  // The first line names the kinds that fail the check, so that "passed" next to a count of new or
  // vanished measurements can be understood: with the default, only slower ones matter.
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
  // With a limit of 0 or 1 the clause is left out. With a limit of 5 and two measurements below
  // it, the line ends in ", 2 with fewer than 5 samples ignored".
  if (c.options.min_samples > 1) {
    out += fmt::format(", {} with fewer than {} samples ignored", check.ignored,
                       c.options.min_samples);
  }
  out += '\n';
  // Target and build of both sides already stand in the line above, but the clocks do not, so a
  // difference gets its own note.
  if (check.clock_differs) {
    out += fmt::format("note: the clocks differ ({} Hz in the baseline, {} Hz now)\n",
                       c.baseline.clock_hz, c.current.clock_hz);
  }
  add_section(out, check, CalibrationChangeKind::Slower, colour);
  add_section(out, check, CalibrationChangeKind::Faster, colour);
  if (c.verbose) {
    add_section(out, check, CalibrationChangeKind::New, colour);
    add_section(out, check, CalibrationChangeKind::Vanished, colour);
  } else if (added + vanished > 0) {
    out += fmt::format("\n{} new, {} vanished: listed with --verbose and in --format json\n", added,
                       vanished);
  }
  // The legend explains the section tables, so it is printed only if at least one was added. With
  // only new measurements and no --verbose there is no table and no legend.
  if (check.count(CalibrationChangeKind::Slower) + check.count(CalibrationChangeKind::Faster) > 0 ||
      (c.verbose && added + vanished > 0)) {
    out += "(medians in cycles per invocation; change relative to the baseline median)\n";
  }
  return out;
}

// One row per change of any kind. The verdict and the counts are not part of the CSV, so a script
// has to take pass or fail from the exit status.
std::string check_csv(const CheckContext& c) {
  std::string out;
  CsvWriter csv(out);
  for (const char* name : {"change", "kernel", "dimensions", "baseline_median_cycles",
                           "median_cycles", "relative_change", "baseline_samples", "samples"}) {
    csv.text(name);
  }
  csv.end_row();
  for (const auto& change : c.check.changes) {
    csv.text(tavu_profile::to_string(change.kind));
    csv.text(change.key.kernel);
    csv.text(dimensions_json(change.key.dimensions));
    // A missing side still writes an empty cell, since skipping it would shift the later values
    // into the wrong columns.
    has_baseline(change) ? csv.number(change.baseline_median_cycles) : csv.empty();
    has_current(change) ? csv.number(change.median_cycles) : csv.empty();
    // An infinite change is left empty too. Such a row can be told from a new or vanished one by
    // its change column and by both medians being filled.
    compared(change) && std::isfinite(change.relative_change) ? csv.number(change.relative_change)
                                                              : csv.empty();
    has_baseline(change) ? csv.number(change.baseline_samples) : csv.empty();
    has_current(change) ? csv.number(change.samples) : csv.empty();
    csv.end_row();
  }
  return out;
}

// Lines for standard error when the two databases were not taken alike.
std::vector<std::string> check_warnings(const CheckContext& c) {
  // The lines are returned instead of printed, so that the command can hold them back until its
  // output has been written. Several can apply at once.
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

// Checks a text with a library parser that returns std::expected<..., std::string>.
template <typename Parse>
CLI::Validator parsed_by(Parse parse, const char* name) {
  // CLI11 takes an empty string from a validator as success and other text as the error message.
  // The parsed value is dropped here, so the command parses the text again when it runs.
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        const auto parsed = parse(text);
        return parsed ? std::string() : parsed.error();
      },
      "", name);
}

}  // namespace

// Declares the options now and returns the subcommand with the action to run after parsing. The
// action reads its input, builds the database, optionally checks it against the baseline, writes
// the output and returns the exit status.
Command add_calibrate_command(CLI::App& app) {
  struct Options {
    std::string target;
    std::string build_id;
    std::vector<std::string> files;
    std::string check;
    // The action parses this default and that of fail_on with value(), just like text from the
    // command line, so both must stay valid for their parsers.
    std::string tolerance = "5%";
    std::uint64_t min_samples = 0;
    std::string fail_on = "slower";
    bool verbose = false;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The action's copy of the pointer keeps them alive until then.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "calibrate", "Per-kernel cycles per invocation across profiles; compare with a baseline");
  command->footer(
      "With -o the database is written to FILE as JSON (the form --check reads back) and nothing "
      "is printed, unless --check is given, whose report is printed in --format.\n"
      "--check prints the verdict first, then the slower measurements (the largest relative rise "
      "first) and the faster ones; new and vanished measurements are counted, and listed with "
      "--verbose and in --format json. A difference of target, build id or clock between the "
      "baseline and this run is warned about on standard error. The exit status is 3 when the "
      "check fails: by default when some measurement's median is slower than the baseline's by "
      "more than the tolerance.\n"
      "A tolerance is written as a percentage (5%, 0.5%, 150%) or as a fraction below 1 (0.05 is "
      "5%); a bare number of 1 or more is refused as ambiguous.\n\n"
      "Example:\n"
      "  tavu-prof calibrate --target t1 --build-id 42 -o baseline.json run1.json run2.json\n"
      "  tavu-prof calibrate --target t1 --build-id 43 --check baseline.json --tolerance 2% "
      "run3.json");
  command->add_option("--target", options->target, "Target name stored in the database (UTF-8)")
      ->required()
      ->check(utf8_text())
      ->option_text("TEXT");
  command->add_option("--build-id", options->build_id, "Build id stored in the database (UTF-8)")
      ->required()
      ->check(utf8_text())
      ->option_text("TEXT");
  // Kept in a variable because the options that only make sense for a comparison name it in
  // needs(): giving --tolerance without --check, for example, is a usage error.
  CLI::Option* check_option =
      command
          ->add_option("--check", options->check, "Compare with the stored database BASELINE.json")
          ->option_text("BASELINE.json");
  command
      ->add_option("--tolerance", options->tolerance,
                   "Medians that move by at most this much are no change: 5% or 0.05 (default 5%)")
      ->check(parsed_by(tavu_profile::CalibrationTolerance::parse, "tolerance"))
      ->option_text("TOLERANCE")
      ->needs(check_option);
  command
      ->add_option("--min-samples", options->min_samples,
                   "Leave out measurements with fewer than N samples in the baseline or this run")
      ->check(decimal<std::uint64_t>())
      ->option_text("N")
      ->needs(check_option);
  command
      ->add_option("--fail-on", options->fail_on,
                   "The kinds of change that fail the check: slower, faster, new, vanished, "
                   "comma-separated (default slower)")
      ->check(parsed_by(tavu_profile::parse_calibration_change_kinds, "kinds"))
      ->option_text("KIND[,KIND...]")
      ->needs(check_option);
  command->add_flag("-v,--verbose", options->verbose, "Also list new and vanished measurements")
      ->needs(check_option);
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  command->add_option("FILE", options->files, "Profile files (- for stdin, at most once)")
      ->required();

  return {
      command, [options] {
        // Standard input can be read only once, so a second "-" is refused before any file is
        // opened.
        require_standard_input_once(options->files);
        // Stays empty without --check; the choice of output below depends on it. Reading the
        // baseline first means that a bad one is reported before the profiles are loaded.
        std::optional<CalibrationDatabase> baseline;
        if (!options->check.empty()) {
          auto read = tavu_io::read_calibration_database(options->check);
          if (!read) throw CommandError(kExitInput, tavu_io::to_string(read.error()));
          baseline = std::move(*read);
        }
        std::vector<tavu_package::ProfileTable> tables;
        tables.reserve(options->files.size());
        for (const std::string& file : options->files)
          tables.push_back(load_profile(file, options->read));
        std::vector<const tavu_package::ProfileTable*> addresses;
        addresses.reserve(tables.size());
        // The addresses are taken only once all tables are in the vector, since a vector that
        // grows moves its elements and leaves earlier pointers dangling.
        for (const auto& table : tables)
          addresses.push_back(&table);
        auto database =
            tavu_profile::calibrate_tables(addresses, options->target, options->build_id);
        if (!database) throw CommandError(kExitInput, std::string(database.error()));
        // Only the database is used from here on, so the profiles are let go before the output is
        // built. The pointers go first, as they would dangle after the tables are cleared.
        addresses.clear();
        tables.clear();

        const bool colour = colour_on_stdout();
        std::string text;
        std::vector<std::string> warnings;
        int status = 0;
        if (baseline) {
          // The validators have already run the same parsers on text given by the user, so value()
          // does not throw for it.
          const tavu_profile::CalibrationCheckOptions check_options{
              .tolerance = tavu_profile::CalibrationTolerance::parse(options->tolerance).value(),
              .min_samples = options->min_samples,
              .fail_on = tavu_profile::parse_calibration_change_kinds(options->fail_on).value()};
          const CalibrationCheck check =
              tavu_profile::check_calibration(*baseline, *database, check_options);
          // All that the context refers to lives in this block, in the action or in the shared
          // options, and the reports are built as strings before the block ends.
          const CheckContext context{*baseline,      *database,     check,
                                     options->check, check_options, options->verbose};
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
          warnings = check_warnings(context);
          // The same status is used whichever kind made the check fail, so with --fail-on new it
          // also stands for a new measurement.
          if (!check.passed()) status = kExitSlower;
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
        // The file gets the database as JSON whatever --format says, and also when the check has
        // failed. The baseline was read at the start, so -o may name the same file as --check and
        // replace it after the comparison.
        if (!options->output.empty()) write_output(options->output, database_json(*database));
        if (!text.empty()) write_output({}, text);
        // After the output, so that a failed write stays the only line on standard error.
        for (const std::string& warning : warnings) warn(warning);
        return status;
      }};
}

}  // namespace tavu_prof
