#include "candidate_selection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::detail::Candidate;
using tavu_profile::detail::CandidateSelection;

// Candidates with many equal durations, tiles and offsets, offered as the query walk offers them
// (only when may_keep allows, in ascending sample positions), against a sort of every candidate
// cut to the limit. Each sample's operation text is its position, so a record shows which
// candidate it came from.
TEST(CandidateSelection, KeepsWhatASortCutToTheLimitKeeps) {
  std::mt19937 random(4711);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (const std::size_t limit : {0u, 1u, 2u, 7u, 100u, 5000u}) {
    for (int round = 0; round < 20; ++round) {
      tavu_package::ProfileReport report{.clock_hz = 1, .tiles = {{.physical_tile = 0, .samples = {}}}};
      auto& samples = report.tiles[0].samples;
      samples.resize(draw(0, 600));
      for (std::size_t found = 0; found < samples.size(); ++found)
        samples[found].step.operation = std::to_string(found);
      const auto table = tavu_package::ProfileTable::from_report(report);

      // (duration descending, tile, offset, found): the listing order.
      using Key = std::tuple<std::int64_t, std::uint32_t, std::uint64_t, std::size_t>;
      std::vector<Key> model;
      CandidateSelection selection(limit);
      // Durations rise along the walk now and then, so that later candidates displace kept ones.
      const std::uint32_t longest = draw(1, 12);
      for (std::size_t found = 0; found < samples.size(); ++found) {
        const std::uint32_t duration = draw(1, longest + static_cast<std::uint32_t>(found / 100));
        const std::uint32_t tile = draw(0, 3);
        const std::uint64_t offset = draw(0, 15);
        model.emplace_back(-std::int64_t{duration}, tile, offset, found);
        if (selection.may_keep(duration))
          selection.offer(Candidate(tile, offset, duration, found));
      }
      std::sort(model.begin(), model.end());
      model.resize(std::min(limit, model.size()));

      const auto records = selection.records(table);
      ASSERT_EQ(records.size(), model.size()) << "limit " << limit;
      for (std::size_t index = 0; index < records.size(); ++index) {
        const auto& [negated, tile, offset, found] = model[index];
        EXPECT_EQ(records[index].duration, -negated);
        EXPECT_EQ(records[index].physical_tile, tile);
        EXPECT_EQ(records[index].offset, offset);
        ASSERT_EQ(records[index].operation, std::to_string(found)) << "limit " << limit;
      }
    }
  }
}

TEST(CandidateSelection, RecordCopiesTheSample) {
  tavu_package::CycleSample sample;
  sample.step.kind = tavu_package::ProfileStepKind::Compute;
  sample.step.phase = 3;
  sample.step.epoch = 1;
  sample.step.operation = "matmul";
  sample.step.kernel = "gemm";
  sample.step.metadata = {{"block", "2"}, {"block", "5"}};
  // The sample at position 1, after one of another tile.
  const auto table = tavu_package::ProfileTable::from_report(
      {.clock_hz = 1, .tiles = {{.physical_tile = 2, .samples = {{}}}, {.physical_tile = 9, .samples = {sample}}}});
  CandidateSelection selection(1);
  selection.offer(Candidate(9, 40, 12, 1));
  const auto records = selection.records(table);
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records.front();
  EXPECT_EQ(record.physical_tile, 9u);
  EXPECT_EQ(record.offset, 40u);
  EXPECT_EQ(record.duration, 12u);
  EXPECT_EQ(record.phase, 3u);
  EXPECT_EQ(record.epoch, 1u);
  EXPECT_EQ(record.kind, "compute");
  EXPECT_EQ(record.operation, "matmul");
  EXPECT_EQ(record.kernel, "gemm");
  ASSERT_EQ(record.metadata.size(), 2u);
  EXPECT_EQ(record.metadata[1].name, "block");
  EXPECT_EQ(record.metadata[1].value, "5");
}

}  // namespace
