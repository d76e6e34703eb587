#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <tavu_profile/timeline.hpp>

#include "candidate_selection.hpp"
#include "checked.hpp"
#include "group_name.hpp"
#include "group_table.hpp"
#include "placement.hpp"
#include "query_prefetcher.hpp"
#include "sample_filter.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;

namespace {

// Walks every sample of the report in stored order and returns the profile span. Calls
// enter_tile(position, physical_tile) before the samples of a tile that the query's tile set
// admits, and visit(physical_tile, sample, offset, duration) for every sample that the query
// selects. A tile that the tile set rejects is read for the span alone.
template <GroupBy kGrouping, class EnterTile, class Visit>
std::uint64_t walk(const ProfileReport& report, const Query& query, std::uint32_t shared_base,
                   std::uint64_t crop, EnterTile&& enter_tile, Visit&& visit) {
  detail::SampleFilter filter(query);
  const detail::QueryPrefetcher<kGrouping> prefetcher(query);
  std::uint64_t span = 0;
  for (std::size_t position = 0; position < report.tiles.size(); ++position) {
    const auto& tile = report.tiles[position];
    const CycleSample* const samples = tile.samples.data();
    const std::size_t count = tile.samples.size();
    if (!filter.selects_tile(tile.physical_tile)) {
      for (std::size_t index = 0; index < count; ++index) {
        detail::QueryPrefetcher<kGrouping>::samples_ahead(samples, index, count);
        span = std::max(span, detail::place(samples[index], shared_base, crop).end);
      }
      continue;
    }
    enter_tile(position, tile.physical_tile);
    for (std::size_t index = 0; index < count; ++index) {
      prefetcher.ahead(samples, index, count);
      const CycleSample& sample = samples[index];
      const SamplePlacement placed = detail::place(sample, shared_base, crop);
      span = std::max(span, placed.end);
      if (placed.sample_duration == 0) continue;
      if (!filter.selects(sample, placed.offset, placed.sample_duration)) continue;
      visit(tile.physical_tile, sample, placed.offset, placed.sample_duration);
    }
  }
  return span;
}

std::size_t count_samples(const ProfileReport& report) {
  std::size_t count = 0;
  for (const auto& tile : report.tiles)
    count = detail::checked_add(count, tile.samples.size());
  return count;
}

// The query under the grouping kGrouping, which the walk and the group table are compiled for.
template <GroupBy kGrouping>
QueryReport run_query(const ProfileReport& report, const Query& query) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.sample_count = count_samples(report);
  result.at_offset = query.at_offset;

  const std::uint32_t shared_base = cycle_origin(report);
  const std::uint64_t crop =
      query.shared_clock ? 0 : initial_sample_entry_span(report, shared_base);

  // One walk places every sample, takes its end into the profile span (zero-length samples
  // included), and groups and offers as candidates the samples that the query selects.
  // The visitors are forced inline, for the reason given with GroupTable::add.
  detail::GroupTable<kGrouping> groups(query, report);
  detail::CandidateSelection candidates(query.sample_limit);
  std::size_t matched = 0;
  const auto enter_tile = [&](std::size_t position, std::uint32_t physical_tile) {
    groups.enter_tile(position, physical_tile);
  };
  const std::uint64_t span = walk<kGrouping>(
      report, query, shared_base, crop, enter_tile,
      [&](std::uint32_t physical_tile, const CycleSample& sample, std::uint64_t offset,
          std::uint32_t duration) __attribute__((always_inline)) {
        const std::size_t found = matched;
        matched = detail::checked_add(matched, std::size_t{1});
        groups.add(sample, offset, duration);
        if (query.sample_limit > 0 && candidates.may_keep(duration)) {
          candidates.offer(detail::Candidate(physical_tile, offset, duration, sample, found));
        }
      });
  if (!groups.settle_percentiles()) {
    walk<kGrouping>(
        report, query, shared_base, crop, enter_tile,
        [&](std::uint32_t, const CycleSample& sample, std::uint64_t, std::uint32_t duration)
            __attribute__((always_inline)) { groups.add_again(sample, duration); });
  }
  result.matched_sample_count = matched;
  result.profile_span_cycles = span;
  result.profile_span_ms = cycles_to_ms(span, report.clock_hz);

  // compare_groups is a total order (it ends with the unique name), so the order in which the
  // groups opened does not show, and a stable sort would order them no differently.
  result.groups = std::move(groups).summarise(report.clock_hz);
  std::sort(result.groups.begin(), result.groups.end(),
            [&](const GroupSummary& left, const GroupSummary& right) {
              return compare_groups(query.sort_by, left, right) < 0;
            });
  if (query.limit && *query.limit < result.groups.size()) {
    result.groups.erase(result.groups.begin() + static_cast<std::ptrdiff_t>(*query.limit),
                        result.groups.end());
  }
  result.samples = candidates.records();
  return result;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
  switch (query.group_by) {
    case GroupBy::Phase:
      return run_query<GroupBy::Phase>(report, query);
    case GroupBy::Tile:
      return run_query<GroupBy::Tile>(report, query);
    default:
      break;
  }
  switch (detail::text_grouping(query.group_by)) {
    case GroupBy::Kind:
      return run_query<GroupBy::Kind>(report, query);
    case GroupBy::Operation:
      return run_query<GroupBy::Operation>(report, query);
    case GroupBy::Metadata:
      return run_query<GroupBy::Metadata>(report, query);
    default:
      return run_query<GroupBy::Kernel>(report, query);
  }
}

}  // namespace tavu_profile
