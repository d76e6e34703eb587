/*
 * Names the group that a sample falls into under a query's grouping, together with the dimensions
 * that identify it. group_key collects the fields of one record and make_group_key turns them into
 * the key, so other callers that fill GroupFields get the same names. The fields are views of the
 * sample's texts, which must stay alive until the key is built.
 */
#include <string>
#include <utility>

#include <tavu_profile/query.hpp>
#include <tavu_profile/vocabulary.hpp>

#include "group_name.hpp"

namespace tavu_profile {

GroupKey detail::make_group_key(GroupBy group_by, const std::optional<std::string>& metadata_key,
                                std::uint32_t tile, const GroupFields& fields) {
  GroupKey key;
  switch (known_grouping(group_by)) {
    case GroupBy::Phase: {
      std::string phase = std::to_string(fields.phase);
      std::string epoch = std::to_string(fields.epoch);
      // The name is put together before the two strings are moved into the dimensions; phase 3 of
      // epoch 1 becomes "phase 3/1".
      key.name = "phase " + phase + "/" + epoch;
      key.dimensions.emplace(kPhaseDimension, std::move(phase));
      key.dimensions.emplace(kEpochDimension, std::move(epoch));
      break;
    }
    case GroupBy::Tile: {
      std::string number = std::to_string(tile);
      key.name = "tile " + number;
      key.dimensions.emplace(kPhysicalTileDimension, std::move(number));
      break;
    }
    case GroupBy::Metadata:
      key.name = fields.metadata_value;
      key.dimensions.emplace(kMetadataKeyDimension, metadata_key.value_or(std::string{}));
      key.dimensions.emplace(kMetadataValueDimension, key.name);
      break;
    case GroupBy::Kind:
      key.name = tavu_package::to_string(fields.kind);
      break;
    case GroupBy::Operation:
      key.name = fields.operation;
      break;
    default:
      // Only an empty kernel gets a fixed name; an empty operation stays an empty group name.
      key.name = fields.kernel.empty() ? kNoKernel : fields.kernel;
      break;
  }
  return key;
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const tavu_package::CycleSample& sample) {
  const auto& step = sample.step;
  detail::GroupFields fields{.kind = step.kind,
                             .phase = step.phase,
                             .epoch = step.epoch,
                             .kernel = step.kernel,
                             .operation = step.operation,
                             .metadata_value = detail::kMissing};
  // The entries are searched only for the grouping that reads them; without a match the value
  // stays kMissing.
  if (detail::known_grouping(query.group_by) == GroupBy::Metadata) {
    // The first entry of the name wins where names repeat; an absent key looks for the empty name.
    const std::string_view key =
        query.metadata_key ? std::string_view{*query.metadata_key} : std::string_view{};
    for (const auto& entry : step.metadata) {
      if (entry.name == key) {
        fields.metadata_value = entry.value;
        break;
      }
    }
  }
  return detail::make_group_key(query.group_by, query.metadata_key, tile, fields);
}

}  // namespace tavu_profile
