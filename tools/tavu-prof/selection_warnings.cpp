/*
 * Turns the parts of a selection that matched nothing into warnings and then returns normally.
 * Both functions that take a table end in warn_about_misses: the tile one wraps its set in a
 * query, and the query one looks up the misses. There the missed tiles are gathered into a single
 * warning, and each other miss gets its own, built from missed, the file's name and did_you_mean.
 */
#include "selection_warnings.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tavu_profile/request_fields.hpp>

#include "diagnostic.hpp"
#include "table_output.hpp"

namespace tavu_prof {
namespace {

using tavu_profile::SelectionMiss;
using tavu_profile::SelectionPart;

// "; did you mean A, B or C?" with each suggestion as `shown` writes it; empty without one.
template <class Shown>
std::string did_you_mean(const std::vector<std::string>& suggestions, Shown shown) {
  if (suggestions.empty()) return {};
  std::string text = "; did you mean ";
  for (std::size_t index = 0; index < suggestions.size(); ++index) {
    // The last suggestion is joined by " or " and those between by a comma: three give "A, B or
    // C", two give "A or B", and one has no joiner.
    if (index > 0) text += index + 1 == suggestions.size() ? " or " : ", ";
    text += shown(suggestions[index]);
  }
  return text + "?";
}

// The option as the command line gave it ("--kernel X"), and what it failed to match.
std::string missed(const SelectionMiss& miss,
                   std::span<const tavu_profile::MetadataFilter> filters) {
  const std::string_view option = tavu_profile::selection_field(miss.part).option;
  // Texts are quoted and phase numbers are not. Tiles must not come here, as they would fall to
  // the default and be worded as a metadata value; the caller skips them.
  switch (miss.part) {
    case SelectionPart::Kernel:
      return fmt::format("--{} {} matches no kernel", option, quote_text(miss.given));
    case SelectionPart::Operation:
      return fmt::format("--{} {} matches no operation", option, quote_text(miss.given));
    case SelectionPart::Phase:
      return fmt::format("--{} {} matches no phase", option, miss.given);
    case SelectionPart::PhaseInstance:
      return fmt::format("--{} {} matches no phase instance", option, miss.given);
    case SelectionPart::MetadataName: {
      // The filter as written: with its value when it has one.
      for (const tavu_profile::MetadataFilter& filter : filters) {
        if (filter.name == miss.given && filter.value) {
          return fmt::format("--{} {} matches no metadata name", option,
                             quote_text(filter.name + "=" + *filter.value));
        }
      }
      return fmt::format("--{} {} matches no metadata name", option, quote_text(miss.given));
    }
    // Here the name does occur and given holds the value, so a miss of 9 under layer is shown as
    // "layer=9", matching no value of "layer".
    default:
      return fmt::format("--{} {} matches no value of {}", option,
                         quote_text(miss.metadata_name + "=" + miss.given),
                         quote_text(miss.metadata_name));
  }
}

}  // namespace

void warn_about_unmatched_selection(const tavu_package::ProfileTable& table,
                                    const tavu_profile::Query& query, std::string_view file) {
  warn_about_misses(tavu_profile::unmatched_selection(table, query), query.metadata, file);
}

void warn_about_misses(const std::vector<SelectionMiss>& misses,
                       std::span<const tavu_profile::MetadataFilter> filters,
                       std::string_view file) {
  if (misses.empty()) return;
  const std::string_view name = file == "-" ? std::string_view("standard input") : file;
  std::vector<std::string> tiles;
  for (const SelectionMiss& miss : misses) {
    if (miss.part == SelectionPart::Tile) tiles.push_back(miss.given);
  }
  // One tile takes the verb "matches", several take "match". Suggestions are not shown for tiles.
  if (!tiles.empty()) {
    warn(fmt::format("--{} {} {} no tile in {}",
                     tavu_profile::selection_field(SelectionPart::Tile).option,
                     fmt::join(tiles, ", "), tiles.size() == 1 ? "matches" : "match", name));
  }
  for (const SelectionMiss& miss : misses) {
    if (miss.part == SelectionPart::Tile) continue;
    // Suggested numbers stay unquoted, to agree with how missed writes the number given.
    const bool numbers =
        miss.part == SelectionPart::Phase || miss.part == SelectionPart::PhaseInstance;
    warn(fmt::format("{} in {}{}", missed(miss, filters), name,
                     did_you_mean(miss.suggestions, [numbers](const std::string& suggestion) {
                       return numbers ? suggestion : quote_text(suggestion);
                     })));
  }
}

void warn_about_unmatched_tiles(const tavu_package::ProfileTable& table,
                                const std::set<std::uint32_t>& tiles, std::string_view file) {
  // Everything but the tiles keeps its default, so the check has just the tiles to go on.
  tavu_profile::Query query;
  query.tiles = tiles;
  warn_about_unmatched_selection(table, query, file);
}

}  // namespace tavu_prof
