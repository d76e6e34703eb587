/*
 * Recomputes query, phase-efficiency, calibration and exchange-role results straight from profile
 * reports by plain, slow methods, and tells where two results first differ. The query and
 * efficiency paths begin alike: a base and a crop are taken from the tiles' initial samples, each
 * sample is placed on that clock, and what is left after cropping and filtering is collected in
 * ordered maps and reduced to figures. Calibration skips the placing and works on raw durations.
 * The exchange counts are made in two independent ways that share one classifier. The comparison
 * functions return an empty string for equal results and otherwise text for the first mismatch.
 * Nothing is kept between calls.
 */
#include "reference_model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tavu_reference {

using tavu_package::CycleSample;
using tavu_package::ProfileExchangeActivity;
using tavu_package::ProfileReport;
using tavu_package::ProfileStepKind;
using tavu_profile::GroupBy;
using tavu_profile::GroupSummary;
using tavu_profile::Query;
using tavu_profile::QueryReport;
using tavu_profile::SampleRecord;
using tavu_profile::SortBy;

namespace {

// Held in 64 bits because 2^32 itself does not fit the 32-bit counters it is used with.
constexpr std::uint64_t kCounterRange = std::uint64_t{1} << 32;

// (a - b) modulo 2^32.
std::uint64_t counter_difference(std::uint32_t a, std::uint32_t b) {
  // Adding the range first keeps the unsigned subtraction from going below zero. For a = 5 and b =
  // 4294967290 this gives 11, the distance across the wrap.
  return (std::uint64_t{a} + kCounterRange - std::uint64_t{b}) % kCounterRange;
}

// Subtraction that stops at 0, so a point before the crop lands on the crop: 3 minus 7 gives 0,
// not a huge unsigned number.
std::uint64_t minus_floored(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

double to_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  // A report may carry a clock of 0; its times are then given as 0 instead of dividing by zero.
  if (clock_hz == 0) return 0.0;
  // Multiplying before dividing is part of the result: note() compares doubles with ==, so another
  // order of operations could round differently and show up as a difference.
  const double product = static_cast<double>(cycles) * 1000.0;
  return product / static_cast<double>(clock_hz);
}

std::string kind_text(ProfileStepKind kind) {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "exchange";
    case ProfileStepKind::Compute:
      return "compute";
    case ProfileStepKind::Synchronization:
      return "synchronization";
    case ProfileStepKind::Idle:
      return "idle";
  }
  // Reached for a value outside the four enumerators, which a cast can produce.
  return "?";
}

// The shared base: the earliest initial sample, judged within half the counter range around the
// first non-empty tile's initial sample.
std::uint32_t shared_base(const ProfileReport& report) {
  // Stays empty until a tile with samples is met, so a base that is truly 0 is not confused with
  // having no samples.
  std::optional<std::uint32_t> reference;
  // Starts at 0, the reference's own distance to itself, so the minimum moves just for tiles that
  // begin before the reference.
  std::int64_t earliest = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t start = tile.samples.front().start_cycle;
    if (!reference) reference = start;
    // The difference as a signed 32-bit number; 2^31 and above are before the reference.
    std::int64_t delta = static_cast<std::int64_t>(counter_difference(start, *reference));
    // Makes the distance signed. With a reference of 5 and a start of 4294967290 the difference is
    // 4294967285, which becomes -11: that tile began 11 cycles earlier, before the counter
    // wrapped.
    if (delta >= std::int64_t{1} << 31) delta -= static_cast<std::int64_t>(kCounterRange);
    earliest = std::min(earliest, delta);
  }
  if (!reference) return 0;
  // Adding the range keeps the left side of % from being negative. In the case of reference 5 and
  // earliest -11 the sum is 4294967290, which is the base.
  return static_cast<std::uint32_t>((static_cast<std::int64_t>(*reference) + earliest +
                                     static_cast<std::int64_t>(kCounterRange)) %
                                    static_cast<std::int64_t>(kCounterRange));
}

// How long after the base the last tile recorded its initial sample; the callers use it as the
// crop. With initial starts 1000, 1004 and 1007 the base is 1000 and the span 7, so offset 0 falls
// where the last tile has entered. Tiles without samples do not count, and with no samples at all
// the span is 0.
std::uint64_t entry_span(const ProfileReport& report, std::uint32_t base) {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty())
      span = std::max(span, counter_difference(tile.samples.front().start_cycle, base));
  }
  return span;
}

// A sample's half-open interval [offset, end) in cycles after the crop. 64 bits are needed because
// an offset below 2^32 plus a duration below 2^32 can pass the counter range.
struct Placed {
  std::uint64_t offset;
  std::uint64_t end;
};

Placed place(const CycleSample& sample, std::uint32_t base, std::uint64_t crop) {
  const std::uint64_t raw_offset = counter_difference(sample.start_cycle, base);
  // The end is built from the duration and not from its own distance to the base, so it cannot
  // wrap to before the offset. A start one cycle before the base has offset 2^32 - 1, and a
  // duration of 3 then gives the end 2^32 + 2.
  const std::uint64_t raw_end =
      raw_offset + counter_difference(sample.end_cycle, sample.start_cycle);
  // Both bounds are cropped alike. With a crop of 7, a sample at 4..10 keeps 0..3, while one at
  // 2..6 becomes 0..0; the callers drop such empty intervals. Cropping can shorten a sample but
  // not lengthen it.
  return {minus_floored(raw_offset, crop), minus_floored(raw_end, crop)};
}

