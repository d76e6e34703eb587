/*
 * Checks the request field lists, the text parsers of their kinds and the diff sort names against
 * a small model kept here. TextModel draws random texts for a kind together with the value they
 * stand for, taking choice names from names_model. expect_texts_read_back lets each field's own
 * kind parse those texts, writes the results into one request and compares them only when the
 * whole list has been written. The remaining tests use fixed cases: malformed texts with their
 * exact messages, the form and uniqueness of names, and sort names that must parse back. The
 * model's time arithmetic relies on kClockHz making one nanosecond equal one cycle.
 */
#include <tavu_profile/request_fields.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace kinds = tavu_profile::request_kinds;
using tavu_profile::DiffOrder;
using tavu_profile::DiffSort;
using tavu_profile::GroupBy;
using tavu_profile::SortBy;
using tavu_package::ProfileStepKind;

// What each accepted name means, written out here rather than taken from the vocabulary.
template <class T>
std::map<std::string, T> names_model();
// The primary template has no body, so a choice type needs its own specialization before draw can
// be used with it.
template <>
std::map<std::string, GroupBy> names_model() {
  return {{"kind", GroupBy::Kind},   {"kernel", GroupBy::Kernel}, {"operation", GroupBy::Operation},
          {"phase", GroupBy::Phase}, {"tile", GroupBy::Tile},     {"metadata", GroupBy::Metadata}};
}
template <>
std::map<std::string, SortBy> names_model() {
  // Two names stand for PhaseCycles, so a value does not lead back to a single name.
  return {{"busy-cycles", SortBy::PhaseCycles},      {"phase-cycles", SortBy::PhaseCycles},
          {"work-cycles", SortBy::WorkCycles},       {"maximum-cycles", SortBy::MaximumCycles},
          {"samples", SortBy::Samples},              {"name", SortBy::Name}};
}
// Has to follow the SortBy specialization, which it calls: a specialization must be declared
// before its first use.
template <>
std::map<std::string, DiffSort> names_model() {
  std::map<std::string, DiffSort> names{{"slowdown", {SortBy::PhaseCycles, DiffOrder::Slowdown}},
                                        {"mean", {SortBy::PhaseCycles, DiffOrder::Mean}},
                                        {"p50", {SortBy::PhaseCycles, DiffOrder::P50}}};
  // Each plain sort name is a diff sort too, ordered by change. None of them equals the three
  // names above, so the loop replaces no entry.
  for (const auto& [name, sort_by] : names_model<SortBy>())
    names[name] = {sort_by, DiffOrder::Change};
  return names;
}
template <>
std::map<std::string, ProfileStepKind> names_model() {
  return {{"exchange", ProfileStepKind::Exchange},
          {"compute", ProfileStepKind::Compute},
          {"synchronization", ProfileStepKind::Synchronization},
          {"idle", ProfileStepKind::Idle}};
}

constexpr std::uint64_t kClockHz = 1'000'000'000;  // a nanosecond a cycle

// Random texts of one option and the value they stand for, by a model of each kind's text.
class TextModel {
 public:
  // All draws come from this one generator, so with the same standard library a seed repeats the
  // whole run.
  explicit TextModel(std::uint32_t seed) : random_(seed) {}

