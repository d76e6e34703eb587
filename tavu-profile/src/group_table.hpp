// The open groups of one query over a table, found for every selected sample by a number instead
// of its group name.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>

#include "dense_ids.hpp"
#include "group_accumulator.hpp"
#include "group_name.hpp"
#include "seen_pairs.hpp"

namespace tavu_profile::detail {

// True when no two of the table's tiles carry the same physical number. O(n log n) in the tiles.
bool unique_physical_tiles(const tavu_package::ProfileTable& table);

// The open groups of one query under the grouping kGrouping. A tile group is looked up once per
// tile, and a phase group is the phase instance that the walk numbers anyway. Under the other
// groupings a sample's group follows from one small number, its slot: the id of its kernel or
// operation text, the id of its metadata value (or one more slot for a missing entry), or its
// kind (one slot for every value outside the enumeration, all named "unknown"). Equal texts have
// equal ids, so equal names have equal slots, except for the fixed names: the empty kernel is
// named "(no kernel)" and a missing entry "(missing)", so their slots share a group with the slot
// of a text of that name. The query and the table must outlive the group table.
template <GroupBy kGrouping>
class GroupTable {
  static_assert(kGrouping == known_grouping(kGrouping));

 public:
  GroupTable(const Query& query, const tavu_package::ProfileTable& table)
      : query_(query),
        table_(table),
        phases_(table.phases().data()),
        epochs_(table.epochs().data()),
        seen_(unique_physical_tiles(table)) {
    if constexpr (kGrouping == GroupBy::Kind) {
      slot_groups_.assign(kKindSlots, kNoGroup);
    } else if constexpr (kGrouping == GroupBy::Kernel) {
      slots_ = table.kernels().data();
      slot_groups_.assign(table.texts().size(), kNoGroup);
      share_slots(table.texts().find(""), table.texts().find(kNoKernel));
    } else if constexpr (kGrouping == GroupBy::Operation) {
      slots_ = table.operations().data();
      slot_groups_.assign(table.texts().size(), kNoGroup);
    } else if constexpr (kGrouping == GroupBy::Metadata) {
      const std::string_view key =
          query.metadata_key ? std::string_view{*query.metadata_key} : std::string_view{};
      metadata_key_ = table.texts().find(key);
      metadata_starts_ = table.metadata_starts().data();
      metadata_ = table.metadata_entries().data();
      missing_slot_ = static_cast<std::uint32_t>(table.texts().size());
      slot_groups_.assign(table.texts().size() + 1, kNoGroup);
      share_slots(missing_slot_, table.texts().find(kMissing));
    }
  }

  // Announces the tile whose samples are added next.
  void enter_tile(std::size_t position, std::uint32_t physical_tile) noexcept {
    origin_.tile_position = position;
    origin_.physical_tile = physical_tile;
    tile_group_ = kNoGroup;
  }

  // Adds the selected sample at position `sample` to its group, opened with the sample's
  // dimensions when the group is new. Forced inline, like the common paths it calls, so that the
  // walk's loop holds the whole work of a sample; the compiler's own choice splits it over calls.
  [[gnu::always_inline]] void add(std::size_t sample, std::uint64_t offset,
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
    return settled;
  }

  // Hands a selected sample's duration once more to its group.
  void add_again(std::size_t sample, std::uint32_t duration) {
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
  // Kinds 0 to 3, and one slot for every value outside the enumeration.
  static constexpr std::uint32_t kKindSlots = 5;

  struct OpenGroup {
    std::string name;
    Accumulator accumulator;
  };

  // The position of the sample's group, which is opened if new. Also keeps origin_ up to date.
  [[gnu::always_inline]] std::uint32_t group_of(std::size_t sample) {
    const std::uint64_t phase_key = phase_instance_key(phases_[sample], epochs_[sample]);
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
      const std::uint32_t slot = slot_of(sample);
      const std::uint32_t group = slot_groups_[slot];
      return group != kNoGroup ? group : open_slot(slot, sample);
    }
  }