// True when the sample passes each filter that is set; an unset optional or an empty set does not
// restrict. The time filters work on the cropped interval in `at`, so the sample has to be placed
// first.
bool selects(const Query& query, std::uint32_t tile, const CycleSample& sample, const Placed& at) {
  const auto& step = sample.step;
  if (query.kind && *query.kind != step.kind) return false;
  if (query.kernel && *query.kernel != step.kernel) return false;
  if (query.operation_contains &&
      step.operation.find(*query.operation_contains) == std::string::npos)
    return false;
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  // Whole phases and single instances add up: being named by either one is enough. Asking for
  // phase 1 and instance 2/0 selects 1/0, 1/1 and 2/0.
  const bool phase_named =
      query.phases.contains(step.phase) || query.phase_instances.contains({step.phase, step.epoch});
  if ((!query.phases.empty() || !query.phase_instances.empty()) && !phase_named) return false;
  // The end is exclusive: a sample at 3..8 is hit by offsets 3 to 7 and not by 8.
  if (query.at_offset && (*query.at_offset < at.offset || *query.at_offset >= at.end)) return false;
  // The window test asks for overlap, not containment. A sample that merely touches the window,
  // ending at its start or beginning at its end, is left out.
  if (query.from_offset && at.end <= *query.from_offset) return false;
  if (query.to_offset && at.offset >= *query.to_offset) return false;
  // An empty or reversed window selects nothing. The two tests above do not ensure that: with from
  // = to = 5 a sample at 0..10 passes both.
  if (query.from_offset && query.to_offset && *query.to_offset <= *query.from_offset) return false;
  for (const auto& filter : query.metadata) {
    // Each filter needs one matching entry, and with duplicate names whichever entry matches will
    // do. Grouping by metadata differs: it looks at the first entry of the name alone.
    const bool met = std::ranges::any_of(step.metadata, [&](const auto& entry) {
      return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
    });
    if (!met) return false;
  }
  return true;
}

// Gives the group's name and its dimensions. The name alone is the key in query(), so samples with
// equal names share a group, and equal names under one grouping come with equal dimensions.
std::pair<std::string, std::map<std::string, std::string>> key_of(const Query& query,
                                                                  std::uint32_t tile,
                                                                  const CycleSample& sample) {
  const auto& step = sample.step;
  switch (query.group_by) {
    case GroupBy::Kind:
      return {kind_text(step.kind), {}};
    case GroupBy::Kernel:
      // A kernel literally named "(no kernel)" gets the same key as an empty one, so the two are
      // counted in one group.
      return {step.kernel.empty() ? "(no kernel)" : step.kernel, {}};
    case GroupBy::Operation:
      return {step.operation, {}};
    case GroupBy::Phase:
      return {"phase " + std::to_string(step.phase) + "/" + std::to_string(step.epoch),
              {{"phase", std::to_string(step.phase)}, {"epoch", std::to_string(step.epoch)}}};
    case GroupBy::Tile:
      return {"tile " + std::to_string(tile), {{"physicalTile", std::to_string(tile)}}};
    case GroupBy::Metadata: {
      const std::string key = query.metadata_key.value_or("");
      // A metadata value that is literally "(missing)" falls into the same group as samples that
      // lack the key.
      std::string value = "(missing)";
      for (const auto& entry : step.metadata) {
        if (entry.name == key) {
          value = entry.value;
          // The first entry of a repeated name decides the group.
          break;
        }
      }
      return {value, {{"metadataKey", key}, {"metadataValue", value}}};
    }
  }
  return {"?", {}};
}

// Cycles covered by at least one interval: the bounds as +1/-1 steps in time order, and the
// stretches between consecutive bounds counted while the depth is above 0.
std::uint64_t covered_cycles(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& intervals) {
  // For 0..5, 3..8 and 10..12 the sorted steps are 0+, 3+, 5-, 8-, 10+, 12-. They add 3, 2, 3 and
  // 2 cycles and skip the gap from 8 to 10, so 10 cycles are covered.
  std::vector<std::pair<std::uint64_t, int>> steps;
  for (const auto& [start, end] : intervals) {
    steps.emplace_back(start, +1);
    steps.emplace_back(end, -1);
  }
  // At equal positions the -1 sorts before the +1, so the depth may drop to 0 between two touching
  // intervals. That costs nothing, because the distance between equal positions is 0.
  std::ranges::sort(steps);
  std::uint64_t covered = 0;
  int depth = 0;
  for (std::size_t index = 0; index < steps.size(); ++index) {
    // Uses the depth before this step, which is the one that held since the previous bound;
    // updating the depth first would count the wrong stretches.
    if (index > 0 && depth > 0) covered += steps[index].first - steps[index - 1].first;
    depth += steps[index].second;
  }
  return covered;
}

// Needs ascending input. The index is rounded down and nothing is interpolated: of 10 values, 50
// picks index 9 * 50 / 100 = 4 and 95 picks index 8, so the 95th percentile can lie below the
// maximum.
std::uint32_t at_percentile(const std::vector<std::uint32_t>& sorted, std::size_t percentage) {
  if (sorted.empty()) return 0;
  return sorted[(sorted.size() - 1) * percentage / 100];
}

// The sort key of a group under sort_by, larger first.
std::uint64_t descending_key(SortBy sort_by, const GroupSummary& group) {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return group.phase_cycles;
    case SortBy::WorkCycles:
      return group.work_cycles;
    case SortBy::MaximumCycles:
      return group.maximum_cycles;
    case SortBy::Samples:
      return group.sample_count;
    // The comparator in query() handles names itself and does not ask for a key in that case.
    case SortBy::Name:
      break;
  }
  return 0;
}