  // Returns the texts and the value they stand for. No texts means the option was not given; the
  // value beside them is then a mere placeholder, which expect_texts_read_back replaces by the
  // request's default. The order of the branches matters: Flag is tested before the integral case,
  // which a bool would match as well, and the last branch takes what is left, optional numbers.
  template <class Kind>
  std::pair<std::vector<std::string>, typename Kind::Value> draw(const Kind& kind) {
    using Value = typename Kind::Value;
    if constexpr (requires { typename Kind::Chosen; }) {
      const auto names = names_model<typename Kind::Chosen>();
      // Only the optional form of a choice may be left out; a plain choice gets a name on each
      // draw.
      if constexpr (std::is_same_v<Kind, kinds::OptionalChoice<typename Kind::Chosen>>) {
        if (chance(3)) return {{}, std::nullopt};
      }
      auto name = names.begin();
      // The step is at most size - 1, so the iterator stays on an entry as long as the list of
      // names is not empty.
      std::advance(name, static_cast<long>(below(names.size())));
      return {{name->first}, Value(name->second)};
    } else if constexpr (std::is_same_v<Kind, kinds::Text>) {
      if (chance(3)) return {{}, std::nullopt};
      // May be empty, which is not the same as absent: the option is then given once, with an
      // empty text.
      const std::string text = bytes();
      return {{text}, text};
    } else if constexpr (std::is_same_v<Kind, kinds::Tiles>) {
      std::pair<std::vector<std::string>, Value> drawn;
      for (std::size_t count = below(4); count > 0; --count) {
        // Covers the full 32-bit range, 0 to 4294967295, so the cast loses nothing.
        const auto tile = static_cast<std::uint32_t>(below(std::uint64_t{1} << 32));
        drawn.first.push_back(padded(tile));
        drawn.second.insert(tile);
      }
      return drawn;
    } else if constexpr (std::is_same_v<Kind, kinds::Phases>) {
      std::pair<std::vector<std::string>, Value> drawn;
      for (std::size_t count = below(4); count > 0; --count) {
        // "007" stands for phase 7 in every epoch entry of the plain form, while "007/12" stands
        // for the single instance of phase 7, epoch 12; the two forms land in separate sets.
        const auto phase = static_cast<std::uint32_t>(below(1000));
        if (chance(2)) {
          drawn.first.push_back(padded(phase));
          drawn.second.phases.insert(phase);
        } else {
          const auto epoch = static_cast<std::uint32_t>(below(std::uint64_t{1} << 32));
          drawn.first.push_back(padded(phase) + "/" + padded(epoch));
          drawn.second.instances.insert({.phase = phase, .epoch = epoch});
        }
      }
      return drawn;
    } else if constexpr (std::is_same_v<Kind, kinds::MetadataFilters>) {
      std::pair<std::vector<std::string>, Value> drawn;
      for (std::size_t count = below(3); count > 0; --count) {
        std::string name = bytes();
        // The first "=" of a text ends the name, so a name holding one would be read back shorter.
        // The name may end up empty.
        std::erase(name, '=');
        if (chance(2)) {
          drawn.first.push_back(name);
          // Without "=" the filter has no value at all, as opposed to an empty one.
          drawn.second.push_back({.name = name, .value = std::nullopt});
        } else {
          // Holds at least one "=", so the parser must split at the first and keep the rest:
          // "a=b=c" is name "a" with value "b=c".
          const std::string value = bytes() + "=" + bytes();
          drawn.first.push_back(name + "=" + value);
          drawn.second.push_back({.name = name, .value = value});
        }
      }
      return drawn;
    } else if constexpr (std::is_same_v<Kind, kinds::Time>) {
      if (chance(3)) return {{}, std::nullopt};
      // With one cycle a nanosecond, "7" and "7ns" both stand for 7 cycles, and "7.5ns" for 7, or
      // for 8 where the bound is To.
      const std::uint64_t cycles = below(1'000'000'000'000);
      if (chance(3)) return {{std::to_string(cycles)}, cycles};
      if (chance(2)) return {{std::to_string(cycles) + "ns"}, cycles};
      // Half a cycle past `cycles`: the cycle running then, or for the end of a window the next.
      return {{std::to_string(cycles) + ".5ns"},
              kind.bound == kinds::TimeBound::To ? cycles + 1 : cycles};
    } else if constexpr (std::is_same_v<Kind, kinds::Flag>) {
      // Off is expressed by leaving the flag out; no text for false is drawn.
      if (chance(2)) return {{}, false};
      return {{"true"}, true};
    } else if constexpr (std::is_integral_v<Value>) {
      // Reaches up to one below the type's maximum, since the bound itself is excluded.
      const auto number = static_cast<Value>(below(std::numeric_limits<Value>::max()));
      return {{padded(number)}, number};
    } else {
      using Number = typename Value::value_type;
      if (chance(3)) return {{}, std::nullopt};
      // Zero is forced in one draw of four, because a plain draw below a million would hardly ever
      // hit it and the rule for zero below would go untested.
      const auto number = static_cast<Number>(chance(4) ? 0 : below(1'000'000));
      Value value = number;
      // Here a text is given and still reads as no value, unlike the draw above that returns no
      // texts.
      if (kind.zero_is_absent && number == 0) value = std::nullopt;
      return {{padded(number)}, value};
    }
  }

