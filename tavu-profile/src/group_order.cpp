#include <compare>
#include <string_view>

#include <tavu_profile/query.hpp>

namespace tavu_profile {

namespace {

std::strong_ordering compare_names(std::string_view left, std::string_view right) noexcept {
  // char_traits<char> compares as unsigned bytes, so this is plain byte order.
  return left.compare(right) <=> 0;
}

}  // namespace

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  // Larger first for the counts: compare right against left. An unknown value orders by phase
  // cycles, the default.
  std::strong_ordering order = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::WorkCycles:
      order = right.work_cycles <=> left.work_cycles;
      break;
    case SortBy::MaximumCycles:
      order = right.maximum_cycles <=> left.maximum_cycles;
      break;
    case SortBy::Samples:
      order = right.sample_count <=> left.sample_count;
      break;
    case SortBy::Name:
      order = compare_names(left.name, right.name);
      break;
    default:
      order = right.phase_cycles <=> left.phase_cycles;
      break;
  }
  if (order != 0) return order;
  if (const auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) {
    return by_offset;
  }
  return compare_names(left.name, right.name);
}

}  // namespace tavu_profile