// What one group gathers while the samples are walked. The sets count a physical tile or a phase
// instance once however often it recurs. Durations and intervals are filled in step, but the
// durations are sorted later, so their indexes no longer match after that.
struct Group {
  std::map<std::string, std::string> dimensions;
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
};

// One matching sample, kept so that the longest can be listed at the end.
struct Selected {
  std::uint32_t tile;
  std::uint64_t offset;
  std::uint32_t duration;
  // The position among the matching samples in report order; being unique, it breaks the last ties
  // in the sort.
  std::size_t found;
  // Points into the caller's report, which has to stay unchanged until the records are built.
  const CycleSample* sample;
};

}  // namespace

// Walks the samples once to fill groups and the selected list, then reduces, sorts and cuts both.
// The counts and the span are not affected by the two limits.
QueryReport query(const ProfileReport& report, const Query& query) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;
  result.from_offset = query.from_offset;
  result.to_offset = query.to_offset;

  const std::uint32_t base = shared_base(report);
  // On the shared clock nothing is cropped and offset 0 is the earliest initial sample.
  const std::uint64_t crop = query.shared_clock ? 0 : entry_span(report, base);

  std::map<std::string, Group> groups;
  std::vector<Selected> selected;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      ++result.sample_count;
      const Placed at = place(sample, base, crop);
      // Taken before the filters, so the span describes the whole report, even samples that do not
      // match or have no length.
      result.profile_span_cycles = std::max(result.profile_span_cycles, at.end);
      const std::uint64_t length = at.end - at.offset;
      // Samples cropped to nothing, or recorded with no length, count in sample_count but cannot
      // match. This is also why each group below has a covered length above 0.
      if (length == 0 || !selects(query, tile.physical_tile, sample, at)) continue;
      auto [name, dimensions] = key_of(query, tile.physical_tile, sample);
      const auto [entry, opened] = groups.try_emplace(std::move(name));
      Group& group = entry->second;
      if (opened) group.dimensions = std::move(dimensions);
      // The length fits 32 bits: it is a counter difference, below 2^32, that cropping can just
      // shorten.
      group.durations.push_back(static_cast<std::uint32_t>(length));
      group.tiles.insert(tile.physical_tile);
      group.phases.emplace(sample.step.phase, sample.step.epoch);
      group.intervals.emplace_back(at.offset, at.end);
      // Has to come before the increment below, since the current match count serves as the
      // sample's `found` number, starting at 0.
      selected.push_back({tile.physical_tile, at.offset, static_cast<std::uint32_t>(length),
                          result.matched_sample_count, &sample});
      ++result.matched_sample_count;
    }
  }
  result.profile_span_ms = to_ms(result.profile_span_cycles, report.clock_hz);

  for (auto& [name, group] : groups) {
    // The percentiles and the maximum below read this list by position and depend on the ascending
    // order.
    std::ranges::sort(group.durations);
    GroupSummary summary;
    summary.name = name;
    summary.dimensions = group.dimensions;
    summary.sample_count = group.durations.size();
    summary.tile_count = group.tiles.size();
    summary.phase_count = group.phases.size();
    // Overlapping samples count once here but in full in work_cycles.
    summary.phase_cycles = covered_cycles(group.intervals);
    summary.phase_ms = to_ms(summary.phase_cycles, report.clock_hz);
    for (const auto duration : group.durations)
      summary.work_cycles += duration;
    // Work divided by covered time: two tiles busy over the same 0..10 give 20 / 10 = 2.
    // Overlapping samples on one tile raise it in the same way.
    summary.average_active_tiles =
        summary.phase_cycles == 0
            ? 0.0
            : static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(group.durations.size());
    summary.p50_cycles = at_percentile(group.durations, 50);
    summary.p95_cycles = at_percentile(group.durations, 95);
    summary.maximum_cycles = group.durations.back();
    // Starts at the largest value so that the first interval's start replaces it.
    summary.first_offset = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [start, end] : group.intervals) {
      summary.first_offset = std::min(summary.first_offset, start);
      summary.last_offset = std::max(summary.last_offset, end);
    }
    result.groups.push_back(std::move(summary));
  }
  // Names are unique, so this is a total order and any sort gives the one answer.
  std::ranges::sort(result.groups, [&](const GroupSummary& left, const GroupSummary& right) {
    if (query.sort_by == SortBy::Name) {
      if (left.name != right.name) return left.name < right.name;
    } else {
      const auto a = descending_key(query.sort_by, left);
      const auto b = descending_key(query.sort_by, right);
      if (a != b) return a > b;
    }
    if (left.first_offset != right.first_offset) return left.first_offset < right.first_offset;
    return left.name < right.name;
  });
  // Cut after sorting, so the leading groups remain. Without a limit all groups stay, and a limit
  // of 0 leaves none.
  if (query.limit && *query.limit < result.groups.size()) result.groups.resize(*query.limit);

  // Longest first, then tile, then offset, then the order found (what a stable sort keeps).
  std::ranges::sort(selected, [](const Selected& left, const Selected& right) {
    // Swapping left and right in the duration alone reverses just that key. For durations 9 and 5
    // the comparison is 5 < 9, so the longer sample goes first, while the other keys stay
    // ascending.
    return std::tuple(right.duration, left.tile, left.offset, left.found) <
           std::tuple(left.duration, right.tile, right.offset, right.found);
  });
  for (std::size_t index = 0; index < selected.size() && index < query.sample_limit; ++index) {
    const Selected& pick = selected[index];
    const auto& step = pick.sample->step;
    // The kernel is copied as recorded, so an empty one stays empty here although its group is
    // named "(no kernel)".
    SampleRecord record{.physical_tile = pick.tile,
                        .offset = pick.offset,
                        .duration = pick.duration,
                        .phase = step.phase,
                        .epoch = step.epoch,
                        .kind = kind_text(step.kind),
                        .operation = step.operation,
                        .kernel = step.kernel,
                        .metadata = {}};
    for (const auto& entry : step.metadata)
      record.metadata.push_back({entry.name, entry.value});
    result.samples.push_back(std::move(record));
  }
  return result;
}

