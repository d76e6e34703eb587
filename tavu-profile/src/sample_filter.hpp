// The query's selection prepared once per query for the walk over every sample of a table. It
// selects exactly the samples that matches_query selects; what matches_query decides afresh for
// every sample is decided here once per query (which conditions apply, and the ids of the texts
// they compare), once per tile (the tile set), once per distinct operation text, or once per
// change of phase along the walk. Texts compare as ids: within one table, equal ids are equal
// texts, and a text that the table does not hold matches no sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>

#include "group_name.hpp"
#include "phase_selection.hpp"

namespace tavu_profile::detail {

class SampleFilter {
  // A metadata filter by ids: some entry named `name` (with exactly `value`, when given).
  struct MetadataCondition {
    tavu_package::TextId name = 0;
    std::optional<tavu_package::TextId> value;
  };

 public:
  // The query and the table must outlive the filter.
  SampleFilter(const Query& query, const tavu_package::ProfileTable& table)
      : query_(query),
        texts_(table.texts()),
        kinds_(table.kinds().data()),
        kernels_(table.kernels().data()),
        phases_(table.phases().data()),
        epochs_(table.epochs().data()),
        operations_(table.operations().data()),
        metadata_starts_(table.metadata_starts().data()),
        metadata_(table.metadata_entries().data()),
        kind_(query.kind),
        at_offset_(query.at_offset),
        from_offset_(query.from_offset.value_or(0)),
        to_offset_(query.to_offset.value_or(std::numeric_limits<std::uint64_t>::max())),
        has_window_(query.from_offset || query.to_offset),
        // An empty text occurs in every operation: no condition at all.
        has_contains_(query.operation_contains && !query.operation_contains->empty()),
        selects_every_phase_(selects_every_phase(query.phases, query.phase_instances)) {
    // An empty window selects nothing.
    if (has_window_ && to_offset_ <= from_offset_) selects_nothing_ = true;
    if (query.kernel) {
      kernel_ = texts_.find(*query.kernel);
      selects_nothing_ = selects_nothing_ || !kernel_;
    }
    if (has_contains_) {
      contains_ = *query.operation_contains;
      operation_verdicts_.assign(texts_.size(), kUnknown);
    }
    for (const MetadataFilter& filter : query.metadata) {
      const auto name = texts_.find(filter.name);
      const auto value = filter.value ? texts_.find(*filter.value) : std::nullopt;
      if (!name || (filter.value && !value)) {
        selects_nothing_ = true;
        continue;
      }
      metadata_conditions_.push_back({*name, value});
    }
    has_conditions_ = kind_ || at_offset_ || has_window_ || kernel_ || has_contains_ ||
                      !selects_every_phase_ || !metadata_conditions_.empty();
  }

  // True when the query has conditions besides the tile set: only then need the walk ask
  // selects().
  [[nodiscard]] bool has_conditions() const noexcept { return has_conditions_; }

  // True when no sample of the table can be selected: the query compares a text that the table
  // does not hold.
  [[nodiscard]] bool selects_nothing() const noexcept { return selects_nothing_; }

  // Whether the samples of a tile with this physical number can be selected at all.
  [[nodiscard]] bool selects_tile(std::uint32_t physical_tile) const noexcept {
    return !selects_nothing_ && (query_.tiles.empty() || query_.tiles.contains(physical_tile));
  }

  // Whether the query selects the sample at position `sample` of a tile that selects_tile
  // accepted, placed at `offset` with the non-zero length `duration`. Not const: it remembers its
  // last phase decision and each operation text's. Forced inline into the walk's loop: the
  // compiler would call it for every sample.
  [[nodiscard, gnu::always_inline]] bool selects(std::size_t sample, std::uint64_t offset,
                                                 std::uint32_t duration) {
    if (at_offset_) {
      // offset + duration < 2^33, so the end cannot overflow.
      if (*at_offset_ < offset || *at_offset_ - offset >= duration) return false;
    }
    // Below 2^33: the end cannot overflow.
    if (has_window_ && (offset >= to_offset_ || offset + duration <= from_offset_)) return false;
    if (kind_ && *kind_ != kinds_[sample]) return false;
    if (kernel_ && *kernel_ != kernels_[sample]) return false;
    if (!selects_every_phase_ && !selects_phase(phases_[sample], epochs_[sample])) return false;
    if (has_contains_ && !operation_contains(operations_[sample])) return false;
    if (!metadata_conditions_.empty()) {
      const tavu_package::MetadataIds* const first = metadata_ + metadata_starts_[sample];
      const tavu_package::MetadataIds* const last = metadata_ + metadata_starts_[sample + 1];
      for (const MetadataCondition& condition : metadata_conditions_) {
        const bool met = std::any_of(first, last, [&](const tavu_package::MetadataIds& entry) {
          return entry.name == condition.name &&
                 (!condition.value || entry.value == *condition.value);
        });
        if (!met) return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kAbsent = 1;
  static constexpr std::uint8_t kPresent = 2;

  bool selects_phase(std::uint32_t phase, std::uint32_t epoch) {
    const std::uint64_t key = phase_instance_key(phase, epoch);
    if (!phase_known_ || key != last_phase_) {
      last_phase_selected_ =
          selects_phase_instance(query_.phases, query_.phase_instances, phase, epoch);
      last_phase_ = key;
      phase_known_ = true;
    }
    return last_phase_selected_;
  }

  // Each distinct operation text is searched once, when the walk first meets it.
  [[gnu::always_inline]] bool operation_contains(tavu_package::TextId operation) {
    std::uint8_t verdict = operation_verdicts_[operation];
    if (verdict == kUnknown) verdict = search(operation);
    return verdict == kPresent;
  }

  [[gnu::noinline]] std::uint8_t search(tavu_package::TextId operation) {
    return operation_verdicts_[operation] =
               texts_.text(operation).find(contains_) != std::string_view::npos ? kPresent
                                                                                : kAbsent;
  }

  const Query& query_;
  const tavu_package::TextPool& texts_;
  const tavu_package::ProfileStepKind* kinds_;
  const tavu_package::TextId* kernels_;
  const std::uint32_t* phases_;
  const std::uint32_t* epochs_;
  const tavu_package::TextId* operations_;
  const std::uint32_t* metadata_starts_;
  const tavu_package::MetadataIds* metadata_;
  std::optional<tavu_package::ProfileStepKind> kind_;
  std::optional<std::uint64_t> at_offset_;
  std::uint64_t from_offset_;
  std::uint64_t to_offset_;
  bool has_window_;
  std::optional<tavu_package::TextId> kernel_;
  bool has_contains_;
  bool selects_every_phase_;
  bool has_conditions_ = false;  // any condition besides the tile set
  bool selects_nothing_ = false;
  std::string_view contains_;
  std::vector<std::uint8_t> operation_verdicts_;  // by text id: kUnknown, kAbsent or kPresent
  std::vector<MetadataCondition> metadata_conditions_;
  bool phase_known_ = false;
  bool last_phase_selected_ = false;
  std::uint64_t last_phase_ = 0;  // phase_instance_key of the last sample looked at
};

}  // namespace tavu_profile::detail
