/*
 * Tests how exchange_role_cycles splits a window of cycles among send, receive, both at once,
 * partner busy and idle. Hand-worked cases fix the rules; random lists are then compared with two
 * plain models. brute_force looks at each cycle and serves small windows, while plain_sweep works
 * on events and serves windows up to 2^40 cycles and beyond the 32-bit counter range. Results are
 * compared as Counts, whose five positions have the same meaning throughout, and reordered lists
 * show that the order of the activities does not matter.
 */
#include <tavu_profile/exchange.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_model.hpp"

namespace {

using tavu_package::ExchangeActivityKind;
using tavu_package::ProfileExchangeActivity;
using tavu_profile::exchange_role_cycles;
using tavu_profile::ExchangeRoleCycles;

// (send, receive, simultaneous, partner_busy, idle)
using Counts = std::array<std::uint64_t, 5>;

Counts counts(const ExchangeRoleCycles& cycles) {
  return {cycles.send(), cycles.receive(), cycles.simultaneous(), cycles.partner_busy(),
          cycles.idle()};
}

ProfileExchangeActivity send(std::uint32_t start, std::uint32_t end) {
  return {.kind = ExchangeActivityKind::Send, .start_cycle = start, .end_cycle = end};
}
ProfileExchangeActivity receive(std::uint32_t start, std::uint32_t end) {
  return {.kind = ExchangeActivityKind::Receive, .start_cycle = start, .end_cycle = end};
}
ProfileExchangeActivity partner_busy(std::uint32_t start, std::uint32_t end) {
  return {.kind = ExchangeActivityKind::PartnerBusy, .start_cycle = start, .end_cycle = end};
}

// Classifies every cycle of the window on its own.
Counts brute_force(const std::vector<ProfileExchangeActivity>& activities, std::uint64_t window) {
  // The work grows with the window, which is why the test over the whole counter range uses
  // plain_sweep instead.
  return tavu_reference::exchange_cycle_by_cycle(activities, window);
}

// The event sweep written out plainly: two events per kept activity with a delta per role, sorted
// by time, all events of one time applied before the next interval is attributed. Kinds outside
// the enumeration have no role.
Counts plain_sweep(const std::vector<ProfileExchangeActivity>& activities, std::uint64_t window) {
  // `delta` and `depth` are indexed by the numeric kind: 0 send, 1 receive, 2 partner busy. An
  // opening adds 1 for its role and a closing takes it away.
  struct Event {
    std::uint64_t time;
    std::array<std::int64_t, 3> delta;
  };
  std::vector<Event> events;
  for (const auto& activity : activities) {
    const auto role = static_cast<std::size_t>(activity.kind);
    // Both ends are clamped first, so an activity past the window shrinks to nothing: 100 to 120
    // in a window of 100 becomes 100 to 100 and is dropped below.
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, window);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, window);
    // Drops empty and reversed activities. The role check has to come before `delta` is indexed,
    // since the array has three entries.
    if (end <= start || role > 2) continue;
    Event opening{.time = start, .delta = {}};
    Event closing{.time = end, .delta = {}};
    opening.delta[role] = 1;
    closing.delta[role] = -1;
    events.push_back(opening);
    events.push_back(closing);
  }
  // Sorting by time alone is enough: events of equal time are applied together, so their order
  // among themselves has no effect.
  std::ranges::sort(events, {}, &Event::time);

  Counts result{};
  std::array<std::int64_t, 3> depth{};
  std::uint64_t cursor = 0;
  // The header has no increment because the inner loop moves `index` past all events of one time.
  // Each pass attributes the cycles from `cursor` to `time` using the depths before those events.
  // For a send of 10 to 30 in a window of 100, the passes give 10 idle cycles and then 20 send
  // cycles.
  for (std::size_t index = 0; index < events.size();) {
    const std::uint64_t time = events[index].time;
    const std::uint64_t cycles = time - cursor;
    const bool send = depth[0] > 0;
    const bool receive = depth[1] > 0;
    const bool partner = depth[2] > 0;
    result[0] += send ? cycles : 0;
    result[1] += receive ? cycles : 0;
    // Simultaneous cycles are counted in send and receive as well, so the five counters can add up
    // to more than the window.
    result[2] += send && receive ? cycles : 0;
    result[3] += partner ? cycles : 0;
    result[4] += !send && !receive && !partner ? cycles : 0;
    for (; index < events.size() && events[index].time == time; ++index) {
      for (std::size_t role = 0; role < 3; ++role)
        depth[role] += events[index].delta[role];
    }
    cursor = time;
  }
  // After the last event every activity is closed, so the rest of the window is idle; with no
  // events that is the whole window. The clamping keeps `cursor` at or below `window`, so the
  // subtraction cannot wrap.
  result[4] += window - cursor;
  return result;
}

