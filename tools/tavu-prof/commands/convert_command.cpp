// tavu-prof convert: the same profile in another form, chosen by the output's name.
#include <memory>
#include <string>

#include "cli_options.hpp"
#include "commands.hpp"
#include "profile_input.hpp"
#include "profile_output.hpp"

namespace tavu_prof {

// The handler is a single step: load_profile reads the file under the read options, and
// write_profile_output takes the result with the output path, which decides the form.
Command add_convert_command(CLI::App& app) {
  struct Options {
    std::string file;
    std::string output;
    ReadSettings read;
  };
  // Shared with the handler, whose copy keeps the fields that CLI11 writes to alive once this
  // function has returned.
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("convert", "Write a profile in another form, chosen by the output's name");
  command->footer(
      "The output form follows the file name: \".parquet\" writes the columnar form (Apache "
      "Parquet, one row per sample, for opening fast and for DuckDB, Spark or pandas), \".jsonl\" "
      "the line form, anything else one JSON document; \".zst\" compresses a JSON form with zstd. "
      "Without -o the one-document form goes to standard output, unless that is a terminal. "
      "Converting to any form and back gives the identical profile.\n\n"
      "Example:\n"
      "  tavu-prof convert profile.jsonl.zst -o profile.parquet\n"
      "  tavu-prof convert profile.parquet -o profile.json");
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);
  return {command, [options] {
            // The load is an argument, so it finishes before write_profile_output starts; if it
            // throws, no writing has begun. The path is empty without -o, which stands for
            // standard output.
            write_profile_output(load_profile(options->file, options->read), options->output);
            return 0;
          }};
}

}  // namespace tavu_prof
