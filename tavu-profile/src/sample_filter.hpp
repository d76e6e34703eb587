// The query's selection prepared once per query for the walk over every sample. It selects
// exactly the samples that matches_query selects; what matches_query decides afresh for every
// sample is decided here once per query (which conditions apply), once per tile (the tile set) or
// once per change of phase instance or operation text along the walk.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <tavu_profile/query.hpp>

#include "group_name.hpp"
#include "phase_selection.hpp"
#include "text_compare.hpp"
#include "text_hash.hpp"

namespace tavu_profile::detail {

class SampleFilter {
  // An operation text and whether it contains the query's text.
  struct SearchedText {
    bool known = false;
    bool contains = false;
    std::string_view text;
  };

 public:
  explicit SampleFilter(const Query& query) noexcept
      : query_(query),
        kind_(query.kind),
        at_offset_(query.at_offset),
        has_kernel_(query.kernel.has_value()),
        // An empty text occurs in every operation: no condition at all.
        has_contains_(query.operation_contains && !query.operation_contains->empty()),
        selects_every_phase_(selects_every_phase(query.phases, query.phase_instances)) {
    if (has_kernel_) kernel_ = *query.kernel;
    if (has_contains_) contains_ = *query.operation_contains;
    has_conditions_ = kind_ || at_offset_ || has_kernel_ || has_contains_ ||
                      !selects_every_phase_ || !query.metadata.empty();
  }

  // Whether the samples of a tile with this physical number can be selected at all.
  [[nodiscard]] bool selects_tile(std::uint32_t physical_tile) const noexcept {
    return query_.tiles.empty() || query_.tiles.contains(physical_tile);
  }

  // Whether the query selects a sample of a tile that selects_tile accepted, placed at `offset`
  // with the non-zero length `duration`. Not const: it remembers its last phase and operation
  // text decisions, since consecutive samples mostly share both. Forced inline into the walk's
  // loop: the compiler would call it for every sample.
  [[nodiscard, gnu::always_inline]] bool selects(const tavu_package::CycleSample& sample,
                                                 std::uint64_t offset, std::uint32_t duration) {
    if (!has_conditions_) return true;
    const auto& step = sample.step;
    if (at_offset_) {
      // offset + duration < 2^33, so the end cannot overflow.
      if (*at_offset_ < offset || *at_offset_ - offset >= duration) return false;
    }
    if (kind_ && *kind_ != step.kind) return false;
    if (has_kernel_ && !equal_text(step.kernel, kernel_)) return false;
    if (!selects_every_phase_ && !selects_phase(step)) return false;
    if (has_contains_ && !operation_contains(step.operation)) return false;
    for (const MetadataFilter& filter : query_.metadata) {
      const bool met =
          std::any_of(step.metadata.begin(), step.metadata.end(),
                      [&](const tavu_package::ProfileMetadata& entry) {
                        return equal_text(entry.name, filter.name) &&
                               (!filter.value || equal_text(entry.value, *filter.value));
                      });
      if (!met) return false;
    }
    return true;
  }

 private:
  bool selects_phase(const tavu_package::ProfileStep& step) {
    const std::uint64_t key = phase_instance_key(step);
    if (!phase_known_ || key != last_phase_) {
      last_phase_selected_ =
          selects_phase_instance(query_.phases, query_.phase_instances, step.phase, step.epoch);
      last_phase_ = key;
      phase_known_ = true;
    }
    return last_phase_selected_;
  }

  // The samples of one step run on every tile share its operation text, and a tile runs several
  // steps of one operation in a row: comparing with the previous text, and then with texts met
  // recently, is cheaper than a search. The views point into the report, which outlives the
  // filter.
  [[gnu::always_inline]] bool operation_contains(std::string_view operation) {
    if (last_operation_ && equal_text(operation, last_operation_->text)) {
      return last_operation_->contains;
    }
    SearchedText& recent = recent_operations_[quick_digest(operation) >> 56];
    if (!recent.known || !equal_text(operation, recent.text)) search(recent, operation);
    last_operation_ = &recent;
    return recent.contains;
  }

  [[gnu::noinline]] void search(SearchedText& searched, std::string_view operation) noexcept {
    searched = {.known = true,
                .contains = operation.find(contains_) != std::string_view::npos,
                .text = operation};
  }

  const Query& query_;
  std::optional<tavu_package::ProfileStepKind> kind_;
  std::optional<std::uint64_t> at_offset_;
  bool has_kernel_;
  bool has_contains_;
  bool selects_every_phase_;
  bool has_conditions_ = false;  // any condition besides the tile set
  std::string_view kernel_;
  std::string_view contains_;
  bool phase_known_ = false;
  bool last_phase_selected_ = false;
  std::uint64_t last_phase_ = 0;  // phase_instance_key of the last step looked at
  std::array<SearchedText, 256> recent_operations_{};  // by quick_digest of the text
  const SearchedText* last_operation_ = nullptr;       // the previous sample's
};

}  // namespace tavu_profile::detail
