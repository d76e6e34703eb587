// The profile summary: a worked example, and random reports against the reference model's query
// grouped by kind and a direct count of samples and phases.
#include <tavu_profile/profile_summary.hpp>

#include <cstddef>
#include <set>
#include <utility>

#include <gtest/gtest.h>
#include <tavu_profile/timeline.hpp>

#include "random_report.hpp"
#include "reference_model.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ProfileTable;
using tavu_profile::summarize_profile;

TEST(ProfileSummary, WorkedExample) {
  // Tile 0 enters at 100, tile 1 at 110: the crop is 10. Tile 0's exchange 100-120 keeps 10
  // cycles after the crop; its compute samples overlap tile 1's.
  const ProfileReport r = report(
      {tile(0, {exchange(100, 120), compute(120, 150, "k", 2, 0), compute(150, 150, "k", 2, 1)}),
       tile(1, {compute(110, 140, "k", 2, 0), sample(ProfileStepKind::Idle, 140, 160, "", 5)})},
      2'000'000);
  const auto summary = summarize_profile(ProfileTable::from_report(r));
  EXPECT_EQ(summary.clock_hz, 2'000'000u);
  EXPECT_EQ(summary.tile_count, 2u);
  EXPECT_EQ(summary.sample_count, 5u);
  // The timeline starts at 110, where tile 1 enters, and ends at 160 with tile 1's idle sample: 50
  // cycles, which at 2 MHz are 0.025 ms.
  EXPECT_EQ(summary.profile_span_cycles, 50u);
  EXPECT_DOUBLE_EQ(summary.profile_span_ms, 0.025);
  // The binding fixes both the number and the order of the kinds. A kind without samples keeps its
  // entry with zeros, as synchronization does here.
  const auto& [exchange_kind, compute_kind, synchronization_kind, idle_kind] = summary.kinds;
  EXPECT_EQ(exchange_kind.kind, ProfileStepKind::Exchange);
  EXPECT_EQ(exchange_kind.sample_count, 1u);
  EXPECT_EQ(exchange_kind.busy_cycles, 10u);
  EXPECT_EQ(exchange_kind.work_cycles, 10u);
  // Compute: [10, 40) and [0, 30) on the timeline, plus one zero-length sample.
  EXPECT_EQ(compute_kind.sample_count, 3u);
  // Busy cycles are the union, [0, 40), so the 20 cycles in which both tiles compute count once.
  // Work adds the two lengths, 30 + 30 = 60.
  EXPECT_EQ(compute_kind.busy_cycles, 40u);
  EXPECT_DOUBLE_EQ(compute_kind.busy_ms, 0.02);
  EXPECT_EQ(compute_kind.work_cycles, 60u);
  EXPECT_EQ(synchronization_kind.kind, ProfileStepKind::Synchronization);
  EXPECT_EQ(synchronization_kind.sample_count, 0u);
  EXPECT_EQ(synchronization_kind.busy_cycles, 0u);
  EXPECT_EQ(idle_kind.busy_cycles, 20u);
  EXPECT_EQ(summary.phases, (std::set<std::uint32_t>{0, 2, 5}));
  // (2,1) holds only the zero-length compute sample, which adds no cycles but still makes its
  // instance count.
  EXPECT_EQ(summary.phase_instance_count, 4u);  // (0,0) (2,0) (2,1) (5,0)
}

TEST(ProfileSummary, EmptyProfile) {
  // A tile without samples still counts as a tile.
  const auto summary = summarize_profile(ProfileTable::from_report(report({tile(3, {})})));
  EXPECT_EQ(summary.tile_count, 1u);
  EXPECT_EQ(summary.sample_count, 0u);
  EXPECT_EQ(summary.profile_span_cycles, 0u);
  EXPECT_TRUE(summary.phases.empty());
  EXPECT_EQ(summary.phase_instance_count, 0u);
  for (const auto& kind : summary.kinds)
    EXPECT_EQ(kind.work_cycles, 0u);
}

TEST(ProfileSummary, AgreesWithTheModelOnRandomReports) {
  Random random(20261217);
  for (int round = 0; round < 400; ++round) {
    const ProfileReport r = random_report(random, 5, 12);
    const auto summary = summarize_profile(ProfileTable::from_report(r));

    tavu_profile::Query by_kind;
    by_kind.group_by = tavu_profile::GroupBy::Kind;
    const auto model = tavu_reference::query(r, by_kind);
    ASSERT_EQ(summary.clock_hz, model.clock_hz);
    ASSERT_EQ(summary.tile_count, model.tile_count);
    ASSERT_EQ(summary.sample_count, model.sample_count);
    ASSERT_EQ(summary.profile_span_cycles, model.profile_span_cycles);
    // The milliseconds are compared exactly, so both sides have to arrive at the same double.
    ASSERT_EQ(summary.profile_span_ms, model.profile_span_ms);

    // Sample counts, phases and instances are taken straight from the report, because the query
    // matches only samples with cycles left after the crop, whereas the summary counts zero-length
    // and cropped ones as well.
    std::array<std::uint64_t, 4> counts{};
    std::set<std::uint32_t> phases;
    std::set<std::pair<std::uint32_t, std::uint32_t>> instances;
    for (const auto& t : r.tiles) {
      for (const auto& s : t.samples) {
        ++counts[static_cast<std::size_t>(s.step.kind)];
        phases.insert(s.step.phase);
        instances.emplace(s.step.phase, s.step.epoch);
      }
    }
    ASSERT_EQ(summary.phases, phases);
    ASSERT_EQ(summary.phase_instance_count, instances.size());
    for (const auto& kind : summary.kinds) {
      SCOPED_TRACE(tavu_package::to_string(kind.kind));
      ASSERT_EQ(kind.sample_count, counts[static_cast<std::size_t>(kind.kind)]);
      // The model has no group for a kind whose samples are missing or all without cycles, so
      // group stays null and the cycle figures must be 0. The kind's sample count can still be
      // above 0 then.
      const tavu_profile::GroupSummary* group = nullptr;
      for (const auto& g : model.groups) {
        if (g.name == tavu_package::to_string(kind.kind)) group = &g;
      }
      ASSERT_EQ(kind.busy_cycles, group ? group->phase_cycles : 0u);
      ASSERT_EQ(kind.busy_ms, group ? group->phase_ms : 0.0);
      ASSERT_EQ(kind.work_cycles, group ? group->work_cycles : 0u);
    }
  }
}

}  // namespace