namespace {

using tavu_profile::EfficiencyFigures;
using tavu_profile::PhaseTileFigures;
using tavu_profile::WideCycles;

// A sample that passed the efficiency filters, reduced to its cropped interval and kind. Its end
// lies after its offset.
struct Kept {
  std::uint64_t offset;
  std::uint64_t end;
  ProfileStepKind kind;
};

// A tile's figures from its samples.
PhaseTileFigures tile_of(std::uint32_t tile, const std::vector<Kept>& kept) {
  // Needs at least one sample, as the front supplies the starting bounds. phase_efficiency()
  // creates a tile's list and its first entry together, so an empty list does not reach this
  // point.
  PhaseTileFigures figures{.tile = tile,
                           .samples = kept.size(),
                           .first = kept.front().offset,
                           .last = kept.front().end,
                           .compute = 0,
                           .exchange = 0,
                           .synchronization = 0,
                           .idle = 0};
  for (const Kept& k : kept) {
    figures.first = std::min(figures.first, k.offset);
    figures.last = std::max(figures.last, k.end);
    // Lengths are added by kind without merging overlaps, so the sums of one tile can exceed last
    // - first.
    const std::uint64_t length = k.end - k.offset;
    switch (k.kind) {
      case ProfileStepKind::Compute:
        figures.compute += length;
        break;
      case ProfileStepKind::Exchange:
        figures.exchange += length;
        break;
      case ProfileStepKind::Synchronization:
        figures.synchronization += length;
        break;
      case ProfileStepKind::Idle:
        figures.idle += length;
        break;
    }
  }
  return figures;
}

// An instance's (or the total's) figures from its samples by tile.
EfficiencyFigures figures_of(const std::map<std::uint32_t, std::vector<Kept>>& by_tile) {
  // The map must not be empty: the first tile's start seeds the minimum. Tiles of 10 and 30
  // compute cycles in a window of 40 give a mean of 20, a load balance of 20 / 30, a communication
  // efficiency of 30 / 40 and a parallel efficiency of 20 / 40, the product of the other two.
  EfficiencyFigures f;
  std::vector<PhaseTileFigures> tiles;
  for (const auto& [tile, kept] : by_tile)
    tiles.push_back(tile_of(tile, kept));
  f.tiles = tiles.size();
  f.start = tiles.front().first;
  for (const auto& t : tiles) {
    f.samples += t.samples;
    f.start = std::min(f.start, t.first);
    f.end = std::max(f.end, t.last);
    f.compute += t.compute;
    f.exchange += t.exchange;
    f.synchronization += t.synchronization;
    f.idle += t.idle;
    f.max_compute = std::max(f.max_compute, t.compute);
  }
  // The tiles come in ascending number: the first with the largest compute is the smallest.
  for (const auto& t : tiles) {
    // Compares with the finished maximum, so this needs its own pass after the loop above.
    if (t.compute == f.max_compute) {
      f.critical_tile = t.tile;
      break;
    }
  }
  // The spread: the whole list sorted by (compute, tile); the smallest first.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> ascending;
  for (const auto& t : tiles)
    ascending.emplace_back(t.compute, t.tile);
  std::ranges::sort(ascending);
  f.min_compute = ascending.front().first;
  f.min_compute_tile = ascending.front().second;
  // The lower median: with 4 tiles it is index 1, with 5 tiles index 2, and no two values are
  // averaged.
  f.median_compute = ascending[(ascending.size() - 1) / 2].first;
  f.window = f.end - f.start;
  f.mean_compute = static_cast<double>(f.compute) / static_cast<double>(f.tiles);
  // With no compute at all the balance is set to 1, which avoids 0 / 0.
  f.load_balance = f.max_compute == 0 ? 1.0 : f.mean_compute / static_cast<double>(f.max_compute);
  // The window is above 0 because samples without length were dropped before they came here.
  f.communication_efficiency = static_cast<double>(f.max_compute) / static_cast<double>(f.window);
  f.parallel_efficiency = f.mean_compute / static_cast<double>(f.window);
  // Widened before multiplying, since tiles times window may not fit 64 bits. The result can be
  // negative when samples overlap on a tile: one tile with two compute samples at 0..10 gives 1 *
  // 10 - 20 = -10.
  f.lost_cycles = WideCycles{f.tiles} * WideCycles{f.window} - WideCycles{f.compute};
  return f;
}

}  // namespace

