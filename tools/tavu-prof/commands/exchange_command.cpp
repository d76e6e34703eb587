// tavu-prof exchange: how the exchange windows of a profile split into send, receive, both at
// once, waiting on a busy partner, and idle.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/selection_check.hpp>
#include <tavu_profile/vocabulary.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "exchange_output.hpp"
#include "field_output.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "request_options.hpp"
#include "selection_warnings.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::ExchangeReport;
using tavu_profile::ExchangeRoleCycles;
using tavu_profile::ExchangeRoleTotals;
using tavu_profile::StepExchangeRoles;
using tavu_profile::TileExchangeRoles;

using tavu_profile::ExchangeRole;

// A name as an option value spells it: "partner busy" and "partner_busy" as "partner-busy".
std::string option_spelling(std::string_view name) {
  std::string key(name);
  std::ranges::replace(key, '_', '-');
  std::ranges::replace(key, ' ', '-');
  return key;
}

// What --sort orders the tiles and steps by: the tile number (ascending), the window or one of
// the roles (largest first), each role by the name its column shows ("both"). `accepted` adds
// the roles' result keys ("simultaneous").
std::vector<std::string> sort_keys(bool accepted) {
  std::vector<std::string> keys{"tile", "window"};
  for (std::size_t role = 0; role < tavu_profile::exchange_role_names().size(); ++role) {
    keys.push_back(option_spelling(tavu_profile::shown_name(static_cast<ExchangeRole>(role))));
  }
  if (accepted) {
    for (const std::string_view role : tavu_profile::exchange_role_names()) {
      std::string key = option_spelling(role);
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
  }
  return keys;
}

// The figure that a --sort key orders by: none for "tile", the window, or a role.
struct SortKey {
  bool by_tile = true;
  bool by_window = false;
  ExchangeRole role = ExchangeRole::Send;
};

SortKey parse_sort_key(std::string_view key) {
  if (key == "tile") return {};
  if (key == "window") return {.by_tile = false, .by_window = true};
  std::string role(key);
  std::ranges::replace(role, '-', '_');
  return {.by_tile = false,
          .by_window = false,
          .role = tavu_profile::parse_exchange_role(role).value_or(ExchangeRole::Send)};
}

// Orders the tiles and steps by `key` and keeps the first `limit` of each. Ties, and the tile key
// itself, go by physical tile number, then by place in the file.
void order_rows(ExchangeReport& report, SortKey key, std::optional<std::size_t> limit) {
  const auto figure = [key](const auto& counts, std::uint64_t window) {
    if (key.by_tile) return std::uint64_t{0};
    if (key.by_window) return window;
    return tavu_profile::role_cycles(counts, key.role);
  };
  std::ranges::sort(report.tiles,
                    [&](const TileExchangeRoles& left, const TileExchangeRoles& right) {
                      const std::uint64_t l = figure(left.roles, left.roles.window);
                      const std::uint64_t r = figure(right.roles, right.roles.window);
                      if (l != r) return l > r;
                      return std::tie(left.physical_tile, left.tile_index) <
                             std::tie(right.physical_tile, right.tile_index);
                    });
  std::ranges::sort(report.steps,
                    [&](const StepExchangeRoles& left, const StepExchangeRoles& right) {
                      const std::uint64_t l = figure(left.roles, left.event_cycles);
                      const std::uint64_t r = figure(right.roles, right.event_cycles);
                      if (l != r) return l > r;
                      return std::tie(left.physical_tile, left.tile_index, left.sample_index) <
                             std::tie(right.physical_tile, right.tile_index, right.sample_index);
                    });
  if (limit) {
    if (report.tiles.size() > *limit) report.tiles.resize(*limit);
    if (report.steps.size() > *limit) report.steps.resize(*limit);
  }
}

// The figure a --sort key names, as the table's column shows it.
std::string sort_label(std::string_view key) {
  const SortKey parsed = parse_sort_key(key);
  if (parsed.by_tile) return "tile";
  if (parsed.by_window) return "window";
  return std::string(tavu_profile::shown_name(parsed.role));
}

}  // namespace

Command add_exchange_command(CLI::App& app) {
  struct Options {
    RequestOptions<tavu_profile::ExchangeSelection, tavu_profile::exchange_request_fields>
        selection;
    std::optional<std::string> sort;
    std::optional<std::size_t> limit;
    std::string file;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "exchange",
      "Exchange roles (send, receive, both, partner busy, idle) of every exchange step");
  command->footer(
      "The table lists tiles (and steps) in physical tile order; --sort orders them by the tile or "
      "by one of the window's cycle counts, largest first, and --limit keeps the first N. JSON and "
      "CSV keep the file's order unless --sort or --limit is given. The total always covers every "
      "counted step.\n\n"
      "Example:\n"
      "  tavu-prof exchange --phase 3 --phase 4/1 profile.json\n"
      "  tavu-prof exchange --sort idle --limit 10 profile.json\n"
      "  tavu-prof exchange --format json --steps --tile 12 profile.json");
  options->selection.add_to(*command);
  command
      ->add_option("--sort", options->sort,
                   fmt::format("Order tiles and steps by {} (simultaneous is both)",
                               fmt::join(sort_keys(false), "|")))
      ->check(CLI::IsMember(sort_keys(true)))
      ->option_text("KEY");
  command->add_option("--limit", options->limit, "Show at most N tiles (and N steps)")
      ->transform(decimal<std::size_t>())
      ->option_text("N");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  add_profile_file_option(*command, options->file);

  return {
      command, [options] {
        const auto table = load_profile(options->file, options->read);
        const tavu_profile::ExchangeSelection selection =
            options->selection.request(table.clock_hz());
        warn_about_misses(tavu_profile::unmatched_selection(table, selection), {}, options->file);
        ExchangeReport result = tavu_profile::exchange_report(table, selection);
        // A table is read by tile number; JSON and CSV keep the file's order unless asked.
        if (options->sort || options->limit || options->format == Format::Table) {
          order_rows(result, parse_sort_key(options->sort.value_or("tile")), options->limit);
        }
        std::string text;
        text = formatted(
            options->format,
            [&] {
              return exchange_table(
                  result, options->file,
                  fmt::format("{}{}",
                              options->sort.value_or("tile") == "tile"
                                  ? std::string("rows in tile order")
                                  : fmt::format("rows by {} cycles, largest first",
                                                sort_label(*options->sort)),
                              options->limit ? fmt::format(", the first {}", *options->limit) : ""),
                  colour_on_output(options->output));
            },
            [&] { return fields_json(result); }, [&] { return exchange_csv(result); });
        write_output(options->output, text);
        return 0;
      }};
}

}  // namespace tavu_prof
