/*
 * Checks how tolerances and kinds of change are read and printed, and how check_calibration
 * compares a baseline database with a current one. Small builders make the databases in memory, so
 * a case states little more than kernels and medians. Tables of cases fix the boundaries and error
 * messages, and a last test compares whole results with a separate model on random keys. The
 * databases here list their measurements in ascending key order; keep to that when adding cases,
 * since the comparison is a merge pass.
 */
#include <tavu_profile/calibration_check.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavu_profile::CalibrationChangeKind;
using tavu_profile::CalibrationCheckOptions;
using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationKey;
using tavu_profile::CalibrationMeasurement;
using tavu_profile::CalibrationTolerance;
using tavu_profile::check_calibration;

// Fields not named in the initializer keep their defaults. A single sample is the default, so a
// test that uses a sample floor has to pass its own number.
CalibrationMeasurement measurement(std::string kernel, std::uint32_t median,
                                   std::map<std::string, std::string> dimensions = {},
                                   std::uint64_t samples = 1) {
  return {.key = {.kernel = std::move(kernel), .dimensions = std::move(dimensions)},
          .samples = samples,
          .median_cycles = median};
}

// Keeps the measurements in the order given, without sorting them. The shared default clock means
// two databases differ in clock only where a test asks for it.
CalibrationDatabase database(std::vector<CalibrationMeasurement> measurements,
                             std::uint64_t clock_hz = 1000) {
  CalibrationDatabase result;
  result.clock_hz = clock_hz;
  result.measurements = std::move(measurements);
  return result;
}

// Calling value() on a refused text throws, so a mistyped tolerance fails the test instead of
// passing as some other number.
CalibrationTolerance tolerance(std::string_view text) {
  return CalibrationTolerance::parse(text).value();
}

// A percentage may exceed 100, but a bare number must stay below 1: "150%" reads as 1.5, while "1"
// could mean 1% or 100% and is refused.
TEST(CalibrationTolerance, ReadsPercentagesAndUnambiguousFractions) {
  struct Case {
    std::string_view text;
    double fraction;  // -1: refused
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"5%", 0.05, ""},
      {"0.05", 0.05, ""},
      {".5", 0.5, ""},
      {"0", 0.0, ""},
      {"0%", 0.0, ""},
      {"-0", 0.0, ""},
      {"2.5%", 0.025, ""},
      {"150%", 1.5, ""},
      {"0.999", 0.999, ""},
      {"5", -1,
       "\"5\" is ambiguous: write \"5%\" for a percentage, or a fraction below 1 such as "
       "0.05"},
      {"1", -1, "ambiguous"},
      {"1.0", -1, "ambiguous"},
      {"-0.05", -1, "\"-0.05\" is negative: a tolerance is 0 or more"},
      {"-5%", -1, "negative"},
      {"", -1, "\"\" is not a tolerance: write a percentage such as 5% or a fraction below 1"},
      {"%", -1, "not a tolerance"},
      {"5%%", -1, "not a tolerance"},
      {"+5%", -1, "not a tolerance"},
      {" 5%", -1, "not a tolerance"},
      {"5 %", -1, "not a tolerance"},
      {"5e-2", -1, "not a tolerance"},
      {"1.2.3", -1, "not a tolerance"},
      {".", -1, "not a tolerance"},
      {"nan", -1, "not a tolerance"},
      {"inf%", -1, "not a tolerance"},
      {"0x1", -1, "not a tolerance"},
      {"five", -1, "not a tolerance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = CalibrationTolerance::parse(c.text);
    // A negative fraction in the table marks a text that must be refused. The message is matched
    // as a substring, so a case can give the full wording or just its telling part.
    if (c.fraction < 0) {
      ASSERT_FALSE(parsed);
      EXPECT_NE(parsed.error().find(c.message), std::string::npos) << parsed.error();
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_DOUBLE_EQ(parsed->fraction(), c.fraction);
    // 0.0 and -0.0 compare equal, so the line above cannot tell them apart. This one makes sure
    // that "-0" reads as plain zero.
    EXPECT_FALSE(std::signbit(parsed->fraction()));
  }
  // "N%" is exactly the fraction N/100 as the same literal, so both spellings compare equal.
  EXPECT_EQ(tolerance("7%"), tolerance("0.07"));
  EXPECT_EQ(tolerance("7%").to_string(), "7%");
  // Tolerances print as percentages whichever way they were written: 0.005 times 100 is 0.5.
  EXPECT_EQ(tolerance("0.005").to_string(), "0.5%");
  EXPECT_EQ(CalibrationTolerance().to_string(), "5%");
  // Whatever reads prints, to six significant digits, as a text that reads back: never with an
  // exponent.
  for (const auto& [text, shown] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"10000000%", "10000000%"},
           {"123456789%", "123457000%"},
           {"0.00001%", "0.00001%"},
           {"0.0000001", "0.00001%"},
           {"0.1234567%", "0.123457%"}}) {
    EXPECT_EQ(tolerance(text).to_string(), shown);
    EXPECT_TRUE(CalibrationTolerance::parse(shown)) << shown;
  }
  // 5e-324 stands for the smallest positive double. Written without an exponent its percentage
  // needs more than 300 decimal places, and that text must still be readable.
  const auto tiny = CalibrationTolerance::from_fraction(5e-324).value();
  EXPECT_TRUE(CalibrationTolerance::parse(tiny.to_string()));

  EXPECT_DOUBLE_EQ(CalibrationTolerance::from_fraction(0.1).value().fraction(), 0.1);
  // The number is shown bare here, whereas parse puts the text it was given in quotes.
  EXPECT_EQ(CalibrationTolerance::from_fraction(-0.1).error(),
            "-0.1 is negative: a tolerance is 0 or more");
  EXPECT_EQ(CalibrationTolerance::from_fraction(5).error(),
            "5 is ambiguous: write \"5%\" for a percentage, or a fraction below 1 such as 0.05");
  // NaN compares false with every number, so checks for "below 0" and "1 or more" would not catch
  // it by themselves.
  EXPECT_FALSE(CalibrationTolerance::from_fraction(std::nan("")));
  EXPECT_FALSE(CalibrationTolerance::from_fraction(INFINITY));
  // -0.0 is not less than 0, so it is accepted, and its sign must be gone afterwards.
  EXPECT_FALSE(std::signbit(CalibrationTolerance::from_fraction(-0.0).value().fraction()));
}

