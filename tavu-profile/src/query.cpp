#include <tavu_profile/query.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "dense_ids.hpp"
#include "group_accumulator.hpp"
#include "group_name.hpp"
#include "hash_table.hpp"
#include "placement.hpp"
#include "prefetch.hpp"
#include "sample_filter.hpp"
#include "seen_pairs.hpp"
#include "text_compare.hpp"
#include "text_hash.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;

namespace {

// True when no two of the report's tiles carry the same physical number.
bool unique_physical_tiles(const ProfileReport& report) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(report.tiles.size());
  for (const auto& tile : report.tiles)
    numbers.push_back(tile.physical_tile);
  std::sort(numbers.begin(), numbers.end());
  return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

// The open groups of one query under the grouping kGrouping, found without building the group
// name per sample. A tile group is looked up once per tile, and a phase group is the phase
// instance that the walk numbers anyway. A text group is the previous sample's when the step's text
// equals that group's name; otherwise it is tried in a small table of recently met groups, and
// looked up by the full hash of the name in a hash table of all text groups last.
template <GroupBy kGrouping>
class GroupTable {
 public:
  GroupTable(const Query& query, const ProfileReport& report)
      : query_(query),
        metadata_key_(query.metadata_key ? std::string_view{*query.metadata_key}
                                         : std::string_view{}),
        seen_(unique_physical_tiles(report)) {}

  // Announces the tile whose samples are added next.
  void enter_tile(std::size_t position, std::uint32_t physical_tile) noexcept {
    origin_.tile_position = position;
    origin_.physical_tile = physical_tile;
    tile_group_ = kNoGroup;
  }

  // Adds a selected sample to its group, opened with the sample's dimensions when the group is
  // new. Forced inline, like the common paths it calls, so that the walk's loop holds
  // the whole work of a sample; the compiler's own choice splits it over calls.
  [[gnu::always_inline]] void add(const CycleSample& sample, std::uint64_t offset,
                                  std::uint32_t duration) {
    const std::uint32_t group = group_of(sample);
    groups_[group].accumulator.add(group, origin_, offset, duration, seen_);
  }

  // Settles the percentiles of every group. False when some groups need their durations once
  // more: then the same walk must hand every selected sample to add_again.
  bool settle_percentiles() {
    bool settled = true;
    for (auto& group : groups_)
      settled = group.accumulator.settle_percentiles() && settled;
    phase_known_ = false;
    text_group_ = kNoGroup;
    return settled;
  }

  // Hands a selected sample's duration once more to its group.
  void add_again(const CycleSample& sample, std::uint32_t duration) {
    groups_[group_of(sample)].accumulator.add_again(duration);
  }

  // The summaries of all groups, in the order the groups opened; consumes the table.
  std::vector<GroupSummary> summarise(std::uint64_t clock_hz) && {
    std::vector<GroupSummary> summaries;
    summaries.reserve(groups_.size());
    for (auto& group : groups_) {
      summaries.push_back(std::move(group.accumulator).summarise(std::move(group.name), clock_hz));
    }
    return summaries;
  }

 private:
  static constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();

  template <std::size_t N>
  static constexpr std::array<std::uint32_t, N> filled_with_no_group() noexcept {
    std::array<std::uint32_t, N> slots{};
    slots.fill(kNoGroup);
    return slots;
  }

  struct OpenGroup {
    std::string name;
    detail::Accumulator accumulator;
  };

  // The position of the sample's group, which is opened if new. Also keeps origin_ up to date.
  [[gnu::always_inline]] std::uint32_t group_of(const CycleSample& sample) {
    const std::uint64_t phase_key = detail::phase_instance_key(sample.step);
    if (!phase_known_ || phase_key != phase_key_) enter_phase(phase_key);
    if constexpr (kGrouping == GroupBy::Tile) {
      if (tile_group_ == kNoGroup) tile_group_ = find_or_open(origin_.physical_tile, sample);
      return tile_group_;
    } else if constexpr (kGrouping == GroupBy::Phase) {
      // A phase group is one phase instance; the groups open in the order in which the
      // instances are numbered, so the instance number is the group's position.
      if (origin_.phase_instance == groups_.size()) open(sample);
      return origin_.phase_instance;
    } else {
      const std::string_view name = detail::group_name_text<kGrouping>(metadata_key_, sample);
      if (text_group_ != kNoGroup && detail::equal_text(name, groups_[text_group_].name)) {
        return text_group_;
      }
      std::uint32_t& recent = recent_texts_[recent_slot(name)];
      if (recent != kNoGroup && detail::equal_text(name, groups_[recent].name)) {
        text_group_ = recent;
      } else {
        text_group_ = find_or_open(name, sample);
        recent = text_group_;
      }
      return text_group_;
    }
  }

  // The slot of recent_texts_ for a name.
  [[gnu::always_inline]] static std::size_t recent_slot(std::string_view name) noexcept {
    return static_cast<std::size_t>(detail::quick_digest(name) >> 56);
  }

