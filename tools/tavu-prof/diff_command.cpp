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
    if (a == nullptr || b == nullptr || value_a == 0) return std::nullopt;
    return change() / static_cast<double>(value_a);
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
  // Largest absolute change first; ties by name, which is unique.
  std::ranges::sort(result, [](const Row& left, const Row& right) {
    if (left.magnitude() != right.magnitude()) return left.magnitude() > right.magnitude();
    return left.name() < right.name();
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
    json.key("relative_change");
    if (const auto relative = row.relative()) {
      json.value(*relative);
    } else {
      json.null();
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

std::string diff_table(const std::vector<Row>& rows, const Metric& metric,
                       const tavu_profile::Query& query, std::string_view a, std::string_view b,
                       bool colour) {
  std::string out = fmt::format("A: {}\nB: {}\n{}; compared: {}\n\n", printable(a), printable(b),
                                describe(query), metric.label);
  Table table({{"group", Align::Left},
               {fmt::format("A {}", metric.label)},
               {fmt::format("B {}", metric.label)},
               {"change"},
               {"change %"},
               {"A samples"},
               {"B samples"},
               {"", Align::Left}});
  for (const Row& row : rows) {
    const auto relative = row.relative();
    table.add_row({row.name(), row.a != nullptr ? fmt::format("{}", row.value_a) : "-",
                   row.b != nullptr ? fmt::format("{}", row.value_b) : "-",
                   signed_text(row.change()),
                   relative ? fmt::format("{:+.1f}%", 100.0 * *relative) : "",
                   row.a != nullptr ? fmt::format("{}", row.a->sample_count) : "-",
                   row.b != nullptr ? fmt::format("{}", row.b->sample_count) : "-", presence(row)});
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
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "diff", "Group summaries of two profiles side by side, largest change first");
  command->footer(
      "The groups are compared on the figure they are ordered by (--sort; busy cycles for "
      "phase-cycles and name); --limit keeps the largest changes.\n\n"
      "Example:\n"
      "  tavu-prof diff --kind compute before.json after.json\n"
      "  tavu-prof diff --group-by phase --sort work-cycles --limit 20 before.json after.json");
  add_query_options(*command, options->query, false);
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  command->add_option("A", options->a, "The profile before")->required();
  command->add_option("B", options->b, "The profile after")->required();

  return {command, [options] {
            tavu_profile::Query query = to_query(options->query);
            require_standard_input_once({options->a, options->b});
            const std::optional<std::size_t> limit = query.limit;
            query.limit.reset();  // the limit applies to the joined rows, not to each side
            const auto summarise = [&](const std::string& file) {
              const auto report = load_profile(file);
              warn_about_unmatched_tiles(report, options->query.tiles, file);
              return tavu_profile::query(report, query);
            };
            const auto report_a = summarise(options->a);
            const auto report_b = summarise(options->b);
            const Metric metric = metric_for(query.sort_by);
            std::vector<Row> rows = join(report_a, report_b, metric);
            if (limit && *limit < rows.size()) rows.resize(*limit);
            query.limit = limit;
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