constexpr std::uint32_t kLastCounter = 4294967295u;

TEST(ExchangeRoleCycles, WorkedCases) {
  struct Case {
    const char* what;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t window;
    Counts expected;
  };
  // In the case with all roles, send covers 2 to 8 (6 cycles), receive 4 to 12 (8), both 4 to 8
  // (4), and the two partner busy activities join into 10 to 18 (8). Only 0 to 2 and 18 to 20 are
  // idle (4).
  const std::vector<Case> cases = {
      {"no activities", {}, 100, {0, 0, 0, 0, 100}},
      {"window 0", {send(0, 10), receive(0, 5)}, 0, {0, 0, 0, 0, 0}},
      {"idle around one send", {send(10, 30)}, 100, {20, 0, 0, 0, 80}},
      {"send and receive overlap", {send(0, 10), receive(5, 15)}, 20, {10, 10, 5, 0, 5}},
      {"one role counts its union once", {send(0, 10), send(5, 15)}, 20, {15, 0, 0, 0, 5}},
      {"touching sends", {send(0, 5), send(5, 10)}, 10, {10, 0, 0, 0, 0}},
      {"touching sends, reversed list", {send(5, 10), send(0, 5)}, 10, {10, 0, 0, 0, 0}},
      {"partner busy beside send", {partner_busy(0, 10), send(0, 10)}, 10, {10, 0, 0, 10, 0}},
      {"all roles",
       {send(2, 8), receive(4, 12), partner_busy(10, 16), partner_busy(14, 18)},
       20,
       {6, 8, 4, 8, 4}},
      {"cut at the window end", {receive(90, 150)}, 100, {0, 10, 0, 0, 90}},
      {"starts at the window end", {send(100, 120)}, 100, {0, 0, 0, 0, 100}},
      {"zero-length and reversed", {send(5, 5), receive(9, 3)}, 10, {0, 0, 0, 0, 10}},
      {"repeated activity", {receive(3, 7), receive(3, 7)}, 10, {0, 4, 0, 0, 6}},
      {"kind outside the enumeration has no role",
       {{.kind = static_cast<ExchangeActivityKind>(7), .start_cycle = 0, .end_cycle = 10},
        send(2, 4)},
       10,
       {2, 0, 0, 0, 8}},
      {"top of the counter range, window beyond it",
       {receive(kLastCounter - 5, kLastCounter), send(0, kLastCounter)},
       std::uint64_t{1} << 33,
       {kLastCounter, 5, 5, 0, (std::uint64_t{1} << 33) - kLastCounter}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counts(exchange_role_cycles(c.activities, c.window)), c.expected) << c.what;
  }
}

