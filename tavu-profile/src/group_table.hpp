// The open groups of one query, found for every selected sample without building its group name.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_profile/query.hpp>

#include "dense_ids.hpp"
#include "group_accumulator.hpp"
#include "group_name.hpp"
#include "hash_table.hpp"
#include "seen_pairs.hpp"
#include "text_compare.hpp"
#include "text_hash.hpp"

namespace tavu_profile::detail {

// True when no two of the report's tiles carry the same physical number. O(n log n) in the tiles.
bool unique_physical_tiles(const tavu_package::ProfileReport& report);

// The open groups of one query under the grouping kGrouping. A tile group is looked up once per
// tile, and a phase group is the phase instance that the walk numbers anyway. A text group is the
// previous sample's when the step's text equals that group's name; otherwise it is tried in a small
// table of recently met groups, and looked up by the full hash of the name in a hash table of all
// text groups last. The query and the report must outlive the table.
template <GroupBy kGrouping>
class GroupTable {
 public:
  GroupTable(const Query& query, const tavu_package::ProfileReport& report)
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
  [[gnu::always_inline]] void add(const tavu_package::CycleSample& sample, std::uint64_t offset,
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
  void add_again(const tavu_package::CycleSample& sample, std::uint32_t duration) {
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
    Accumulator accumulator;
  };

  // The position of the sample's group, which is opened if new. Also keeps origin_ up to date.
  [[gnu::always_inline]] std::uint32_t group_of(const tavu_package::CycleSample& sample) {
    const std::uint64_t phase_key = phase_instance_key(sample.step);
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
      const std::string_view name = group_name_text<kGrouping>(metadata_key_, sample);
      if (text_group_ != kNoGroup && equal_text(name, groups_[text_group_].name)) {
        return text_group_;
      }
      std::uint32_t& recent = recent_texts_[recent_slot(name)];
      if (recent != kNoGroup && equal_text(name, groups_[recent].name)) {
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
    return static_cast<std::size_t>(quick_digest(name) >> 56);
  }

  [[gnu::noinline]] void enter_phase(std::uint64_t phase_key) {
    origin_.phase_instance = phase_instances_.insert(phase_key).first;
    phase_key_ = phase_key;
    phase_known_ = true;
  }

  // The group of the Tile grouping by its physical tile number.
  [[gnu::noinline]] std::uint32_t find_or_open(std::uint64_t number,
                                               const tavu_package::CycleSample& sample) {
    const auto [group, is_new] = numbers_.insert(number);
    // Only this lookup opens the tile groups, so the numbers count the groups in opening order.
    if (is_new) open(sample);
    assert(group < groups_.size());
    return group;
  }

  // The group of a text grouping by its name. Only this lookup opens the text groups, so the
  // table numbers the groups in opening order.
  [[gnu::noinline]] std::uint32_t find_or_open(std::string_view name,
                                               const tavu_package::CycleSample& sample) {
    const auto [group, is_new] = text_groups_.find_or_add(
        hash_text(name),
        [&](std::uint32_t known) { return equal_text(groups_[known].name, name); });
    if (is_new) open(sample);
    assert(group == groups_.size() - 1 || !is_new);
    return group;
  }

  // Opens a group for the sample and returns its position; a sample names its group in 32 bits.
  std::uint32_t open(const tavu_package::CycleSample& sample) {
    if (groups_.size() >= kNoGroup) throw std::overflow_error("tavu_profile: count overflow");
    GroupKey key = group_key(query_, origin_.physical_tile, sample);
    groups_.push_back({std::move(key.name), Accumulator(std::move(key.dimensions))});
    return static_cast<std::uint32_t>(groups_.size() - 1);
  }

  const Query& query_;
  std::string_view metadata_key_;  // the query's, or empty
  std::vector<OpenGroup> groups_;
  SeenPairs seen_;
  DenseIds phase_instances_;
  DenseIds numbers_;                      // Tile grouping: physical tile to group position
  HashTable<std::uint64_t> text_groups_;  // text groupings: by the names' hash_text
  SampleOrigin origin_;
  bool phase_known_ = false;
  std::uint64_t phase_key_ = 0;
  std::uint32_t tile_group_ = kNoGroup;  // the current tile's group, once looked up
  std::uint32_t text_group_ = kNoGroup;  // the previous sample's group
  // Text groups met recently, by recent_slot of their names. A sample whose group differs from
  // the previous sample's finds it here with one comparison of names in most cases, and by the
  // full hash of its name otherwise.
  std::array<std::uint32_t, 256> recent_texts_ = filled_with_no_group<256>();
};

}  // namespace tavu_profile::detail
