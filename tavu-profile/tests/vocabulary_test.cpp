/*
 * Checks the fixed names of the profile library's enumerations and how its result fields are
 * listed. A shared template drives each name table through printing and parsing, using the
 * position in the table as the enumerator's value. Further tests pin alternative spellings, diff
 * sort orders, the keys of group dimensions and the splitting of metadata filters. The last two
 * collect what visit_fields hands to a callback and compare it, order included, with a list built
 * by hand. The tests share no state and can run in any order.
 */
#include <tavu_profile/vocabulary.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_profile/result_fields.hpp>

#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_profile::GroupBy;

// Every name parses back to its enumerator, the names are distinct, the value after the last is
// "unknown", and texts that differ in case, spacing or by a character name nothing.
template <class Enum, class Parse>
void check_names(std::span<const std::string_view> names, Parse parse) {
  // Holds views, not copies, so the storage behind names must outlive the loop. insert().second is
  // false for a repeated name, which is how duplicates show.
  std::set<std::string_view> seen;
  for (std::size_t index = 0; index < names.size(); ++index) {
    // Relies on the enumerators counting up from 0 in the order of the table; a gap or a swapped
    // pair makes the next two checks fail.
    const auto value = static_cast<Enum>(index);
    SCOPED_TRACE(names[index]);
    EXPECT_EQ(to_string(value), names[index]);
    EXPECT_EQ(parse(names[index]), value);
    EXPECT_TRUE(seen.insert(names[index]).second);
    std::string upper(names[index]);
    // Plain ASCII arithmetic ('k' becomes 'K'), so each name must start with a letter from a to z.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(parse(upper), std::nullopt);
    EXPECT_EQ(parse(std::string(names[index]) + " "), std::nullopt);
    // Drops the first character, "metadata" becoming "etadata". It follows that no name may equal
    // another name without its first letter.
    EXPECT_EQ(parse(names[index].substr(1)), std::nullopt);
  }
  // names.size() is the value one past the last name, so to_string must have an answer for values
  // outside the table.
  EXPECT_EQ(to_string(static_cast<Enum>(names.size())), "unknown");
  EXPECT_EQ(parse(""), std::nullopt);
  EXPECT_EQ(parse("unknown"), std::nullopt);
}

TEST(Vocabulary, EveryEnumerationRoundTripsThroughItsNames) {
  using namespace tavu_profile;
  // The counts are pinned because check_names loops over the table it is given, and an empty table
  // would pass its loop. A new enumerator needs its number raised here.
  ASSERT_EQ(group_by_names().size(), 6U);
  // The enumeration is given explicitly because no argument lets the compiler deduce it. to_string
  // is then found through the namespace of the enumeration, which is why ProfileStepKind from
  // tavu_package works too.
  check_names<GroupBy>(group_by_names(), parse_group_by);
  ASSERT_EQ(sort_by_names().size(), 5U);
  check_names<SortBy>(sort_by_names(), parse_sort_by);
  ASSERT_EQ(exchange_role_names().size(), 5U);
  check_names<ExchangeRole>(exchange_role_names(), parse_exchange_role);
  ASSERT_EQ(calibration_change_kind_names().size(), 4U);
  check_names<CalibrationChangeKind>(calibration_change_kind_names(),
                                     parse_calibration_change_kind);
  ASSERT_EQ(tavu_package::step_kind_names().size(), 4U);
  check_names<tavu_package::ProfileStepKind>(tavu_package::step_kind_names(),
                                             tavu_package::parse_profile_step_kind);
  // The names the command line and the module document.
  EXPECT_EQ(to_string(GroupBy::Metadata), "metadata");
  // The round trip compares the table with itself and would not notice a changed spelling, so a
  // few are written out. Sort names join words with a hyphen, role names with an underscore.
  EXPECT_EQ(to_string(SortBy::MaximumCycles), "maximum-cycles");
  EXPECT_EQ(to_string(ExchangeRole::PartnerBusy), "partner_busy");
  EXPECT_EQ(to_string(CalibrationChangeKind::Vanished), "vanished");
}