TEST(ExchangeRoleCycles, EveryOrderOfTheInputGivesTheSameResult) {
  std::vector<ProfileExchangeActivity> activities = {send(2, 8), receive(4, 12),
                                                     partner_busy(10, 16), partner_busy(14, 18)};
  // next_permutation only moves on to later orders, so the list must begin sorted for the loop to
  // see all 24. The four start cycles differ, which keeps every order distinct.
  std::ranges::sort(activities, {}, &ProfileExchangeActivity::start_cycle);
  const Counts expected = {6, 8, 4, 8, 4};
  do {
    EXPECT_EQ(counts(exchange_role_cycles(activities, 20)), expected);
  } while (
      std::ranges::next_permutation(activities, {}, &ProfileExchangeActivity::start_cycle).found);
}

// Random activity lists on small windows: overlapping, touching, reversed, zero-length and
// out-of-window activities, and list sizes on both sides of the point where the events stop
// fitting in a fixed buffer. Each list is also checked after shuffling.
TEST(ExchangeRoleCycles, MatchesCycleByCycleClassification) {
  std::mt19937 random(20240611);
  const auto uniform = [&random](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 3000; ++round) {
    // Every 50th round forces a window of 0, in which nothing may be counted.
    const std::uint64_t window = round % 50 == 0 ? 0 : uniform(0, 60);
    const std::size_t size = round % 4 == 0 ? uniform(9, 70) : uniform(0, 8);
    std::vector<ProfileExchangeActivity> activities;
    for (std::size_t i = 0; i < size; ++i) {
      const auto kind = static_cast<ExchangeActivityKind>(uniform(0, 2));
      // Starts reach 70 while windows end at 60 or earlier, so some activities can lie wholly
      // outside.
      const std::uint32_t start = uniform(0, 70);
      // Mostly forward, sometimes empty or reversed.
      const std::uint32_t end = uniform(0, 9) == 0 ? uniform(0, start) : start + uniform(0, 25);
      activities.push_back({.kind = kind, .start_cycle = start, .end_cycle = end});
    }
    const Counts expected = brute_force(activities, window);
    ASSERT_EQ(counts(exchange_role_cycles(activities, window)), expected)
        << "round " << round << ", window " << window << ", " << size << " activities";
    std::ranges::shuffle(activities, random);
    ASSERT_EQ(counts(exchange_role_cycles(activities, window)), expected) << "round " << round;
  }
}

