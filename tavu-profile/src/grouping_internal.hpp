// Group lookup keys, per-group accumulation and summary building, shared by the grouping code and
// the query walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_profile/query.hpp>

#include "checked.hpp"

namespace tavu_profile::detail {

// True for the groupings whose name is built from numbers (Phase, Tile). The query walk identifies
// such a group by group_number and formats its name only when the group opens; every other
// grouping names its group with a text of the step, read in place by group_name_text.
[[nodiscard]] inline bool groups_by_number(GroupBy group_by) noexcept {
  return group_by == GroupBy::Phase || group_by == GroupBy::Tile;
}

// A number that identifies the group name of a sample under a numeric grouping: the (phase,
// epoch) pair for Phase, the physical tile for Tile.
[[nodiscard]] inline std::uint64_t group_number(const Query& query, std::uint32_t tile,
                                                const tavu_package::CycleSample& sample) noexcept {
  if (query.group_by == GroupBy::Tile) return tile;
  return std::uint64_t{sample.step.phase} << 32 | sample.step.epoch;
}

// The first value of the step's metadata entries named `key`, or "(missing)".
[[nodiscard]] inline std::string_view metadata_value(const tavu_package::ProfileStep& step,
                                                     std::string_view key) noexcept {
  for (const auto& entry : step.metadata) {
    if (entry.name == key) return entry.value;
  }
  return "(missing)";
}

// The group name of a sample under a text grouping (groups_by_number is false), borrowed from the
// sample or from static text. An unknown grouping value groups by kernel, the default.
[[nodiscard]] inline std::string_view group_name_text(
    const Query& query, const tavu_package::CycleSample& sample) noexcept {
  switch (query.group_by) {
    case GroupBy::Kind:
      return tavu_package::kind_name(sample);
    case GroupBy::Operation:
      return sample.step.operation;
    case GroupBy::Metadata:
      return metadata_value(sample.step, query.metadata_key ? std::string_view{*query.metadata_key}
                                                            : std::string_view{});
    default:
      return sample.step.kernel.empty() ? std::string_view{"(no kernel)"}
                                        : std::string_view{sample.step.kernel};
  }
}

// The running totals of one group while a query walks the report. The group's per-sample offsets
// and durations are not kept here but in one list shared by all groups (GroupedSample), which
// costs 12 bytes per sample and a single growing allocation.
class Accumulator {
 public:
  // Opens a group with the dimensions of its first sample, which lies at `offset`.
  Accumulator(std::map<std::string, std::string> dimensions, std::uint64_t offset)
      : dimensions_(std::move(dimensions)), first_offset_(offset) {}

  // Adds a selected sample of physical tile `tile` at `offset` with the non-zero length
  // `duration`. Throws std::overflow_error if a count or sum overflows.
  void add(std::uint32_t tile, const tavu_package::CycleSample& sample, std::uint64_t offset,
           std::uint32_t duration) {
    const std::uint64_t end = checked_add(offset, std::uint64_t{duration});
    // A tile's samples arrive one after another, so the sets need a look only when the tile or the
    // phase instance differs from the previous sample's.
    const std::pair phase{sample.step.phase, sample.step.epoch};
    if (sample_count_ == 0 || tile != last_tile_) {
      tiles_.insert(tile);
      last_tile_ = tile;
    }
    if (sample_count_ == 0 || phase != last_phase_) {
      phases_.insert(phase);
      last_phase_ = phase;
    }
    sample_count_ = checked_add(sample_count_, std::size_t{1});
    work_cycles_ = checked_add(work_cycles_, std::uint64_t{duration});
    first_offset_ = std::min(first_offset_, offset);
    last_offset_ = std::max(last_offset_, end);
  }

  [[nodiscard]] std::size_t sample_count() const noexcept { return sample_count_; }
  [[nodiscard]] std::uint64_t first_offset() const noexcept { return first_offset_; }
  [[nodiscard]] std::uint64_t last_offset() const noexcept { return last_offset_; }
  [[nodiscard]] std::uint64_t work_cycles() const noexcept { return work_cycles_; }
  [[nodiscard]] std::size_t tile_count() const noexcept { return tiles_.size(); }
  [[nodiscard]] std::size_t phase_count() const noexcept { return phases_.size(); }
  [[nodiscard]] std::map<std::string, std::string> take_dimensions() noexcept {
    return std::move(dimensions_);
  }

 private:
  std::map<std::string, std::string> dimensions_;
  std::set<std::uint32_t> tiles_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases_;  // (phase, epoch)
  std::uint32_t last_tile_ = 0;
  std::pair<std::uint32_t, std::uint32_t> last_phase_{};
  std::size_t sample_count_ = 0;
  std::uint64_t work_cycles_ = 0;
  std::uint64_t first_offset_ = 0;
  std::uint64_t last_offset_ = 0;
};

// An open group: its name and its running totals.
struct OpenGroup {
  std::string name;
  Accumulator accumulator;
};

// One selected sample as the walk found it: the position of its group in the list of open groups,
// and its offset and duration on the normalised timeline. Normalised offsets are below 2^32 (they
// never exceed the raw offset), so 32 bits hold them.
struct GroupedSample {
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  std::uint32_t duration = 0;
};

// Builds the summary of every group, in the order of `groups`, from the groups and every selected
// sample in the order found (each naming its group by position). Consumes both; phase_ms is
// converted at clock_hz.
std::vector<GroupSummary> summarise_groups(std::vector<OpenGroup> groups,
                                           std::vector<GroupedSample> samples,
                                           std::uint64_t clock_hz);

// The zero-based position that percentile reads in an ascending list of `count` (> 0) values.
[[nodiscard]] std::size_t percentile_index(std::size_t count, std::size_t percentage) noexcept;

}  // namespace tavu_profile::detail