// The names tables show for a figure parse as the names results keep; a diff's sort names its
// order and compared figure; every accepted name parses.
TEST(Vocabulary, ShownNamesAndDiffSortsParse) {
  using namespace tavu_profile;
  EXPECT_EQ(parse_sort_by("busy-cycles"), SortBy::PhaseCycles);
  EXPECT_EQ(shown_name(SortBy::PhaseCycles), "busy-cycles");
  for (std::size_t index = 0; index < sort_by_names().size(); ++index) {
    // The table of kept names only supplies the number of values here; what is parsed is the shown
    // name, which may be a different word for the same value.
    EXPECT_EQ(parse_sort_by(shown_name(static_cast<SortBy>(index))), static_cast<SortBy>(index));
  }
  for (const std::string_view name : accepted_sort_by_names())
    EXPECT_TRUE(parse_sort_by(name)) << name;
  EXPECT_EQ(parse_exchange_role("both"), ExchangeRole::Simultaneous);
  for (std::size_t index = 0; index < exchange_role_names().size(); ++index) {
    const auto role = static_cast<ExchangeRole>(index);
    EXPECT_EQ(parse_exchange_role(shown_name(role)), role);
  }

  // Each row pairs a text with its parse. "slowdown", "mean" and "p50" are orders that bring
  // PhaseCycles with them, while the name of a figure brings the order Change, so "samples" gives
  // {Samples, Change}.
  const std::pair<std::string_view, std::optional<DiffSort>> sorts[] = {
      {"slowdown", DiffSort{SortBy::PhaseCycles, DiffOrder::Slowdown}},
      {"mean", DiffSort{SortBy::PhaseCycles, DiffOrder::Mean}},
      {"p50", DiffSort{SortBy::PhaseCycles, DiffOrder::P50}},
      {"busy-cycles", DiffSort{SortBy::PhaseCycles, DiffOrder::Change}},
      {"phase-cycles", DiffSort{SortBy::PhaseCycles, DiffOrder::Change}},
      {"name", DiffSort{SortBy::Name, DiffOrder::Change}},
      {"samples", DiffSort{SortBy::Samples, DiffOrder::Change}},
      {"change", std::nullopt},  // an order without a figure
      {"Mean", std::nullopt},
  };
  for (const auto& [name, sort] : sorts)
    EXPECT_EQ(parse_diff_sort(name), sort) << name;
  for (const std::string_view name : accepted_diff_sort_names())
    EXPECT_TRUE(parse_diff_sort(name)) << name;
  EXPECT_EQ(diff_sort_names().front(), "slowdown");
  EXPECT_EQ(to_string(DiffOrder::Change), "change");
  // The 4 here and the 7 below must stay outside their enumerations; adding an enumerator with
  // that value means changing the number.
  EXPECT_EQ(to_string(static_cast<DiffOrder>(4)), "unknown");
  EXPECT_EQ(to_string(SelectionPart::PhaseInstance), "phase instance");
  EXPECT_EQ(to_string(static_cast<SelectionPart>(7)), "unknown");
}

// dimension_names says, before any group exists, the keys group_key gives every group.
TEST(Vocabulary, DimensionNamesAreTheKeysOfEveryGroup) {
  tavu_profile::Query query;
  // The sample carries a "dtype" entry to match, so grouping by metadata has a key to report like
  // the other groupings.
  query.metadata_key = "dtype";
  const auto sample = compute(10, 20, "k", 3, 1, {{"dtype", "f16"}});
  for (std::size_t index = 0; index < tavu_profile::group_by_names().size(); ++index) {
    query.group_by = static_cast<GroupBy>(index);
    SCOPED_TRACE(tavu_profile::to_string(query.group_by));
    const auto key = tavu_profile::group_key(query, 7, sample);
    std::vector<std::string_view> keys;
    for (const auto& entry : key.dimensions)
      keys.emplace_back(entry.first);
    const auto names = tavu_profile::dimension_names(query.group_by);
    // Comparing vectors checks the order of the dimensions as well as their names.
    EXPECT_EQ(keys, std::vector<std::string_view>(names.begin(), names.end()));
  }
  EXPECT_TRUE(tavu_profile::dimension_names(static_cast<GroupBy>(99)).empty());
}