tavu_profile::PhaseEfficiencyReport phase_efficiency(
    const ProfileReport& report, const tavu_profile::PhaseEfficiencyOptions& options) {
  const std::uint32_t base = shared_base(report);
  const std::uint64_t crop = options.shared_clock ? 0 : entry_span(report, base);
  using Instance = std::pair<std::uint32_t, std::uint32_t>;
  // Keyed by physical tile, so report entries that repeat a tile number are merged into one tile.
  std::map<Instance, std::map<std::uint32_t, std::vector<Kept>>> instances;
  std::map<std::uint32_t, std::vector<Kept>> all;
  tavu_profile::PhaseEfficiencyReport result;
  for (const auto& tile : report.tiles) {
    // Skips the tile's samples but not its part in the base and the crop, which come from the
    // whole report. Selecting tiles therefore does not shift the offsets.
    if (!options.tiles.empty() && !options.tiles.contains(tile.physical_tile)) continue;
    for (const auto& sample : tile.samples) {
      const Placed at = place(sample, base, crop);
      if (at.end == at.offset) continue;
      const auto& step = sample.step;
      const bool named = options.phases.contains(step.phase) ||
                         options.phase_instances.contains({step.phase, step.epoch});
      // The same union of phases and instances as in selects().
      if ((!options.phases.empty() || !options.phase_instances.empty()) && !named) continue;
      const Kept kept{at.offset, at.end, step.kind};
      instances[{step.phase, step.epoch}][tile.physical_tile].push_back(kept);
      // The total is computed from this merged list, not by adding instances, so its window also
      // holds the gaps between them. One tile computing at 0..10 in one instance and 20..30 in
      // another loses 30 - 20 = 10 cycles in total, yet 0 within the instances.
      all[tile.physical_tile].push_back(kept);
      ++result.samples;
    }
  }
  result.instances = instances.size();
  // Leaves the total unset when nothing was selected, as figures_of() cannot take an empty map.
  if (all.empty()) return result;
  result.total = figures_of(all);
  for (const auto& [instance, by_tile] : instances) {
    tavu_profile::PhaseInstanceFigures listed{.phase = instance.first,
                                              .epoch = instance.second,
                                              .figures = figures_of(by_tile),
                                              .per_tile = {}};
    std::vector<PhaseTileFigures> tiles;
    for (const auto& [tile, kept] : by_tile)
      tiles.push_back(tile_of(tile, kept));
    // Most compute first, and the smaller tile number first among equals; the slowest list is
    // simply the front of this order.
    std::ranges::sort(tiles, [](const auto& left, const auto& right) {
      return std::tuple(right.compute, left.tile) < std::tuple(left.compute, right.tile);
    });
    if (options.per_tile) listed.per_tile = tiles;
    // The stragglers one by one: the tile of most compute not yet taken, then the tile of least
    // compute not yet taken.
    std::set<std::uint32_t> taken;
    // The slowest list is served first and its tiles are taken out of the running for the fastest.
    // With 3 tiles and 2 stragglers that makes 2 slowest and 1 fastest, with no tile in both.
    for (std::size_t n = 0; n < options.stragglers && n < tiles.size(); ++n) {
      listed.slowest.push_back(tiles[n]);
      taken.insert(tiles[n].tile);
    }
    for (std::size_t n = 0; n < options.stragglers; ++n) {
      const PhaseTileFigures* least = nullptr;
      for (const auto& t : tiles) {
        if (taken.contains(t.tile)) continue;
        // Equal compute goes to the smaller tile number. Reading the sorted list from the back
        // would give the larger one.
        if (least == nullptr || t.compute < least->compute ||
            (t.compute == least->compute && t.tile < least->tile)) {
          least = &t;
        }
      }
      if (least == nullptr) break;
      listed.fastest.push_back(*least);
      taken.insert(least->tile);
    }
    // Added before the limit is applied, so it includes instances that are later cut from the
    // list.
    result.instances_lost_cycles += listed.figures.lost_cycles;
    result.phases.push_back(std::move(listed));
  }
  // Most lost cycles first, then the earlier start, then phase and epoch, which are unique as a
  // pair and so settle the order fully.
  std::ranges::sort(result.phases, [](const auto& left, const auto& right) {
    return std::tuple(right.figures.lost_cycles, left.figures.start, left.phase, left.epoch) <
           std::tuple(left.figures.lost_cycles, right.figures.start, right.phase, right.epoch);
  });
  if (options.limit && *options.limit < result.phases.size()) result.phases.resize(*options.limit);
  return result;
}

namespace {

// An optional "+", then one or more ASCII digits with a value below 2^32; 0 and anything else
// count as 1.
std::uint32_t invocations_of(const std::vector<tavu_package::ProfileMetadata>& metadata) {
  for (const auto& entry : metadata) {
    // The first entry of this name decides, even when its text is not a valid number; later
    // duplicates are not tried.
    if (entry.name != "invocations") continue;
    std::string_view text = entry.value;
    // Just one plus sign is taken off: "+5" is 5, but in "++5" the second sign is not a digit and
    // the result is 1.
    if (!text.empty() && text[0] == '+') text = text.substr(1);
    if (text.empty()) return 1;
    std::uint64_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return 1;
      // Held at 2^32, so a long run of digits cannot overflow 64 bits. The loop still goes on to
      // the end, because a later character that is not a digit also has to give 1.
      value =
          std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), kCounterRange);
    }
    if (value >= kCounterRange) return 1;
    // Zero becomes 1 because the caller divides by this number.
    return value == 0 ? 1 : static_cast<std::uint32_t>(value);
  }
  return 1;
}

}  // namespace