// Printing a kind and parsing the text must give the kind back. Parsing is exact: neither the
// synonym "added" nor the capitalised "Slower" is taken.
TEST(CalibrationCheck, NamesItsKindsOfChangeOneWay) {
  for (const auto kind : {CalibrationChangeKind::Slower, CalibrationChangeKind::Faster,
                          CalibrationChangeKind::New, CalibrationChangeKind::Vanished}) {
    EXPECT_EQ(tavu_profile::parse_calibration_change_kind(tavu_profile::to_string(kind)), kind);
  }
  EXPECT_EQ(tavu_profile::to_string(CalibrationChangeKind::New), "new");
  EXPECT_EQ(tavu_profile::to_string(CalibrationChangeKind::Vanished), "vanished");
  EXPECT_EQ(tavu_profile::parse_calibration_change_kind("added"), std::nullopt);
  EXPECT_EQ(tavu_profile::parse_calibration_change_kind("Slower"), std::nullopt);

  using Kinds = std::set<CalibrationChangeKind>;
  // The result is a set, so naming a kind twice is no error and counts once.
  EXPECT_EQ(tavu_profile::parse_calibration_change_kinds("slower,new,slower").value(),
            (Kinds{CalibrationChangeKind::Slower, CalibrationChangeKind::New}));
  EXPECT_EQ(tavu_profile::parse_calibration_change_kinds("vanished").value(),
            Kinds{CalibrationChangeKind::Vanished});
  // Empty pieces are refused at either end and alone, and so is a space after a comma. Each
  // refusal lists the kinds that would have been accepted.
  for (const std::string_view bad : {"", "slower,", ",new", "slower, new", "removed"}) {
    const auto parsed = tavu_profile::parse_calibration_change_kinds(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().find("slower, faster, new, vanished"), std::string::npos);
  }
  // The first 28 characters are enough to show that the message quotes the offending piece "gone"
  // and not the whole list.
  EXPECT_EQ(tavu_profile::parse_calibration_change_kinds("slower,gone").error().substr(0, 28),
            "\"gone\" is not a kind of chan");
}

