// The name of a sample's group under the text groupings, and the phase instance of a step.
#pragma once

#include <cstdint>
#include <string_view>

#include <tavu_profile/query.hpp>

#include "text_compare.hpp"

namespace tavu_profile::detail {

// The first value of the step's metadata entries named `key`, or "(missing)".
[[nodiscard]] inline std::string_view metadata_value(const tavu_package::ProfileStep& step,
                                                     std::string_view key) noexcept {
  for (const auto& entry : step.metadata) {
    if (equal_text(entry.name, key)) return entry.value;
  }
  return "(missing)";
}

// The group name of a sample under a text grouping (every grouping but Phase and Tile), borrowed
// from the sample or from static text; `metadata_key` is the query's, or empty when absent. The
// query walk names its groups with the variant for its grouping, group_key with the one below.
template <GroupBy kGrouping>
[[nodiscard]] std::string_view group_name_text(std::string_view metadata_key,
                                               const tavu_package::CycleSample& sample) noexcept {
  if constexpr (kGrouping == GroupBy::Kind) {
    return tavu_package::kind_name(sample);
  } else if constexpr (kGrouping == GroupBy::Operation) {
    return sample.step.operation;
  } else if constexpr (kGrouping == GroupBy::Metadata) {
    return metadata_value(sample.step, metadata_key);
  } else {
    static_assert(kGrouping == GroupBy::Kernel);
    return sample.step.kernel.empty() ? std::string_view{"(no kernel)"}
                                      : std::string_view{sample.step.kernel};
  }
}

// The text grouping that a query's group_by names; an unknown value groups by kernel, the
// default.
[[nodiscard]] inline GroupBy text_grouping(GroupBy group_by) noexcept {
  switch (group_by) {
    case GroupBy::Kind:
    case GroupBy::Operation:
    case GroupBy::Metadata:
      return group_by;
    default:
      return GroupBy::Kernel;
  }
}

[[nodiscard]] inline std::string_view group_name_text(
    const Query& query, const tavu_package::CycleSample& sample) noexcept {
  const std::string_view key =
      query.metadata_key ? std::string_view{*query.metadata_key} : std::string_view{};
  switch (text_grouping(query.group_by)) {
    case GroupBy::Kind:
      return group_name_text<GroupBy::Kind>(key, sample);
    case GroupBy::Operation:
      return group_name_text<GroupBy::Operation>(key, sample);
    case GroupBy::Metadata:
      return group_name_text<GroupBy::Metadata>(key, sample);
    default:
      return group_name_text<GroupBy::Kernel>(key, sample);
  }
}

// The (phase, epoch) pair of a step as one number.
[[nodiscard]] inline std::uint64_t phase_instance_key(
    const tavu_package::ProfileStep& step) noexcept {
  return std::uint64_t{step.phase} << 32 | step.epoch;
}

}  // namespace tavu_profile::detail
