#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <tavu_profile/timeline.hpp>

#include "candidate_selection.hpp"
#include "group_name.hpp"
#include "group_table.hpp"
#include "placement.hpp"
#include "sample_filter.hpp"

namespace tavu_profile {

using tavu_package::ProfileReport;
using tavu_package::ProfileTable;

namespace {

// Walks every sample of the table in stored order and returns the profile span. Calls
// enter_tile(position, physical_tile) before the samples of a tile that the query's tile set
// admits, and visit(physical_tile, sample, offset, duration) for every sample that the query
// selects. A tile that the query cannot select from is read for the span alone. kFiltered: the
// filter has conditions besides the tile set; without, the loop tests none.
template <bool kFiltered, class EnterTile, class Visit>
std::uint64_t walk_tiles(const ProfileTable& table, detail::SampleFilter& filter,
                         std::uint32_t shared_base, std::uint64_t crop, EnterTile& enter_tile,
                         Visit& visit) {
  const std::uint32_t* const starts = table.start_cycles().data();
  const std::uint32_t* const ends = table.end_cycles().data();
  std::uint64_t span = 0;
  for (std::size_t position = 0; position < table.tile_count(); ++position) {
    const tavu_package::SampleRange samples = table.tile_samples(position);
    const std::uint32_t physical_tile = table.physical_tiles()[position];
    if (!filter.selects_tile(physical_tile)) {
      span = std::max(span,
                      detail::span_of(starts, ends, samples.begin, samples.end, shared_base, crop));
      continue;
    }
    enter_tile(position, physical_tile);
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      const SamplePlacement placed = detail::place(starts[sample], ends[sample], shared_base, crop);
      span = std::max(span, placed.end);
      if (placed.sample_duration == 0) continue;
      if constexpr (kFiltered) {
        if (!filter.selects(sample, placed.offset, placed.sample_duration)) continue;
      }
      visit(physical_tile, sample, placed.offset, placed.sample_duration);
    }
  }
  return span;
}

template <class EnterTile, class Visit>
std::uint64_t walk(const ProfileTable& table, const Query& query, std::uint32_t shared_base,
                   std::uint64_t crop, EnterTile&& enter_tile, Visit&& visit) {
  detail::SampleFilter filter(query, table);
  return filter.has_conditions()
             ? walk_tiles<true>(table, filter, shared_base, crop, enter_tile, visit)
             : walk_tiles<false>(table, filter, shared_base, crop, enter_tile, visit);
}

// The query under the grouping kGrouping, which the group table is compiled for.
template <GroupBy kGrouping>
QueryReport run_query(const ProfileTable& table, const Query& query) {
  QueryReport result;
  result.clock_hz = table.clock_hz();
  result.tile_count = table.tile_count();
  result.sample_count = table.sample_count();
  result.at_offset = query.at_offset;
  result.from_offset = query.from_offset;
  result.to_offset = query.to_offset;

  const NormalisedTimeline timeline = normalised_timeline(table, query.shared_clock);
  const std::uint32_t shared_base = timeline.shared_base;
  const std::uint64_t crop = timeline.crop;

  // One walk places every sample, takes its end into the profile span (zero-length samples
  // included), and groups and offers as candidates the samples that the query selects.
  // The visitors are forced inline, for the reason given with GroupTable::add.
  detail::GroupTable<kGrouping> groups(query, table);
  detail::CandidateSelection candidates(query.sample_limit);
  const bool lists_samples = query.sample_limit > 0;
  std::size_t matched = 0;
  const auto enter_tile = [&](std::size_t position, std::uint32_t physical_tile) {
    groups.enter_tile(position, physical_tile);
  };
  const std::uint64_t span = walk(
      table, query, shared_base, crop, enter_tile,
      [&](std::uint32_t physical_tile, std::size_t sample, std::uint64_t offset,
          std::uint32_t duration) __attribute__((always_inline)) {
        // At most one per sample of the table: cannot overflow.
        ++matched;
        groups.add(sample, offset, duration);
        if (lists_samples && candidates.may_keep(duration)) {
          candidates.offer(detail::Candidate(physical_tile, offset, duration, sample));
        }
      });
  if (!groups.settle_percentiles()) {
    walk(
        table, query, shared_base, crop, enter_tile,
        [&](std::uint32_t, std::size_t sample, std::uint64_t, std::uint32_t duration)
            __attribute__((always_inline)) { groups.add_again(sample, duration); });
  }
  result.matched_sample_count = matched;
  result.profile_span_cycles = span;
  result.profile_span_ms = cycles_to_ms(span, table.clock_hz());

  // compare_groups is a total order (it ends with the unique name), so the order in which the
  // groups opened does not show, and a stable sort would order them no differently.
  result.groups = std::move(groups).summarise(table.clock_hz());
  std::sort(result.groups.begin(), result.groups.end(),
            [&](const GroupSummary& left, const GroupSummary& right) {
              return compare_groups(query.sort_by, left, right) < 0;
            });
  if (query.limit && *query.limit < result.groups.size()) {
    result.groups.erase(result.groups.begin() + static_cast<std::ptrdiff_t>(*query.limit),
                        result.groups.end());
  }
  result.samples = candidates.records(table);
  return result;
}

}  // namespace

QueryReport query(const ProfileTable& table, const Query& query) {
  switch (detail::known_grouping(query.group_by)) {
    case GroupBy::Phase:
      return run_query<GroupBy::Phase>(table, query);
    case GroupBy::Tile:
      return run_query<GroupBy::Tile>(table, query);
    case GroupBy::Kind:
      return run_query<GroupBy::Kind>(table, query);
    case GroupBy::Operation:
      return run_query<GroupBy::Operation>(table, query);
    case GroupBy::Metadata:
      return run_query<GroupBy::Metadata>(table, query);
    default:
      return run_query<GroupBy::Kernel>(table, query);
  }
}

QueryReport query(const ProfileReport& report, const Query& query) {
  return tavu_profile::query(ProfileTable::from_report(report), query);
}

}  // namespace tavu_profile
