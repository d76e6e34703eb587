/*
 * Finds the parts of a selection that occur nowhere in a profile table and, except for tiles,
 * looks for near alternatives that do occur. Each condition is tested on its own against the whole
 * table, so conditions that each occur but never meet in one sample produce no miss. The kind and
 * time conditions are not tested. The check methods append to one shared list, which run() hands
 * out at the end; the overloads for narrower selections copy their fields into a Query and take
 * the same path.
 */
#include <tavu_profile/selection_check.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tavu_profile/name_suggestion.hpp>

#include "group_name.hpp"

namespace tavu_profile {

using tavu_package::ProfileTable;
using tavu_package::TextId;

namespace {

constexpr std::size_t kSuggestions = 3;

// The distinct text ids that `id_of` gives the items of `items` for which it gives one, in id
// order; `pool_size` bounds the ids.
template <class Items, class IdOf>
std::vector<TextId> distinct_ids(const Items& items, std::size_t pool_size, IdOf id_of) {
  // One flag per possible id makes the duplicate test a plain lookup. The index is not
  // range-checked, so every id must be below pool_size.
  std::vector<bool> seen(pool_size, false);
  std::vector<TextId> ids;
  for (const auto& item : items) {
    const std::optional<TextId> id = id_of(item);
    if (!id || seen[*id]) continue;
    seen[*id] = true;
    ids.push_back(*id);
  }
  // Ids were gathered in order of first appearance; sorting makes the result independent of sample
  // order. A column 5, 2, 5 gives 2, 5.
  std::ranges::sort(ids);
  return ids;
}

std::vector<TextId> distinct_ids(std::span<const TextId> column, std::size_t pool_size) {
  return distinct_ids(column, pool_size, [](TextId id) { return std::optional(id); });
}

// The texts of distinct ids, the empty text left out.
std::vector<std::string_view> texts_of(const ProfileTable& table, std::span<const TextId> ids) {
  // The views borrow the table's texts and must not outlive the table.
  std::vector<std::string_view> texts;
  for (const TextId id : ids) {
    if (!table.text(id).empty()) texts.push_back(table.text(id));
  }
  return texts;
}

// The `count` numbers of `present` nearest to `wanted`, nearest first, the smaller on ties.
std::vector<std::uint32_t> nearest_numbers(std::uint32_t wanted,
                                           const std::set<std::uint32_t>& present,
                                           std::size_t count) {
  std::vector<std::uint32_t> numbers(present.begin(), present.end());
  // Subtracts the smaller from the larger because the numbers are unsigned: for wanted 3 and
  // number 5, 3 - 5 would wrap to a huge gap instead of 2.
  const auto gap = [wanted](std::uint32_t number) {
    return number > wanted ? number - wanted : wanted - number;
  };
  std::ranges::sort(numbers, [&](std::uint32_t left, std::uint32_t right) {
    // The number itself breaks ties. For wanted 5 among 3, 4, 6 and 9 the gaps are 2, 1, 1 and 4,
    // so a count of 3 gives 4, 6, 3.
    return std::tuple(gap(left), left) < std::tuple(gap(right), right);
  });
  if (numbers.size() > count) numbers.resize(count);
  return numbers;
}

std::string instance_text(PhaseInstance instance) {
  return std::to_string(instance.phase) + "/" + std::to_string(instance.epoch);
}

// Every part of every operation path, and every path up to the end of a part ("layer0",
// "layer0/mlp"), for suggesting operation texts.
std::vector<std::string_view> operation_candidates(const ProfileTable& table,
                                                   std::span<const TextId> operations) {
  // A set, because paths share parts and prefixes; its elements are views into the table's texts.
  std::set<std::string_view> candidates;
  for (const TextId id : operations) {
    const std::string_view path = table.text(id);
    std::size_t begin = 0;
    // For "layer0/mlp" the first round covers 0 to 6 and adds "layer0", as part and as prefix
    // alike. The second covers 7 to 10 and adds "mlp" and the full path. Then begin is 11, past
    // the size of 10, and the loop ends.
    while (begin <= path.size()) {
      std::size_t end = path.find('/', begin);
      if (end == std::string_view::npos) end = path.size();
      // Leading, trailing and doubled slashes make empty parts, which are no use as suggestions.
      if (end > begin) {
        candidates.insert(path.substr(begin, end - begin));
        candidates.insert(path.substr(0, end));
      }
      begin = end + 1;
    }
  }
  return {candidates.begin(), candidates.end()};
}

// The work of one call. It keeps references, so the table and the query must outlive it, and it
// serves a single run, since run() moves the misses out.
class SelectionCheck {
 public:
  SelectionCheck(const ProfileTable& table, const Query& query) : table_(table), query_(query) {}