// Groups the durations of named compute steps over all reports by kernel and metadata. No reports,
// or differing clocks, give an error; reports without a fitting sample give a database with no
// measurements.
std::expected<tavu_profile::CalibrationDatabase, std::string_view> calibrate(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  if (reports.empty()) return std::unexpected(std::string_view{"at least one profile is required"});
  for (const auto& report : reports) {
    // Cycle counts from different clocks are not comparable, so one deviating report rejects the
    // whole set before any grouping.
    if (report.clock_hz != reports[0].clock_hz)
      return std::unexpected(std::string_view{"profile clock frequencies differ"});
  }
  // Keyed by the kernel and the (name, value) pairs in name order: the order of the database.
  using Key = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
  std::map<Key, std::vector<std::uint32_t>> groups;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& step = sample.step;
        if (step.kind != ProfileStepKind::Compute || step.kernel.empty()) continue;
        std::map<std::string, std::string> dimensions;
        for (const auto& entry : step.metadata) {
          // These three names do not separate measurements. For the rest, the last entry of a
          // repeated name wins, unlike the grouping in query(), which takes the first.
          if (entry.name != "reason" && entry.name != "value" && entry.name != "invocations")
            dimensions[entry.name] = entry.value;
        }
        // The raw duration, with no crop. A sample of length 0 is kept and counts as a measurement
        // of 0 cycles.
        const std::uint64_t length = counter_difference(sample.end_cycle, sample.start_cycle);
        // Held in 64 bits because the sum in the next line can pass 2^32.
        const std::uint64_t invocations = invocations_of(step.metadata);
        // Cycles per invocation, rounded up: 10 cycles over 4 invocations give (10 + 3) / 4 = 3,
        // and a length of 0 stays 0. The quotient is not above the length, so it fits 32 bits.
        const auto cycles = static_cast<std::uint32_t>((length + invocations - 1) / invocations);
        groups[Key{step.kernel, {dimensions.begin(), dimensions.end()}}].push_back(cycles);
      }
    }
  }
  tavu_profile::CalibrationDatabase database{.schema_version = 1,
                                             .target = std::string(target),
                                             .build_id = std::string(build_id),
                                             .clock_hz = reports[0].clock_hz,
                                             .measurements = {}};
  for (auto& [key, cycles] : groups) {
    // Minimum, percentiles and maximum are read by position and need this order.
    std::ranges::sort(cycles);
    tavu_profile::CalibrationMeasurement measurement;
    measurement.key.kernel = key.first;
    measurement.key.dimensions.insert(key.second.begin(), key.second.end());
    measurement.samples = cycles.size();
    measurement.minimum_cycles = cycles.front();
    measurement.median_cycles = at_percentile(cycles, 50);
    measurement.p95_cycles = at_percentile(cycles, 95);
    measurement.maximum_cycles = cycles.back();
    database.measurements.push_back(std::move(measurement));
  }
  return database;
}

namespace {

// Which roles some activity holds open at `cycle` of a window of length `window`.
std::array<bool, 3> open_at(std::span<const ProfileExchangeActivity> activities,
                            std::uint64_t cycle) {
  std::array<bool, 3> open{};
  for (const auto& activity : activities) {
    const auto role = static_cast<std::size_t>(activity.kind);
    // The numeric value of the kind is the index of its role, and values of 3 and above are
    // ignored. The end is exclusive, so an activity whose end is not after its start is open at no
    // cycle.
    if (role < 3 && activity.start_cycle <= cycle && cycle < activity.end_cycle) open[role] = true;
  }
  return open;
}

// Adds a stretch of constant state to the counts. Cycles with roles 0 and 1 both open go to counts
// 0, 1 and 2, and count 4 takes cycles with no role open, so the five counts may add up to more
// than the window.
void count(RoleCounts& counts, const std::array<bool, 3>& open, std::uint64_t cycles) {
  if (open[0]) counts[0] += cycles;
  if (open[1]) counts[1] += cycles;
  if (open[0] && open[1]) counts[2] += cycles;
  if (open[2]) counts[3] += cycles;
  if (!open[0] && !open[1] && !open[2]) counts[4] += cycles;
}

}  // namespace

// Tests each cycle against each activity, so the cost grows with the window times the activities.
// It needs no sorting or clipping, which makes it a direct check on exchange_by_stretches().
RoleCounts exchange_cycle_by_cycle(std::span<const ProfileExchangeActivity> activities,
                                   std::uint64_t window) {
  RoleCounts counts{};
  for (std::uint64_t cycle = 0; cycle < window; ++cycle)
    count(counts, open_at(activities, cycle), 1);
  return counts;
}

// Between two neighbouring bounds no activity opens or closes, so the state at the first cycle
// holds for the stretch. For role 0 at 2..5, role 1 at 4..20 and a window of 10, the bounds are 0,
// 2, 4, 5, 10 and the counts are 3, 6, 1, 0, 2.
RoleCounts exchange_by_stretches(std::span<const ProfileExchangeActivity> activities,
                                 std::uint64_t window) {
  // Both ends of the window are bounds, so idle time before the first activity and after the last
  // is counted too. A window of 0 leaves a single bound and no stretch.
  std::vector<std::uint64_t> bounds{0, window};
  for (const auto& activity : activities) {
    // Clipping to the window keeps activity beyond its end out of the counts.
    bounds.push_back(std::min<std::uint64_t>(activity.start_cycle, window));
    bounds.push_back(std::min<std::uint64_t>(activity.end_cycle, window));
  }
  std::ranges::sort(bounds);
  // Removes neighbouring duplicates and so depends on the sort; the begin of the returned range is
  // the end of the values to keep.
  const auto last = std::ranges::unique(bounds).begin();
  bounds.erase(last, bounds.end());
  RoleCounts counts{};
  for (std::size_t index = 0; index + 1 < bounds.size(); ++index)
    count(counts, open_at(activities, bounds[index]), bounds[index + 1] - bounds[index]);
  return counts;
}

