// What people scan for in tavu-prof's tables: shares of the span and of the work in query, numbers
// in names ordered by value, exchange's --sort and --limit, and diff's per-sample changes beside
// the busy-cycle change.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/tavu_profile.hpp>

#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using tavu_package::ProfileReport;

// A generated profile whose physical tiles are numbered 10, 2, 100, 0, 7 (out of numeric order)
// and whose phase and epoch numbers run past 9;
// the same profile with every tile present twice (each group runs twice as often, its samples
// unchanged); and the same with every compute sample half as long again.
class TableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("tavu-prof-tables-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    numbered_ = tavu_package::generate_synthetic_profile({.tiles = 5, .steps = 60, .seed = 8});
    const std::uint32_t numbers[] = {10, 2, 100, 0, 7};
    for (std::size_t t = 0; t < numbered_.tiles.size(); ++t) {
      numbered_.tiles[t].physical_tile = numbers[t];
      // Phases 0 to 11 in epochs 0, 3, 6, 9 and 12: names such as phase 3/12 and phase 10/0.
      auto& samples = numbered_.tiles[t].samples;
      for (std::size_t s = 0; s < samples.size(); ++s) {
        samples[s].step.phase = static_cast<std::uint32_t>(s % 12);
        samples[s].step.epoch = static_cast<std::uint32_t>(s / 12 * 3);
      }
    }
    ProfileReport twice = numbered_;
    for (auto tile : numbered_.tiles) {
      tile.physical_tile += 1000;
      twice.tiles.push_back(std::move(tile));
    }
    ProfileReport longer = numbered_;
    for (auto& tile : longer.tiles) {
      for (auto& sample : tile.samples) {
        if (sample.step.kind == tavu_package::ProfileStepKind::Compute) {
          sample.end_cycle += tavu_profile::duration(sample) / 2;
        }
      }
    }
    write(numbered_, "numbered.json");
    write(twice, "twice.json");
    write(longer, "longer.json");
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  static void write(const ProfileReport& report, const std::string& name) {
    ASSERT_TRUE(tavu_io::write_profile(report, folder_ / name, {}));
  }

  static tavu_prof_test::Run run(const std::vector<std::string>& args) {
    const auto result = tavu_prof_test::run_tool(folder_, args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }

  static simdjson::dom::element parse(const std::string& text) {
    parsers_.push_back(std::make_unique<simdjson::dom::parser>());
    return parsers_.back()->parse(text).value();
  }

  static inline fs::path folder_;
  static inline ProfileReport numbered_;
  static inline std::vector<std::unique_ptr<simdjson::dom::parser>> parsers_;
};

// The rows of the first table in `out` whose header line starts with `header`, as cells split at
// runs of two or more spaces; a table ends at an empty line.
std::vector<std::vector<std::string>> table_rows(const std::string& out,
                                                 const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t start = out.find("\n" + header);
  if (start == std::string::npos) return rows;
  std::istringstream lines(out.substr(start + 1));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    std::vector<std::string> cells;
    std::size_t at = line.find_first_not_of(' ');
    while (at != std::string::npos) {
      const std::size_t gap = line.find("  ", at);
      cells.push_back(line.substr(at, gap == std::string::npos ? gap : gap - at));
      at = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::vector<std::string> first_cells(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> cells;
  for (const auto& row : rows)
    cells.push_back(row.front());
  return cells;
}

TEST_F(TableTest, QueryTableShowsSharesOfSpanAndWork) {
  // With a limit the shares stay those of every matched sample's work.
  const auto out = run({"query", "--kind=compute", "--limit=3", "numbered.json"}).out;
  tavu_profile::Query query;
  query.kind = tavu_package::ProfileStepKind::Compute;
  const auto all = tavu_profile::query(numbered_, query);
  double total_work = 0;
  for (const auto& group : all.groups)
    total_work += static_cast<double>(group.work_cycles);
  const auto rows = table_rows(out, "group ");
  ASSERT_EQ(rows.size(), 3U) << out;
  // group samples tiles busy-cycles busy-ms %-of-span work-cycles %-of-work ...
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& group = all.groups[i];
    ASSERT_GE(rows[i].size(), 8U);
    EXPECT_EQ(rows[i][0], group.name);
    EXPECT_EQ(rows[i][5], fmt::format("{:.1f}%", 100.0 * static_cast<double>(group.phase_cycles) /
                                                     static_cast<double>(all.profile_span_cycles)));
    EXPECT_EQ(rows[i][7],
              fmt::format("{:.1f}%", 100.0 * static_cast<double>(group.work_cycles) / total_work));
  }
  EXPECT_NE(out.find("% of span"), std::string::npos);
  EXPECT_NE(out.find("% of work"), std::string::npos);
}

TEST_F(TableTest, TablesOrderNumbersInNamesByValue) {
  // Sorted by name, a table orders tiles and phases by number before it keeps the first N; JSON
  // keeps the library's byte order.
  EXPECT_EQ(first_cells(table_rows(
                run({"query", "--group-by=tile", "--sort=name", "numbered.json"}).out, "group ")),
            (std::vector<std::string>{"tile 0", "tile 2", "tile 7", "tile 10", "tile 100"}));
  EXPECT_EQ(first_cells(table_rows(
                run({"query", "--group-by=tile", "--sort=name", "--limit=2", "numbered.json"}).out,
                "group ")),
            (std::vector<std::string>{"tile 0", "tile 2"}));
  const auto json =
      parse(run({"query", "--format=json", "--group-by=tile", "--sort=name", "numbered.json"}).out);
  std::vector<std::string> names;
  for (auto group : json["groups"].get_array())
    names.emplace_back(group["name"].get_string().value());
  EXPECT_EQ(names, (std::vector<std::string>{"tile 0", "tile 10", "tile 100", "tile 2", "tile 7"}));

  const auto phases = first_cells(
      table_rows(run({"query", "--group-by=phase", "--sort=name", "numbered.json"}).out, "group "));
  ASSERT_EQ(phases.size(), 60U);
  EXPECT_TRUE(std::ranges::is_sorted(phases, {}, [](const std::string& name) {
    const std::size_t slash = name.find('/');  // "phase N/E"
    return std::pair(std::stoul(name.substr(6, slash - 6)), std::stoul(name.substr(slash + 1)));
  })) << ::testing::PrintToString(phases);
}

TEST_F(TableTest, ExchangeListsTilesInNumericOrderAndSortsAndLimitsOnRequest) {
  const auto table = run({"exchange", "numbered.json"}).out;
  EXPECT_EQ(
      first_cells(table_rows(table, "tile ")),
      (std::vector<std::string>{"total", "tile 0", "tile 2", "tile 7", "tile 10", "tile 100"}));

  // JSON keeps the file's order unless --sort or --limit is given.
  const auto tiles_of = [](simdjson::dom::element document) {
    std::vector<std::uint64_t> tiles;
    for (auto tile : document["tiles"].get_array())
      tiles.push_back(tile["physical_tile"].get_uint64().value());
    return tiles;
  };
  EXPECT_EQ(tiles_of(parse(run({"exchange", "--format=json", "numbered.json"}).out)),
            (std::vector<std::uint64_t>{10, 2, 100, 0, 7}));
  EXPECT_EQ(tiles_of(parse(run({"exchange", "--format=json", "--sort=tile", "numbered.json"}).out)),
            (std::vector<std::uint64_t>{0, 2, 7, 10, 100}));

  const auto all =
      tavu_profile::exchange_report(numbered_, {.tiles = {}, .phases = {}, .steps = true});
  const auto sorted = parse(
      run({"exchange", "--format=json", "--sort=idle", "--limit=3", "--steps", "numbered.json"})
          .out);
  std::vector<std::uint64_t> want_idle;
  for (const auto& tile : all.tiles)
    want_idle.push_back(tile.roles.idle);
  std::ranges::sort(want_idle, std::greater<>());
  want_idle.resize(3);
  std::vector<std::uint64_t> idle;
  for (auto tile : sorted["tiles"].get_array())
    idle.push_back(tile["roles"]["idle"].get_uint64().value());
  EXPECT_EQ(idle, want_idle);
  std::vector<std::uint64_t> step_idle;
  for (auto step : sorted["steps"].get_array())
    step_idle.push_back(step["roles"]["idle"].get_uint64().value());
  ASSERT_EQ(step_idle.size(), 3U);
  std::uint64_t most_idle = 0;
  for (const auto& step : all.steps)
    most_idle = std::max(most_idle, step.roles.idle());
  EXPECT_EQ(step_idle.front(), most_idle);
  EXPECT_TRUE(std::ranges::is_sorted(step_idle, std::greater<>()));
  // The total still covers every counted step.
  EXPECT_EQ(sorted["steps_counted"].get_uint64().value(), all.steps_counted);
  EXPECT_EQ(sorted["total"]["idle"].get_uint64().value(), all.total.idle);

  const auto csv = run({"exchange", "--format=csv", "--limit=1", "numbered.json"}).out;
  EXPECT_EQ(std::ranges::count(csv, '\n'), 3);  // header, total, one tile

  // The name the table's column shows sorts as the result's key does.
  EXPECT_EQ(
      run({"exchange", "--format=json", "--sort=both", "--limit=2", "numbered.json"}).out,
      run({"exchange", "--format=json", "--sort=simultaneous", "--limit=2", "numbered.json"}).out);
  const auto bad = tavu_prof_test::run_tool(folder_, {"exchange", "--sort=bogus", "numbered.json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--sort"), std::string::npos);
}

// A group that runs twice as often doubles its work with unchanged per-sample mean and p50; one
// whose samples got longer raises its mean and p50 too.
TEST_F(TableTest, DiffTellsMoreCallsFromSlowerSamples) {
  const auto changes = [](const std::string& b) {
    std::map<std::string, std::vector<double>> rows;  // work change, mean change, p50 change
    const auto got = parse(
        run({"diff", "--format=json", "--kind=compute", "--sort=work-cycles", "numbered.json", b})
            .out);
    for (auto row : got["groups"].get_array()) {
      std::vector<double>& cells = rows[std::string(row["name"].get_string().value())];
      for (const char* key : {"relative_change", "mean_relative_change", "p50_relative_change"}) {
        cells.push_back(row[key].is_null() ? -99.0 : row[key].get_double().value());
      }
    }
    return rows;
  };
  const auto twice = changes("twice.json");
  ASSERT_FALSE(twice.empty());
  for (const auto& [name, cells] : twice) {
    SCOPED_TRACE(name);
    EXPECT_DOUBLE_EQ(cells[0], 1.0);
    EXPECT_DOUBLE_EQ(cells[1], 0.0);
    EXPECT_DOUBLE_EQ(cells[2], 0.0);
  }
  tavu_profile::Query query;
  query.kind = tavu_package::ProfileStepKind::Compute;
  std::map<std::string, double> mean_before;
  for (const auto& group : tavu_profile::query(numbered_, query).groups)
    mean_before[group.name] = group.mean_cycles;
  for (const auto& [name, cells] : changes("longer.json")) {
    SCOPED_TRACE(name);
    if (mean_before[name] >= 10) {
      EXPECT_GT(cells[1], 0.4);  // half as long again, less the rounding of odd lengths
      EXPECT_GT(cells[2], 0.4);
    }
  }

  const auto table = run({"diff", "--kind=compute", "numbered.json", "twice.json"}).out;
  const auto rows = table_rows(table, "group ");
  ASSERT_FALSE(rows.empty());
  // group, A busy, B busy, change, change %, A samples, B samples, mean %, p50 %
  EXPECT_EQ(rows[0][7], "+0.0%") << table;
  EXPECT_EQ(rows[0][8], "+0.0%") << table;
}

}  // namespace