  // The order of the checks is the order of the misses in the result. An empty operation text
  // occurs in every operation and so cannot miss.
  std::vector<SelectionMiss> run() {
    check_tiles();
    if (query_.kernel) check_kernel(*query_.kernel);
    if (query_.operation_contains && !query_.operation_contains->empty()) {
      check_operation(*query_.operation_contains);
    }
    if (!query_.phases.empty() || !query_.phase_instances.empty()) check_phases();
    for (const MetadataFilter& filter : query_.metadata)
      check_metadata(filter);
    return std::move(misses_);
  }

 private:
  // Records a miss unless an equal one is already listed, as happens when a query repeats a
  // metadata filter. Only a missing metadata value passes metadata_name, to say which name it was
  // wanted under.
  void miss(SelectionPart part, std::string given, std::vector<std::string> suggestions,
            std::string metadata_name = {}) {
    SelectionMiss missed{.part = part,
                         .given = std::move(given),
                         .metadata_name = std::move(metadata_name),
                         .suggestions = std::move(suggestions)};
    if (std::ranges::find(misses_, missed) == misses_.end()) misses_.push_back(std::move(missed));
  }

  void check_tiles() {
    if (query_.tiles.empty()) return;
    const std::set<std::uint32_t> present(table_.physical_tiles().begin(),
                                          table_.physical_tiles().end());
    for (const std::uint32_t tile : query_.tiles) {
      if (!present.contains(tile)) miss(SelectionPart::Tile, std::to_string(tile), {});
    }
  }

  void check_kernel(const std::string& kernel) {
    const std::optional<TextId> id = table_.texts().find(kernel);
    // Having an id is not enough: the same pool holds operation and metadata texts, so the id must
    // also occur in the kernel column.
    if (id && std::ranges::find(table_.kernels(), *id) != table_.kernels().end()) return;
    const std::vector<TextId> kernels = distinct_ids(table_.kernels(), table_.texts().size());
    const std::vector<std::string_view> names = texts_of(table_, kernels);
    miss(SelectionPart::Kernel, kernel,
         kernel.empty() ? std::vector<std::string>{} : nearest_names(kernel, names, kSuggestions));
  }

  void check_operation(const std::string& text) {
    // Works on the distinct ids, so that each operation text is searched once however many samples
    // carry it.
    const std::vector<TextId> operations = distinct_ids(table_.operations(), table_.texts().size());
    const bool occurs = std::ranges::any_of(operations, [&](TextId id) {
      return table_.text(id).find(text) != std::string_view::npos;
    });
    if (occurs) return;
    miss(SelectionPart::Operation, text,
         nearest_names(text, operation_candidates(table_, operations), kSuggestions));
  }

  // Collects the table's phase instances in one walk, derives the present phases from them, and
  // then tests the wanted phases and the wanted instances separately.
  void check_phases() {
    // A tile runs one phase instance's steps in a row: a set insertion only where it changes.
    std::set<PhaseInstance> instances;
    const auto phases = table_.phases();
    const auto epochs = table_.epochs();
    std::optional<std::uint64_t> last;
    for (std::size_t sample = 0; sample < phases.size(); ++sample) {
      const std::uint64_t key = detail::phase_instance_key(phases[sample], epochs[sample]);
      // An empty last equals no key, so the first sample is always inserted. An instance that
      // comes back later, for example on the next tile, is inserted again and the set drops it.
      if (last == key) continue;
      last = key;
      instances.insert({phases[sample], epochs[sample]});
    }
    std::set<std::uint32_t> present;
    for (const PhaseInstance& instance : instances)
      present.insert(instance.phase);
    for (const std::uint32_t phase : query_.phases) {
      if (present.contains(phase)) continue;
      std::vector<std::string> near;
      for (const std::uint32_t number : nearest_numbers(phase, present, kSuggestions))
        near.push_back(std::to_string(number));
      miss(SelectionPart::Phase, std::to_string(phase), std::move(near));
    }
    for (const PhaseInstance& wanted : query_.phase_instances) {
      if (instances.contains(wanted)) continue;
      miss(SelectionPart::PhaseInstance, instance_text(wanted),
           nearest_instances(wanted, instances, present.contains(wanted.phase)));
    }
  }