namespace {

// Appends "name: actual vs expected" to `out` when the values differ.
template <class T>
void note(std::string& out, const std::string& name, const T& actual, const T& expected) {
  // Once a difference is noted, later calls leave it alone, so callers can list their fields
  // without checking in between.
  if (!out.empty() || actual == expected) return;
  out = name + " differs";
  // Numbers are shown with both values, strings in quotes, and other types such as optionals and
  // maps by name alone. Doubles are compared exactly but printed with six decimals, so two
  // different values can look the same in the text.
  if constexpr (requires { std::to_string(actual); }) {
    out += ": " + std::to_string(actual) + " vs " + std::to_string(expected);
  } else if constexpr (requires { std::string(actual); }) {
    out += ": \"" + std::string(actual) + "\" vs \"" + std::string(expected) + "\"";
  }
}

}  // namespace

std::string difference(const QueryReport& actual, const QueryReport& expected) {
  std::string out;
  note(out, "clock_hz", actual.clock_hz, expected.clock_hz);
  note(out, "tile_count", actual.tile_count, expected.tile_count);
  note(out, "sample_count", actual.sample_count, expected.sample_count);
  note(out, "matched_sample_count", actual.matched_sample_count, expected.matched_sample_count);
  note(out, "profile_span_cycles", actual.profile_span_cycles, expected.profile_span_cycles);
  note(out, "profile_span_ms", actual.profile_span_ms, expected.profile_span_ms);
  note(out, "at_offset", actual.at_offset, expected.at_offset);
  note(out, "from_offset", actual.from_offset, expected.from_offset);
  note(out, "to_offset", actual.to_offset, expected.to_offset);
  note(out, "group count", actual.groups.size(), expected.groups.size());
  // The loop condition also guards the indexing: had the group counts differed, `out` would be set
  // and the expected list not be read. The sample and metadata loops below rely on their size
  // notes in the same way.
  for (std::size_t index = 0; out.empty() && index < actual.groups.size(); ++index) {
    const GroupSummary& a = actual.groups[index];
    const GroupSummary& e = expected.groups[index];
    const std::string at = "groups[" + std::to_string(index) + "].";
    note(out, at + "name", a.name, e.name);
    note(out, at + "dimensions", a.dimensions, e.dimensions);
    note(out, at + "sample_count", a.sample_count, e.sample_count);
    note(out, at + "tile_count", a.tile_count, e.tile_count);
    note(out, at + "phase_count", a.phase_count, e.phase_count);
    note(out, at + "phase_cycles", a.phase_cycles, e.phase_cycles);
    note(out, at + "phase_ms", a.phase_ms, e.phase_ms);
    note(out, at + "work_cycles", a.work_cycles, e.work_cycles);
    note(out, at + "average_active_tiles", a.average_active_tiles, e.average_active_tiles);
    note(out, at + "mean_cycles", a.mean_cycles, e.mean_cycles);
    note(out, at + "p50_cycles", a.p50_cycles, e.p50_cycles);
    note(out, at + "p95_cycles", a.p95_cycles, e.p95_cycles);
    note(out, at + "maximum_cycles", a.maximum_cycles, e.maximum_cycles);
    note(out, at + "first_offset", a.first_offset, e.first_offset);
    note(out, at + "last_offset", a.last_offset, e.last_offset);
  }
  note(out, "sample count", actual.samples.size(), expected.samples.size());
  for (std::size_t index = 0; out.empty() && index < actual.samples.size(); ++index) {
    const SampleRecord& a = actual.samples[index];
    const SampleRecord& e = expected.samples[index];
    const std::string at = "samples[" + std::to_string(index) + "].";
    note(out, at + "physical_tile", a.physical_tile, e.physical_tile);
    note(out, at + "offset", a.offset, e.offset);
    note(out, at + "duration", a.duration, e.duration);
    note(out, at + "phase", a.phase, e.phase);
    note(out, at + "epoch", a.epoch, e.epoch);
    note(out, at + "kind", a.kind, e.kind);
    note(out, at + "operation", a.operation, e.operation);
    note(out, at + "kernel", a.kernel, e.kernel);
    note(out, at + "metadata size", a.metadata.size(), e.metadata.size());
    for (std::size_t entry = 0; out.empty() && entry < a.metadata.size(); ++entry) {
      note(out, at + "metadata name", a.metadata[entry].name, e.metadata[entry].name);
      note(out, at + "metadata value", a.metadata[entry].value, e.metadata[entry].value);
    }
  }
  return out;
}

namespace {

std::string wide_text(WideCycles value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  for (; value != 0; value /= 10)
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -(value % 10) : value % 10)));
  return negative ? "-" + digits : digits;
}