 private:
  // True once in `one_in` draws on average; chance(1) is true each time.
  bool chance(std::uint64_t one_in) { return below(one_in) == 0; }
  // Uniform over 0 to bound - 1. The bound must be at least 1: for 0 the subtraction wraps and the
  // draw would span all 64-bit values.
  std::uint64_t below(std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
  }
  // A number in decimal, now and then with leading zeros (which stay decimal).
  std::string padded(std::uint64_t number) {
    // One number in four gets one to three zeros in front, so 40 may appear as "040".
    return std::string(chance(4) ? below(3) + 1 : 0, '0') + std::to_string(number);
  }
  // A few bytes of any value, "=" and NUL among them.
  std::string bytes() {
    // Zero to four bytes. "=" is drawn on purpose a quarter of the time, as one byte value in 256
    // would be too rare to exercise the splitting of filters.
    std::string text;
    for (std::size_t length = below(5); length > 0; --length)
      text += chance(4) ? '=' : static_cast<char>(below(256));
    return text;
  }

  std::mt19937_64 random_;
};

// Every field of `fields` gets random texts, read by the field's kind and written into one
// request; afterwards every field reads back the value its texts stand for (so no field writes
// another's member).
template <class Request, class Fields>
void expect_texts_read_back(const Fields& fields, TextModel& model) {
  Request request{};
  // Held back until the last field is set: a check made straight after its own set would miss a
  // later field overwriting the member.
  std::vector<std::function<void()>> checks;
  tavu_profile::for_each_field(fields, [&](const auto& field) {
    auto drawn = model.draw(field.kind);
    const std::vector<std::string> texts = std::move(drawn.first);
    auto expected = std::move(drawn.second);
    if (texts.empty()) {
      // Not given: the request keeps its default.
      expected = field.get(Request{});
    } else {
      const auto value = field.kind.from_texts(texts, kClockHz);
      // A failed assertion leaves only this lambda, so the field is neither set nor checked and
      // the walk can go on with the next one.
      ASSERT_TRUE(value) << field.name << ": " << value.error().message;
      field.set(request, *value);
    }
    // `request` is captured by reference so that the check sees the finished request, and `field`
    // must therefore outlive the walk as part of `fields`. The expected value and the texts are
    // locals of this call and have to be copied.
    checks.push_back([&request, &field, expected, texts] {
      EXPECT_TRUE(field.get(request) == expected)
          << field.name << " from " << ::testing::PrintToString(texts);
    });
  });
  for (const auto& check : checks)
    check();
}

TEST(RequestFields, RandomTextsReadBackAsTheValuesTheyStandFor) {
  TextModel model(20261218);
  // The generator runs on from round to round, so each round draws fresh texts; the trace names
  // the failing round.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    expect_texts_read_back<tavu_profile::Query>(tavu_profile::query_request_fields, model);
    expect_texts_read_back<tavu_profile::DiffRequest>(tavu_profile::diff_request_fields, model);
    expect_texts_read_back<tavu_profile::PhaseEfficiencyOptions>(
        tavu_profile::phase_efficiency_request_fields, model);
    expect_texts_read_back<tavu_profile::ExchangeSelection>(tavu_profile::exchange_request_fields,
                                                            model);
    expect_texts_read_back<tavu_profile::TileHeatmapOptions>(
        tavu_profile::tile_heatmap_request_fields, model);
    expect_texts_read_back<tavu_profile::TimelineSelection>(tavu_profile::timeline_request_fields,
                                                            model);
  }
}