TEST(Vocabulary, MetadataFilterSplitsAtTheFirstEquals) {
  struct Case {
    std::string_view text;
    std::string name;
    std::optional<std::string> value;
  };
  // A text without "=" has no value, whereas "a=" has an empty one, and the two must stay
  // distinct. The last row gives its lengths explicitly because a plain literal would end at the
  // zero byte; that byte and 0xff must come through unchanged.
  const std::vector<Case> cases{
      {"dtype", "dtype", std::nullopt},
      {"dtype=f16", "dtype", "f16"},
      {"a=b=c", "a", "b=c"},
      {"=x", "", "x"},
      {"a=", "a", ""},
      {"", "", std::nullopt},
      {"=", "", ""},
      {std::string_view("n\0m=v\xff", 6), std::string("n\0m", 3), "v\xff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto filter = tavu_profile::parse_metadata_filter(c.text);
    EXPECT_EQ(filter.name, c.name);
    EXPECT_EQ(filter.value, c.value);
  }
}

// The role accessors by enumerator agree with the named ones, for both count types, and the
// field lists of the roles name them in enumerator order.
TEST(Vocabulary, RolesByEnumeratorMatchTheirCounters) {
  using tavu_profile::ExchangeRole;
  // Each count is different, so swapped counters cannot cancel out. The window of 9 is not a role
  // and must not turn up among the visited fields.
  const tavu_profile::ExchangeRoleTotals totals{
      .send = 1, .receive = 2, .simultaneous = 3, .partner_busy = 4, .idle = 5, .window = 9};
  std::vector<std::string_view> names;
  std::vector<std::uint64_t> values;
  tavu_profile::visit_fields(totals, [&](std::string_view name, std::uint64_t value) {
    names.push_back(name);
    values.push_back(value);
  });
  const auto expected = tavu_profile::exchange_role_names();
  EXPECT_EQ(names, std::vector<std::string_view>(expected.begin(), expected.end()));
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  for (std::size_t role = 0; role < values.size(); ++role) {
    EXPECT_EQ(tavu_profile::role_cycles(totals, static_cast<ExchangeRole>(role)), values[role]);
  }
  EXPECT_EQ(tavu_profile::role_cycles(totals, static_cast<ExchangeRole>(9)), 0U);
  // One step whose activities give every role a different count.
  const auto cycles = tavu_profile::exchange_role_cycles(
      std::vector<tavu_package::ProfileExchangeActivity>{
          {.kind = tavu_package::ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = 6},
          {.kind = tavu_package::ExchangeActivityKind::Receive, .start_cycle = 4, .end_cycle = 8},
          {.kind = tavu_package::ExchangeActivityKind::PartnerBusy,
           .start_cycle = 7,
           .end_cycle = 8}},
      20);
  // Send is open for cycles 0 to 6 and Receive for 4 to 8, giving 6, 4 and an overlap of 2.
  // Unequal counts matter because an accessor returning its neighbour's figure would otherwise
  // pass.
  EXPECT_EQ(tavu_profile::role_cycles(cycles, ExchangeRole::Send), cycles.send());
  EXPECT_EQ(tavu_profile::role_cycles(cycles, ExchangeRole::Receive), cycles.receive());
  EXPECT_EQ(tavu_profile::role_cycles(cycles, ExchangeRole::Simultaneous), cycles.simultaneous());
  EXPECT_EQ(tavu_profile::role_cycles(cycles, ExchangeRole::PartnerBusy), cycles.partner_busy());
  EXPECT_EQ(tavu_profile::role_cycles(cycles, ExchangeRole::Idle), cycles.idle());
}

// A side of a change that is not there is absent from its fields, not 0.
TEST(ResultFields, ChangeFieldsAreAbsentOnTheMissingSide) {
  using tavu_profile::CalibrationChangeKind;
  struct Case {
    CalibrationChangeKind kind;
    bool baseline;
    bool current;
  };
  for (const Case c : {Case{CalibrationChangeKind::Slower, true, true},
                       Case{CalibrationChangeKind::Faster, true, true},
                       Case{CalibrationChangeKind::New, false, true},
                       Case{CalibrationChangeKind::Vanished, true, false}}) {
    // Both sides are filled with nonzero numbers in every case, so a field can be absent only
    // because of the kind.
    const tavu_profile::CalibrationChange change{.key = {},
                                                 .kind = c.kind,
                                                 .baseline_median_cycles = 10,
                                                 .median_cycles = 20,
                                                 .baseline_samples = 3,
                                                 .samples = 4,
                                                 .relative_change = 1.0};
    std::vector<std::string> present;
    tavu_profile::visit_fields(change, [&](std::string_view name, const auto& value) {
      // Optional fields count as present when they hold a value, plain ones in every case. The
      // test has to be made at compile time, since has_value() would not compile for a plain type.
      if constexpr (requires { value.has_value(); }) {
        if (value.has_value()) present.emplace_back(name);
      } else {
        present.emplace_back(name);
      }
    });
    // Built in the order in which the fields are visited. For New this gives change, kernel,
    // dimensions, median_cycles, samples; relative_change needs both sides.
    std::vector<std::string> expected{"change", "kernel", "dimensions"};
    if (c.baseline) expected.emplace_back("baseline_median_cycles");
    if (c.current) expected.emplace_back("median_cycles");
    if (c.baseline && c.current) expected.emplace_back("relative_change");
    if (c.baseline) expected.emplace_back("baseline_samples");
    if (c.current) expected.emplace_back("samples");
    EXPECT_EQ(present, expected) << tavu_profile::to_string(c.kind);
  }
}

}  // namespace
