// Several threads run every entry point over one shared report at the same time, and each answer
// must equal the one computed on a single thread. Under ThreadSanitizer (the tsan preset) this also
// shows that the calls share no mutable state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/tavu_profile.hpp>

#include "reference_model.hpp"

namespace {

using tavu_package::ProfileReport;
using tavu_profile::GroupBy;
using tavu_profile::Query;
using tavu_profile::SortBy;

// Queries of every grouping, with and without filters, listed samples and the point-in-time
// selection.
std::vector<Query> queries(const ProfileReport& report) {
  // Eight queries come out: one for each of the six groupings, then `filtered`, then `instant`.
  // The tests take their task numbers from this order, so task 6 is the filtered query and task 7
  // the point-in-time one.
  std::vector<Query> result;
  for (const auto group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                              GroupBy::Tile, GroupBy::Metadata}) {
    Query query;
    query.group_by = group_by;
    query.metadata_key = "block";
    query.sample_limit = 25;
    result.push_back(query);
  }
  Query filtered;
  filtered.kind = tavu_package::ProfileStepKind::Compute;
  filtered.operation_contains = "attention";
  filtered.sort_by = SortBy::WorkCycles;
  filtered.limit = 5;
  filtered.shared_clock = true;
  result.push_back(filtered);
  Query instant;
  // The offset is a third of the span that an unfiltered query of the same report gives, so it
  // lies inside the run whatever length the generator produced.
  instant.at_offset = tavu_profile::query(report, Query{}).profile_span_cycles / 3;
  instant.sample_limit = 100;
  result.push_back(instant);
  return result;
}

using RoleCounts = tavu_reference::RoleCounts;

// The role counts of every step of the report, in report order.
std::vector<RoleCounts> exchange_counts(const ProfileReport& report) {
  // exchange_role_cycles runs on every step whatever its kind, so the vector has one entry per
  // sample and two runs can be checked with a single vector comparison.
  std::vector<RoleCounts> counts;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto cycles = tavu_profile::exchange_role_cycles(sample.step.exchange_activities,
                                                             sample.step.exchange_event_cycles);
      counts.push_back({cycles.send(), cycles.receive(), cycles.simultaneous(),
                        cycles.partner_busy(), cycles.idle()});
    }
  }
  return counts;
}

TEST(Concurrency, ThreadsOverOneReportAgreeWithOneThread) {
  // Groups of several thousand samples (their percentiles come from bands), more than 64 phase
  // instances, and two reports for calibration.
  const std::vector<ProfileReport> reports{
      tavu_package::generate_synthetic_profile({.tiles = 12, .steps = 900, .seed = 5}),
      tavu_package::generate_synthetic_profile({.tiles = 12, .steps = 900, .seed = 6})};
  // A reference, not a copy: queries and calibration read the very same object while they overlap.
  const ProfileReport& report = reports[0];
  const std::vector<Query> all_queries = queries(report);

  // Every expected answer is computed before the first thread starts. From then on the threads
  // only read them, so they need no lock.
  std::vector<tavu_profile::QueryReport> expected_queries;
  for (const auto& query : all_queries)
    expected_queries.push_back(tavu_profile::query(report, query));
  const auto expected_exchange = exchange_counts(report);
  const auto expected_calibration = tavu_profile::calibrate_profiles(reports, "t", "b");
  // Without a successful calibration here, the threads could only compare one failure with
  // another.
  ASSERT_TRUE(expected_calibration.has_value());
  tavu_profile::ExchangeSelection every_step;
  every_step.steps = true;
  const auto expected_report = tavu_profile::exchange_report(report, every_step);
  const tavu_profile::PhaseEfficiencyOptions phase_options{.limit = 10, .per_tile = true};
  const auto expected_phases = tavu_profile::phase_efficiency(report, phase_options);

  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kRounds = 2;
  // One list per thread, and each thread appends only to its own, so recording a failure needs no
  // lock. The main thread reads the lists after the joins.
  std::array<std::vector<std::string>, kThreads> failures;
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    // `thread` is captured by value because the loop changes it while earlier threads still run.
    // Everything else is shared by reference and outlives the threads because they are joined
    // below.
    threads.emplace_back([&, thread] {
      auto& found = failures[thread];
      // Each thread starts at another operation, so that different ones overlap.
      for (std::size_t step = 0; step < kRounds * (all_queries.size() + 4); ++step) {
        // With 8 queries and 4 further operations there are 12 tasks: the threads start at tasks
        // 0, 3, 6 and 9, and 24 steps take each of them through every task twice. The modulus must
        // match the loop bound and the branches below.
        const std::size_t task = (step + thread * 3) % (all_queries.size() + 4);
        if (task < all_queries.size()) {
          const std::string difference = tavu_reference::difference(
              tavu_profile::query(report, all_queries[task]), expected_queries[task]);
          if (!difference.empty())
            found.push_back("query " + std::to_string(task) + ": " + difference);
        } else if (task == all_queries.size()) {
          if (exchange_counts(report) != expected_exchange) found.push_back("exchange_role_cycles");
        } else if (task == all_queries.size() + 1) {
          const auto exchange = tavu_profile::exchange_report(report, every_step);
          if (exchange.total != expected_report.total ||
              exchange.steps_counted != expected_report.steps_counted) {
            found.push_back("exchange_report");
          }
        } else if (task == all_queries.size() + 2) {
          const std::string difference = tavu_reference::difference(
              tavu_profile::phase_efficiency(report, phase_options), expected_phases);
          if (!difference.empty()) found.push_back("phase_efficiency: " + difference);
        } else {
          const std::string difference = tavu_reference::difference(
              tavu_profile::calibrate_profiles(reports, "t", "b"), expected_calibration);
          if (!difference.empty()) found.push_back("calibrate_profiles: " + difference);
        }
      }
    });
  }
  // Joining comes before any look at `failures`: it makes the threads' writes visible here, and
  // destroying a std::thread that is still joinable would end the program.
  for (auto& thread : threads)
    thread.join();
  // The message reads element 0, which exists only when the list is not empty. That holds because
  // gtest evaluates the streamed operands only after the expectation has failed.
  for (std::size_t thread = 0; thread < kThreads; ++thread)
    EXPECT_TRUE(failures[thread].empty()) << "thread " << thread << ": " << failures[thread][0];

  // And the single-thread answers themselves are right.
  for (std::size_t index = 0; index < all_queries.size(); ++index) {
    // Threads that agree could all repeat the same wrong answer, so the expected queries are also
    // held against the separate reference model.
    EXPECT_EQ(tavu_reference::difference(expected_queries[index],
                                         tavu_reference::query(report, all_queries[index])),
              "")
        << "query " << index;
  }
  EXPECT_EQ(tavu_reference::difference(expected_phases,
                                       tavu_reference::phase_efficiency(report, phase_options)),
            "");
}

