/*
 * Finds the names in a list that lie closest to a given word. nearest_names folds ASCII case,
 * measures each candidate with edit_distance and keeps those within the allowance that
 * allowed_edits derives from the word's length. Names related only by a shared beginning are held
 * apart and used when no name is near enough. Survivors are ordered by distance, then natural
 * order, and cut to the requested count.
 */
#include <tavu_profile/name_suggestion.hpp>

#include <algorithm>
#include <tuple>
#include <utility>

#include <tavu_profile/natural_order.hpp>

namespace tavu_profile {
namespace {

char folded(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold_case(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), folded);
  return result;
}

bool one_begins_the_other(std::string_view a, std::string_view b) noexcept {
  const std::string_view shorter = a.size() < b.size() ? a : b;
  const std::string_view longer = a.size() < b.size() ? b : a;
  // The minimum of three stops an empty or very short text from counting as the beginning of
  // nearly every name.
  return shorter.size() >= 3 && longer.starts_with(shorter);
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table: the one two above is needed for a swap.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> above(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    above[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + substitution});
      // A swap of two neighbours costs one edit: "ab" to "ba" gives 1, where substitutions alone
      // give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // After both swaps, before and above hold the last two rows, and row holds the oldest, to be
    // overwritten.
    std::swap(before, above);
    std::swap(above, row);
  }
  return above[b.size()];
}

std::size_t allowed_edits(std::size_t length) noexcept {
  if (length <= 5) return 1;
  if (length <= 10) return 2;
  // One more edit per five characters: 11 to 15 allow 3, 16 allows 4. The returns above keep
  // length - 6 from wrapping.
  return 2 + (length - 6) / 5;
}

std::vector<std::string> nearest_names(std::string_view word,
                                       std::span<const std::string_view> names, std::size_t count) {
  const std::string folded_word = fold_case(word);
  const std::size_t allowed = allowed_edits(word.size());
  // (distance, name) of every name within the allowance, and of every name begun.
  std::vector<std::pair<std::size_t, std::string_view>> near;
  std::vector<std::pair<std::size_t, std::string_view>> begun;
  for (const std::string_view name : names) {
    if (name == word) continue;
    const std::string folded_name = fold_case(name);
    const std::size_t length_gap =
        name.size() > word.size() ? name.size() - word.size() : word.size() - name.size();
    const bool begins = one_begins_the_other(folded_word, folded_name);
    // The distance is never less than the length gap, so this skips the table without losing a
    // near name.
    if (!begins && length_gap > allowed) continue;
    const std::size_t distance = edit_distance(folded_word, folded_name);
    if (distance <= allowed) {
      near.emplace_back(distance, name);
    } else if (begins) {
      begun.emplace_back(distance, name);
    }
  }
  if (near.empty()) near = std::move(begun);
  std::ranges::sort(near, [](const auto& left, const auto& right) {
    if (left.first != right.first) return left.first < right.first;
    return natural_less(left.second, right.second);
  });
  // Equal names have equal distances, so sorting has made them neighbours, as unique requires.
  const auto repeated = std::ranges::unique(
      near, [](const auto& left, const auto& right) { return left.second == right.second; });
  near.erase(repeated.begin(), repeated.end());
  std::vector<std::string> result;
  for (std::size_t index = 0; index < near.size() && index < count; ++index)
    result.emplace_back(near[index].second);
  return result;
}

}  // namespace tavu_profile
