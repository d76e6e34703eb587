// tavu-prof generate: a realistic synthetic profile, for trying the tools without a device.
#include <algorithm>
#include <charconv>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_package/synthetic_profile.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "profile_output.hpp"

namespace tavu_prof {
namespace {

// A plain decimal number, "1.25" or "2": digits with an optional fraction, nothing else. The
// error shows `example` as one to write.
std::expected<double, std::string> parse_plain_number(std::string_view text,
                                                      std::string_view example) {
  // Without a point, find gives npos, so substr(0, point) below is the whole text and the fraction
  // test is skipped. "1.25" splits into "1" and "25".
  const std::size_t point = text.find('.');
  // An empty part is refused, so ".5" and "2." fail, as does the empty text. The comparison with
  // '0' and '9' does not depend on the locale.
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  double value = 0.0;
  // The digit tests must come first: from_chars alone would take "-1", "1e3" and "inf", and would
  // stop quietly after the "1.2" of "1.2.3". Once they pass, the number is known to reach to the
  // end of the text, so the error code is enough to test; it still catches a number too large for
  // a double.
  if (!digits(text.substr(0, point)) ||
      (point != std::string_view::npos && !digits(text.substr(point + 1))) ||
      std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
    return std::unexpected("\"" + std::string(text) + "\" is not a decimal number such as " +
                           std::string(example));
  }
  return value;
}

// "KERNEL=FACTOR" of --slow, split at its last "=" (a kernel name may hold one).
std::expected<tavu_package::KernelSlowdown, std::string> parse_slowdown(std::string_view text) {
  // "a=b=1.25" gives the kernel "a=b" and the factor 1.25. The kernel name and the factor's range
  // are not looked at here; synthetic_options_error sees both when the command runs.
  const std::size_t equals = text.rfind('=');
  if (equals == std::string_view::npos) {
    return std::unexpected("\"" + std::string(text) + "\" is not KERNEL=FACTOR, such as gemm=1.25");
  }
  const auto factor = parse_plain_number(text.substr(equals + 1), "1.25");
  if (!factor) return std::unexpected(factor.error());
  return tavu_package::KernelSlowdown{.kernel = std::string(text.substr(0, equals)),
                                      .factor = *factor};
}

// After an unknown kernel, the kernels there are.
std::string kernel_list(std::string_view error) {
  // The unknown kernel is recognised by the end of the library's message, so this text must stay
  // equal to the library's wording, or the list of names is no longer added.
  if (!error.ends_with("is not one of the generator's kernels")) return {};
  return fmt::format(": {}", fmt::join(tavu_package::synthetic_kernel_names(), ", "));
}

}  // namespace

// Declares the options and returns the subcommand with the callback that runs it. CLI11 writes
// parsed values through references into Options, so the struct is shared and the callback holds a
// copy of the pointer: it must outlive this function.
Command add_generate_command(CLI::App& app) {
  struct Options {
    tavu_package::SyntheticProfileOptions profile;
    std::vector<std::string> slow;
    // Slowdowns and noise are kept as text, because their strict number form is checked by this
    // file's parsers, not by CLI11's own conversion. An absent noise leaves the default in
    // `profile` untouched.
    std::optional<std::string> noise;
    std::string output;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("generate", "Write a synthetic profile (deterministic for a seed)");
  command->footer(
      "The output form follows the file name: \".parquet\" writes the columnar form (Apache "
      "Parquet), \".jsonl\" the line form, \".zst\" compresses with zstd; without -o the "
      "one-document form goes to standard output, unless that is a terminal.\n\n"
      "The seed chooses the program. --slow and --noise make another run of the same program, "
      "for trying diff and calibrate --check: the chosen kernels' steps take FACTOR times as "
      "long, and every compute step's length moves by up to the noise fraction either way; the "
      "steps, kernels, metadata and phases stay those of the seed.\n\n"
      "Example:\n"
      "  tavu-prof generate --tiles 64 --steps 200 --seed 7 -o small.json\n"
      "  tavu-prof generate --tiles 64 --steps 200 --seed 7 --slow gemm=1.25 --noise 0.02 -o "
      "after.json\n"
      "  tavu-prof generate -o large.jsonl.zst\n"
      "  tavu-prof generate -o profile.parquet");
  // The defaults named in the help are plain text. The values used when an option is absent are
  // those already in SyntheticProfileOptions, so the two must be changed together.
  command->add_option("--tiles", options->profile.tiles, "Number of tiles (default 1472)")
      ->transform(decimal<std::uint32_t>())
      ->option_text("N");
  command->add_option("--steps", options->profile.steps, "Samples per tile (default 1000)")
      ->transform(decimal<std::uint32_t>())
      ->option_text("N");
  command->add_option("--seed", options->profile.seed, "Seed; equal seeds give equal profiles")
      ->transform(decimal<std::uint64_t>())
      ->option_text("S");
  command
      ->add_option("--slow", options->slow,
                   "Steps of KERNEL take FACTOR times as long: gemm=1.25 is 25% slower "
                   "(repeatable; factors above 0, at most 100)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // CLI11 takes an empty string as acceptance and other text as the error to show. The
            // parsed value is dropped here, since the option stores the text.
            const auto parsed = parse_slowdown(text);
            return parsed ? std::string() : parsed.error();
          },
          "", "slowdown"))
      ->option_text("KERNEL=FACTOR");
  command
      ->add_option("--noise", options->noise,
                   "Move every compute step's length by up to this fraction either way: 0.02 is "
                   "2% (default 0)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const auto parsed = parse_plain_number(text, "0.02");
            return parsed ? std::string() : parsed.error();
          },
          "", "fraction"))
      ->option_text("F");
  add_output_option(*command, options->output);

  return {command, [options] {
            // value() relies on the check made while parsing the command line, which used the same
            // function. Entries are appended in the order given, and a kernel named twice gives
            // two entries.
            for (const std::string& text : options->slow)
              options->profile.slow.push_back(parse_slowdown(text).value());
            if (options->noise) {
              options->profile.noise = parse_plain_number(*options->noise, "0.02").value();
            }
            // This sees the options together, after the texts have become numbers, and comes
            // before the generation so that a refused request writes no output.
            if (const std::string error = tavu_package::synthetic_options_error(options->profile);
                !error.empty()) {
              // The library's message is expected to begin with the option's name, which the "--"
              // in front completes.
              throw CommandError(kExitUsage, "--" + error + kernel_list(error));
            }
            write_profile_output(tavu_package::generate_synthetic_table(options->profile),
                                 options->output);
            return 0;
          }};
}

}  // namespace tavu_prof