  [[gnu::noinline]] void enter_phase(std::uint64_t phase_key) {
    origin_.phase_instance = phase_instances_.insert(phase_key).first;
    phase_key_ = phase_key;
    phase_known_ = true;
  }

  // The group of the Tile grouping by its physical tile number.
  [[gnu::noinline]] std::uint32_t find_or_open(std::uint64_t number, const CycleSample& sample) {
    const auto [group, is_new] = numbers_.insert(number);
    // Only this lookup opens the tile groups, so the numbers count the groups in opening order.
    if (is_new) open(sample);
    assert(group < groups_.size());
    return group;
  }

  // The group of a text grouping by its name. Only this lookup opens the text groups, so the
  // table numbers the groups in opening order.
  [[gnu::noinline]] std::uint32_t find_or_open(std::string_view name, const CycleSample& sample) {
    const auto [group, is_new] = text_groups_.find_or_add(
        detail::hash_text(name),
        [&](std::uint32_t known) { return detail::equal_text(groups_[known].name, name); });
    if (is_new) open(sample);
    assert(group == groups_.size() - 1 || !is_new);
    return group;
  }

  // Opens a group for the sample and returns its position; a sample names its group in 32 bits.
  std::uint32_t open(const CycleSample& sample) {
    if (groups_.size() >= kNoGroup) throw std::overflow_error("tavu_profile: count overflow");
    GroupKey key = group_key(query_, origin_.physical_tile, sample);
    groups_.push_back({std::move(key.name), detail::Accumulator(std::move(key.dimensions))});
    return static_cast<std::uint32_t>(groups_.size() - 1);
  }

  const Query& query_;
  std::string_view metadata_key_;  // the query's, or empty
  std::vector<OpenGroup> groups_;
  detail::SeenPairs seen_;
  detail::DenseIds phase_instances_;
  detail::DenseIds numbers_;                      // Tile grouping: physical tile to group position
  detail::HashTable<std::uint64_t> text_groups_;  // text groupings: by the names' hash_text
  detail::SampleOrigin origin_;
  bool phase_known_ = false;
  std::uint64_t phase_key_ = 0;
  std::uint32_t tile_group_ = kNoGroup;  // the current tile's group, once looked up
  std::uint32_t text_group_ = kNoGroup;  // the previous sample's group
  // Text groups met recently, by recent_slot of their names. A sample whose group differs from
  // the previous sample's finds it here with one comparison of names in most cases, and by the
  // full hash of its name otherwise.
  std::array<std::uint32_t, 256> recent_texts_ = filled_with_no_group<256>();
};

// What the walk asks for ahead of its samples (see prefetch.hpp): the records, and the texts
// that the query reads.
template <GroupBy kGrouping>
class Prefetcher {
 public:
  explicit Prefetcher(const Query& query) noexcept
      : at_instant_(query.at_offset.has_value()),
        kind_(query.kind),
        kernel_(query.kernel.has_value()),
        operation_(query.operation_contains.has_value()),
        metadata_(!query.metadata.empty()) {}

  // Asks for the record of the sample kSampleDistance ahead of `index` of `count` samples.
  [[gnu::always_inline]] static void samples_ahead(const CycleSample* samples, std::size_t index,
                                                   std::size_t count) noexcept {
    if (index + kSampleDistance < count) detail::prefetch_object(samples + index + kSampleDistance);
  }

  // Asks for the record kSampleDistance ahead and for the texts that the query reads of the
  // sample kTextDistance ahead, whose record has arrived by then: the grouping's text, and those
  // that the filter compares.
  [[gnu::always_inline]] void ahead(const CycleSample* samples, std::size_t index,
                                    std::size_t count) const noexcept {
    if (at_instant_) {
      // Only the samples running at one instant are selected: the others are rejected on their
      // counter values, so those are all that is worth asking for.
      if (index + kInstantDistance < count) {
        detail::prefetch(&samples[index + kInstantDistance].end_cycle);
      }
      return;
    }
    samples_ahead(samples, index, count);
    if (index + kTextDistance >= count) return;
    const auto& step = samples[index + kTextDistance].step;
    // A sample of another kind than the query selects is rejected before any text is read.
    if (kind_ && step.kind != *kind_) return;
    if (kGrouping == GroupBy::Kernel || kernel_) detail::prefetch(step.kernel.data());
    if (kGrouping == GroupBy::Operation || operation_) detail::prefetch(step.operation.data());
    if (kGrouping == GroupBy::Metadata || metadata_) detail::prefetch(step.metadata.data());
  }

 private:
  static constexpr std::size_t kSampleDistance = 16;
  static constexpr std::size_t kTextDistance = 8;
  // A walk that reads only the counter values runs faster and so asks further ahead.
  static constexpr std::size_t kInstantDistance = 32;
  bool at_instant_;
  std::optional<tavu_package::ProfileStepKind> kind_;
  bool kernel_;
  bool operation_;
  bool metadata_;
};

class Candidate;
bool lists_before(const Candidate& left, const Candidate& right) noexcept;
SampleRecord sample_record(const Candidate& candidate);

// A selected sample that may be listed. It refers into the report only while the query runs.
class Candidate {
 public:
  Candidate(std::uint32_t tile, std::uint64_t offset, std::uint32_t duration,
            const CycleSample& sample, std::uint64_t found) noexcept
      : sample_(&sample), offset_(offset), found_(found), tile_(tile), duration_(duration) {}

