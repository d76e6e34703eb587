#include <tavu_profile/query.hpp>

#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tavu_profile/timeline.hpp>

#include "checked.hpp"
#include "grouping_internal.hpp"
#include "placement.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;

namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// The open groups of one query and the selected samples, found by name without building the
// name per sample: text groupings look up the step's text in place, numeric groupings (phase,
// tile) their number. The group of the previous sample is tried first, since a tile's consecutive
// samples often share it.
class GroupTable {
 public:
  explicit GroupTable(const Query& query)
      : query_(query), by_number_(detail::groups_by_number(query.group_by)) {}

  // Adds a selected sample to its group, opened with the sample's dimensions and offset when the
  // group is new.
  void add(std::uint32_t tile, const CycleSample& sample, std::uint64_t offset,
           std::uint32_t duration) {
    const std::uint32_t group = find_or_open(tile, sample, offset);
    groups_[group].accumulator.add(tile, sample, offset, duration);
    // Normalised offsets never exceed the raw offset, which is below 2^32.
    samples_.push_back({group, static_cast<std::uint32_t>(offset), duration});
  }

  // The summaries of all groups, in the order the groups opened; consumes the table.
  std::vector<GroupSummary> summarise(std::uint64_t clock_hz) && {
    return detail::summarise_groups(std::move(groups_), std::move(samples_), clock_hz);
  }

 private:
  std::uint32_t find_or_open(std::uint32_t tile, const CycleSample& sample, std::uint64_t offset) {
    if (by_number_) {
      const std::uint64_t number = detail::group_number(query_, tile, sample);
      if (!has_last_ || number != last_number_) {
        const auto [found, is_new] = numbers_.try_emplace(number, next_group());
        if (is_new) open(tile, sample, offset);
        last_ = found->second;
        last_number_ = number;
      }
    } else {
      const std::string_view name = detail::group_name_text(query_, sample);
      if (!has_last_ || name != last_name_) {
        auto found = names_.find(name);
        if (found == names_.end()) {
          found = names_.emplace(name, next_group()).first;
          open(tile, sample, offset);
          assert(groups_.back().name == name);
        }
        last_ = found->second;
        last_name_ = found->first;  // the map's nodes keep their keys in place
      }
    }
    has_last_ = true;
    return last_;
  }

  // The position of the next group to open; a sample names its group in 32 bits.
  std::uint32_t next_group() const {
    if (groups_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      throw std::overflow_error("tavu_profile: count overflow");
    }
    return static_cast<std::uint32_t>(groups_.size());
  }

  void open(std::uint32_t tile, const CycleSample& sample, std::uint64_t offset) {
    GroupKey key = group_key(query_, tile, sample);
    groups_.push_back(
        {std::move(key.name), detail::Accumulator(std::move(key.dimensions), offset)});
  }

  const Query& query_;
  bool by_number_;
  std::vector<detail::OpenGroup> groups_;
  std::vector<detail::GroupedSample> samples_;  // every selected sample, in the order found
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> names_;
  std::unordered_map<std::uint64_t, std::uint32_t> numbers_;
  bool has_last_ = false;
  std::uint32_t last_ = 0;
  std::string_view last_name_;
  std::uint64_t last_number_ = 0;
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

  void offer(const Candidate& candidate) {
    if (kept_.size() < limit_) {
      kept_.push_back(candidate);
      if (kept_.size() == limit_) std::make_heap(kept_.begin(), kept_.end(), kListsBefore);
      return;
    }
    if (limit_ == 0 || !lists_before(candidate, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), kListsBefore);
    kept_.back() = candidate;
    std::push_heap(kept_.begin(), kept_.end(), kListsBefore);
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
};

std::size_t count_samples(const ProfileReport& report) {
  std::size_t count = 0;
  for (const auto& tile : report.tiles)
    count = detail::checked_add(count, tile.samples.size());
  return count;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& query) {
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
  std::uint64_t span = 0;
  GroupTable groups(query);
  CandidateSelection candidates(query.sample_limit);
  std::size_t matched = 0;
  for (const auto& tile : report.tiles) {
    const std::uint32_t physical_tile = tile.physical_tile;
    for (const auto& sample : tile.samples) {
      const SamplePlacement placed = detail::place(sample, shared_base, crop);
      span = std::max(span, placed.end);
      if (placed.sample_duration == 0) continue;
      if (!matches_query(query, physical_tile, sample, placed.offset, placed.sample_duration)) {
        continue;
      }
      const std::size_t found = matched;
      matched = detail::checked_add(matched, std::size_t{1});
      groups.add(physical_tile, sample, placed.offset, placed.sample_duration);
      if (query.sample_limit > 0) {
        candidates.offer(
            Candidate(physical_tile, placed.offset, placed.sample_duration, sample, found));
      }
    }
  }
  result.matched_sample_count = matched;
  result.profile_span_cycles = span;
  result.profile_span_ms = cycles_to_ms(span, report.clock_hz);

  // compare_groups is a total order (it ends with the unique name), so the order in which the
  // groups opened does not show.
  result.groups = std::move(groups).summarise(report.clock_hz);
  std::stable_sort(result.groups.begin(), result.groups.end(),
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

}  // namespace tavu_profile
