// tavu-prof generate: a realistic synthetic profile, for trying the tools without a device.
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <fmt/core.h>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

// Counts the bytes written through it and keeps none.
class ByteCounter : public std::streambuf {
 public:
  std::uint64_t bytes() const noexcept { return bytes_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++bytes_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes_ += static_cast<std::uint64_t>(count);
    return count;
  }

 private:
  std::uint64_t bytes_ = 0;
};

// "312 MB", or "40 KB" below a megabyte.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKilobyte = 1024;
  constexpr std::uint64_t kMegabyte = kKilobyte * kKilobyte;
  if (bytes >= kMegabyte) return fmt::format("{} MB", (bytes + kMegabyte / 2) / kMegabyte);
  return fmt::format("{} KB", (bytes + kKilobyte - 1) / kKilobyte);
}

// A profile is far too long to read on a terminal and would bury it: refuse, and say how large
// it would be.
void refuse_terminal(const tavu_package::ProfileTable& table) {
  ByteCounter counter;
  std::ostream counting(&counter);
  (void)tavu_io::write_profile(table, counting, "standard output");
  throw CommandError(kExitUsage, fmt::format("would print {} onto the terminal; give -o FILE or "
                                             "pipe it",
                                             size_text(counter.bytes())));
}

}  // namespace

Command add_generate_command(CLI::App& app) {
  struct Options {
    tavu_package::SyntheticProfileOptions profile;
    std::string output;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("generate", "Write a synthetic profile (deterministic for a seed)");
  command->footer(
      "The output form follows the file name: \".jsonl\" writes the line form, \".zst\" compresses "
      "with zstd; without -o the one-document form goes to standard output, unless that is a "
      "terminal.\n\n"
      "Example:\n"
      "  tavu-prof generate --tiles 64 --steps 200 --seed 7 -o small.json\n"
      "  tavu-prof generate -o large.jsonl.zst");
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

  return {command, [options] {
            const auto table = tavu_package::generate_synthetic_table(options->profile);
            if (!options->output.empty()) {
              const auto written = tavu_io::write_profile(
                  table, options->output, tavu_io::write_options_for(options->output));
              if (!written) throw CommandError(kExitInput, tavu_io::to_string(written.error()));
              return 0;
            }
            if (is_terminal(stdout)) refuse_terminal(table);
            std::ostringstream text;
            const auto written = tavu_io::write_profile(table, text, "standard output");
            if (!written) throw CommandError(kExitInput, tavu_io::to_string(written.error()));
            write_output({}, text.view());
            return 0;
          }};
}

}  // namespace tavu_prof
