// tavu-prof diff: the group summaries of two profiles side by side, largest change first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tavu_profile/query.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "csv_output.hpp"
#include "json_writer.hpp"
#include "natural_order.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "query_options.hpp"
#include "query_output.hpp"
#include "table_output.hpp"
#include "terminal.hpp"
#include "tile_selection.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::GroupSummary;
using tavu_profile::SortBy;

// The compared figure: the one the groups are ordered by (busy cycles when ordered by name).
struct Metric {
  const char* name;
  const char* label;
  std::uint64_t (*of)(const GroupSummary&);
};

Metric metric_for(SortBy sort_by) {
  switch (sort_by) {
    case SortBy::WorkCycles:
      return {"work_cycles", "work cycles", [](const GroupSummary& g) { return g.work_cycles; }};
    case SortBy::MaximumCycles:
      return {"maximum_cycles", "max cycles",
              [](const GroupSummary& g) -> std::uint64_t { return g.maximum_cycles; }};
    case SortBy::Samples:
      return {"sample_count", "samples",
              [](const GroupSummary& g) -> std::uint64_t { return g.sample_count; }};
    default:
      return {"phase_cycles", "busy cycles", [](const GroupSummary& g) { return g.phase_cycles; }};
  }
}

struct Row {
  const GroupSummary* a = nullptr;
  const GroupSummary* b = nullptr;
  std::uint64_t value_a = 0;
  std::uint64_t value_b = 0;

  const std::string& name() const { return a != nullptr ? a->name : b->name; }
  // b - a as a signed magnitude; both values are below 2^64.
  double change() const { return static_cast<double>(value_b) - static_cast<double>(value_a); }
  std::uint64_t magnitude() const {
    return value_b > value_a ? value_b - value_a : value_a - value_b;
  }
  // (b - a) / a; absent when the group is new or a is 0.
  std::optional<double> relative() const {
    return a == nullptr || b == nullptr ? std::nullopt : relative_change(value_a, value_b);
  }
  // The change of the per-sample mean and median lengths: a group that runs more often changes
  // its busy cycles but not these; one whose samples got longer changes them too.
  std::optional<double> mean_relative() const {
    return a == nullptr || b == nullptr ? std::nullopt
                                        : relative_change(a->mean_cycles, b->mean_cycles);
  }
  std::optional<double> p50_relative() const {
    return a == nullptr || b == nullptr ? std::nullopt
                                        : relative_change(a->p50_cycles, b->p50_cycles);
  }

