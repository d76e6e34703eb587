// tavu-prof calibrate: the calibration database of several profiles, and its comparison with a
// stored baseline for gating a pipeline on slowdowns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tavu_io/calibration_file.hpp>
#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/calibration_state.hpp>

#include "calibration_check_output.hpp"
#include "calibration_output.hpp"
#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "diagnostic.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "profile_stream.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::CalibrationCheck;
using tavu_profile::CalibrationDatabase;

// The calibration state of every profile of `files`, read on `threads` threads, each folding the
// files it reads into a state of its own. Stops at the first file, in list order, that cannot be
// read or whose clock differs from the files' before it, with that file's error or the library's
// "profile clock frequencies differ".
tavu_profile::CalibrationState fold_profiles(const std::vector<std::string>& files,
                                             const ReadSettings& settings, unsigned threads) {
  // One state per worker, indexed by the worker number the callback receives, so no lock is taken.
  // The count must come from the same files and threads as the stream_profiles call, or an index
  // could fall outside.
  std::vector<tavu_profile::CalibrationState> states(stream_workers(files.size(), threads));
  std::vector<std::optional<std::uint64_t>> clocks(files.size());
  const auto failure =
      stream_profiles(files, settings, threads,
                      [&](std::size_t worker, std::size_t index, tavu_package::ProfileTable table) {
                        // Recorded before the merge, so that a clock which makes the merge fail is
                        // still there for the comparison after the stream. A false result, from a
                        // failed merge, stops the reading.
                        clocks[index] = table.clock_hz();
                        return tavu_profile::merge_calibration(
                                   states[worker], tavu_profile::calibration_state(table))
                            .has_value();
                      });

  // Every file before the failure was read.
  const std::size_t read = failure ? failure->index : files.size();
  // A merge sees only the clocks within one worker's state, so two workers with different clocks
  // can both succeed; this pass compares across them. With clocks 100, none and 200, the empty
  // slot is skipped and 200 against 100 throws.
  std::optional<std::uint64_t> first;
  for (const auto& clock : std::span(clocks).first(read)) {
    if (!clock) continue;  // not read: folding stopped at a clock that differs
    if (first && *clock != *first)
      throw CommandError(kExitInput, "profile clock frequencies differ");
    first = clock;
  }
  // Comes after the clock comparison, so that a mismatch among the files before the failing one is
  // reported in preference to that file's error.
  if (failure) std::rethrow_exception(failure->error);

  tavu_profile::CalibrationState fleet;
  for (tavu_profile::CalibrationState& state : states) {
    const auto merged = tavu_profile::merge_calibration(fleet, std::move(state));
    if (!merged) throw CommandError(kExitInput, std::string(merged.error()));
  }
  return fleet;
}

}  // namespace