// Each database holds one key, so a case yields one change or none. The move is measured against
// the baseline and must exceed the tolerance: 100 to 106 is 0.06, beyond 0.05, while 100 to 105 is
// not.
TEST(CalibrationCheck, ClassifiesMovesBeyondTheTolerance) {
  struct Case {
    std::uint32_t baseline;
    std::uint32_t current;
    std::string_view tolerance;
    bool reported;
    CalibrationChangeKind kind;
  };
  const std::vector<Case> cases = {
      {100, 106, "5%", true, CalibrationChangeKind::Slower},
      {100, 105, "5%", false, {}},  // exactly the tolerance is not a move beyond it
      {100, 95, "5%", false, {}},
      {100, 94, "5%", true, CalibrationChangeKind::Faster},
      {0, 0, "5%", false, {}},
      {0, 1, "5%", true,
       CalibrationChangeKind::Slower},  // any rise from 0 is beyond every tolerance
      {1, 0, "5%", true, CalibrationChangeKind::Faster},
      {100, 100, "0", false, {}},  // an unchanged median is no change at the smallest tolerance
      {100, 101, "0", true, CalibrationChangeKind::Slower},
      {100, 260, "150%", true, CalibrationChangeKind::Slower},
      {100, 250, "150%", false, {}},
      {100, 1, "150%", false, {}},  // no fall is beyond 100%
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baseline) + " -> " + std::to_string(c.current) + " at " +
                 std::string(c.tolerance));
    const auto check = check_calibration(database({measurement("k", c.baseline)}),
                                         database({measurement("k", c.current)}),
                                         {.tolerance = tolerance(c.tolerance)});
    // A key found on both sides counts as compared even when its median did not move enough to be
    // reported.
    EXPECT_EQ(check.compared, 1U);
    // Has to be an assertion that ends the test, because the lines below index the first change.
    ASSERT_EQ(check.changes.size(), c.reported ? 1U : 0U);
    EXPECT_EQ(check.any_slower(), c.reported && c.kind == CalibrationChangeKind::Slower);
    // With default options a slower median is the one thing here that fails the check; the cases
    // that got faster still pass.
    EXPECT_EQ(check.passed(), !check.any_slower());
    if (!c.reported) continue;
    EXPECT_EQ(check.changes[0].kind, c.kind);
    EXPECT_EQ(check.changes[0].baseline_median_cycles, c.baseline);
    EXPECT_EQ(check.changes[0].median_cycles, c.current);
  }
  // Without options the tolerance is 5%. The change is relative to the baseline: (250 - 200) / 200
  // is 0.25.
  const auto slower =
      check_calibration(database({measurement("k", 200)}), database({measurement("k", 250)}));
  EXPECT_DOUBLE_EQ(slower.changes[0].relative_change, 0.25);
  // A rise from 0 has no finite ratio, so the relative change is reported as infinite.
  EXPECT_TRUE(
      std::isinf(check_calibration(database({measurement("k", 0)}), database({measurement("k", 3)}))
                     .changes[0]
                     .relative_change));
}

// Starts from two equal databases and then changes the current one step by step, so that a flag
// raised for the wrong field shows up.
TEST(CalibrationCheck, NotesDifferencesOfClockTargetAndBuild) {
  CalibrationDatabase baseline = database({measurement("k", 10)});
  baseline.target = "t1";
  baseline.build_id = "41";
  CalibrationDatabase current = baseline;
  auto check = check_calibration(baseline, current);
  EXPECT_FALSE(check.clock_differs || check.target_differs || check.build_id_differs);
  current.build_id = "42";
  check = check_calibration(baseline, current);
  EXPECT_TRUE(check.build_id_differs);
  EXPECT_FALSE(check.target_differs || check.clock_differs);
  // The build still differs from the step before; only the two flags that should newly rise are
  // checked.
  current.target = "t2";
  current.clock_hz = 2000;
  check = check_calibration(baseline, current);
  EXPECT_TRUE(check.target_differs && check.clock_differs);
}

