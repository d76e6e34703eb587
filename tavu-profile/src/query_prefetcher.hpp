// What the query walk asks the memory system for ahead of its samples (see prefetch.hpp).
#pragma once

#include <cstddef>
#include <optional>

#include <tavu_profile/query.hpp>

#include "prefetch.hpp"

namespace tavu_profile::detail {

// Asks for the records ahead of the walk, and for the texts that the query reads: the grouping's
// text under kGrouping, and those that the query's filter compares.
template <GroupBy kGrouping>
class QueryPrefetcher {
 public:
  explicit QueryPrefetcher(const Query& query) noexcept
      : at_instant_(query.at_offset.has_value()),
        kind_(query.kind),
        kernel_(query.kernel.has_value()),
        operation_(query.operation_contains.has_value()),
        metadata_(!query.metadata.empty()) {}

  // Asks for the record of the sample kSampleDistance ahead of `index` of `count` samples.
  [[gnu::always_inline]] static void samples_ahead(const tavu_package::CycleSample* samples,
                                                   std::size_t index, std::size_t count) noexcept {
    if (index + kSampleDistance < count) prefetch_object(samples + index + kSampleDistance);
  }

  // Asks for the record kSampleDistance ahead and for the texts that the query reads of the
  // sample kTextDistance ahead, whose record has arrived by then: the grouping's text, and those
  // that the filter compares.
  [[gnu::always_inline]] void ahead(const tavu_package::CycleSample* samples, std::size_t index,
                                    std::size_t count) const noexcept {
    if (at_instant_) {
      // Only the samples running at one instant are selected: the others are rejected on their
      // counter values, so those are all that is worth asking for.
      if (index + kInstantDistance < count) prefetch(&samples[index + kInstantDistance].end_cycle);
      return;
    }
    samples_ahead(samples, index, count);
    if (index + kTextDistance >= count) return;
    const auto& step = samples[index + kTextDistance].step;
    // A sample of another kind than the query selects is rejected before any text is read.
    if (kind_ && step.kind != *kind_) return;
    if (kGrouping == GroupBy::Kernel || kernel_) prefetch(step.kernel.data());
    if (kGrouping == GroupBy::Operation || operation_) prefetch(step.operation.data());
    if (kGrouping == GroupBy::Metadata || metadata_) prefetch(step.metadata.data());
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

}  // namespace tavu_profile::detail