// Random lists over the whole 32-bit range against the plain sweep: windows below, at and beyond
// the top of the counter range, clustered and shared cycle values (so that activities overlap and
// touch), kinds outside the enumeration, and every list size of the fixed-size paths as well as
// longer lists.
TEST(ExchangeRoleCycles, MatchesThePlainSweepOverTheWholeCounterRange) {
  std::mt19937_64 random(77);
  const auto uniform = [&random](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  for (int round = 0; round < 4000; ++round) {
    const std::uint64_t base = uniform(0, kLastCounter);
    const std::uint64_t spread = std::uint64_t{1} << uniform(0, 32);
    // A quarter of the values fall anywhere, a quarter on the top four counter values and half
    // near `base`. The sum is formed in 64 bits and capped before the cast, as it could otherwise
    // wrap to a small cycle.
    const auto cycle = [&]() -> std::uint32_t {
      switch (uniform(0, 3)) {
        case 0:
          return static_cast<std::uint32_t>(uniform(0, kLastCounter));
        case 1:
          return kLastCounter - static_cast<std::uint32_t>(uniform(0, 3));
        default:
          return static_cast<std::uint32_t>(
              std::min<std::uint64_t>(kLastCounter, base + uniform(0, spread)));
      }
    };
    const std::array<std::uint64_t, 6> windows = {
        0,    uniform(0, kLastCounter),        base + uniform(0, spread),
        kLastCounter, std::uint64_t{kLastCounter} + 1, uniform(std::uint64_t{kLastCounter} + 1, std::uint64_t{1} << 40)};
    const std::uint64_t window = windows[uniform(0, windows.size() - 1)];
    const std::size_t size = round % 5 == 0 ? uniform(9, 80) : uniform(0, 8);

    std::vector<ProfileExchangeActivity> activities;
    std::vector<std::uint32_t> seen;  // cycle values so far, reused to make activities touch
    for (std::size_t i = 0; i < size; ++i) {
      // Now and then a kind outside the enumeration, most often the first value past it.
      const std::uint64_t kind_choice = uniform(0, 39);
      // Of 40 choices, one gives a kind from 4 to 255, one gives 3, and the other 38 spread over
      // the three real roles.
      const auto kind = static_cast<ExchangeActivityKind>(kind_choice == 0   ? uniform(4, 255)
                                                          : kind_choice == 1 ? 3
                                                                             : kind_choice % 3);
      const auto pick = [&]() {
        return !seen.empty() && uniform(0, 3) == 0 ? seen[uniform(0, seen.size() - 1)] : cycle();
      };
      std::uint32_t start = pick();
      std::uint32_t end = pick();
      // About one in six reversed pairs is left as it is, to show that it counts for nothing.
      if (uniform(0, 5) != 0 && end < start) std::swap(start, end);  // mostly forward
      seen.push_back(start);
      seen.push_back(end);
      activities.push_back({.kind = kind, .start_cycle = start, .end_cycle = end});
    }
    // Taken before the shuffle, so the second check holds the new order to the same numbers.
    const Counts expected = plain_sweep(activities, window);
    ASSERT_EQ(counts(exchange_role_cycles(activities, window)), expected)
        << "round " << round << ", window " << window << ", " << size << " activities";
    std::ranges::shuffle(activities, random);
    ASSERT_EQ(counts(exchange_role_cycles(activities, window)), expected) << "round " << round;
  }
}

// Many activities of one role open at once, also more than the short path could count.
TEST(ExchangeRoleCycles, DeeplyNestedActivities) {
  for (const std::uint32_t depth : {8u, 600u}) {
    std::vector<ProfileExchangeActivity> activities;
    for (std::uint32_t i = 0; i < depth; ++i) {
      activities.push_back(send(i, 2 * depth - i));
      if (i % 2 == 0) activities.push_back(receive(i + 1, 2 * depth + 5));
    }
    std::vector<ProfileExchangeActivity> shuffled = activities;
    std::ranges::shuffle(shuffled, std::mt19937(depth));
    const std::uint64_t window = 2 * depth + 10;
    const Counts expected = brute_force(activities, window);
    // For depth 8 the sends nest from 0 to 16 (16 cycles) and the receives cover 1 to 21 (20).
    // Both overlap from 1 to 16 (15), and the window of 26 leaves 21 to 26 idle (5). Checking the
    // formula first also tests the model itself.
    EXPECT_EQ(expected, (Counts{2 * depth, 2 * depth + 4, 2 * depth - 1, 0, 5}));
    EXPECT_EQ(counts(exchange_role_cycles(activities, window)), expected) << depth;
    EXPECT_EQ(counts(exchange_role_cycles(shuffled, window)), expected) << depth;
  }
}

TEST(ExchangeRoleCycles, DefaultIsAllZeroAndDebugTextNamesEveryCounter) {
  EXPECT_EQ(counts(ExchangeRoleCycles{}), (Counts{0, 0, 0, 0, 0}));
  EXPECT_EQ(
      to_string(ExchangeRoleCycles{}),
      "ExchangeRoleCycles { send: 0, receive: 0, simultaneous: 0, partner_busy: 0, idle: 0 }");

  const auto cycles = exchange_role_cycles(
      std::vector{send(2, 8), receive(4, 12), partner_busy(10, 16), partner_busy(14, 18)}, 20);
  const std::string text =
      "ExchangeRoleCycles { send: 6, receive: 8, simultaneous: 4, partner_busy: 8, idle: 4 }";
  EXPECT_EQ(to_string(cycles), text);
  std::ostringstream out;
  out << cycles;
  EXPECT_EQ(out.str(), text);
  EXPECT_NE(cycles, ExchangeRoleCycles{});
}

}  // namespace
