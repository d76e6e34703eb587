// The plain model against worked examples of the contract. This test links the model without the
// library, so any call from the model into the library would fail to link.
#include "reference_model.hpp"

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ExchangeActivityKind;
using tavu_package::ProfileExchangeActivity;

TEST(ReferenceModel, GroupSummaryOfTwoTiles) {
  const auto r =
      report({tile(2, {compute(100, 120, "add", 0)}), tile(3, {compute(100, 130, "add", 1)})});
  const auto result = tavu_reference::query(r, {});
  EXPECT_EQ(result.profile_span_cycles, 30u);
  ASSERT_EQ(result.groups.size(), 1u);
  const auto& group = result.groups[0];
  EXPECT_EQ(group.name, "add");
  EXPECT_EQ(std::tie(group.sample_count, group.tile_count, group.phase_count),
            std::make_tuple(std::size_t{2}, std::size_t{2}, std::size_t{2}));
  // The samples cover [100, 130) once, so 30 cycles, while their work adds up to 20 + 30 = 50. The
  // longest sample of each phase, added together, would wrongly give 50 here too.
  EXPECT_EQ(group.phase_cycles, 30u);
  EXPECT_EQ(group.work_cycles, 50u);
  EXPECT_EQ(group.average_active_tiles, 50.0 / 30.0);
  EXPECT_EQ(group.mean_cycles, 25.0);
  // With two samples both percentiles pick the lower value, 20, and only the maximum shows 30;
  // nothing is interpolated between them.
  EXPECT_EQ(std::tie(group.p50_cycles, group.p95_cycles, group.maximum_cycles),
            std::make_tuple(20u, 20u, 30u));
  EXPECT_EQ(group.phase_ms, 30 * 1000.0 / 1e9);
}

TEST(ReferenceModel, TimelineBaseAcrossTheWrapAndCrop) {
  // Base 4294967280 (tile 2, 32 before tile 1), crop 32: tile 2's only sample lies wholly
  // inside the crop and is passed over.
  const auto r = report(
      {tile(1, {compute(16, 26), compute(26, 40)}), tile(2, {compute(4294967280u, 4294967290u)})});
  tavu_profile::Query query;
  query.sample_limit = 9;
  const auto result = tavu_reference::query(r, query);
  EXPECT_EQ(result.sample_count, 3u);
  EXPECT_EQ(result.matched_sample_count, 2u);
  // After the crop tile 1 covers offsets 0 to 24 (40 - 16). The passed over sample adds nothing to
  // the span but still counts in sample_count.
  EXPECT_EQ(result.profile_span_cycles, 24u);
  ASSERT_EQ(result.samples.size(), 2u);
  // The 14 cycle sample comes before the 10 cycle one although it starts later, so the list is not
  // in time order.
  EXPECT_EQ(result.samples[0].offset, 10u);
  EXPECT_EQ(result.samples[0].duration, 14u);
  EXPECT_EQ(result.samples[1].offset, 0u);
  EXPECT_EQ(result.samples[1].duration, 10u);
}

TEST(ReferenceModel, CalibrationOfMergedInvocations) {
  const std::vector<tavu_package::ProfileMetadata> metadata{
      {"block", "0"}, {"kernelSpec", "Gemm"}, {"invocations", "2"}, {"reason", "OperatorKernel"}};
  const std::vector<ProfileReport> reports{
      report({tile(0, {compute(10, 50, "gemm-f16", 0, 0, metadata),
                       compute(100, 160, "gemm-f16", 0, 0, metadata)})},
             1'500'000'000)};
  const auto database = tavu_reference::calibrate(reports, "tavu9", "test-build");
  ASSERT_TRUE(database.has_value());
  ASSERT_EQ(database->measurements.size(), 1u);
  const auto& m = database->measurements[0];
  // The invocations and reason entries do not become part of the key.
  EXPECT_EQ(m.key.dimensions,
            (std::map<std::string, std::string>{{"block", "0"}, {"kernelSpec", "Gemm"}}));
  // Each sample's length is divided by its 2 invocations: 40 / 2 = 20 and 60 / 2 = 30. It still
  // counts as one sample, so samples is 2, not 4.
  EXPECT_EQ(std::tie(m.samples, m.minimum_cycles, m.median_cycles, m.p95_cycles, m.maximum_cycles),
            std::make_tuple(std::uint64_t{2}, 20u, 20u, 20u, 30u));
  EXPECT_EQ(tavu_reference::calibrate({}, "", "").error(), "at least one profile is required");
}

TEST(ReferenceModel, ExchangeWindowByCycleAndByStretch) {
  const std::vector<ProfileExchangeActivity> activities{
      {ExchangeActivityKind::Send, 2, 8},
      {ExchangeActivityKind::Receive, 4, 12},
      {ExchangeActivityKind::PartnerBusy, 10, 16},
      {ExchangeActivityKind::PartnerBusy, 14, 18}};
  // Send covers [2, 8), receive [4, 12) and both together [4, 8). The two busy partners merge into
  // [10, 18), which is 8 cycles and not 10; idle is [0, 2) and [18, 20). Roles overlap, so the
  // counts do not add up to the window.
  const tavu_reference::RoleCounts expected{6, 8, 4, 8, 4};
  EXPECT_EQ(tavu_reference::exchange_cycle_by_cycle(activities, 20), expected);
  EXPECT_EQ(tavu_reference::exchange_by_stretches(activities, 20), expected);
}

}  // namespace