// Registers the options and returns a handler that checks what the option rules leave open,
// gathers the file list, reads the baseline, folds the profiles and then writes: the database to
// -o, the report to standard output, warnings last. A failed check is an exit status, while
// unusable input is thrown as CommandError.
Command add_calibrate_command(CLI::App& app) {
  struct Options {
    std::string target;
    std::string build_id;
    // Kept so that the handler can ask count(): an option given as empty text counts as given and
    // overrides the baseline's value, which a test for an empty string would miss.
    CLI::Option* target_option = nullptr;
    CLI::Option* build_id_option = nullptr;
    std::vector<std::string> files;
    std::string files_from;
    unsigned threads = 0;
    std::string check;
    // Held as text, like fail_on, and parsed again in the handler. The option checks run only on
    // given values, so both defaults must themselves be texts that the parsers accept.
    std::string tolerance = "5%";
    std::uint64_t min_samples = 0;
    std::string fail_on = "slower";
    bool verbose = false;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  // CLI11 keeps references to these fields, and after this function returns only the handler's
  // copy of the pointer keeps them alive, so the returned Command must be held until parsing is
  // over.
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
  options->target_option =
      command
          ->add_option("--target", options->target,
                       "Target name stored in the database (UTF-8); required unless --check "
                       "gives the baseline's")
          ->check(utf8_text())
          ->option_text("TEXT");
  options->build_id_option =
      command
          ->add_option("--build-id", options->build_id,
                       "Build id stored in the database (UTF-8); required unless --check gives "
                       "the baseline's")
          ->check(utf8_text())
          ->option_text("TEXT");
  CLI::Option* check_option =
      command
          ->add_option("--check", options->check, "Compare with the stored database BASELINE.json")
          ->option_text("BASELINE.json");
  // needs(check_option) makes CLI11 refuse this option, and those below that carry it, when
  // --check is absent and they would have no effect.
  command
      ->add_option("--tolerance", options->tolerance,
                   "Medians that move by at most this much are no change: 5% or 0.05 (default 5%)")
      ->check(parsed_by(tavu_profile::CalibrationTolerance::parse, "tolerance"))
      ->option_text("TOLERANCE")
      ->needs(check_option);
  command
      ->add_option("--min-samples", options->min_samples,
                   "Leave out measurements with fewer than N samples in the baseline or this run")
      ->transform(decimal<std::uint64_t>())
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
  add_threads_option(*command, options->threads);
  add_files_from_option(*command, options->files_from);
  // Not marked required, because --files-from can supply all the profiles; the handler refuses a
  // command line that has neither.
  command->add_option("FILE", options->files, "Profile files (- for stdin, at most once)");

  return {
      command, [options] {
        const bool checking = !options->check.empty();
        // The need for these two depends on --check, so it is tested here, before any input is
        // read, instead of with required().
        for (const CLI::Option* given : {options->target_option, options->build_id_option}) {
          if (!checking && given->count() == 0) {
            throw CommandError(kExitUsage, given->get_name() + " is required (unless --check)");
          }
        }
        if (options->files.empty() && options->files_from.empty()) {
          throw CommandError(kExitUsage, "no profile file: name FILEs or --files-from LIST");
        }
        std::vector<std::string> files = options->files;
        // A list read from standard input uses it up, as a profile read from it would.
        const bool list_on_stdin = options->files_from == "-";
        // The placeholder makes the first check count the list itself as a use of standard input,
        // so a FILE "-" beside --files-from - is caught before the list is read. The second check
        // covers "-" entries that the list adds.
        if (list_on_stdin) files.emplace_back("-");
        require_standard_input_once(files);
        if (!options->files_from.empty()) {
          std::ranges::move(read_file_list(options->files_from), std::back_inserter(files));
          require_standard_input_once(files);
        }
        // The placeholder sits right after the FILEs: with a.json, b.json and a list naming
        // c.json, files holds a.json, b.json, "-", c.json, and index 2 is erased so that it is not
        // read as a profile. options->files was copied, not moved, so its length still gives that
        // index.
        if (list_on_stdin) files.erase(files.begin() + std::ssize(options->files));

        options->read.verbose = options->verbose;
        std::optional<CalibrationDatabase> baseline;
        // Read before the profiles, so that a baseline that cannot be used ends the run before the
        // work of folding them.
        if (checking) {
          auto read = tavu_io::read_calibration_database(options->check);
          if (!read) throw CommandError(kExitInput, tavu_io::to_string(read.error()));
          baseline = std::move(*read);
        }
        // baseline is dereferenced only when the option is absent, which the check at the top
        // allows only with --check, and then baseline has been filled.
        const std::string& target =
            options->target_option->count() > 0 ? options->target : baseline->target;
        const std::string& build_id =
            options->build_id_option->count() > 0 ? options->build_id : baseline->build_id;

        auto database = tavu_profile::finish_calibration(
            fold_profiles(files, options->read, options->threads), target, build_id);
        if (!database) throw CommandError(kExitInput, std::string(database.error()));

        // Asks about standard output whatever -o says, since -o receives only the database JSON
        // and the text goes to standard output.
        const bool colour = colour_on_stdout();
        std::string text;
        std::vector<std::string> warnings;
        int status = 0;
        if (baseline) {
          // value() relies on the option checks having already run these same parsers over the
          // given texts.
          const tavu_profile::CalibrationCheckOptions check_options{
              .tolerance = tavu_profile::CalibrationTolerance::parse(options->tolerance).value(),
              .min_samples = options->min_samples,
              .fail_on = tavu_profile::parse_calibration_change_kinds(options->fail_on).value()};
          const CalibrationCheck check =
              tavu_profile::check_calibration(*baseline, *database, check_options);
          const CheckContext context{*baseline,      *database,     check,
                                     options->check, check_options, options->verbose};
          text = formatted(
              options->format, [&] { return check_table(context, colour); },
              [&] { return check_json(context); }, [&] { return check_csv(context); });
          warnings = check_warnings(context);
          // Set rather than thrown, so that the report, the -o file and the warnings still come
          // out before the status is returned.
          if (!check.passed()) status = kExitSlower;
        } else if (options->output.empty()) {
          // With -o and no baseline, text stays empty, and the test before the last write then
          // prints nothing.
          text = formatted(
              options->format, [&] { return database_table(*database, colour); },
              [&] { return database_json(*database); }, [&] { return database_csv(*database); });
        }
        if (!options->output.empty()) write_output(options->output, database_json(*database));
        if (!text.empty()) write_output({}, text);
        // After the output, so that a failed write stays the only line on standard error.
        for (const std::string& warning : warnings)
          warn(warning);
        return status;
      }};
}

}  // namespace tavu_prof