  [[gnu::always_inline]] std::uint32_t slot_of(std::size_t sample) const noexcept {
    if constexpr (kGrouping == GroupBy::Kind) {
      const auto kind = static_cast<std::uint32_t>(table_.kinds()[sample]);
      return kind < kKindSlots - 1 ? kind : kKindSlots - 1;
    } else if constexpr (kGrouping == GroupBy::Metadata) {
      // The first entry with the key's name; every sample misses a key that no text equals.
      if (metadata_key_) {
        const tavu_package::MetadataIds* const last = metadata_ + metadata_starts_[sample + 1];
        for (const auto* entry = metadata_ + metadata_starts_[sample]; entry != last; ++entry) {
          if (entry->name == *metadata_key_) return entry->value;
        }
      }
      return missing_slot_;
    } else {
      return slots_[sample];
    }
  }

  // Lets two slots of one name share their group (either may be absent).
  void share_slots(std::optional<std::uint32_t> first, std::optional<std::uint32_t> second) {
    if (first && second) shared_slots_ = {*first, *second};
  }

  [[gnu::noinline]] std::uint32_t open_slot(std::uint32_t slot, std::size_t sample) {
    const std::uint32_t group = open(sample);
    slot_groups_[slot] = group;
    if (shared_slots_ && (slot == shared_slots_->first || slot == shared_slots_->second)) {
      slot_groups_[shared_slots_->first] = group;
      slot_groups_[shared_slots_->second] = group;
    }
    return group;
  }

  [[gnu::noinline]] void enter_phase(std::uint64_t phase_key) {
    origin_.phase_instance = phase_instances_.insert(phase_key).first;
    phase_key_ = phase_key;
    phase_known_ = true;
  }

  // The group of the Tile grouping by its physical tile number.
  [[gnu::noinline]] std::uint32_t find_or_open(std::uint64_t number, std::size_t sample) {
    const auto [group, is_new] = numbers_.insert(number);
    // Only this lookup opens the tile groups, so the numbers count the groups in opening order.
    if (is_new) open(sample);
    assert(group < groups_.size());
    return group;
  }

  // Opens a group for the sample and returns its position; a sample names its group in 32 bits.
  std::uint32_t open(std::size_t sample) {
    if (groups_.size() >= kNoGroup) throw std::overflow_error("tavu_profile: count overflow");
    GroupFields fields{.kind = table_.kinds()[sample],
                       .phase = phases_[sample],
                       .epoch = epochs_[sample],
                       .kernel = table_.text(table_.kernels()[sample]),
                       .operation = table_.text(table_.operations()[sample]),
                       .metadata_value = kMissing};
    if constexpr (kGrouping == GroupBy::Metadata) {
      const std::uint32_t slot = slot_of(sample);
      if (slot != missing_slot_) fields.metadata_value = table_.text(slot);
    }
    GroupKey key = make_group_key(kGrouping, query_.metadata_key, origin_.physical_tile, fields);
    groups_.push_back({std::move(key.name), Accumulator(std::move(key.dimensions))});
    return static_cast<std::uint32_t>(groups_.size() - 1);
  }

  const Query& query_;
  const tavu_package::ProfileTable& table_;
  const std::uint32_t* phases_;
  const std::uint32_t* epochs_;
  std::vector<OpenGroup> groups_;
  SeenPairs seen_;
  DenseIds phase_instances_;
  DenseIds numbers_;  // Tile grouping: physical tile to group position
  SampleOrigin origin_;
  bool phase_known_ = false;
  std::uint64_t phase_key_ = 0;
  std::uint32_t tile_group_ = kNoGroup;  // the current tile's group, once looked up
  // Text and kind groupings: the group of every slot, kNoGroup until opened.
  const tavu_package::TextId* slots_ = nullptr;  // Kernel and Operation: the slot column
  std::vector<std::uint32_t> slot_groups_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shared_slots_;
  // Metadata grouping: the id of the key's name, if any text equals it, and the entries.
  std::optional<tavu_package::TextId> metadata_key_;
  const std::uint32_t* metadata_starts_ = nullptr;
  const tavu_package::MetadataIds* metadata_ = nullptr;
  std::uint32_t missing_slot_ = 0;
};

}  // namespace tavu_profile::detail
