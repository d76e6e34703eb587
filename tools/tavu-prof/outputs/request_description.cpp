/*
 * Puts phase selections and metadata filters into words, for the header's value_words and
 * describe_request to place in a request's description.
 */
#include "request_description.hpp"

#include <vector>

namespace tavu_prof {

std::string phase_selection_words(const tavu_profile::PhaseSelection& selection) {
  std::string text;
  if (!selection.phases.empty()) {
    text = fmt::format("phases {}", fmt::join(selection.phases, " "));
  }
  if (!selection.instances.empty()) {
    std::vector<std::string> instances;
    for (const auto& instance : selection.instances)
      instances.push_back(fmt::format("{}/{}", instance.phase, instance.epoch));
    // The comma is needed only after a phases part: instance 3/1 alone gives "phase instances
    // 3/1".
    text +=
        fmt::format("{}phase instances {}", text.empty() ? "" : ", ", fmt::join(instances, " "));
  }
  return text;
}

std::string metadata_filter_words(const tavu_profile::MetadataFilter& filter) {
  return filter.value ? fmt::format("{}={}", quote_text(filter.name), quote_text(*filter.value))
                      : quote_text(filter.name);
}

}  // namespace tavu_prof
