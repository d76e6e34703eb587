/*
 * Checks which samples matches_query selects, mostly through a table of cases run against one
 * compute sample. A row sets conditions on a Query and states the expected answer; the loop after
 * the table passes that query together with the tile, the sample, and the sample's offset and
 * length. Two more tests cover a sample with an empty kernel and times at the top of the 64-bit
 * range. Time is half-open throughout: a start belongs to the span, an end does not.
 */
#include <tavu_profile/query.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::matches_query;
using tavu_profile::MetadataFilter;
using tavu_profile::Query;

// Tile 9, placed at offset 10 with length 10.
CycleSample matmul() {
  // The time cases hold only if matching uses the offset and length handed in by the loop: instant
  // 19 is selected although the sample's own counters end at 10. Phase is 3 and epoch 1, and the
  // name block occurs twice with different values.
  auto result = compute(0, 10, "gemm", 3, 1, {{"block", "1"}, {"block", "2"}, {"dtype", "f16"}});
  result.step.operation = "layer1/matmul/fwd";
  return result;
}

struct ConditionCase {
  const char* what;
  // Fields that set leaves alone keep their defaults, which select the sample, as the first row
  // shows; a row therefore tests just what it assigns.
  std::function<void(Query&)> set;
  bool selected;
};

TEST(Matching, EachConditionOnItsOwn) {
  using tavu_package::ProfileStepKind;
  // kernel must equal the whole name, including case, while operation_contains looks for a part of
  // the operation. Empty text therefore acts differently in the two: it is contained in any
  // operation but does not equal "gemm".
  const std::vector<ConditionCase> cases{
      {"default query", [](Query&) {}, true},
      {"kind compute", [](Query& q) { q.kind = ProfileStepKind::Compute; }, true},
      {"kind exchange", [](Query& q) { q.kind = ProfileStepKind::Exchange; }, false},
      {"kind idle", [](Query& q) { q.kind = ProfileStepKind::Idle; }, false},
      {"kernel equal", [](Query& q) { q.kernel = "gemm"; }, true},
      {"kernel other case", [](Query& q) { q.kernel = "Gemm"; }, false},
      {"kernel prefix", [](Query& q) { q.kernel = "gem"; }, false},
      {"kernel empty", [](Query& q) { q.kernel = ""; }, false},
      {"operation empty text", [](Query& q) { q.operation_contains = ""; }, true},
      {"operation at start", [](Query& q) { q.operation_contains = "layer1"; }, true},
      {"operation in middle", [](Query& q) { q.operation_contains = "/matmul/"; }, true},
      {"operation at end", [](Query& q) { q.operation_contains = "fwd"; }, true},
      {"operation whole", [](Query& q) { q.operation_contains = "layer1/matmul/fwd"; }, true},
      {"operation longer", [](Query& q) { q.operation_contains = "layer1/matmul/fwd/"; }, false},
      {"operation other case", [](Query& q) { q.operation_contains = "MatMul"; }, false},
      {"tiles with 9",
       [](Query& q) {
         q.tiles = {1, 9};
       },
       true},
      {"tiles without 9",
       [](Query& q) {
         q.tiles = {1, 2};
       },
       false},
      {"phases with 3", [](Query& q) { q.phases = {3}; }, true},
      {"phases with epoch not phase", [](Query& q) { q.phases = {1}; }, false},
      {"instance 3/1", [](Query& q) { q.phase_instances = {{.phase = 3, .epoch = 1}}; }, true},
      {"instance of another epoch",
       [](Query& q) { q.phase_instances = {{.phase = 3, .epoch = 0}}; }, false},
      {"instance 1/3, phase and epoch swapped",
       [](Query& q) { q.phase_instances = {{.phase = 1, .epoch = 3}}; }, false},
      {"another phase beside instance 3/1",
       [](Query& q) {
         // The two lists widen each other: being named by either one is enough. Phase 5 misses
         // here, but instance 3/1 hits.
         q.phases = {5};
         q.phase_instances = {{.phase = 3, .epoch = 1}};
       },
       true},
      {"phase 3 beside another instance",
       [](Query& q) {
         q.phases = {3};
         q.phase_instances = {{.phase = 5, .epoch = 1}};
       },
       true},
      {"neither phase nor instance",
       [](Query& q) {
         q.phases = {5};
         q.phase_instances = {{.phase = 3, .epoch = 0}};
       },
       false},
      {"at start instant", [](Query& q) { q.at_offset = 10; }, true},
      {"at last instant", [](Query& q) { q.at_offset = 19; }, true},
      {"before start", [](Query& q) { q.at_offset = 9; }, false},
      {"at end instant", [](Query& q) { q.at_offset = 20; }, false},
      {"window from its last cycle", [](Query& q) { q.from_offset = 19; }, true},
      {"window from its end", [](Query& q) { q.from_offset = 20; }, false},
      {"window to just past its start", [](Query& q) { q.to_offset = 11; }, true},
      {"window to its start", [](Query& q) { q.to_offset = 10; }, false},
      {"window inside it",
       [](Query& q) {
         q.from_offset = 12;
         q.to_offset = 13;
       },
       true},
      {"window that ends before it starts",
       [](Query& q) {
         // The window [15, 15) holds no instant. A plain overlap test would accept it, since 10 <
         // 15 and 20 > 15, so an empty window has to be ruled out separately.
         q.from_offset = 15;
         q.to_offset = 15;
       },
       false},
      {"metadata name only",
       [](Query& q) {
         q.metadata = {{"block", std::nullopt}};
       },
       true},
      {"metadata first value",
       [](Query& q) {
         q.metadata = {{"block", "1"}};
       },
       true},
      {"metadata second value",
       [](Query& q) {
         q.metadata = {{"block", "2"}};
       },
       true},
      {"metadata absent value",
       [](Query& q) {
         q.metadata = {{"block", "3"}};
       },
       false},
      {"metadata both values",
       [](Query& q) {
         // Different entries may satisfy different filters, so both values of a repeated name can
         // be asked for at once. All filters must be met: in the next row, value 3 has no entry
         // and the query fails.
         q.metadata = {{"block", "1"}, {"block", "2"}};
       },
       true},
      {"metadata one of two fails",
       [](Query& q) {
         q.metadata = {{"block", "1"}, {"block", "3"}};
       },
       false},
      {"metadata absent name",
       [](Query& q) {
         q.metadata = {{"rank", std::nullopt}};
       },
       false},
      {"metadata name other case",
       [](Query& q) {
         q.metadata = {{"Block", std::nullopt}};
       },
       false},
      {"metadata value other case",
       [](Query& q) {
         q.metadata = {{"dtype", "F16"}};
       },
       false},
      {"metadata empty name",
       [](Query& q) {
         q.metadata = {{"", std::nullopt}};
       },
       false},
      {"every condition met",
       [](Query& q) {
         q.kind = ProfileStepKind::Compute;
         q.kernel = "gemm";
         q.operation_contains = "matmul";
         q.tiles = {9};
         q.phases = {3};
         q.at_offset = 15;
         q.metadata = {{"dtype", "f16"}, {"block", std::nullopt}};
       },
       true},
  };
  const auto sample = matmul();
  for (const auto& c : cases) {
    // A new Query for each row keeps one row's conditions out of the next.
    Query query;
    c.set(query);
    EXPECT_EQ(matches_query(query, 9, sample, 10, 10), c.selected) << c.what;
  }
}

TEST(Matching, EmptyKernelIsSelectedOnlyByEmptyKernel) {
  const auto sample = exchange(0, 10);
  Query query;
  // Empty text is a condition in its own right, not the same as leaving kernel unset.
  query.kernel = "";
  EXPECT_TRUE(matches_query(query, 1, sample, 0, 10));
  query.kernel = "(no kernel)";
  EXPECT_FALSE(matches_query(query, 1, sample, 0, 10));
}

TEST(Matching, PointInTimeEndSaturatesAtTheTopOfTheRange) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const auto sample = matmul();
  Query query;
  query.at_offset = kMax - 1;
  // In 64 bits, kMax - 5 + 10 wraps to 4, which would put the end before the start and reject this
  // instant. Held at kMax, the end still lies after kMax - 1, yet being exclusive it leaves kMax
  // itself out.
  EXPECT_TRUE(matches_query(query, 9, sample, kMax - 5, 10));
  query.at_offset = kMax;
  EXPECT_FALSE(matches_query(query, 9, sample, kMax - 5, 10));
  query.at_offset = 0;
  // The shortest span covers its own start: 0 <= 0 < 1.
  EXPECT_TRUE(matches_query(query, 9, sample, 0, 1));
}

}  // namespace
