// The examples shown in the public headers, compiled and run here as written (the check beside
// this file keeps them equal), each followed by checks of what its comments claim.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <tavu_io/baseline_file.hpp>
#include <tavu_io/calibration_file.hpp>
#include <tavu_io/field_json.hpp>
#include <tavu_io/json_writer.hpp>
#include <tavu_io/report_page.hpp>
#include <tavu_io/tavu_io.hpp>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/tavu_profile.hpp>

namespace {

// The examples that read and write files run in a scratch folder of their own.
class InScratchFolder : public ::testing::Test {
 protected:
  // The examples use bare file names such as "run.jsonl.zst", so the working directory itself is
  // moved into the folder. That directory belongs to the whole process, which is why TearDown has
  // to put it back.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("tavu-header-examples-" + std::string(test->name()) + "-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Clears what an interrupted run may have left, since several tests first check that a file
    // does not exist yet.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // Must be read before the next line changes it, or TearDown would return to the folder it is
    // about to delete.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    // Leaving comes before deleting: some platforms refuse to remove the current directory, and
    // others would leave the process in one that no longer exists.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

// A report of one tile with one compute sample of kernel "gemm" (tavu_package/profile.hpp).
tavu_package::ProfileReport one_sample_report() {
  tavu_package::CycleSample sample;
  sample.step.kind = tavu_package::ProfileStepKind::Compute;
  sample.step.kernel = "gemm";
  // The Timeline test depends on these two numbers: 100 becomes its origin and 160 - 100 = 60 its
  // duration.
  sample.start_cycle = 100;
  sample.end_cycle = 160;
  tavu_package::ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  report.tiles.push_back({.physical_tile = 3, .samples = {sample}});
  std::string_view kind = tavu_package::kind_name(report.tiles[0].samples[0]);  // "compute"
  EXPECT_EQ(kind, "compute");
  return report;
}

// A small profile with every kind of step, its tile 3 present (tavu_package/synthetic_profile.hpp).
tavu_package::ProfileTable synthetic_table() {
  // The seed is fixed, so each call builds the same table and tests can rely on its contents. The
  // expectations in this function run again in each test that calls it.
  const tavu_package::ProfileTable table =
      tavu_package::generate_synthetic_table({.tiles = 4, .steps = 100, .seed = 7});
  // table.tile_count() == 4 and table.sample_count() == 400
  // The same program with every "gemm" step 25% slower and every compute step moved by up to 2%:
  const tavu_package::ProfileTable after = tavu_package::generate_synthetic_table(
      {.tiles = 4, .steps = 100, .seed = 7, .slow = {{"gemm", 1.25}}, .noise = 0.02});
  EXPECT_EQ(table.tile_count(), 4U);
  EXPECT_EQ(table.sample_count(), 400U);
  EXPECT_EQ(after.sample_count(), 400U);
  // Sample 7 is a spot check that slowing and noise leave the program itself alone: the same step
  // has the same kind and kernel in both tables.
  EXPECT_EQ(after.kinds()[7], table.kinds()[7]);
  // Compared as text because each table resolves its own kernel entries; the raw entries of two
  // tables need not agree.
  EXPECT_EQ(after.text(after.kernels()[7]), table.text(table.kernels()[7]));
  return table;
}

TEST(HeaderExamples, RecordsTableAndBuilder) {
  const tavu_package::ProfileReport report = one_sample_report();

  // tavu_package/profile_table.hpp
  {
    const auto table = tavu_package::ProfileTable::from_report(report);
    // The argument is the position of the tile in the table, not its physical number, which is 3
    // here. The range it returns indexes the columns of the whole table, such as kernels().
    const tavu_package::SampleRange first_tile = table.tile_samples(0);
    std::string_view kernel = table.text(table.kernels()[first_tile.begin]);  // "gemm"
    bool same = table.to_report() == report;                                  // true
    EXPECT_EQ(kernel, "gemm");
    EXPECT_TRUE(same);
  }

  // tavu_package/profile_table_builder.hpp
  {
    tavu_package::ProfileTableBuilder builder;
    builder.set_clock_hz(1'000'000'000);
    // Neither add_sample nor add_metadata names what it belongs to, so the order of the calls ties
    // them together: tile, then its sample, then the metadata of that sample.
    builder.add_tile(7);
    builder.add_sample(tavu_package::SampleTexts{
        .start_cycle = 10, .end_cycle = 20, .operation = "matmul", .kernel = "gemm"});
    builder.add_metadata("block", "1");
    // finish() is called on a moved builder, so the builder is spent afterwards and must not be
    // used again.
    tavu_package::ProfileTable table = std::move(builder).finish();
    ASSERT_EQ(table.sample_count(), 1U);
    EXPECT_EQ(table.physical_tiles()[0], 7U);
    EXPECT_EQ(table.text(table.metadata(0)[0].value), "1");
  }

  // The call is made mainly for the checks inside synthetic_table, which cover the example of its
  // header.
  EXPECT_EQ(synthetic_table().tile_count(), 4U);
}

TEST(HeaderExamples, Timeline) {
  const tavu_package::ProfileReport report = one_sample_report();
  const std::uint32_t base = tavu_profile::cycle_origin(report);
  const std::uint64_t crop = tavu_profile::initial_sample_entry_span(report, base);
  // The only sample starts at the origin, so its offset is 100 - 100 = 0.
  const tavu_profile::SamplePlacement placed =
      tavu_profile::place_sample(report.tiles[0].samples[0], base, crop);
  const double ms = tavu_profile::cycles_to_ms(placed.sample_duration, report.clock_hz);
  EXPECT_EQ(base, 100U);
  EXPECT_EQ(placed.offset, 0U);
  EXPECT_EQ(placed.sample_duration, 60U);
  // 60 cycles at 1 GHz last 60 ns, which is 60e-6 ms.
  EXPECT_DOUBLE_EQ(ms, 60e-6);
}

TEST(HeaderExamples, QueryAndPhaseEfficiency) {
  const tavu_package::ProfileTable table = synthetic_table();
  std::ostringstream printed;
  // Sends std::cout into a string so that the examples can print as written. rdbuf returns the
  // buffer it replaces, which has to be kept for restoring.
  std::streambuf* const standard_output = std::cout.rdbuf(printed.rdbuf());

  // tavu_profile/query.hpp
  tavu_profile::Query query;
  query.kind = tavu_package::ProfileStepKind::Compute;
  query.group_by = tavu_profile::GroupBy::Kernel;
  query.limit = 10;
  const tavu_profile::QueryReport result = tavu_profile::query(table, query);
  for (const tavu_profile::GroupSummary& group : result.groups)
    std::cout << group.name << ": " << group.phase_cycles << " cycles\n";

  // tavu_profile/phase_efficiency.hpp
  tavu_profile::PhaseEfficiencyOptions options;
  // Limits the report to phase 2. It can still hold several entries, one for each epoch, hence the
  // loop that prints phase and epoch.
  options.phases = {2};
  const tavu_profile::PhaseEfficiencyReport efficiency =
      tavu_profile::phase_efficiency(table, options);
  for (const tavu_profile::PhaseInstanceFigures& instance : efficiency.phases)
    std::cout << instance.phase << '/' << instance.epoch << ": "
              << instance.figures.parallel_efficiency << '\n';

  // Must run before printed is destroyed, or std::cout would keep pointing at a dead buffer. The
  // assertions that can leave the test early come after it for the same reason.
  std::cout.rdbuf(standard_output);
  EXPECT_FALSE(result.groups.empty());
  EXPECT_LE(result.groups.size(), 10U);
  // Without this the loop below would pass on an empty report, having checked nothing.
  ASSERT_FALSE(efficiency.phases.empty());
  for (const auto& instance : efficiency.phases)
    EXPECT_EQ(instance.phase, 2U);
  EXPECT_NE(printed.str().find(result.groups[0].name + ": "), std::string::npos);
}

TEST(HeaderExamples, TileHeatmap) {
  const tavu_package::ProfileTable table = synthetic_table();
  std::ostringstream printed;
  std::streambuf* const standard_output = std::cout.rdbuf(printed.rdbuf());

  tavu_profile::TileHeatmapOptions options;
  options.bins = 100;
  // With 4 tiles and at most 2 rows, each row has to cover 4 / 2 = 2 tiles; tiles_per_row and the
  // printed "2 tiles" are checked against that.
  options.max_rows = 2;  // a picture two rows high
  const tavu_profile::TileHeatmap heatmap = tavu_profile::tile_heatmap(table, options);
  for (const tavu_profile::TileHeatmapRow& row : heatmap.rows)
    std::cout << row.tiles.size() << " tiles, least busy tile in bin 0: " << row.least_busy_tile[0]
              << '\n';

  std::cout.rdbuf(standard_output);
  // An assertion rather than an expectation because rows[0] is read below.
  ASSERT_EQ(heatmap.rows.size(), 2U);
  EXPECT_EQ(heatmap.tiles_per_row, 2U);
  // Each row has one entry per bin, so asking for 100 bins gives 100 minimum values.
  EXPECT_EQ(heatmap.rows[0].minimum_cycles.size(), 100U);
  EXPECT_NE(printed.str().find("2 tiles, least busy tile in bin 0: "), std::string::npos);
}

TEST(HeaderExamples, SummaryDiffAndNaturalOrder) {
  const tavu_package::ProfileTable table = synthetic_table();
  const tavu_package::ProfileTable before = table;
  // Uses the same tile and step counts as the first table with another seed, so the comparison
  // gets two different profiles of equal size.
  const tavu_package::ProfileTable after =
      tavu_package::generate_synthetic_table({.tiles = 4, .steps = 100, .seed = 8});
  std::ostringstream printed;
  std::streambuf* const standard_output = std::cout.rdbuf(printed.rdbuf());

  // tavu_profile/profile_summary.hpp
  const tavu_profile::ProfileSummary summary = tavu_profile::summarize_profile(table);
  // The summaries by kind are indexed by the enumerator's value, so the order of kinds has to
  // follow ProfileStepKind.
  const tavu_profile::KindSummary& compute =
      summary.kinds[static_cast<std::size_t>(tavu_package::ProfileStepKind::Compute)];
  std::cout << summary.sample_count << " samples, compute busy " << compute.busy_cycles
            << " of " << summary.profile_span_cycles << " cycles\n";

  // tavu_profile/group_diff.hpp
  tavu_profile::Query by_kernel;  // every kernel, compared on busy cycles
  // by_kernel sets nothing: the grouping and the compared figure come from the defaults of Query.
  // The check of diff.compared below pins the figure to phase_cycles.
  const tavu_profile::GroupDiff diff = tavu_profile::diff_profiles(before, after, by_kernel);
  for (const tavu_profile::GroupChange& change : diff.groups)  // per-call slowdowns first
    std::cout << change.name << ": " << change.change << " " << diff.compared
              << (change.within_noise ? " (few samples)" : "") << "\n";

  std::cout.rdbuf(standard_output);
  EXPECT_EQ(summary.sample_count, 400U);
  EXPECT_GT(compute.busy_cycles, 0U);
  // The example prints the busy cycles as a part of the span, so they may equal it but not exceed
  // it.
  EXPECT_LE(compute.busy_cycles, summary.profile_span_cycles);
  EXPECT_EQ(diff.compared, "phase_cycles");
  EXPECT_FALSE(diff.groups.empty());
  EXPECT_NE(printed.str().find(" phase_cycles"), std::string::npos);

  // tavu_profile/natural_order.hpp
  std::vector<std::string> names{"tile 10", "tile 2", "tile 1"};
  // Runs of digits compare as numbers, so 2 comes before 10. Plain string order would put "tile
  // 10" before "tile 2", because '1' is less than '2'.
  std::sort(names.begin(), names.end(), tavu_profile::natural_less);
  // names == {"tile 1", "tile 2", "tile 10"}
  EXPECT_EQ(names, (std::vector<std::string>{"tile 1", "tile 2", "tile 10"}));
}

TEST(HeaderExamples, FindingsAndOverview) {
  const tavu_package::ProfileTable table = synthetic_table();
  std::ostringstream printed;
  std::streambuf* const standard_output = std::cout.rdbuf(printed.rdbuf());

  {
    // tavu_profile/findings.hpp
    const tavu_profile::OverviewOptions defaults;
    const tavu_profile::ProfileOverview overview = tavu_profile::profile_overview(table, defaults);
    // The finding is optional and nothing is printed without it. This table is expected to have
    // one, since the checks below need its text and command.
    if (const auto& worst = overview.findings.worst_instance)
      std::cout << worst->text << "\n  " << worst->command << '\n';
  }
  // rfind with position 0 looks only at the start of the text, so a result of 0 means "begins
  // with". The same form is used in later tests.
  EXPECT_EQ(printed.str().rfind("phase ", 0), 0U);
  EXPECT_NE(printed.str().find("\n  tavu-prof phases --phase "), std::string::npos);
  // Empties the captured text so that the check on the kernel list can again look at the very
  // beginning.
  printed.str("");

  // tavu_profile/profile_overview.hpp
  tavu_profile::OverviewOptions options;
  // The name is only text here and no file is opened. It ends up in the suggested commands, which
  // is what the search for " run.json" confirms.
  options.profile_name = "run.json";
  const tavu_profile::ProfileOverview overview = tavu_profile::profile_overview(table, options);
  for (const tavu_profile::GroupSummary& kernel : overview.kernels.groups)
    std::cout << kernel.name << ": " << kernel.work_cycles << " work cycles\n";

  std::cout.rdbuf(standard_output);
  // Checked before the dereference below, as this finding is optional too.
  ASSERT_TRUE(overview.findings.top_kernels);
  EXPECT_NE(overview.findings.top_kernels->command.find(" run.json"), std::string::npos);
  EXPECT_EQ(printed.str().rfind(overview.kernels.groups.at(0).name + ": ", 0), 0U);
}

TEST(HeaderExamples, VocabularyAndFieldLists) {
  const tavu_package::ProfileTable table = synthetic_table();
  // The group is copied out of a temporary report, so it stays valid after this statement. at(0)
  // throws if there are no groups, which fails the test instead of reading past the end.
  const tavu_profile::GroupSummary group = tavu_profile::query(table, {}).groups.at(0);
  std::ostringstream printed;
  std::streambuf* const standard_output = std::cout.rdbuf(printed.rdbuf());

  // tavu_profile/vocabulary.hpp
  const std::optional<tavu_profile::GroupBy> grouping = tavu_profile::parse_group_by("phase");
  // The dereference relies on "phase" being a valid grouping name; for other input the optional
  // has to be tested first.
  for (std::string_view dimension : tavu_profile::dimension_names(*grouping))
    std::cout << dimension << '\n';  // epoch, then phase
  const tavu_profile::MetadataFilter filter = tavu_profile::parse_metadata_filter("dtype=f16");
  // filter.name == "dtype", *filter.value == "f16"
  EXPECT_EQ(printed.str(), "epoch\nphase\n");
  EXPECT_EQ(filter.name, "dtype");
  EXPECT_EQ(filter.value, "f16");
  printed.str("");

  // tavu_profile/result_fields.hpp
  // Prints the numeric fields of a group summary, one per line, in their serialised order.
  tavu_profile::visit_fields(group, [](std::string_view name, const auto& value) {
    // decay_t is needed because value is a const reference, and is_arithmetic is false for any
    // reference type. Strings, lists and optional values are skipped.
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>)
      std::cout << name << " = " << value << '\n';
  });

  std::cout.rdbuf(standard_output);
  // This pins sample_count as the first numeric field and its exact printed form.
  EXPECT_EQ(printed.str().rfind("sample_count = " + std::to_string(group.sample_count) + "\n", 0),
            0U);
  // The leading line break makes the match start at the beginning of a line, so a longer name that
  // merely ends in "last_offset" does not count.
  EXPECT_NE(printed.str().find("\nlast_offset = "), std::string::npos);
}

TEST(HeaderExamples, TimePoint) {
  // tavu_profile/time_point.hpp
  const auto point = tavu_profile::TimePoint::parse("102.7us");
  // 102.7 us times 1330 cycles per us is exactly 136591, so rounding down has nothing to remove. A
  // product that came out slightly low in binary floating point would give 136590 instead.
  const auto cycles = point->cycles(1'330'000'000, tavu_profile::TimePoint::Rounding::Down);
  // *cycles == 136591 (102.7 us at 1.33 GHz)

  ASSERT_TRUE(cycles.has_value());
  EXPECT_EQ(*cycles, 136591u);
}

TEST(HeaderExamples, RequestFieldsAndTexts) {
  {
    // tavu_profile/request_fields.hpp
    // The query that `--tile 3 --tile 7 --kind compute` asks for, read field by field.
    const std::map<std::string_view, std::vector<std::string>> given{
        {"tile", {"3", "7"}}, {"kind", {"compute"}}};
    tavu_profile::Query query;
    tavu_profile::for_each_field(tavu_profile::query_request_fields, [&](const auto& field) {
      // Fields are looked up by option name, and one that was not given is left alone, so the
      // query keeps its default there.
      const auto texts = given.find(field.option);
      // The lambda is generic because each field has its own kind of value. from_texts receives
      // all the texts of an option at once, which is how "3" and "7" end up together in
      // query.tiles. The dereference assumes that the texts are valid.
      if (texts != given.end()) field.set(query, *field.kind.from_texts(texts->second, 0));
    });
    // query.tiles == {3, 7}, *query.kind == ProfileStepKind::Compute

    EXPECT_EQ(query.tiles, (std::set<std::uint32_t>{3, 7}));
    EXPECT_EQ(query.kind, tavu_package::ProfileStepKind::Compute);
  }
  {
    // tavu_profile/request_text.hpp
    tavu_profile::PhaseSelection selection;
    // A bare number names a phase and goes to phases; "4/1" names phase 4 in epoch 1 and goes to
    // instances. The two sets are filled separately.
    for (const std::string_view text : {"3", "4/1"})
      selection.add(*tavu_profile::parse_phase_selector(text));
    // selection.phases == {3}, selection.instances == {{.phase = 4, .epoch = 1}}
    const auto tile = tavu_profile::parse_decimal<std::uint32_t>("040");  // *tile == 40

    EXPECT_EQ(selection.phases, (std::set<std::uint32_t>{3}));
    EXPECT_EQ(selection.instances,
              (std::set<tavu_profile::PhaseInstance>{{.phase = 4, .epoch = 1}}));
    // The leading zero does not make the number octal: "040" is 40, not 4 * 8 = 32.
    EXPECT_EQ(tile, 40U);
  }
}

TEST(HeaderExamples, NameSuggestionAndSelectionCheck) {
  tavu_package::CycleSample softmax;
  softmax.step.kind = tavu_package::ProfileStepKind::Compute;
  softmax.step.kernel = "softmax";
  softmax.end_cycle = 10;
  tavu_package::ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  report.tiles.push_back({.physical_tile = 0, .samples = {softmax}});
  const tavu_package::ProfileTable table = tavu_package::ProfileTable::from_report(report);
  std::ostringstream printed;
  std::streambuf* const standard_output = std::cout.rdbuf(printed.rdbuf());

  // tavu_profile/name_suggestion.hpp
  const std::vector<std::string_view> kernels{"gelu", "softmax", "matmul"};
  // "sofmax" is one letter short of "softmax", while the other two names are too different to be
  // offered.
  const std::vector<std::string> near = tavu_profile::nearest_names("sofmax", kernels);
  // near == {"softmax"}

  // tavu_profile/selection_check.hpp
  tavu_profile::Query query;
  query.kernel = "sofmax";
  // Each miss names the part of the query, the text given and its suggestions. The list of
  // suggestions may be empty, so it is tested before front() is called.
  for (const tavu_profile::SelectionMiss& miss : tavu_profile::unmatched_selection(table, query))
    std::cout << tavu_profile::to_string(miss.part) << ' ' << miss.given
              << " occurs nowhere; nearest: "
              << (miss.suggestions.empty() ? "none" : miss.suggestions.front()) << '\n';
  // kernel sofmax occurs nowhere; nearest: softmax

  std::cout.rdbuf(standard_output);
  EXPECT_EQ(near, std::vector<std::string>{"softmax"});
  // Comparing the whole output also shows that the kernel is the only miss; parts of the query
  // left unset are not reported.
  EXPECT_EQ(printed.str(), "kernel sofmax occurs nowhere; nearest: softmax\n");
}

TEST(HeaderExamples, Exchange) {
  // tavu_profile/exchange.hpp
  const std::vector<tavu_package::ProfileExchangeActivity> activities{
      {.kind = tavu_package::ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = 6},
      {.kind = tavu_package::ExchangeActivityKind::Receive, .start_cycle = 4, .end_cycle = 8}};
  // Send covers cycles 0 to 6 and Receive 4 to 8. The overlap, 4 to 6, counts in both roles and
  // again as simultaneous, so the covered time is 6 + 4 - 2 = 8, leaving 2 of the 10 cycles idle.
  const tavu_profile::ExchangeRoleCycles cycles =
      tavu_profile::exchange_role_cycles(activities, 10);
  // send 6, receive 4, simultaneous 2, partner_busy 0, idle 2
  EXPECT_EQ(
      tavu_profile::to_string(cycles),
      "ExchangeRoleCycles { send: 6, receive: 4, simultaneous: 2, partner_busy: 0, idle: 2 }");

  // tavu_profile/exchange_report.hpp
  const tavu_package::ProfileTable table = synthetic_table();
  tavu_profile::ExchangeSelection selection;
  selection.phases = {1};
  const tavu_profile::ExchangeReport roles = tavu_profile::exchange_report(table, selection);
  // roles.total.send: the cycles in which some Send was open, over phase 1's exchange steps
  EXPECT_EQ(roles.tiles.size(), 4U);
  // Shows that phase 1 really has exchange steps in this table, without which the totals would say
  // nothing.
  EXPECT_GT(roles.steps_counted, 0U);
  EXPECT_GT(roles.total.send, 0U);
}

TEST(HeaderExamples, Calibration) {
  const tavu_package::ProfileTable first_run = synthetic_table();
  const tavu_package::ProfileTable second_run =
      tavu_package::generate_synthetic_table({.tiles = 4, .steps = 100, .seed = 8});

  // tavu_profile/calibration.hpp
  const std::array<const tavu_package::ProfileTable*, 2> runs{&first_run, &second_run};
  const auto database = tavu_profile::calibrate_tables(runs, "board-a", "build-42");
  // GoogleTest reports a thrown exception as a failure and ends the test, so database can be
  // dereferenced from here on.
  if (!database) throw std::runtime_error(std::string(database.error()));
  // database->measurements: one per kernel and dimensions, ascending by key
  ASSERT_FALSE(database->measurements.empty());
  EXPECT_TRUE(
      std::is_sorted(database->measurements.begin(), database->measurements.end(),
                     [](const auto& left, const auto& right) { return left.key < right.key; }));

  // tavu_profile/calibration_state.hpp: the runs one at a time give the same database.
  {
    tavu_profile::CalibrationState fleet;  // of no profile yet
    for (const tavu_package::ProfileTable* run : runs) {
      // The result is merged into fleet itself, one run at a time, and the return value only tells
      // whether that worked.
      auto merged = tavu_profile::merge_calibration(fleet, tavu_profile::calibration_state(*run));
      if (!merged) throw std::runtime_error(std::string(merged.error()));  // clocks differ
    }
    const std::string bytes = tavu_profile::calibration_state_bytes(fleet);  // to another process
    const auto received = tavu_profile::parse_calibration_state(bytes);      // equal to fleet
    // The labels must be the same as in the calibrate_tables call above, because the comparison
    // two lines down covers the whole database.
    const auto finished = tavu_profile::finish_calibration(*received, "board-a", "build-42");
    EXPECT_EQ(*received, fleet);
    // Both sides still carry their success or error state, so equality means that both succeeded
    // with the same content.
    EXPECT_EQ(finished, database);
  }

  // tavu_profile/calibration_tolerance.hpp
  {
    const auto tolerance = tavu_profile::CalibrationTolerance::parse("2.5%");
    if (!tolerance) throw std::invalid_argument(tolerance.error());
    // tolerance->fraction() == 0.025 and tolerance->to_string() == "2.5%"
    EXPECT_DOUBLE_EQ(tolerance->fraction(), 0.025);
    // Printing gives back the percentage as it was written, not the fraction 0.025.
    EXPECT_EQ(tolerance->to_string(), "2.5%");
  }

  // tavu_profile/calibration_check.hpp: the baseline is the first run alone, and the current
  // database has one kernel's median doubled.
  const auto only_first = tavu_profile::calibrate_tables({runs.data(), 1}, "board-a", "build-41");
  ASSERT_TRUE(only_first.has_value());
  const tavu_profile::CalibrationDatabase& baseline = *only_first;
  tavu_profile::CalibrationDatabase current = baseline;
  // Doubling and adding 1 gives an increase well over the 10% tolerance even for a median of 0: 0
  // becomes 1, and 100 becomes 201.
  current.measurements[0].median_cycles = 2 * current.measurements[0].median_cycles + 1;
  // Just enough to reach min_samples below, so the current side does not hold the change back as
  // too thinly sampled.
  current.measurements[0].samples = 5;
  current.build_id = "build-42";

  tavu_profile::CalibrationCheckOptions options;
  options.tolerance = tavu_profile::CalibrationTolerance::parse("10%").value();
  options.min_samples = 5;
  const tavu_profile::CalibrationCheck check =
      tavu_profile::check_calibration(baseline, current, options);
  const int exit_status = check.passed() ? 0 : 1;
  // The sample minimum applies to the baseline as well, and its count depends on the synthetic
  // run. With 5 or more samples the slowdown fails the check and the status is 1; with 3, for
  // instance, it is not held against the run and the status is 0.
  EXPECT_EQ(exit_status, baseline.measurements[0].samples >= 5 ? 1 : 0);
  EXPECT_TRUE(check.build_id_differs);
}

// tavu_io/profile_reader.hpp: 0 when the profile reads, 1 (with the error printed) when not.
int read_example() {
  const auto table = tavu_io::read_profile_table("run.jsonl.zst");
  if (!table) {
    std::cerr << tavu_io::to_string(table.error()) << '\n';
    return 1;
  }
  // A separate code, 3, tells a profile that reads but has the wrong number of samples from one
  // that does not read at all.
  return table->sample_count() == 400 ? 0 : 3;
}

// tavu_io/calibration_file.hpp: reads baseline.json and saves a copy.
int calibration_file_example() {
  const auto baseline = tavu_io::read_calibration_database("baseline.json");
  if (!baseline) {
    std::cerr << tavu_io::to_string(baseline.error()) << '\n';
    return 2;
  }
  const auto saved = tavu_io::write_calibration_database(*baseline, "copy.json");
  // Failure to save returns 3, so the caller can tell it from the 2 of a failed read.
  return saved ? 0 : 3;
}

// tavu_io/output_file.hpp
int output_file_example() {
  auto file = tavu_io::OutputFile::create("summary.txt");
  if (!file) return 1;
  file->stream() << "42 kernels\n";
  // Success is reported only once commit() has returned without an error; writing to the stream is
  // not enough.
  if (const auto done = file->commit(); !done) {
    std::cerr << tavu_io::to_string(done.error()) << '\n';
    return 1;
  }
  return 0;
}

std::string file_text(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are, so comparisons are byte for byte. A file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(InScratchFolder, ReadAndWriteProfiles) {
  EXPECT_EQ(read_example(), 1);  // no such file yet

  // tavu_io/profile_writer.hpp, writing the profile that the reader example then reads.
  const tavu_package::ProfileTable table = synthetic_table();
  {
    const std::filesystem::path out = "trimmed.jsonl.zst";
    // The options are worked out from the path, so the same path has to be passed to both calls.
    const auto written = tavu_io::write_profile(table, out, tavu_io::write_options_for(out));
    if (!written) std::cerr << tavu_io::to_string(written.error()) << '\n';
    // Stops here on failure, because renaming a missing file would throw and hide the real cause.
    ASSERT_TRUE(written.has_value());
  }
  // The writer example and the reader example use different names; the rename joins them into one
  // round trip.
  std::filesystem::rename("trimmed.jsonl.zst", "run.jsonl.zst");
  EXPECT_EQ(read_example(), 0);
  // Compares whole tables, so anything lost in writing or reading shows up, not just a changed
  // sample count.
  EXPECT_EQ(tavu_io::read_profile_table("run.jsonl.zst").value(), table);
}

TEST_F(InScratchFolder, CalibrationFileAndOutputFile) {
  // Run before and after the database is written, the same function shows its failure code first
  // and then success.
  EXPECT_EQ(calibration_file_example(), 2);  // no such file yet
  const tavu_package::ProfileTable table = synthetic_table();
  const std::array<const tavu_package::ProfileTable*, 1> runs{&table};
  const auto database = tavu_profile::calibrate_tables(runs, "board-a", "build-42");
  ASSERT_TRUE(database.has_value());
  ASSERT_TRUE(tavu_io::write_calibration_database(*database, "baseline.json").has_value());
  EXPECT_EQ(calibration_file_example(), 0);
  // Reading and saving again must reproduce the file exactly, so the written form may depend only
  // on the content of the database.
  EXPECT_EQ(file_text("copy.json"), file_text("baseline.json"));

  EXPECT_EQ(output_file_example(), 0);
  EXPECT_EQ(file_text("summary.txt"), "42 kernels\n");
}

// tavu_io/baseline_file.hpp: 0 for a profile, 2 for a database, 1 (printed) when neither.
int baseline_example() {
  const auto baseline = tavu_io::read_baseline("before.json");
  if (!baseline) {
    std::cerr << tavu_io::to_string(baseline.error()) << '\n';
    return 1;
  }
  // The result holds one of two alternatives, a profile or a calibration database, and the caller
  // has to ask which.
  const bool is_database = std::holds_alternative<tavu_profile::CalibrationDatabase>(*baseline);
  return is_database ? 2 : 0;
}

TEST_F(InScratchFolder, BaselineFile) {
  EXPECT_EQ(baseline_example(), 1);  // no such file yet
  const tavu_package::ProfileTable table = synthetic_table();
  ASSERT_TRUE(tavu_io::write_profile(table, "before.json", {}).has_value());
  EXPECT_EQ(baseline_example(), 0);
  const std::array<const tavu_package::ProfileTable*, 1> runs{&table};
  // Overwrites the profile under the same name. Since only the content has changed, the different
  // result below shows that the kind of file is not decided by its name.
  ASSERT_TRUE(tavu_io::write_calibration_database(
                  tavu_profile::calibrate_tables(runs, "t", "1").value(), "before.json")
                  .has_value());
  EXPECT_EQ(baseline_example(), 2);
}

TEST(HeaderExamples, JsonWriterAndFieldJson) {
  {
    // tavu_io/json_writer.hpp
    std::string out;
    // The writer fills the string it is given, so out has to outlive it. Commas and quotes come
    // from the writer; the caller supplies begin, fields and end in order.
    tavu_io::JsonWriter json(out);
    json.begin_object();
    json.field("tiles", std::uint64_t{4});
    json.field("share", 0.25);
    json.end_object();  // out == R"({"tiles":4,"share":0.25})"
    EXPECT_EQ(out, R"({"tiles":4,"share":0.25})");
  }
  const tavu_package::ProfileTable table = synthetic_table();
  // tavu_io/field_json.hpp
  const tavu_profile::QueryReport result = tavu_profile::query(table, tavu_profile::Query{});
  const std::string document = tavu_io::fields_json(result);  // as tavu-prof query prints it
  EXPECT_EQ(document.rfind("{\"clock_hz\":", 0), 0U);
  // The document ends in a line break, so it can be printed as it is.
  EXPECT_EQ(document.back(), '\n');
}

TEST(HeaderExamples, ReportPage) {
  const tavu_package::ProfileTable table = synthetic_table();
  // tavu_io/report_page.hpp
  tavu_profile::OverviewOptions options;
  options.profile_name = "run.json";
  const auto overview = tavu_profile::profile_overview(table, options);
  // The page takes its own profile name for the title, apart from the one in the options, which
  // goes into the overview.
  const std::string page = tavu_io::report_page(overview, {.profile = "run.json"});
  // page starts with "<!DOCTYPE html>"; write it to a file with OutputFile
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
  EXPECT_NE(page.find("<title>run.json - tavu-prof report</title>"), std::string::npos);
}

TEST(HeaderExamples, JsonText) {
  std::string out;
  const std::string_view name = "a\tb";
  // The text is checked first because JSON strings must be valid UTF-8. The tab is written as a
  // backslash and "t", so three characters become six with the quotes.
  if (tavu_io::is_valid_utf8(name)) tavu_io::append_json_string(out, name);  // "a\tb" quoted
  EXPECT_EQ(out, "\"a\\tb\"");
}

}  // namespace
