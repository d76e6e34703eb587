#include "candidate_selection.hpp"

#include <string>

namespace tavu_profile::detail {

SampleRecord Candidate::record() const {
  const auto& step = sample_->step;
  SampleRecord record{.physical_tile = tile_,
                      .offset = offset_,
                      .duration = duration_,
                      .phase = step.phase,
                      .epoch = step.epoch,
                      .kind = std::string(tavu_package::kind_name(*sample_)),
                      .operation = step.operation,
                      .kernel = step.kernel,
                      .metadata = {}};
  record.metadata.reserve(step.metadata.size());
  for (const auto& entry : step.metadata)
    record.metadata.push_back({entry.name, entry.value});
  return record;
}

std::vector<SampleRecord> CandidateSelection::records() {
  std::sort(kept_.begin(), kept_.end(), kListsBefore);
  std::vector<SampleRecord> records;
  records.reserve(kept_.size());
  for (const auto& candidate : kept_)
    records.push_back(candidate.record());
  return records;
}

}  // namespace tavu_profile::detail
