// Calibration and the check of one database against another, on reports decoded from the input.
//
// calibrate_profiles over no report, one or two (of the same or of different clocks) is compared
// with the plain model in tavu-profile/tests/reference_model.*, and so is the merge of the
// reports' calibration states, in both orders. check_calibration of the first
// report's database against the second's, with a tolerance, a sample floor and failing kinds
// drawn from the input, is compared with a model written here from the contract: every key of
// either database looked up in both, classified on its own, the changes then put in review order.
// Tolerance texts and lists of kinds of change, which callers take from users, come from the
// input's last bytes; a tolerance read must print as a text that reads back.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/calibration_state.hpp>
#include <tavu_profile/calibration_tolerance.hpp>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "reference_model.hpp"

namespace {

using tavu_profile::CalibrationChange;
using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationCheck;
using tavu_profile::CalibrationCheckOptions;
using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationKey;
using tavu_profile::CalibrationMeasurement;

CalibrationCheck model_check(const CalibrationDatabase& baseline,
                             const CalibrationDatabase& current,
                             const CalibrationCheckOptions& options) {
  std::map<CalibrationKey, const CalibrationMeasurement*> before;
  std::map<CalibrationKey, const CalibrationMeasurement*> after;
  std::set<CalibrationKey> keys;
  for (const auto& m : baseline.measurements) {
    before[m.key] = &m;
    keys.insert(m.key);
  }
  for (const auto& m : current.measurements) {
    after[m.key] = &m;
    keys.insert(m.key);
  }
  CalibrationCheck check;
  check.clock_differs = baseline.clock_hz != current.clock_hz;
  check.target_differs = baseline.target != current.target;
  check.build_id_differs = baseline.build_id != current.build_id;
  check.fail_on = options.fail_on;
  const double tolerance = options.tolerance.fraction();
  for (const auto& key : keys) {
    const auto* old_one = before.contains(key) ? before[key] : nullptr;
    const auto* new_one = after.contains(key) ? after[key] : nullptr;
    if ((old_one != nullptr && old_one->samples < options.min_samples) ||
        (new_one != nullptr && new_one->samples < options.min_samples)) {
      ++check.ignored;
      continue;
    }
    CalibrationChange change{.key = key};
    if (old_one != nullptr) {
      change.baseline_median_cycles = old_one->median_cycles;
      change.baseline_samples = old_one->samples;
    }
    if (new_one != nullptr) {
      change.median_cycles = new_one->median_cycles;
      change.samples = new_one->samples;
    }
    if (old_one == nullptr) {
      change.kind = CalibrationChangeKind::New;
    } else if (new_one == nullptr) {
      change.kind = CalibrationChangeKind::Vanished;
    } else {
      ++check.compared;
      const double old_median = old_one->median_cycles;
      const double new_median = new_one->median_cycles;
      if (old_median == 0) {
        change.relative_change = new_median == 0 ? 0.0 : std::numeric_limits<double>::infinity();
      } else {
        change.relative_change = (new_median - old_median) / old_median;
      }
      if (std::abs(change.relative_change) <= tolerance) continue;
      change.kind = change.relative_change > 0 ? CalibrationChangeKind::Slower
                                               : CalibrationChangeKind::Faster;
    }
    check.changes.push_back(change);
  }
  // Slower ones, the largest rise first; faster ones, the largest fall first; new; vanished.
  const auto rank = [](const CalibrationChange& c) {
    switch (c.kind) {
      case CalibrationChangeKind::Slower:
        return -c.relative_change;
      case CalibrationChangeKind::Faster:
        return c.relative_change;
      default:
        return 0.0;
    }
  };
  std::sort(check.changes.begin(), check.changes.end(),
            [&rank](const CalibrationChange& l, const CalibrationChange& r) {
              if (l.kind != r.kind) return l.kind < r.kind;
              if (rank(l) != rank(r)) return rank(l) < rank(r);
              return l.key < r.key;
            });
  return check;
}

std::string difference(const CalibrationCheck& actual, const CalibrationCheck& expected) {
  if (actual.compared != expected.compared) return "compared";
  if (actual.ignored != expected.ignored) return "ignored";
  if (actual.clock_differs != expected.clock_differs) return "clock_differs";
  if (actual.target_differs != expected.target_differs) return "target_differs";
  if (actual.build_id_differs != expected.build_id_differs) return "build_id_differs";
  if (actual.fail_on != expected.fail_on) return "fail_on";
  if (actual.changes.size() != expected.changes.size()) {
    return "change count " + std::to_string(actual.changes.size()) + " against " +
           std::to_string(expected.changes.size());
  }
  for (std::size_t index = 0; index < actual.changes.size(); ++index) {
    const auto& a = actual.changes[index];
    const auto& e = expected.changes[index];
    if (a.key != e.key || a.kind != e.kind ||
        a.baseline_median_cycles != e.baseline_median_cycles ||
        a.median_cycles != e.median_cycles || a.baseline_samples != e.baseline_samples ||
        a.samples != e.samples || a.relative_change != e.relative_change) {
      return "change " + std::to_string(index) + " (" + a.key.kernel + ")";
    }
  }
  for (const auto kind : {CalibrationChangeKind::Slower, CalibrationChangeKind::Faster,
                          CalibrationChangeKind::New, CalibrationChangeKind::Vanished}) {
    const auto listed = static_cast<std::size_t>(
        std::ranges::count(expected.changes, kind, &CalibrationChange::kind));
    if (actual.count(kind) != listed) return "count(" + std::string(to_string(kind)) + ")";
  }
  const bool passed = std::ranges::none_of(expected.changes, [&](const CalibrationChange& c) {
    return expected.fail_on.contains(c.kind);
  });
  if (actual.passed() != passed) return "passed";
  if (actual.any_slower() != (actual.count(CalibrationChangeKind::Slower) > 0)) {
    return "any_slower";
  }
  return {};
}

// A text from the input: a few bytes, mostly digits, points, signs and the percent sign.
std::string decode_text(tavu_fuzz::FuzzInput& in) {
  static constexpr std::string_view kAlphabet = "0123456789.%-+e, slowerfastnewvanished";
  std::string text;
  for (std::uint32_t length = in.below(12); length > 0; --length) {
    const std::uint8_t byte = in.byte();
    text.push_back(byte < 200 ? kAlphabet[byte % kAlphabet.size()] : static_cast<char>(byte));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavu_fuzz::FuzzInput in(data, size);
  auto decoded = tavu_fuzz::decode_report_case(in);
  const std::uint8_t choices = decoded.choices;
  std::vector<tavu_package::ProfileReport> reports;
  reports.push_back(std::move(decoded.report));
  reports.push_back(tavu_fuzz::decode_report(in));
  if ((choices & 4) != 0) reports[1].clock_hz = reports[0].clock_hz;

  // Calibration over no report, the first, or both.
  const std::size_t used = (choices & 3) == 1 ? 0 : (choices & 3) == 2 ? 2 : 1;
  const std::span<const tavu_package::ProfileReport> given(reports.data(), used);
  tavu_fuzz::check(
      tavu_reference::difference(tavu_profile::calibrate_profiles(given, "target", "build"),
                                 tavu_reference::calibrate(given, "target", "build")),
      "calibrate_profiles");

  // The same reports one state each, merged in either order and through their byte form.
  for (const bool reversed : {false, true}) {
    tavu_profile::CalibrationState merged;
    std::expected<void, std::string_view> folded;
    for (std::size_t i = 0; i < used && folded; ++i) {
      const auto state =
          tavu_profile::parse_calibration_state(tavu_profile::calibration_state_bytes(
              tavu_profile::calibration_state(given[reversed ? used - 1 - i : i])));
      tavu_fuzz::require(state.has_value(), "a state's bytes do not read back");
      folded = tavu_profile::merge_calibration(merged, *state);
    }
    const auto finished = folded ? tavu_profile::finish_calibration(merged, "target", "build")
                                 : std::unexpected(folded.error());
    tavu_fuzz::check(
        tavu_reference::difference(finished, tavu_reference::calibrate(given, "target", "build")),
        "merged calibration states");
  }

  // The check of the first report's database against the second's.
  const auto baseline = tavu_profile::calibrate_profiles({&reports[0], 1}, "target", "build");
  const auto current = tavu_profile::calibrate_profiles(
      {&reports[1], 1}, "target", (choices & 0x40) != 0 ? "build" : "other build");
  tavu_fuzz::require(baseline && current, "calibrate_profiles refused one report");
  CalibrationCheckOptions options;
  static constexpr std::array<std::uint64_t, 4> kFloors{0, 1, 2, 40};
  options.min_samples = kFloors[(choices >> 4) % 4];
  const auto fraction = tavu_profile::CalibrationTolerance::from_fraction(in.byte() / 256.0);
  tavu_fuzz::require(fraction.has_value(), "from_fraction refused a fraction in [0, 1)");
  if ((choices & 0x80) != 0) options.tolerance = *fraction;
  options.fail_on.clear();
  const std::uint8_t fail_on = in.byte();
  for (std::uint8_t kind = 0; kind < 4; ++kind) {
    if ((fail_on >> kind & 1) != 0)
      options.fail_on.insert(static_cast<CalibrationChangeKind>(kind));
  }
  tavu_fuzz::check(difference(tavu_profile::check_calibration(*baseline, *current, options),
                              model_check(*baseline, *current, options)),
                   "check_calibration");
  tavu_fuzz::check(difference(tavu_profile::check_calibration(*current, *current, options),
                              model_check(*current, *current, options)),
                   "check_calibration against itself");

  // Texts as users write them.
  const std::string text = decode_text(in);
  if (const auto tolerance = tavu_profile::CalibrationTolerance::parse(text)) {
    tavu_fuzz::require(std::isfinite(tolerance->fraction()) && tolerance->fraction() >= 0,
                       "a tolerance read is negative or not finite");
    const std::string shown = tolerance->to_string();
    const auto again = tavu_profile::CalibrationTolerance::parse(shown);
    if (!again) {
      std::fprintf(stderr, "\"%s\" reads, but prints as \"%s\", which does not\n", text.c_str(),
                   shown.c_str());
      std::abort();
    }
  }
  if (const auto kinds = tavu_profile::parse_calibration_change_kinds(text)) {
    tavu_fuzz::require(!kinds->empty(), "a list of kinds of change read as no kind");
  }
  return 0;
}
