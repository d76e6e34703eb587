/*
 * Decides for a single sample whether a query selects it. Every condition that the query sets must
 * hold, a condition left unset passes, and the first one that fails ends the test. The time
 * conditions use the placed offset and duration handed in by the caller, not the sample's own
 * counters.
 */
#include <tavu_profile/query.hpp>

#include <algorithm>
#include <limits>
#include <string_view>

#include "phase_selection.hpp"

namespace tavu_profile {

using tavu_package::CycleSample;
using tavu_package::ProfileMetadata;

namespace {

// Some entry carries the filter's name and, when the filter gives one, exactly its value.
bool metadata_filter_met(const MetadataFilter& filter,
                         const std::vector<ProfileMetadata>& entries) noexcept {
  // A sample without entries meets no filter. When a name occurs more than once, one entry with
  // the wanted value is enough.
  return std::any_of(entries.begin(), entries.end(), [&](const ProfileMetadata& entry) {
    return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
  });
}

}  // namespace

bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) noexcept {
  const auto& step = sample.step;
  // Cheap conditions first; the result does not depend on the order.
  if (query.kind && *query.kind != tavu_package::kind_of(sample)) return false;
  if (query.kernel && step.kernel != *query.kernel) return false;
  if (query.operation_contains &&
      std::string_view{step.operation}.find(*query.operation_contains) == std::string_view::npos) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  if (!detail::selects_phase_instance(query.phases, query.phase_instances, step.phase,
                                      step.epoch)) {
    return false;
  }
  if (query.at_offset) {
    // The sample runs over [offset, offset + sample_duration); the end saturates.
    const std::uint64_t at = *query.at_offset;
    const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - sample_duration
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : offset + sample_duration;
    // With offset 100 and duration 50, instants 100 to 149 match and 150 does not. A zero-length
    // sample matches no instant.
    if (at < offset || at >= end) return false;
  }
  if (query.from_offset || query.to_offset) {
    const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - sample_duration
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : offset + sample_duration;
    // Overlap is enough, containment is not needed: a sample over [100, 150) passes with a window
    // start of 149 and fails with 150.
    if (query.from_offset && end <= *query.from_offset) return false;
    if (query.to_offset && offset >= *query.to_offset) return false;
    // An empty window inside a sample passes both tests above, for example from 120 to 120 in
    // [100, 150), so it needs its own rejection.
    if (query.from_offset && query.to_offset && *query.to_offset <= *query.from_offset) {
      return false;
    }
  }
  // Each filter may be met by a different entry; without filters this is true.
  return std::all_of(
      query.metadata.begin(), query.metadata.end(),
      [&](const MetadataFilter& filter) { return metadata_filter_met(filter, step.metadata); });
}

}  // namespace tavu_profile