TEST(RequestFields, RefuseMalformedTextsSayingWhy) {
  struct Case {
    std::expected<void, std::string> checked;
    std::string message;
  };
  // 4294967296 is 2^32, one past the largest accepted value. A phase text splits at its first
  // slash, so "3/1/2" leaves "1/2" to be read as the epoch and refused whole. Choice names are
  // case sensitive.
  const std::vector<Case> cases{
      {kinds::Tiles::check("x"), "\"x\" is not a decimal number"},
      {kinds::Tiles::check(""), "\"\" is not a decimal number"},
      {kinds::Tiles::check("-1"), "\"-1\" is not a decimal number"},
      {kinds::Tiles::check(" 5"), "\" 5\" is not a decimal number"},
      {kinds::Tiles::check("0x10"), "\"0x10\" is not a decimal number"},
      {kinds::Tiles::check("4294967296"), "\"4294967296\" is out of range (0 to 4294967295)"},
      {kinds::Phases::check("3/x"),
       "\"3/x\" is not a phase N or a phase instance N/E: \"x\" is not a decimal number"},
      {kinds::Phases::check("/"),
       "\"/\" is not a phase N or a phase instance N/E: \"\" is not a decimal number"},
      {kinds::Phases::check("3/1/2"),
       "\"3/1/2\" is not a phase N or a phase instance N/E: \"1/2\" is not a decimal number"},
      {kinds::Count<std::uint32_t>::check("4294967296"),
       "\"4294967296\" is out of range (0 to 4294967295)"},
      {kinds::Choice<GroupBy>::check("Kind"), "\"Kind\" is not one of its names"},
      {kinds::Time::check("5xs"),
       "\"5xs\" is neither a whole number of cycles nor a time with a unit (s, ms, us, ns), such "
       "as 136591, 102.7us or 0.5ms"},
  };
  for (const Case& c : cases) {
    // Stops the test here, since error() may be read only when the check failed.
    ASSERT_FALSE(c.checked) << c.message;
    EXPECT_EQ(c.checked.error(), c.message);
  }
  for (const char* text : {"0", "040", "4294967295"})
    EXPECT_TRUE(kinds::Tiles::check(text)) << text;
  // Leading zeros do not switch to octal, which would make this 32.
  EXPECT_EQ(tavu_profile::parse_decimal<std::uint32_t>("040"), 40U);

  // A time needs a clock; a count of cycles does not.
  const kinds::Time at{};
  // The no_clock flag sets this failure apart from a time that is too large, which is tested
  // below.
  const auto no_clock = at.from_texts(std::vector<std::string>{"5us"}, 0);
  ASSERT_FALSE(no_clock);
  EXPECT_TRUE(no_clock.error().no_clock);
  EXPECT_EQ(no_clock.error().message, "the profile's clock_hz is 0, so a time has no cycles");
  EXPECT_EQ(at.from_texts(std::vector<std::string>{"5"}, 0).value(), 5U);
  // About 10^20 cycles at this clock, more than 64 bits can hold (about 1.8 x 10^19).
  const auto too_late = at.from_texts(std::vector<std::string>{"99999999999s"}, kClockHz);
  ASSERT_FALSE(too_late);
  EXPECT_FALSE(too_late.error().no_clock);
}