void note_figures(std::string& out, const std::string& at, const EfficiencyFigures& a,
                  const EfficiencyFigures& e) {
  note(out, at + "samples", a.samples, e.samples);
  note(out, at + "tiles", a.tiles, e.tiles);
  note(out, at + "start", a.start, e.start);
  note(out, at + "end", a.end, e.end);
  note(out, at + "window", a.window, e.window);
  note(out, at + "compute", a.compute, e.compute);
  note(out, at + "exchange", a.exchange, e.exchange);
  note(out, at + "synchronization", a.synchronization, e.synchronization);
  note(out, at + "idle", a.idle, e.idle);
  note(out, at + "max_compute", a.max_compute, e.max_compute);
  note(out, at + "critical_tile", a.critical_tile, e.critical_tile);
  note(out, at + "mean_compute", a.mean_compute, e.mean_compute);
  note(out, at + "load_balance", a.load_balance, e.load_balance);
  note(out, at + "communication_efficiency", a.communication_efficiency,
       e.communication_efficiency);
  note(out, at + "parallel_efficiency", a.parallel_efficiency, e.parallel_efficiency);
  // Compared as text, so that a mismatch shows both numbers in full.
  note(out, at + "lost_cycles", wide_text(a.lost_cycles), wide_text(e.lost_cycles));
  note(out, at + "min_compute", a.min_compute, e.min_compute);
  note(out, at + "min_compute_tile", a.min_compute_tile, e.min_compute_tile);
  note(out, at + "median_compute", a.median_compute, e.median_compute);
}

void note_tiles(std::string& out, const std::string& at,
                const std::vector<PhaseTileFigures>& actual,
                const std::vector<PhaseTileFigures>& expected) {
  // Has to come before the loop, whose condition stops it from indexing lists of different size.
  note(out, at + " size", actual.size(), expected.size());
  for (std::size_t tile = 0; out.empty() && tile < actual.size(); ++tile) {
    const auto& t = actual[tile];
    const auto& u = expected[tile];
    const std::string in = at + "[" + std::to_string(tile) + "].";
    note(out, in + "tile", t.tile, u.tile);
    note(out, in + "samples", t.samples, u.samples);
    note(out, in + "first", t.first, u.first);
    note(out, in + "last", t.last, u.last);
    note(out, in + "compute", t.compute, u.compute);
    note(out, in + "exchange", t.exchange, u.exchange);
    note(out, in + "synchronization", t.synchronization, u.synchronization);
    note(out, in + "idle", t.idle, u.idle);
  }
}

}  // namespace

std::string difference(const tavu_profile::PhaseEfficiencyReport& actual,
                       const tavu_profile::PhaseEfficiencyReport& expected) {
  std::string out;
  note(out, "samples", actual.samples, expected.samples);
  note(out, "instances", actual.instances, expected.instances);
  note(out, "instances_lost_cycles", wide_text(actual.instances_lost_cycles),
       wide_text(expected.instances_lost_cycles));
  note(out, "has total", actual.total.has_value(), expected.total.has_value());
  // Both totals are dereferenced here: the note above has made sure that they are either both
  // present or both absent.
  if (out.empty() && actual.total) note_figures(out, "total.", *actual.total, *expected.total);
  note(out, "listed instances", actual.phases.size(), expected.phases.size());
  for (std::size_t index = 0; out.empty() && index < actual.phases.size(); ++index) {
    const auto& a = actual.phases[index];
    const auto& e = expected.phases[index];
    const std::string at = "phases[" + std::to_string(index) + "].";
    note(out, at + "phase", a.phase, e.phase);
    note(out, at + "epoch", a.epoch, e.epoch);
    note_figures(out, at, a.figures, e.figures);
    note_tiles(out, at + "per_tile", a.per_tile, e.per_tile);
    note_tiles(out, at + "slowest", a.slowest, e.slowest);
    note_tiles(out, at + "fastest", a.fastest, e.fastest);
  }
  return out;
}

std::string difference(
    const std::expected<tavu_profile::CalibrationDatabase, std::string_view>& actual,
    const std::expected<tavu_profile::CalibrationDatabase, std::string_view>& expected) {
  std::string out;
  // Checked first because the values are read below without asking again, and from here on both
  // sides hold the same alternative.
  note(out, "has value", actual.has_value(), expected.has_value());
  if (!out.empty()) return out;
  // Two failures are equal when their messages are.
  if (!actual) {
    note(out, "error", actual.error(), expected.error());
    return out;
  }
  note(out, "schema_version", actual->schema_version, expected->schema_version);
  note(out, "target", actual->target, expected->target);
  note(out, "build_id", actual->build_id, expected->build_id);
  note(out, "clock_hz", actual->clock_hz, expected->clock_hz);
  note(out, "measurement count", actual->measurements.size(), expected->measurements.size());
  // Measurements are paired by position, so a different order counts as a difference even when the
  // contents agree.
  for (std::size_t index = 0; out.empty() && index < actual->measurements.size(); ++index) {
    const auto& a = actual->measurements[index];
    const auto& e = expected->measurements[index];
    const std::string at = "measurements[" + std::to_string(index) + "].";
    note(out, at + "kernel", a.key.kernel, e.key.kernel);
    note(out, at + "dimensions", a.key.dimensions, e.key.dimensions);
    note(out, at + "samples", a.samples, e.samples);
    note(out, at + "minimum_cycles", a.minimum_cycles, e.minimum_cycles);
    note(out, at + "median_cycles", a.median_cycles, e.median_cycles);
    note(out, at + "p95_cycles", a.p95_cycles, e.p95_cycles);
    // The last field of a measurement; together with the loop condition, a mismatch in one
    // measurement ends the comparison before the next is read.
    note(out, at + "maximum_cycles", a.maximum_cycles, e.maximum_cycles);
  }
  return out;
}

}  // namespace tavu_reference