 private:
  // (after - before) / before; absent when before is 0.
  template <typename T>
  static std::optional<double> relative_change(T before, T after) {
    if (before == 0) return std::nullopt;
    return (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(before);
  }
};

std::vector<Row> join(const tavu_profile::QueryReport& a, const tavu_profile::QueryReport& b,
                      const Metric& metric) {
  std::map<std::string_view, Row> rows;
  for (const auto& group : a.groups) {
    Row& row = rows[group.name];
    row.a = &group;
    row.value_a = metric.of(group);
  }
  for (const auto& group : b.groups) {
    Row& row = rows[group.name];
    row.b = &group;
    row.value_b = metric.of(group);
  }
  std::vector<Row> result;
  result.reserve(rows.size());
  for (auto& [name, row] : rows)
    result.push_back(row);
  // Largest absolute change first; ties by name (unique), numbers in it by value.
  std::ranges::sort(result, [](const Row& left, const Row& right) {
    if (left.magnitude() != right.magnitude()) return left.magnitude() > right.magnitude();
    return natural_less(left.name(), right.name());
  });
  return result;
}

std::string presence(const Row& row) {
  if (row.a == nullptr) return "only in B";
  if (row.b == nullptr) return "only in A";
  return "";
}

std::string diff_json(const std::vector<Row>& rows, const Metric& metric, std::string_view a,
                      std::string_view b) {
  std::string out;
  JsonWriter json(out);
  json.begin_object();
  json.field("a", a);
  json.field("b", b);
  json.field("metric", metric.name);
  json.key("groups");
  json.begin_array();
  for (const Row& row : rows) {
    json.begin_object();
    json.field("name", row.name());
    json.key("a");
    if (row.a != nullptr) {
      write_group_json(json, *row.a);
    } else {
      json.null();
    }
    json.key("b");
    if (row.b != nullptr) {
      write_group_json(json, *row.b);
    } else {
      json.null();
    }
    json.field("change", row.change());
    for (const auto& [key, relative] : {std::pair{"relative_change", row.relative()},
                                        std::pair{"mean_relative_change", row.mean_relative()},
                                        std::pair{"p50_relative_change", row.p50_relative()}}) {
      json.key(key);
      if (relative) {
        json.value(*relative);
      } else {
        json.null();
      }
    }
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out += '\n';
  return out;
}

std::string signed_text(double value) {
  return fmt::format("{:+.0f}", value);
}

std::string percent_text(std::optional<double> relative) {
  return relative ? fmt::format("{:+.1f}%", 100.0 * *relative) : std::string();
}

std::string diff_table(const std::vector<Row>& rows, const Metric& metric,
                       const tavu_profile::Query& query, std::string_view a, std::string_view b,
                       bool colour) {
  std::string out = fmt::format(
      "A: {}\nB: {}\n{}; compared: {}\n"
      "mean % and p50 % are the changes of the per-sample mean and median length: a group called "
      "more often changes its samples, one that got slower its mean and p50\n\n",
      printable(a), printable(b), describe(query), metric.label);
  Table table({{"group", Align::Left},
               {fmt::format("A {}", metric.label)},
               {fmt::format("B {}", metric.label)},
               {"change"},
               {"change %"},
               {"A samples"},
               {"B samples"},
               {"mean %"},
               {"p50 %"},
               {"", Align::Left}});
  for (const Row& row : rows) {
    table.add_row({row.name(), row.a != nullptr ? fmt::format("{}", row.value_a) : "-",
                   row.b != nullptr ? fmt::format("{}", row.value_b) : "-",
                   signed_text(row.change()), percent_text(row.relative()),
                   row.a != nullptr ? fmt::format("{}", row.a->sample_count) : "-",
                   row.b != nullptr ? fmt::format("{}", row.b->sample_count) : "-",
                   percent_text(row.mean_relative()), percent_text(row.p50_relative()),
                   presence(row)});
  }
  table.render(out, colour);
  return out;
}

std::string diff_csv(const std::vector<Row>& rows, const Metric& metric) {
  std::string out;
  CsvWriter csv(out);
  csv.text("name");
  csv.text("present");
  csv.text(fmt::format("a_{}", metric.name));
  csv.text(fmt::format("b_{}", metric.name));
  csv.text("change");
  csv.text("relative_change");
  csv.text("a_sample_count");
  csv.text("b_sample_count");
  for (const char* name : {"a_mean_cycles", "b_mean_cycles", "mean_relative_change", "a_p50_cycles",
                           "b_p50_cycles", "p50_relative_change"}) {
    csv.text(name);
  }
  csv.end_row();
  for (const Row& row : rows) {
    csv.text(row.name());
    csv.text(row.a == nullptr ? "b" : row.b == nullptr ? "a" : "both");
    if (row.a != nullptr) {
      csv.number(row.value_a);
    } else {
      csv.empty();
    }
    if (row.b != nullptr) {
      csv.number(row.value_b);
    } else {
      csv.empty();
    }
    csv.number(row.change());
    if (const auto relative = row.relative()) {
      csv.number(*relative);
    } else {
      csv.empty();
    }
    if (row.a != nullptr) {
      csv.number(row.a->sample_count);
    } else {
      csv.empty();
    }
    if (row.b != nullptr) {
      csv.number(row.b->sample_count);
    } else {
      csv.empty();
    }
    const auto optional_number = [&csv](std::optional<double> value) {
      if (value) {
        csv.number(*value);
      } else {
        csv.empty();
      }
    };
    optional_number(row.a ? std::optional(row.a->mean_cycles) : std::nullopt);
    optional_number(row.b ? std::optional(row.b->mean_cycles) : std::nullopt);
    optional_number(row.mean_relative());
    if (row.a != nullptr) {
      csv.number(row.a->p50_cycles);
    } else {
      csv.empty();
    }
    if (row.b != nullptr) {
      csv.number(row.b->p50_cycles);
    } else {
      csv.empty();
    }
    optional_number(row.p50_relative());
    csv.end_row();
  }
  return out;
}

}  // namespace

Command add_diff_command(CLI::App& app) {
  struct Options {
    QueryOptions query;
    std::string a;
    std::string b;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "diff", "Group summaries of two profiles side by side, largest change first");
  command->footer(
      "The groups are compared on the figure they are ordered by (--sort; busy cycles for "
      "phase-cycles and name); --limit keeps the largest changes. Beside it, the change of each "
      "group's per-sample mean and median (p50) length tells a group that runs more often (more "
      "samples, same mean) from one that got slower (longer samples).\n\n"
      "Example:\n"
      "  tavu-prof diff --kind compute before.json after.json\n"
      "  tavu-prof diff --group-by phase --sort work-cycles --limit 20 before.json after.json");
  add_query_options(*command, options->query, false);
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  command->add_option("A", options->a, "The profile before")->required();
  command->add_option("B", options->b, "The profile after")->required();

  return {command, [options] {
            check_query_options(options->query);
            require_standard_input_once({options->a, options->b});
            // Each side converts a time given to --at with its own clock. The limit applies
            // to the joined rows, not to each side.
            const auto query_side = [&options](const std::string& file) {
              const auto profile = load_profile(file, options->read);
              warn_about_unmatched_tiles(profile, options->query.tiles, file);
              tavu_profile::Query side = to_query(options->query, profile.clock_hz());
              side.limit.reset();
              return tavu_profile::query(profile, side);
            };
            const auto report_a = query_side(options->a);
            const auto report_b = query_side(options->b);
            const tavu_profile::Query query = to_query(options->query, report_a.clock_hz);
            const Metric metric = metric_for(query.sort_by);
            std::vector<Row> rows = join(report_a, report_b, metric);
            if (query.limit && *query.limit < rows.size()) rows.resize(*query.limit);
            std::string text;
            switch (options->format) {
              case Format::Json:
                text = diff_json(rows, metric, options->a, options->b);
                break;
              case Format::Csv:
                text = diff_csv(rows, metric);
                break;
              default:
                text = diff_table(rows, metric, query, options->a, options->b,
                                  options->output.empty() && colour_on_stdout());
                break;
            }
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
