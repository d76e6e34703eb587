// The name and dimensions of a sample's group, from the fields that a grouping reads. group_key
// (over a record) and the query walk (over a table) both name their groups here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tavu_profile/query.hpp>

namespace tavu_profile::detail {

// The fixed names of a group without a kernel and of one without the grouping's metadata entry.
inline constexpr std::string_view kNoKernel = "(no kernel)";
inline constexpr std::string_view kMissing = "(missing)";

// What the groupings read of one sample, texts resolved.
struct GroupFields {
  tavu_package::ProfileStepKind kind = tavu_package::ProfileStepKind::Exchange;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view kernel;
  std::string_view operation;
  // The value of the first metadata entry named by the query's metadata_key, or kMissing; read
  // only by the Metadata grouping.
  std::string_view metadata_value;
};

// The group of a sample of physical tile `tile` under `group_by`; an unknown value groups by
// kernel, the default. `metadata_key` is the query's.
[[nodiscard]] GroupKey make_group_key(GroupBy group_by,
                                      const std::optional<std::string>& metadata_key,
                                      std::uint32_t tile, const GroupFields& fields);

// The grouping that a query's group_by names; an unknown value groups by kernel, the default.
[[nodiscard]] constexpr GroupBy known_grouping(GroupBy group_by) noexcept {
  switch (group_by) {
    case GroupBy::Kind:
    case GroupBy::Operation:
    case GroupBy::Phase:
    case GroupBy::Tile:
    case GroupBy::Metadata:
      return group_by;
    default:
      return GroupBy::Kernel;
  }
}

// The (phase, epoch) pair of a step as one number.
[[nodiscard]] inline std::uint64_t phase_instance_key(std::uint32_t phase,
                                                      std::uint32_t epoch) noexcept {
  return std::uint64_t{phase} << 32 | epoch;
}

}  // namespace tavu_profile::detail
