/*
 * Compares two query reports group by group. diff_groups joins them by group name, works out the
 * changes, marks the rows with too few samples, sorts and only then cuts to the limit.
 * diff_profiles runs the same query on two profiles and hands both reports to it. The marks must
 * be set before the sort, because the Slowdown order reads them.
 */
#include <tavu_profile/group_diff.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <tavu_profile/natural_order.hpp>

#include "group_name.hpp"

namespace tavu_profile {
namespace {

// (after - before) / before; absent when before is 0.
template <typename T>
std::optional<double> relative_change(T before, T after) {
  // From 200 to 250 is 0.25. A start of 0 has no relative change, and the empty result keeps an
  // infinity or NaN out of the sort keys.
  if (before == 0) return std::nullopt;
  return (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(before);
}

// Subtracts the smaller from the larger, since the values are unsigned; the result stays exact
// where the double in change.change may round.
std::uint64_t magnitude(const GroupChange& change) noexcept {
  return change.value_b > change.value_a ? change.value_b - change.value_a
                                         : change.value_a - change.value_b;
}

}  // namespace

// Must name the field that compared_value reads for the same SortBy; the defaults of both fall
// back to phase_cycles.
std::string_view compared_field(SortBy sort_by) noexcept {
  switch (sort_by) {
    case SortBy::WorkCycles:
      return "work_cycles";
    case SortBy::MaximumCycles:
      return "maximum_cycles";
    case SortBy::Samples:
      return "sample_count";
    default:
      return "phase_cycles";
  }
}

std::uint64_t compared_value(SortBy sort_by, const GroupSummary& group) noexcept {
  switch (sort_by) {
    case SortBy::WorkCycles:
      return group.work_cycles;
    case SortBy::MaximumCycles:
      return group.maximum_cycles;
    case SortBy::Samples:
      return group.sample_count;
    default:
      return group.phase_cycles;
  }
}

GroupDiff diff_groups(const QueryReport& a, const QueryReport& b, SortBy sort_by,
                      std::optional<std::size_t> limit, const DiffOptions& options) {
  GroupDiff diff;
  diff.sort_by = sort_by;
  diff.compared = compared_field(sort_by);
  diff.order = options.order;
  diff.min_samples = options.min_samples;
  // Group names are unique within a report.
  std::map<std::string_view, std::pair<const GroupSummary*, const GroupSummary*>> joined;
  // The map's keys are views of the names inside a and b, and its pointers point to their groups.
  // A group found in only one report leaves the other pointer null.
  for (const GroupSummary& group : a.groups)
    joined[group.name].first = &group;
  for (const GroupSummary& group : b.groups)
    joined[group.name].second = &group;
  diff.groups.reserve(joined.size());
  for (const auto& [name, sides] : joined) {
    const auto& [in_a, in_b] = sides;
    GroupChange& change = diff.groups.emplace_back();
    change.name = name;
    if (in_a != nullptr) {
      change.a = *in_a;
      change.value_a = compared_value(sort_by, *in_a);
    }
    if (in_b != nullptr) {
      change.b = *in_b;
      change.value_b = compared_value(sort_by, *in_b);
    }
    // Both values are below 2^64; the difference as doubles keeps its sign.
    change.change = static_cast<double>(change.value_b) - static_cast<double>(change.value_a);
    if (in_a != nullptr && in_b != nullptr) {
      change.relative_change = relative_change(change.value_a, change.value_b);
      change.mean_relative_change = relative_change(in_a->mean_cycles, in_b->mean_cycles);
      change.p50_relative_change = relative_change(in_a->p50_cycles, in_b->p50_cycles);
    }
  }
  for (GroupChange& change : diff.groups) {
    // The smaller count decides: 40 samples against 3 with a minimum of 5 is within noise. A group
    // present on one side only is never marked.
    change.within_noise =
        change.a && change.b &&
        std::min(change.a->sample_count, change.b->sample_count) < options.min_samples;
  }
  // Each row's key under the order: rows with a key come first, the larger key first; then the
  // rest by the magnitude of their change. Names are unique, so the order is total.
  const auto key = [&options](const GroupChange& change) -> std::optional<double> {
    switch (options.order) {
      case DiffOrder::Slowdown:
        // Only a group measured on both sides, outside the noise, with a kernel and a rising mean
        // has a key here. The others stay in the diff but sort after the slowdowns.
        if (change.within_noise || !change.a || !change.b || change.name == detail::kNoKernel ||
            !change.mean_relative_change || *change.mean_relative_change <= 0.0) {
          return std::nullopt;
        }
        return change.mean_relative_change;
      case DiffOrder::Mean:
        return change.mean_relative_change.transform([](double value) { return std::abs(value); });
      case DiffOrder::P50:
        return change.p50_relative_change.transform([](double value) { return std::abs(value); });
      default:
        return std::nullopt;
    }
  };
  std::sort(diff.groups.begin(), diff.groups.end(),
            [&key](const GroupChange& left, const GroupChange& right) {
              const std::optional<double> left_key = key(left);
              const std::optional<double> right_key = key(right);
              // Keys of 0.2, none and 0.5 sort as 0.5, 0.2, none, however large the change of the
              // row without a key.
              if (left_key.has_value() != right_key.has_value()) return left_key.has_value();
              if (left_key && *left_key != *right_key) return *left_key > *right_key;
              if (magnitude(left) != magnitude(right)) return magnitude(left) > magnitude(right);
              return natural_less(left.name, right.name);
            });
  if (limit && *limit < diff.groups.size()) {
    diff.groups.erase(diff.groups.begin() + static_cast<std::ptrdiff_t>(*limit), diff.groups.end());
  }
  return diff;
}

GroupDiff diff_profiles(const tavu_package::ProfileTable& a, const tavu_package::ProfileTable& b,
                        const Query& query, const DiffOptions& options) {
  Query side = query;
  // A limit on each side could drop a group from one report only, and the join would then show it
  // as missing there. Both sides therefore run unlimited, and the query's limit is applied to the
  // joined rows.
  side.limit.reset();
  side.sample_limit = 0;
  return diff_groups(tavu_profile::query(a, side), tavu_profile::query(b, side), query.sort_by,
                     query.limit, options);
}

}  // namespace tavu_profile
