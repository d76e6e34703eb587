/*
 * Pins the order compare_groups gives two group summaries: the chosen sort value first, then the
 * earlier first offset, then the name by bytes. Cycle and sample counts sort from large to small,
 * names upwards. A row lists the group that belongs in front first, and the loop compares the pair
 * both ways round and the first group with itself.
 */
#include <tavu_profile/query.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::compare_groups;
using tavu_profile::GroupSummary;
using tavu_profile::SortBy;

GroupSummary summary(std::string name, std::uint64_t phase_cycles, std::uint64_t first_offset = 0) {
  GroupSummary result;
  result.name = std::move(name);
  result.phase_cycles = phase_cycles;
  result.first_offset = first_offset;
  return result;
}

TEST(CompareGroups, KeyThenFirstOffsetThenName) {
  struct Case {
    const char* what;
    SortBy sort_by;
    GroupSummary first;
    GroupSummary second;
  };
  // These three summaries lose to "0" on phase cycles, 1 against 50, and on name, so only the
  // selected value can put them first.
  auto work = summary("a", 1);
  work.work_cycles = 9;
  auto maximum = summary("b", 1);
  maximum.maximum_cycles = 9;
  auto samples = summary("c", 1);
  samples.sample_count = 9;
  // The bytes c3 a9 must compare as unsigned; as signed chars they would be negative and come
  // before "z".
  const std::vector<Case> cases{
      {"more phase cycles", SortBy::PhaseCycles, summary("b", 30), summary("a", 20)},
      {"earlier first offset", SortBy::PhaseCycles, summary("b", 20, 0), summary("a", 20, 5)},
      {"name breaks a full tie", SortBy::PhaseCycles, summary("a", 20, 5), summary("b", 20, 5)},
      {"more work", SortBy::WorkCycles, work, summary("0", 50)},
      {"larger maximum", SortBy::MaximumCycles, maximum, summary("0", 50)},
      {"more samples", SortBy::Samples, samples, summary("0", 50)},
      {"name ascending whatever the cycles", SortBy::Name, summary("a", 1, 9), summary("b", 50)},
      {"upper case first", SortBy::Name, summary("Gemm", 1), summary("gemm", 1)},
      {"bytes above ASCII last", SortBy::Name, summary("z", 1), summary("\xc3\xa9", 1)},
      {"prefix first", SortBy::Name, summary("ab", 1), summary("abc", 1)},
      {"name tie-break is bytewise", SortBy::Samples, summary("Z", 1), summary("a", 1)},
      {"name tie-break puts high bytes last", SortBy::PhaseCycles, summary("z", 1),
       summary("\xc3\xa9", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_groups(c.sort_by, c.first, c.second), std::strong_ordering::less) << c.what;
    // Swapping the operands must flip the answer, or sorting with this order would have undefined
    // results.
    EXPECT_EQ(compare_groups(c.sort_by, c.second, c.first), std::strong_ordering::greater)
        << c.what;
    EXPECT_EQ(compare_groups(c.sort_by, c.first, c.first), std::strong_ordering::equal) << c.what;
  }
}

}  // namespace
