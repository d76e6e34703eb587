#include <string>
#include <utility>

#include <tavu_profile/query.hpp>

#include "group_name.hpp"

namespace tavu_profile {

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const tavu_package::CycleSample& sample) {
  GroupKey key;
  switch (query.group_by) {
    case GroupBy::Phase: {
      std::string phase = std::to_string(sample.step.phase);
      std::string epoch = std::to_string(sample.step.epoch);
      key.name = "phase " + phase + "/" + epoch;
      key.dimensions.emplace("phase", std::move(phase));
      key.dimensions.emplace("epoch", std::move(epoch));
      break;
    }
    case GroupBy::Tile: {
      std::string number = std::to_string(tile);
      key.name = "tile " + number;
      key.dimensions.emplace("physicalTile", std::move(number));
      break;
    }
    case GroupBy::Metadata:
      key.name = detail::group_name_text(query, sample);
      key.dimensions.emplace("metadataKey", query.metadata_key.value_or(std::string{}));
      key.dimensions.emplace("metadataValue", key.name);
      break;
    default:
      key.name = detail::group_name_text(query, sample);
      break;
  }
  return key;
}

}  // namespace tavu_profile