TEST(CalibrationCheck, FailsOnTheChosenKindsOnly) {
  // One of each kind: a slower, b faster, c vanished, d new.
  const auto baseline =
      database({measurement("a", 10), measurement("b", 10), measurement("c", 10)});
  // 10 to 20 is +100% and 10 to 5 is -50%, both well beyond the default tolerance.
  const auto current = database({measurement("a", 20), measurement("b", 5), measurement("d", 10)});
  using Kinds = std::set<CalibrationChangeKind>;
  // The flag is the expected verdict. An empty set of kinds passes although every kind of change
  // is present.
  const std::vector<std::pair<Kinds, bool>> cases = {
      {{CalibrationChangeKind::Slower}, false},
      {{}, true},
      {{CalibrationChangeKind::New}, false},
      {{CalibrationChangeKind::Vanished, CalibrationChangeKind::Faster}, false},
  };
  for (const auto& [fail_on, passed] : cases) {
    // Empty braces give the default tolerance. The set of kinds decides the verdict alone: the
    // counts below are the same in every case.
    const auto check = check_calibration(baseline, current, {.tolerance = {}, .fail_on = fail_on});
    EXPECT_EQ(check.passed(), passed);
    EXPECT_EQ(check.fail_on, fail_on);
    EXPECT_EQ(check.count(CalibrationChangeKind::Slower), 1U);
    EXPECT_EQ(check.count(CalibrationChangeKind::Vanished), 1U);
  }
  // New and vanished keys alone fail only when asked to.
  const auto keys_only = database({measurement("a", 20), measurement("d", 10)});
  // "a" is unchanged and "d" is new, which the default options report without failing.
  EXPECT_TRUE(check_calibration(database({measurement("a", 20)}), keys_only).passed());
  EXPECT_FALSE(check_calibration(database({measurement("a", 20)}), keys_only,
                                 {.tolerance = {}, .fail_on = {CalibrationChangeKind::New}})
                   .passed());
}

// Changes are grouped by kind in the order slower, faster, new, vanished. Within slower and faster
// the largest move comes first, and new and vanished keys follow key order.
TEST(CalibrationCheck, ListsChangesForReviewWorstFirst) {
  // "b" with a block is a different key from "b" without one: the first stays at 100 on both
  // sides, the second exists only in the current database and so is new.
  const auto baseline = database({measurement("a", 10), measurement("b", 100, {{"block", "1"}}),
                                  measurement("c", 10), measurement("e", 100), measurement("f", 0),
                                  measurement("g", 100), measurement("h", 100)});
  const auto current =
      database({measurement("a", 12), measurement("b", 10), measurement("b", 100, {{"block", "1"}}),
                measurement("d", 10), measurement("e", 300), measurement("f", 5),
                measurement("g", 50), measurement("h", 90)},
               2000);
  const auto check = check_calibration(baseline, current);
  // Six of the seven baseline keys are also in the current database; "c" is the one missing.
  EXPECT_EQ(check.compared, 6U);
  EXPECT_TRUE(check.clock_differs);
  std::vector<std::pair<std::string, CalibrationChangeKind>> got;
  for (const auto& change : check.changes)
    got.emplace_back(change.key.kernel, change.kind);
  const std::vector<std::pair<std::string, CalibrationChangeKind>> want = {
      {"f", CalibrationChangeKind::Slower},  // from 0: infinitely slower
      {"e", CalibrationChangeKind::Slower},  // +200%
      {"a", CalibrationChangeKind::Slower},  // +20%
      {"g", CalibrationChangeKind::Faster},  // -50%
      {"h", CalibrationChangeKind::Faster},  // -10%
      {"b", CalibrationChangeKind::New},      {"d", CalibrationChangeKind::New},
      {"c", CalibrationChangeKind::Vanished},
  };
  EXPECT_EQ(got, want);
  // The rows above compare kernel names only, so this makes sure that the new "b" is the key
  // without dimensions.
  EXPECT_EQ(check.changes[5].key, (CalibrationKey{.kernel = "b", .dimensions = {}}));
  EXPECT_EQ(check.changes[5].median_cycles, 10U);
  EXPECT_EQ(check.changes[5].samples, 1U);
  // A vanished key has numbers on the baseline side only, as a new key has them on the current
  // side.
  EXPECT_EQ(check.changes[7].baseline_median_cycles, 10U);
  EXPECT_EQ(check.changes[7].baseline_samples, 1U);
}

