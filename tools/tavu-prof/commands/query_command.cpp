// tavu-prof query: group summaries and the longest samples of one profile.
#include <memory>
#include <string>

#include <tavu_profile/query.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "query_options.hpp"
#include "query_output.hpp"
#include "selection_warnings.hpp"
#include "terminal.hpp"

namespace tavu_prof {

// Declares the command and returns it with its callback. Checks that need no profile run first,
// then the load, then the request with the profile's clock; the table form takes a different path
// from JSON and CSV because it needs groups beyond the limit.
Command add_query_command(CLI::App& app) {
  struct Options {
    QueryRequestOptions query;
    std::string file;
    Format format = Format::Table;
    std::string output;
    // Read only for CSV output, which holds one kind of row per run. With table or JSON a given
    // value is checked but has no effect.
    std::string what = "groups";
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "query", "Select, group and summarise the samples of a profile; list the longest ones");
  command->footer(
      "Example:\n"
      "  tavu-prof query --kind compute --group-by phase --limit 10 --samples 5 profile.json\n"
      "  tavu-prof query --format json --metadata block=3 profile.json.zst\n"
      "  tavu-prof query --from 40us --to 0.1ms --group-by tile profile.json");
  options->query.add_to(*command);
  add_format_option(*command, options->format, {"table", "json", "csv"});
  command
      ->add_option("--what", options->what,
                   "With --format csv: the groups, or the listed samples (with --samples)")
      ->check(CLI::IsMember({"groups", "samples"}))
      ->option_text("groups|samples")
      ->default_str("groups");
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);

  return {command, [options] {
            // Stops mistakes that the texts alone reveal before a possibly large profile is read,
            // such as --from 200 --to 100. A window with units, such as 40us to 0.1ms, has to wait
            // for the clock and is compared in request() below.
            check_query_options(options->query);
            const auto table = load_profile(options->file, options->read);
            const tavu_profile::Query query = options->query.request(table.clock_hz());
            warn_about_unmatched_selection(table, query, options->file);
            std::string text;
            if (options->format == Format::Table) {
              // The table needs every group; it cuts them to the limit itself.
              tavu_profile::Query all_groups = query;
              // Only the limit on groups is dropped; the filters and grouping stay. With --limit
              // 10 and 40 groups, the library returns 40 and query_table learns of the 10 from the
              // original `query` passed beside them.
              all_groups.limit.reset();
              text = query_table(tavu_profile::query(table, all_groups), query, options->file,
                                 colour_on_output(options->output));
            } else {
              // Here the library applies the limit itself, so JSON and CSV hold no more groups
              // than were asked for.
              const tavu_profile::QueryReport result = tavu_profile::query(table, query);
              text = options->format == Format::Json
                         ? query_json(result)
                         : query_csv(result, query, options->what == "samples");
            }
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
