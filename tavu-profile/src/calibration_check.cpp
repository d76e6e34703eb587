/*
 * Compares two calibration databases key by key and gives a verdict on the differences.
 * check_calibration walks both measurement lists in step, sorts each key into paired, vanished or
 * new, and drops those with too few samples. Pairs whose median moved beyond the tolerance become
 * changes, which are finally put in review order. The result carries its own copy of the failing
 * kinds, so passed() needs nothing but the result. The text functions convert between kinds and
 * their names, singly or as a comma-separated list.
 */
#include <tavu_profile/calibration_check.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace tavu_profile {
namespace {

// Indexed by the numeric value of CalibrationChangeKind: to_string and the parser cast between
// position and enumerator, so the order here must follow the enum's.
constexpr std::array<std::string_view, 4> kChangeNames = {"slower", "faster", "new", "vanished"};

// (current - baseline) / baseline; a rise from 0 is infinitely slower, 0 to 0 no change.
double relative_change(std::uint32_t baseline, std::uint32_t current) noexcept {
  if (baseline == 0) return current == 0 ? 0.0 : std::numeric_limits<double>::infinity();
  // Both sides become double before the subtraction, since a fall would wrap around in unsigned
  // arithmetic: 100 to 80 gives -0.2.
  return (static_cast<double>(current) - static_cast<double>(baseline)) /
         static_cast<double>(baseline);
}

// Review order: by kind; slower ones by falling relative change, faster ones by rising relative
// change (the largest fall first); then by key, which is unique, so the order is total.
bool reviewed_before(const CalibrationChange& left, const CalibrationChange& right) noexcept {
  if (left.kind != right.kind) return left.kind < right.kind;
  if (left.relative_change != right.relative_change) {
    if (left.kind == CalibrationChangeKind::Slower) {
      return left.relative_change > right.relative_change;
    }
    if (left.kind == CalibrationChangeKind::Faster) {
      return left.relative_change < right.relative_change;
    }
  }
  // Reached by new and vanished entries, and by equal changes, such as two rises from 0 that are
  // both infinite.
  return left.key < right.key;
}

}  // namespace

std::string_view to_string(CalibrationChangeKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  // The bounds check covers values cast from outside the enum, which would otherwise read past the
  // table.
  return index < kChangeNames.size() ? kChangeNames[index] : std::string_view("unknown");
}

std::optional<CalibrationChangeKind> parse_calibration_change_kind(std::string_view text) noexcept {
  for (std::size_t index = 0; index < kChangeNames.size(); ++index) {
    if (kChangeNames[index] == text) return static_cast<CalibrationChangeKind>(index);
  }
  return std::nullopt;
}

std::span<const std::string_view> calibration_change_kind_names() noexcept {
  return kChangeNames;
}

std::expected<std::set<CalibrationChangeKind>, std::string> parse_calibration_change_kinds(
    std::string_view text) {
  std::set<CalibrationChangeKind> kinds;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, `comma` is npos and substr takes the whole rest. Words are not trimmed, so
    // "slower, new" fails at " new"; an empty text or a trailing comma yields an empty word, which
    // is refused too.
    const std::string_view word = text.substr(0, comma);
    const auto kind = parse_calibration_change_kind(word);
    if (!kind) {
      return std::unexpected(std::string(1, '"').append(word) +
                             "\" is not a kind of change: expected a comma-separated list of "
                             "slower, faster, new, vanished");
    }
    // A repeated kind is accepted and collapses in the set.
    kinds.insert(*kind);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return kinds;
}

std::size_t CalibrationCheck::count(CalibrationChangeKind kind) const noexcept {
  return static_cast<std::size_t>(std::ranges::count(changes, kind, &CalibrationChange::kind));
}

bool CalibrationCheck::any_slower() const noexcept {
  return count(CalibrationChangeKind::Slower) > 0;
}

bool CalibrationCheck::passed() const noexcept {
  // No changes, or an empty `fail_on`, passes. The clock, target and build id flags have no say
  // here.
  return std::ranges::none_of(
      changes, [this](const CalibrationChange& c) { return fail_on.contains(c.kind); });
}

CalibrationCheck check_calibration(const CalibrationDatabase& baseline,
                                   const CalibrationDatabase& current,
                                   const CalibrationCheckOptions& options) {
  CalibrationCheck check;
  check.clock_differs = baseline.clock_hz != current.clock_hz;
  check.target_differs = baseline.target != current.target;
  check.build_id_differs = baseline.build_id != current.build_id;
  check.fail_on = options.fail_on;
  const double tolerance = options.tolerance.fraction();
  const auto too_few = [&options](const CalibrationMeasurement& m) {
    return m.samples < options.min_samples;
  };
  const auto& old_list = baseline.measurements;
  const auto& new_list = current.measurements;
  std::size_t old_index = 0;
  std::size_t new_index = 0;
  // Both lists are ascending by key, so one merge pass pairs equal keys.
  while (old_index < old_list.size() || new_index < new_list.size()) {
    // Testing for an exhausted list first keeps the key comparison in bounds. With old keys a, c
    // and new keys b, c, the passes yield a vanished, b new, then c paired, as neither flag is set
    // for equal keys.
    const bool take_old =
        new_index == new_list.size() ||
        (old_index < old_list.size() && old_list[old_index].key < new_list[new_index].key);
    const bool take_new =
        old_index == old_list.size() ||
        (new_index < new_list.size() && new_list[new_index].key < old_list[old_index].key);
    if (take_old) {
      const CalibrationMeasurement& gone = old_list[old_index++];
      if (too_few(gone)) {
        ++check.ignored;
        continue;
      }
      check.changes.push_back({.key = gone.key,
                               .kind = CalibrationChangeKind::Vanished,
                               .baseline_median_cycles = gone.median_cycles,
                               .baseline_samples = gone.samples});
      continue;
    }
    if (take_new) {
      const CalibrationMeasurement& added = new_list[new_index++];
      if (too_few(added)) {
        ++check.ignored;
        continue;
      }
      check.changes.push_back({.key = added.key,
                               .kind = CalibrationChangeKind::New,
                               .median_cycles = added.median_cycles,
                               .samples = added.samples});
      continue;
    }
    const CalibrationMeasurement& before = old_list[old_index++];
    const CalibrationMeasurement& after = new_list[new_index++];
    // One thin side is enough to drop the pair, which counts once in `ignored`.
    if (too_few(before) || too_few(after)) {
      ++check.ignored;
      continue;
    }
    // Counts pairs within the tolerance as well, so `compared` can exceed the number of slower and
    // faster changes.
    ++check.compared;
    const double change = relative_change(before.median_cycles, after.median_cycles);
    // Strict on both sides: with a tolerance of 0.25, 400 to 500 is not reported, while 400 to 501
    // is slower and 400 to 299 faster. A rise from 0 exceeds every finite tolerance.
    if (change > tolerance || change < -tolerance) {
      check.changes.push_back(
          {.key = after.key,
           .kind = change > 0 ? CalibrationChangeKind::Slower : CalibrationChangeKind::Faster,
           .baseline_median_cycles = before.median_cycles,
           .median_cycles = after.median_cycles,
           .baseline_samples = before.samples,
           .samples = after.samples,
           .relative_change = change});
    }
  }
  std::ranges::sort(check.changes, reviewed_before);
  return check;
}

}  // namespace tavu_profile