// The merge pass, the sample floor and the review order against a map-based model on random key
// sets.
TEST(CalibrationCheck, AgreesWithAMapModel) {
  // The fixed seed repeats the same rounds on every run, so a failure can be reproduced.
  std::mt19937 random(9);
  for (int round = 0; round < 300; ++round) {
    std::map<CalibrationKey, CalibrationMeasurement> old_keys;
    std::map<CalibrationKey, CalibrationMeasurement> new_keys;
    for (int i = 0; i < 12; ++i) {
      // Six kernels, each without a block or with one of three, make 24 possible keys. Twelve
      // draws therefore often hit a key again, and a later draw replaces the earlier one.
      CalibrationKey key{.kernel = std::string(1, static_cast<char>('a' + random() % 6)),
                         .dimensions = {}};
      if (random() % 2) key.dimensions["block"] = std::to_string(random() % 3);
      // Medians are 0, 10, 20 or 30, so rises from zero and falls to zero come up often.
      const auto median = static_cast<std::uint32_t>(random() % 4 * 10);
      const std::uint64_t samples = 1 + random() % 4;
      auto& side = random() % 2 ? old_keys : new_keys;
      side[key] = {.key = key, .samples = samples, .median_cycles = median};
      // Adds near misses: with 10 on the old side and 11 on the new, the move is exactly the 10%
      // tolerance and must not be reported. The side is drawn again, so the entry may also replace
      // the one just written.
      if (random() % 3 == 0) {
        auto& other = random() % 2 ? old_keys : new_keys;
        other[key] = {.key = key, .samples = 1 + random() % 4, .median_cycles = median + 1};
      }
    }
    // Samples run from 1 to 4, so a floor of 0 or 1 ignores nothing, while 2 and 3 leave keys out.
    const std::uint64_t min_samples = random() % 4;
    CalibrationDatabase baseline;
    CalibrationDatabase current;
    // Walking a std::map gives the measurements in ascending key order.
    for (const auto& [key, m] : old_keys)
      baseline.measurements.push_back(m);
    for (const auto& [key, m] : new_keys)
      current.measurements.push_back(m);

    // (kind, order within the kind, key): slower by falling change, faster by rising change.
    using Row = std::tuple<CalibrationChangeKind, double, CalibrationKey>;
    std::vector<Row> want;
    std::size_t compared = 0;
    std::size_t ignored = 0;
    for (const auto& [key, before] : old_keys) {
      const auto found = new_keys.find(key);
      if (found == new_keys.end()) {
        // A key on one side only is judged by its own samples. Below the floor it counts as
        // ignored and is not reported as vanished.
        if (before.samples < min_samples) {
          ++ignored;
        } else {
          want.emplace_back(CalibrationChangeKind::Vanished, 0.0, key);
        }
        continue;
      }
      const auto& after = found->second;
      // One side below the floor is enough to leave the pair out, and it then counts once as
      // ignored, not as compared.
      if (before.samples < min_samples || after.samples < min_samples) {
        ++ignored;
        continue;
      }
      ++compared;
      const double old_median = before.median_cycles;
      const double new_median = after.median_cycles;
      if (new_median > old_median * 1.1) {
        // The rise is stored negated so that an ascending sort puts the largest first; a rise from
        // 0 becomes minus infinity and leads.
        const double change = old_median == 0 ? INFINITY : new_median / old_median - 1;
        want.emplace_back(CalibrationChangeKind::Slower, -change, key);
      }
      if (new_median < old_median * 0.9) {
        // Falls are negative already: -0.5 sorts before -0.1, so the largest fall comes first
        // without negating.
        want.emplace_back(CalibrationChangeKind::Faster, new_median / old_median - 1, key);
      }
    }
    for (const auto& [key, after] : new_keys) {
      // Keys on both sides were settled in the loop above; counting them here would double them.
      if (old_keys.contains(key)) continue;
      if (after.samples < min_samples) {
        ++ignored;
      } else {
        want.emplace_back(CalibrationChangeKind::New, 0.0, key);
      }
    }
    std::ranges::sort(want, [](const Row& left, const Row& right) {
      // Changes that differ by rounding only count as equal, and fall back to key order.
      const auto& [kind_l, order_l, key_l] = left;
      const auto& [kind_r, order_r, key_r] = right;
      if (kind_l != kind_r) return kind_l < kind_r;
      // The model and the check may round a ratio differently, so a tiny difference must not
      // decide the order. Two rises from 0 are both infinite and go by key.
      if (std::abs(order_l - order_r) > 1e-12 && !(std::isinf(order_l) && std::isinf(order_r))) {
        return order_l < order_r;
      }
      return key_l < key_r;
    });

    const auto check = check_calibration(
        baseline, current, {.tolerance = tolerance("10%"), .min_samples = min_samples});
    EXPECT_EQ(check.compared, compared);
    EXPECT_EQ(check.ignored, ignored);
    std::vector<std::pair<CalibrationChangeKind, CalibrationKey>> got;
    for (const auto& change : check.changes)
      got.emplace_back(change.kind, change.key);
    std::vector<std::pair<CalibrationChangeKind, CalibrationKey>> expected;
    for (const auto& [kind, order, key] : want)
      expected.emplace_back(kind, key);
    // Compares the lists position by position, so the order is tested along with the content.
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