// The same over shared tables: every thread reads the same two tables, which the record calls
// above each converted for themselves.
TEST(Concurrency, ThreadsOverOneTableAgreeWithTheRecords) {
  const std::vector<ProfileReport> reports{
      tavu_package::generate_synthetic_profile({.tiles = 12, .steps = 900, .seed = 5}),
      tavu_package::generate_synthetic_profile({.tiles = 12, .steps = 900, .seed = 6})};
  const std::vector<tavu_package::ProfileTable> tables{
      tavu_package::ProfileTable::from_report(reports[0]),
      tavu_package::ProfileTable::from_report(reports[1])};
  // The list holds pointers into `tables`, which is const and so never reallocates; it has to
  // outlive every calibration that runs over the list.
  const std::vector<const tavu_package::ProfileTable*> table_list{&tables[0], &tables[1]};
  const std::vector<Query> all_queries = queries(reports[0]);
  std::vector<tavu_profile::QueryReport> expected_queries;
  // The expected answers come from the records, while the threads ask the tables. A mismatch can
  // thus mean a race or a difference between the two overloads.
  for (const auto& query : all_queries)
    expected_queries.push_back(tavu_profile::query(reports[0], query));
  const auto expected_calibration = tavu_profile::calibrate_profiles(reports, "t", "b");
  tavu_profile::ExchangeSelection every_step;
  every_step.steps = true;
  const auto expected_exchange = tavu_profile::exchange_report(reports[0], every_step);

  constexpr std::size_t kThreads = 4;
  // 8 queries, one exchange report and one calibration make 10 tasks. The threads start at 0, 3, 6
  // and 9 and run 20 steps, so each does every task twice.
  const std::size_t tasks = all_queries.size() + 2;
  std::array<std::vector<std::string>, kThreads> failures;
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (std::size_t step = 0; step < 2 * tasks; ++step) {
        const std::size_t task = (step + thread * 3) % tasks;
        // Stays empty when the answer matches; the branches only fill it in, and one place below
        // records it.
        std::string difference;
        if (task < all_queries.size()) {
          difference = tavu_reference::difference(
              tavu_profile::query(tables[0], all_queries[task]), expected_queries[task]);
        } else if (task == all_queries.size()) {
          const auto exchange = tavu_profile::exchange_report(tables[0], every_step);
          if (exchange.total != expected_exchange.total ||
              exchange.steps.size() != expected_exchange.steps.size()) {
            difference = "exchange_report";
          }
        } else {
          difference = tavu_reference::difference(
              tavu_profile::calibrate_tables(table_list, "t", "b"), expected_calibration);
        }
        if (!difference.empty())
          failures[thread].push_back("task " + std::to_string(task) + ": " + difference);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (std::size_t thread = 0; thread < kThreads; ++thread)
    EXPECT_TRUE(failures[thread].empty()) << "thread " << thread << ": " << failures[thread][0];
}

}  // namespace
