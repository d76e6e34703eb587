/*
 * Pins down the plain record types of a cycle profile: the names of the step kinds, the size and
 * values of the enumerations, the default values and the meaning of a copy. The kind checks go
 * from enumerator to text and back, the layout checks run at compile time, and the copy check
 * changes one record and looks at the other.
 */
#include <tavu_package/profile.hpp>

#include <type_traits>

#include <gtest/gtest.h>

namespace {

using namespace tavu_package;

TEST(ProfileRecords, KindNamesAndTextFormRoundTrip) {
  const struct {
    ProfileStepKind kind;
    std::string_view name;
  } cases[] = {{ProfileStepKind::Exchange, "exchange"},
               {ProfileStepKind::Compute, "compute"},
               {ProfileStepKind::Synchronization, "synchronization"},
               {ProfileStepKind::Idle, "idle"}};
  for (const auto& c : cases) {
    CycleSample sample;
    sample.step.kind = c.kind;
    EXPECT_EQ(kind_of(sample), c.kind);
    EXPECT_EQ(kind_name(sample), c.name);
    EXPECT_EQ(to_string(c.kind), c.name);
    EXPECT_EQ(parse_profile_step_kind(c.name), c.kind);
  }
  // The conversion to text accepts a value without an enumerator, but its answer is not a kind
  // name: parsing "unknown" fails below.
  EXPECT_EQ(to_string(static_cast<ProfileStepKind>(9)), "unknown");
  // Parsing takes exact names only: no other letter case, no surrounding space, no extra letters.
  for (const auto* bad : {"", "Compute", " compute", "computes", "unknown"}) {
    EXPECT_FALSE(parse_profile_step_kind(bad).has_value()) << bad;
  }
}

// A violation here stops the build, so the test body has nothing to do at run time.
TEST(ProfileRecords, EnumerationsAreOneByteWithFixedValues) {
  static_assert(sizeof(ProfileStepKind) == 1 && sizeof(ExchangeActivityKind) == 1);
  static_assert(static_cast<int>(ProfileStepKind::Idle) == 3);
  static_assert(static_cast<int>(ExchangeActivityKind::PartnerBusy) == 2);
  static_assert(std::is_trivially_copyable_v<ProfileExchangeActivity>);
  static_assert(std::is_aggregate_v<ProfileReport> && std::is_aggregate_v<CycleSample>);
}

TEST(ProfileRecords, DefaultsAreZeroAndEmpty) {
  const CycleSample sample{};
  EXPECT_EQ(sample.start_cycle, 0u);
  // The zero value is a real kind, so a kind that was never set reads as Exchange.
  EXPECT_EQ(sample.step.kind, ProfileStepKind::Exchange);
  EXPECT_TRUE(sample.step.kernel.empty());
  EXPECT_EQ(ProfileExchangeActivity{}.kind, ExchangeActivityKind::Send);
  EXPECT_EQ(ProfileReport{}.clock_hz, 0u);
}

TEST(ProfileRecords, CopyOfASampleIsDeepAndIndependent) {
  // Designated initializers must follow declaration order, which is why step precedes the
  // counters. The start is 5 below 2^32 and the end is 5, a sample of 10 cycles across the wrap.
  CycleSample source{.step = {.local_index = 4,
                              .phase = 2,
                              .epoch = 1,
                              .operation = "layer1/attention/matmul-with-a-long-name",
                              .kind = ProfileStepKind::Compute,
                              .kernel = "gemm-f16-tiled-large",
                              .metadata = {{"block", "1"}, {"block", "2"}},
                              .exchange_activities = {{ExchangeActivityKind::Receive, 3, 9}},
                              .exchange_event_cycles = 12},
                     .start_cycle = 4294967291u,
                     .end_cycle = 5};
  CycleSample copy = source;
  EXPECT_EQ(copy.step.local_index, 4u);
  EXPECT_EQ(copy.step.operation, source.step.operation);
  EXPECT_EQ(copy.step.kernel, source.step.kernel);
  ASSERT_EQ(copy.step.metadata.size(), 2u);
  EXPECT_EQ(copy.step.metadata[1].value, "2");
  ASSERT_EQ(copy.step.exchange_activities.size(), 1u);
  EXPECT_EQ(copy.step.exchange_activities[0].end_cycle, 9u);
  EXPECT_EQ(copy.step.exchange_event_cycles, 12u);
  EXPECT_EQ(copy.start_cycle, 4294967291u);

  copy.step.kernel[0] = 'G';
  copy.step.metadata[0].value = "changed";
  copy.step.exchange_activities[0].start_cycle = 0;
  EXPECT_EQ(source.step.kernel, "gemm-f16-tiled-large");
  EXPECT_EQ(source.step.metadata[0].value, "1");
  EXPECT_EQ(source.step.exchange_activities[0].start_cycle, 3u);
  // The operation was not changed in the copy, so comparing the buffers is what shows that they
  // are separate.
  EXPECT_NE(copy.step.operation.data(), source.step.operation.data());
}

}  // namespace
