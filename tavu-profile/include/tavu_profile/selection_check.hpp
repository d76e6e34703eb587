// Which parts of a query's selection name nothing that the profile holds: a tile, kernel, operation
// text, phase, phase instance, metadata name or value that no sample has. Such a selection is
// likely a typing error, yet its empty answer is a valid one; the front ends warn about each miss
// with the nearest names that do occur (nearest_names of name_suggestion.hpp) and keep the answer.
//
// Example:
//   tavu_profile::Query query;
//   query.kernel = "sofmax";
//   for (const tavu_profile::SelectionMiss& miss : tavu_profile::unmatched_selection(table, query))
//     std::cout << tavu_profile::to_string(miss.part) << ' ' << miss.given
//               << " occurs nowhere; nearest: "
//               << (miss.suggestions.empty() ? "none" : miss.suggestions.front()) << '\n';
//   // kernel sofmax occurs nowhere; nearest: softmax
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile {

// What part of a selection missed; vocabulary.hpp names them.
enum class SelectionPart : std::uint8_t {
  Tile = 0,           // a physical tile number (Query::tiles)
  Kernel = 1,         // the exact kernel text (Query::kernel)
  Operation = 2,      // a text that no operation contains (Query::operation_contains)
  Phase = 3,          // a phase number (Query::phases)
  PhaseInstance = 4,  // a phase and epoch (Query::phase_instances)
  MetadataName = 5,   // no entry has the filter's name
  MetadataValue = 6   // entries have the name, none the filter's value
};

struct SelectionMiss {
  SelectionPart part = SelectionPart::Tile;
  // What the selection gave: the text, the decimal number, "P/E" for a phase instance, the
  // filter's name for MetadataName and its value for MetadataValue.
  std::string given;
  std::string metadata_name;  // MetadataValue: the name whose values were searched; else empty
  // What does occur nearest to `given`, nearest first, at most three: texts by nearest_names;
  // phases by numeric distance (the smaller first on ties); phase instances of the same phase by
  // epoch, else by phase then epoch. Empty when nothing is near, and for tiles.
  std::vector<std::string> suggestions;
  friend bool operator==(const SelectionMiss&, const SelectionMiss&) = default;
};

// Every part of the selection of `query` (tiles, kernel, operation_contains, phases,
// phase_instances, metadata) that no sample of `table` has, each tested on its own: a kernel that
// occurs only in other phases than the selected ones is no miss. In that order; numbers
// ascending, metadata filters in the query's order, each miss once. An empty operation text
// occurs in every operation, and an empty kernel occurs where some sample has no kernel.
// Cost: for each part given, one pass over the column it names (kernels, operations, phases and
// epochs, or metadata entries), stopping early when the part occurs; suggestions only for
// misses. Extra memory grows with the distinct texts and phase instances, not with the samples.
std::vector<SelectionMiss> unmatched_selection(const tavu_package::ProfileTable& table,
                                               const Query& query);

// The same for the tiles and phases that a phase efficiency analysis or an exchange report
// selects.
std::vector<SelectionMiss> unmatched_selection(const tavu_package::ProfileTable& table,
                                               const PhaseEfficiencyOptions& options);
std::vector<SelectionMiss> unmatched_selection(const tavu_package::ProfileTable& table,
                                               const ExchangeSelection& selection);

}  // namespace tavu_profile
