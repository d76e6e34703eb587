/*
 * Turns the candidates that a selection kept into the records a query lists. The candidates are
 * sorted first, and each then looks up its texts and columns by its position, so the table must be
 * the one those positions came from.
 */
#include "candidate_selection.hpp"

#include <string>

namespace tavu_profile::detail {

SampleRecord Candidate::record(const tavu_package::ProfileTable& table) const {
  const auto entries = table.metadata(sample_);
  SampleRecord record{.physical_tile = tile_,
                      .offset = offset_,
                      .duration = duration_,
                      .phase = table.phases()[sample_],
                      .epoch = table.epochs()[sample_],
                      .kind = std::string(tavu_package::to_string(table.kinds()[sample_])),
                      .operation = std::string(table.text(table.operations()[sample_])),
                      .kernel = std::string(table.text(table.kernels()[sample_])),
                      .metadata = {}};
  record.metadata.reserve(entries.size());
  for (const auto& entry : entries)
    record.metadata.push_back({std::string(table.text(entry.name)), std::string(table.text(entry.value))});
  return record;
}

std::vector<SampleRecord> CandidateSelection::records(const tavu_package::ProfileTable& table) {
  // Sorting in place breaks the heap that offer() keeps once the selection is full, so all offers
  // must come before this call.
  std::sort(kept_.begin(), kept_.end(), kListsBefore);
  std::vector<SampleRecord> records;
  records.reserve(kept_.size());
  for (const auto& candidate : kept_)
    records.push_back(candidate.record(table));
  return records;
}

}  // namespace tavu_profile::detail
