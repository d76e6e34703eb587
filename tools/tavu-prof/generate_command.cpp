// tavu-prof generate: a realistic synthetic profile, for trying the tools without a device.
#include <memory>
#include <string>

#include <tavu_package/synthetic_profile.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "profile_output.hpp"

namespace tavu_prof {

// Registration only binds options; the profile is generated when main calls the returned callback.
// The settings sit behind a shared_ptr because CLI11 stores parsed values into them after this
// function has returned, so plain locals would dangle.
Command add_generate_command(CLI::App& app) {
  struct Options {
    tavu_package::SyntheticProfileOptions profile;
    // Stays empty when -o is not given.
    std::string output;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("generate", "Write a synthetic profile (deterministic for a seed)");
  command->footer(
      "The output form follows the file name: \".parquet\" writes the columnar form (Apache "
      "Parquet), \".jsonl\" the line form, \".zst\" compresses with zstd; without -o the "
      "one-document form goes to standard output, unless that is a terminal.\n\n"
      "Example:\n"
      "  tavu-prof generate --tiles 64 --steps 200 --seed 7 -o small.json\n"
      "  tavu-prof generate -o large.jsonl.zst\n"
      "  tavu-prof generate -o profile.parquet");
  // The default named in the help text is a literal, separate from the initial value held by the
  // profile options, so a change to one needs the same change to the other.
  command->add_option("--tiles", options->profile.tiles, "Number of tiles (default 1472)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  command->add_option("--steps", options->profile.steps, "Samples per tile (default 1000)")
      ->check(decimal<std::uint32_t>())
      ->option_text("N");
  command->add_option("--seed", options->profile.seed, "Seed; equal seeds give equal profiles")
      ->check(decimal<std::uint64_t>())
      ->option_text("S");
  add_output_option(*command, options->output);

  // Capturing the pointer by value keeps the options alive as long as the command. The returned 0
  // becomes the exit status of the process.
  return {command, [options] {
            write_profile_output(tavu_package::generate_synthetic_table(options->profile),
                                 options->output);
            return 0;
          }};
}

}  // namespace tavu_prof
