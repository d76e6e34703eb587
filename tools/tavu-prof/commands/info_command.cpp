// tavu-prof info: what a profile holds, at a glance.
#include <memory>
#include <string>

#include <tavu_profile/profile_summary.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "field_output.hpp"
#include "info_output.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "terminal.hpp"

namespace tavu_prof {

using tavu_profile::ProfileSummary;

// The options live in a shared struct because CLI11 fills it by reference while parsing and the
// callback reads it later, after this function has returned.
Command add_info_command(CLI::App& app) {
  struct Options {
    std::string file;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "info", "Clock, tiles, samples, span, samples and busy cycles per kind, phases present");
  command->footer("Example:\n  tavu-prof info profile.json.zst");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);
  return {command, [options] {
            // The loaded table is a temporary that ends with this statement, so the summary has to
            // stand on its own from here on.
            const ProfileSummary info =
                tavu_profile::summarize_profile(load_profile(options->file, options->read));
            std::string text;
            // The table form alone needs the file name and the colour decision, which depends on
            // where the output goes; JSON and CSV are made from the summary by itself.
            text = formatted(
                options->format,
                [&] { return info_table(info, options->file, colour_on_output(options->output)); },
                [&] { return fields_json(info); }, [&] { return info_csv(info); });
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
