/*
 * Checks which name and dimension map group_key gives a sample under six groupings. Rows of input
 * and expected output go through one loop, which copies the grouping and the optional metadata key
 * into a new Query and calls group_key directly, so no report has to be built. The phase, tile and
 * metadata groupings fill the dimensions; the others leave them empty.
 */
#include <tavu_profile/query.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::group_key;
using tavu_profile::GroupBy;
using tavu_profile::Query;
using Dimensions = std::map<std::string, std::string>;

struct KeyCase {
  const char* what;
  GroupBy group_by;
  // No value here acts like an empty key: it finds an entry with an empty name, and otherwise
  // gives "(missing)".
  std::optional<std::string> metadata_key;
  std::uint32_t tile;
  CycleSample sample;
  std::string name;
  Dimensions dimensions;
};

// The sample comes in by value, so the caller's copy keeps its own operation.
CycleSample with_operation(CycleSample sample, std::string operation) {
  sample.step.operation = std::move(operation);
  return sample;
}

TEST(GroupKey, NamesAndDimensionsOfEveryGrouping) {
  // Two entries share the name "block"; the first one, with value 1, must win.
  const auto blocks = compute(0, 1, "k", 0, 0, {{"block", "1"}, {"block", "2"}});
  // In the phase rows the fourth and fifth arguments of compute are phase and epoch: 3 and 1
  // become the name "phase 3/1".
  const std::vector<KeyCase> cases{
      {"kind", GroupBy::Kind, {}, 1, compute(0, 1), "compute", {}},
      {"kind exchange", GroupBy::Kind, {}, 1, exchange(0, 1), "exchange", {}},
      {"kernel", GroupBy::Kernel, {}, 1, compute(0, 1, "gemm"), "gemm", {}},
      {"empty kernel", GroupBy::Kernel, {}, 1, compute(0, 1, ""), "(no kernel)", {}},
      {"operation", GroupBy::Operation, {}, 1, with_operation(compute(0, 1), "a/b"), "a/b", {}},
      {"empty operation", GroupBy::Operation, {}, 1, compute(0, 1), "", {}},
      {"phase",
       GroupBy::Phase,
       {},
       1,
       compute(0, 1, "k", 3, 1),
       "phase 3/1",
       {{"epoch", "1"}, {"phase", "3"}}},
      {"phase extremes",
       GroupBy::Phase,
       {},
       1,
       compute(0, 1, "k", 0, 4294967295u),
       "phase 0/4294967295",
       {{"epoch", "4294967295"}, {"phase", "0"}}},
      {"tile", GroupBy::Tile, {}, 7, compute(0, 1), "tile 7", {{"physicalTile", "7"}}},
      {"tile zero", GroupBy::Tile, {}, 0, compute(0, 1), "tile 0", {{"physicalTile", "0"}}},
      {"metadata first of repeated",
       GroupBy::Metadata,
       "block",
       1,
       blocks,
       "1",
       {{"metadataKey", "block"}, {"metadataValue", "1"}}},
      {"metadata name other case",
       GroupBy::Metadata,
       "Block",
       1,
       blocks,
       "(missing)",
       {{"metadataKey", "Block"}, {"metadataValue", "(missing)"}}},
      {"metadata key absent",
       GroupBy::Metadata,
       {},
       1,
       blocks,
       "(missing)",
       {{"metadataKey", ""}, {"metadataValue", "(missing)"}}},
      {"metadata key absent finds empty name",
       GroupBy::Metadata,
       {},
       1,
       compute(0, 1, "k", 0, 0, {{"", "x"}}),
       "x",
       {{"metadataKey", ""}, {"metadataValue", "x"}}},
      {"metadata key ignored elsewhere", GroupBy::Kernel, "block", 1, blocks, "k", {}},
  };
  for (const auto& c : cases) {
    Query query;
    query.group_by = c.group_by;
    query.metadata_key = c.metadata_key;
    const auto key = group_key(query, c.tile, c.sample);
    // EXPECT lets the loop go on after a mismatch, and the label tells which row failed.
    EXPECT_EQ(key.name, c.name) << c.what;
    EXPECT_EQ(key.dimensions, c.dimensions) << c.what;
  }
}

}  // namespace