  // The instances nearest to `wanted`: of its own phase by epoch when it has one, else by phase
  // and then epoch.
  static std::vector<std::string> nearest_instances(PhaseInstance wanted,
                                                    const std::set<PhaseInstance>& instances,
                                                    bool phase_present) {
    const auto gap = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; };
    std::vector<PhaseInstance> candidates;
    for (const PhaseInstance& instance : instances) {
      // When the wanted phase exists, only its own instances compete. For 2/5 with 2/1, 2/4 and
      // 3/5 in the table, the result is 2/4, 2/1, and 3/5 is left out.
      if (!phase_present || instance.phase == wanted.phase) candidates.push_back(instance);
    }
    std::ranges::sort(candidates, [&](const PhaseInstance& left, const PhaseInstance& right) {
      // Phase distance outranks epoch distance. For 2/5 with 1/9, 3/5 and 4/5 present, the gaps
      // are (1, 4), (1, 0) and (2, 0), which gives 3/5, 1/9, 4/5. The instance itself comes last
      // in the key to settle ties.
      return std::tuple(gap(left.phase, wanted.phase), gap(left.epoch, wanted.epoch), left) <
             std::tuple(gap(right.phase, wanted.phase), gap(right.epoch, wanted.epoch), right);
    });
    std::vector<std::string> near;
    for (std::size_t index = 0; index < candidates.size() && index < kSuggestions; ++index)
      near.push_back(instance_text(candidates[index]));
    return near;
  }

  // Tests the name first and looks at the value only when the name occurs, so one filter yields at
  // most one miss.
  void check_metadata(const MetadataFilter& filter) {
    const auto entries = table_.metadata_entries();
    const std::optional<TextId> name = table_.texts().find(filter.name);
    const bool name_present =
        name && std::ranges::any_of(entries, [&](const tavu_package::MetadataIds& entry) {
          return entry.name == *name;
        });
    if (!name_present) {
      const std::vector<TextId> distinct = distinct_ids(
          entries, table_.texts().size(),
          [](const tavu_package::MetadataIds& entry) { return std::optional(entry.name); });
      miss(SelectionPart::MetadataName, filter.name,
           filter.name.empty()
               ? std::vector<std::string>{}
               : nearest_names(filter.name, texts_of(table_, distinct), kSuggestions));
      return;
    }
    if (!filter.value) return;
    const std::optional<TextId> value = table_.texts().find(*filter.value);
    // Name and value must meet in the same entry: a value that occurs only under another name is
    // still a miss.
    const bool value_present =
        value && std::ranges::any_of(entries, [&](const tavu_package::MetadataIds& entry) {
          return entry.name == *name && entry.value == *value;
        });
    if (value_present) return;
    // Entries under other names yield no id, so only values seen with this name are suggested.
    const std::vector<TextId> distinct =
        distinct_ids(entries, table_.texts().size(), [&](const tavu_package::MetadataIds& entry) {
          return entry.name == *name ? std::optional(entry.value) : std::nullopt;
        });
    miss(SelectionPart::MetadataValue, *filter.value,
         filter.value->empty()
             ? std::vector<std::string>{}
             : nearest_names(*filter.value, texts_of(table_, distinct), kSuggestions),
         filter.name);
  }

  const ProfileTable& table_;
  const Query& query_;
  std::vector<SelectionMiss> misses_;
};

}  // namespace

// The returned misses own their strings, so they stay valid after the table and the query are
// gone.
std::vector<SelectionMiss> unmatched_selection(const ProfileTable& table, const Query& query) {
  return SelectionCheck(table, query).run();
}

namespace {

// The misses of a selection of tiles, phases and phase instances alone.
template <class Selection>
std::vector<SelectionMiss> unmatched_tiles_and_phases(const ProfileTable& table,
                                                      const Selection& selection) {
  // The other conditions keep their unset defaults, so run() performs only the tile and phase
  // checks.
  Query query;
  query.tiles = selection.tiles;
  query.phases = selection.phases;
  query.phase_instances = selection.phase_instances;
  return SelectionCheck(table, query).run();
}

}  // namespace

std::vector<SelectionMiss> unmatched_selection(const ProfileTable& table,
                                               const PhaseEfficiencyOptions& options) {
  return unmatched_tiles_and_phases(table, options);
}

std::vector<SelectionMiss> unmatched_selection(const ProfileTable& table,
                                               const ExchangeSelection& selection) {
  return unmatched_tiles_and_phases(table, selection);
}

}  // namespace tavu_profile