  [[nodiscard]] std::uint32_t duration() const noexcept { return duration_; }

  friend bool lists_before(const Candidate& left, const Candidate& right) noexcept;
  friend SampleRecord sample_record(const Candidate& candidate);

 private:
  const CycleSample* sample_;
  std::uint64_t offset_;
  std::uint64_t found_;  // the position among the selected samples
  std::uint32_t tile_;
  std::uint32_t duration_;
};

// The listing order: longer first, then the smaller tile, then the smaller offset, then the
// sample found first. A total order, since no two candidates are found at the same step.
bool lists_before(const Candidate& left, const Candidate& right) noexcept {
  if (left.duration_ != right.duration_) return left.duration_ > right.duration_;
  if (left.tile_ != right.tile_) return left.tile_ < right.tile_;
  if (left.offset_ != right.offset_) return left.offset_ < right.offset_;
  return left.found_ < right.found_;
}

// The listed record, with copies of the step's texts.
SampleRecord sample_record(const Candidate& candidate) {
  const auto& step = candidate.sample_->step;
  SampleRecord record{.physical_tile = candidate.tile_,
                      .offset = candidate.offset_,
                      .duration = candidate.duration_,
                      .phase = step.phase,
                      .epoch = step.epoch,
                      .kind = std::string(tavu_package::kind_name(*candidate.sample_)),
                      .operation = step.operation,
                      .kernel = step.kernel,
                      .metadata = {}};
  record.metadata.reserve(step.metadata.size());
  for (const auto& entry : step.metadata)
    record.metadata.push_back({entry.name, entry.value});
  return record;
}

constexpr auto kListsBefore = [](const Candidate& left, const Candidate& right) noexcept {
  return lists_before(left, right);
};

// Keeps the `limit` candidates that list first. Up to `limit` candidates are simply kept; from
// then on they form a heap whose front lists last, and a new candidate displaces the front only
// if it lists before it. The result equals a stable sort of every candidate cut to `limit`.
class CandidateSelection {
 public:
  explicit CandidateSelection(std::size_t limit) noexcept : limit_(limit) {}

  // False when a selected sample of this duration cannot be kept: then the walk need not build
  // its candidate. Once the selection is full, a candidate shorter than the front lists after it.
  [[nodiscard]] bool may_keep(std::uint32_t duration) const noexcept {
    return duration >= shortest_kept_;
  }

  void offer(const Candidate& candidate) {
    if (kept_.size() < limit_) {
      kept_.push_back(candidate);
      if (kept_.size() == limit_) {
        std::make_heap(kept_.begin(), kept_.end(), kListsBefore);
        shortest_kept_ = kept_.front().duration();
      }
      return;
    }
    if (limit_ == 0 || !lists_before(candidate, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), kListsBefore);
    kept_.back() = candidate;
    std::push_heap(kept_.begin(), kept_.end(), kListsBefore);
    shortest_kept_ = kept_.front().duration();
  }

  // The kept candidates as records, in listing order.
  std::vector<SampleRecord> records() {
    std::sort(kept_.begin(), kept_.end(), kListsBefore);
    std::vector<SampleRecord> records;
    records.reserve(kept_.size());
    for (const auto& candidate : kept_)
      records.push_back(sample_record(candidate));
    return records;
  }

 private:
  std::size_t limit_;
  std::vector<Candidate> kept_;
  // The duration of the front once the selection is full, 0 before: a candidate needs at least
  // this much to be kept.
  std::uint32_t shortest_kept_ = 0;
};

// Walks every sample of the report in stored order and returns the profile span. Calls
// enter_tile(position, physical_tile) before the samples of a tile that the query's tile set
// admits, and visit(physical_tile, sample, offset, duration) for every sample that the query
// selects. A tile that the tile set rejects is read for the span alone.
template <GroupBy kGrouping, class EnterTile, class Visit>
std::uint64_t walk(const ProfileReport& report, const Query& query, std::uint32_t shared_base,
                   std::uint64_t crop, EnterTile&& enter_tile, Visit&& visit) {
  detail::SampleFilter filter(query);
  const Prefetcher<kGrouping> prefetcher(query);
  std::uint64_t span = 0;
  for (std::size_t position = 0; position < report.tiles.size(); ++position) {
    const auto& tile = report.tiles[position];
    const CycleSample* const samples = tile.samples.data();
    const std::size_t count = tile.samples.size();
    if (!filter.selects_tile(tile.physical_tile)) {
      for (std::size_t index = 0; index < count; ++index) {
        Prefetcher<kGrouping>::samples_ahead(samples, index, count);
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

}  // namespace

namespace {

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
  GroupTable<kGrouping> groups(query, report);
  CandidateSelection candidates(query.sample_limit);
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
          candidates.offer(Candidate(physical_tile, offset, duration, sample, found));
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