// Names and options are what the front ends can use (Python identifiers, long options), once per
// list; a help line has "{}" only where the front ends fill it.
template <class Fields>
void expect_well_formed(const Fields& fields) {
  // The sets live for one call, so a name may appear again in another list but not twice in this
  // one.
  std::set<std::string_view> names;
  std::set<std::string_view> options;
  tavu_profile::for_each_field(fields, [&](const auto& field) {
    using Kind = typename std::decay_t<decltype(field)>::kind_type;
    SCOPED_TRACE(std::string(field.name));
    // Names join words with underscores and options with dashes; neither may hold digits or
    // capitals.
    EXPECT_TRUE(std::regex_match(std::string(field.name), std::regex("[a-z][a-z_]*")));
    EXPECT_TRUE(std::regex_match(std::string(field.option), std::regex("[a-z][a-z-]*")));
    EXPECT_TRUE(names.insert(field.name).second);
    EXPECT_TRUE(options.insert(field.option).second);
    // The byte just past the view has to be NUL so that data() works as a C string. A view of a
    // whole string literal meets this; one cut from the middle of a longer text does not.
    EXPECT_EQ(*(field.name.data() + field.name.size()), '\0');
    EXPECT_FALSE(field.help.empty());
    // A flag takes no value and so has no name for one; each other kind must have one.
    EXPECT_EQ(field.value_name.empty(), (std::is_same_v<Kind, kinds::Flag>));
    constexpr bool fills_help = requires { typename Kind::Chosen; } ||
                                std::is_same_v<Kind, kinds::Time> ||
                                std::is_integral_v<typename Kind::Value> ||
                                requires { Kind{}.zero_is_absent; };
    // Goes one way only: a kind that can fill "{}" may have a help line without it.
    if (field.help.find("{}") != std::string_view::npos) {
      EXPECT_TRUE(fills_help);
    }
  });
}

template <class Fields>
std::vector<std::string_view> names_of(const Fields& fields) {
  std::vector<std::string_view> names;
  tavu_profile::for_each_field(fields, [&](const auto& field) { names.push_back(field.name); });
  return names;
}

TEST(RequestFields, ListsNameEachOptionOnceAndDiffFollowsQuery) {
  expect_well_formed(tavu_profile::query_request_fields);
  expect_well_formed(tavu_profile::diff_request_fields);
  expect_well_formed(tavu_profile::phase_efficiency_request_fields);
  expect_well_formed(tavu_profile::exchange_request_fields);
  expect_well_formed(tavu_profile::tile_heatmap_request_fields);
  expect_well_formed(tavu_profile::timeline_request_fields);

  // A diff takes every query option but the order (its own sort instead) and the sample list,
  // then min_samples.
  std::vector<std::string_view> expected = names_of(tavu_profile::query_request_fields);
  // The query's order field is not erased, so the diff's sort has to carry the same name in the
  // same position. The comparison below is ordered, so moving a field in one list alone fails it.
  std::erase(expected, "samples");
  expected.push_back("min_samples");
  EXPECT_EQ(names_of(tavu_profile::diff_request_fields), expected);
  tavu_profile::DiffRequest request;
  // Index 1 is the sort field, so a field inserted before it shifts this. One value sets two
  // members, the request's sort_by and the order in its options.
  std::get<1>(tavu_profile::diff_request_fields)
      .set(request, DiffSort{SortBy::WorkCycles, DiffOrder::Change});
  EXPECT_EQ(request.sort_by, SortBy::WorkCycles);
  EXPECT_EQ(request.options.order, DiffOrder::Change);
}

TEST(RequestFields, DiffSortNamesReadBack) {
  // Compares sorts and not names, because "phase-cycles" and "busy-cycles" parse to the same sort
  // and only one of them can be printed for it.
  for (const std::string_view name : tavu_profile::accepted_diff_sort_names()) {
    const auto sort = tavu_profile::parse_diff_sort(name);
    ASSERT_TRUE(sort) << name;
    EXPECT_EQ(tavu_profile::parse_diff_sort(tavu_profile::to_string(*sort)), sort) << name;
    EXPECT_EQ(tavu_profile::parse_diff_sort(tavu_profile::shown_name(*sort)), sort) << name;
  }
  EXPECT_EQ(tavu_profile::to_string(DiffSort{}), "slowdown");
  EXPECT_EQ(tavu_profile::shown_name(DiffSort{SortBy::PhaseCycles, DiffOrder::Change}),
            "busy-cycles");
  // Mean is named only together with PhaseCycles, so this pair has no name of its own.
  EXPECT_EQ(tavu_profile::to_string(DiffSort{SortBy::Name, DiffOrder::Mean}), "unknown");
}

}  // namespace
