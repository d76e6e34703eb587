#include "group_table.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report_builder.hpp"

namespace {

using tavu_profile::GroupBy;
using tavu_profile::GroupSummary;
using tavu_profile::Query;
using tavu_profile::detail::GroupTable;
using tavu_test::CycleSample;
using tavu_test::ProfileReport;

// Every sample of the report's table handed to a GroupTable as the query walk hands its selected
// samples (each sample's offset is its start, its duration its raw length), the second walk
// included.
template <GroupBy kGrouping>
std::vector<GroupSummary> group_all(const Query& query, const ProfileReport& report) {
  const auto table = tavu_package::ProfileTable::from_report(report);
  GroupTable<kGrouping> groups(query, table);
  const auto walk = [&](auto&& visit) {
    for (std::size_t position = 0; position < table.tile_count(); ++position) {
      groups.enter_tile(position, table.physical_tiles()[position]);
      const auto samples = table.tile_samples(position);
      for (std::size_t sample = samples.begin; sample < samples.end; ++sample)
        visit(sample, table.start_cycles()[sample],
              table.end_cycles()[sample] - table.start_cycles()[sample]);
    }
  };
  walk([&](std::size_t sample, std::uint32_t start, std::uint32_t duration) {
    groups.add(sample, start, duration);
  });
  if (!groups.settle_percentiles()) {
    walk([&](std::size_t sample, std::uint32_t, std::uint32_t duration) {
      groups.add_again(sample, duration);
    });
  }
  return std::move(groups).summarise(1'000'000'000);
}

std::vector<GroupSummary> group_all(const Query& query, const ProfileReport& report) {
  switch (query.group_by) {
    case GroupBy::Phase:
      return group_all<GroupBy::Phase>(query, report);
    case GroupBy::Tile:
      return group_all<GroupBy::Tile>(query, report);
    case GroupBy::Kind:
      return group_all<GroupBy::Kind>(query, report);
    case GroupBy::Operation:
      return group_all<GroupBy::Operation>(query, report);
    case GroupBy::Metadata:
      return group_all<GroupBy::Metadata>(query, report);
    default:
      return group_all<GroupBy::Kernel>(query, report);
  }
}

// Names drawn from a few hundred that share their length and first and last eight bytes in
// large families, so that only a full comparison tells them apart, and the texts of the fixed
// names: an empty kernel and a kernel "(no kernel)" share one group, and so do a missing entry
// and an entry "(missing)". Runs of one name, as a tile runs one step after another; kinds outside
// the enumeration, which all fall into the group "unknown".
ProfileReport random_report(std::mt19937& random, bool repeated_tiles) {
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  const auto name = [&] {
    const std::uint32_t pick = draw(0, 399);
    if (pick < 4) return std::string{};
    if (pick < 8) return std::string{"(no kernel)"};
    if (pick < 12) return std::string{"(missing)"};
    return "layer___" + std::string(pick % 3, '-') + std::to_string(pick) + "_backward";
  };
  ProfileReport report = tavu_test::report({});
  const std::uint32_t tiles = draw(1, 8);
  for (std::uint32_t position = 0; position < tiles; ++position) {
    const std::uint32_t physical = repeated_tiles ? draw(0, 4) : position * 3;
    std::vector<CycleSample> samples;
    std::uint32_t start = draw(0, 50);
    std::string kernel = name();
    std::string block = name();
    std::uint32_t phase = draw(0, 39);
    for (std::uint32_t index = draw(0, 300); index > 0; --index) {
      if (draw(0, 5) == 0) kernel = name();
      if (draw(0, 5) == 0) block = name();
      if (draw(0, 9) == 0) phase = draw(0, 39);
      std::vector<tavu_package::ProfileMetadata> metadata;
      if (draw(0, 7) != 0) metadata.push_back({"block", block});
      if (draw(0, 7) == 0) metadata.push_back({"block", "second"});
      const std::uint32_t duration = draw(1, index < 150 ? 20 : 5000);
      CycleSample sample =
          tavu_test::sample(static_cast<tavu_package::ProfileStepKind>(draw(0, 5)), start,
                            start + duration, kernel, phase, draw(0, 2), std::move(metadata));
      sample.step.operation = kernel.empty() ? "op" : kernel + "/op";
      samples.push_back(std::move(sample));
      start += duration + draw(0, 3);
    }
    report.tiles.push_back(tavu_test::tile(physical, std::move(samples)));
  }
  return report;
}

// What a table's summaries must show, from a map by group_key's name: the groups in order of
// first sight with their counts.
struct ModelGroup {
  std::size_t samples = 0;
  std::uint64_t work = 0;
  std::set<std::uint32_t> tiles;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
};

TEST(GroupTable, FindsTheGroupsThatAMapByNameFinds) {
  std::mt19937 random(1212);
  for (int round = 0; round < 16; ++round) {
    const ProfileReport report = random_report(random, round % 2 == 0);
    for (const GroupBy grouping : {GroupBy::Kernel, GroupBy::Operation, GroupBy::Metadata,
                                   GroupBy::Kind, GroupBy::Phase, GroupBy::Tile}) {
      Query query;
      query.group_by = grouping;
      query.metadata_key = "block";
      std::vector<std::string> order;
      std::map<std::string, ModelGroup> model;
      for (const auto& tile : report.tiles) {
        for (const CycleSample& sample : tile.samples) {
          const std::string name = tavu_profile::group_key(query, tile.physical_tile, sample).name;
          const auto [entry, added] = model.try_emplace(name);
          if (added) order.push_back(name);
          ModelGroup& group = entry->second;
          ++group.samples;
          group.work += sample.end_cycle - sample.start_cycle;
          group.tiles.insert(tile.physical_tile);
          group.phases.emplace(sample.step.phase, sample.step.epoch);
        }
      }

      const auto summaries = group_all(query, report);
      ASSERT_EQ(summaries.size(), order.size()) << "grouping " << static_cast<int>(grouping);
      for (std::size_t index = 0; index < summaries.size(); ++index) {
        const GroupSummary& summary = summaries[index];
        ASSERT_EQ(summary.name, order[index]) << "grouping " << static_cast<int>(grouping);
        const ModelGroup& group = model.at(summary.name);
        EXPECT_EQ(summary.sample_count, group.samples) << summary.name;
        EXPECT_EQ(summary.work_cycles, group.work) << summary.name;
        EXPECT_EQ(summary.tile_count, group.tiles.size()) << summary.name;
        EXPECT_EQ(summary.phase_count, group.phases.size()) << summary.name;
      }
    }
  }
}

}  // namespace
