#include <tavu_profile/exchange.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavu_profile {

using tavu_package::ProfileExchangeActivity;

namespace {

// An event is one integer: its time, a clipped cycle position that never exceeds the 32-bit
// activity bounds, in the high 32 bits, and what it opens or closes in the low 32 bits. Sorting
// the integers sorts the events by time. The order within one time is irrelevant: all events of
// one time are applied before the next interval is attributed.
using Event = std::uint64_t;
constexpr unsigned kTimeShift = 32;

constexpr std::uint64_t time_of(Event event) noexcept {
  return event >> kTimeShift;
}

// Lists of up to this many activities take the short path: a fixed number of events per list
// size, sorted and swept in registers without a branch on the activity data.
constexpr std::size_t kShortList = 8;
// Longer lists up to this size keep their events on the stack; beyond it, in one vector reserved
// with its final capacity.
constexpr std::size_t kStackActivities = 32;

// The role sets, as numbers 0 to 7: bit 0 a Send is open, bit 1 a Receive, bit 2 a PartnerBusy.
constexpr unsigned kRoleSets = 8;

struct RoleSums {
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
};

// The cycles of the window by the set of roles open in them, gathered by a sweep that visits the
// events in time order. Every sum is at most the window, so none can overflow.
using RoleSetCycles = std::array<std::uint64_t, kRoleSets>;

// The five counters once every event is swept; `cursor` is the time of the last event, and the
// rest of the window after it is idle. No event lies beyond the window.
RoleSums sums_of(const RoleSetCycles& c, std::uint64_t cursor, std::uint64_t window) noexcept {
  return RoleSums{.send = c[0b001] + c[0b011] + c[0b101] + c[0b111],
                  .receive = c[0b010] + c[0b011] + c[0b110] + c[0b111],
                  .simultaneous = c[0b011] + c[0b111],
                  .partner_busy = c[0b100] + c[0b101] + c[0b110] + c[0b111],
                  .idle = c[0b000] + (window - cursor)};
}

template <std::size_t... index, class Body>
inline void unrolled_over(std::index_sequence<index...>, Body& body) {
  (body(std::integral_constant<std::size_t, index>{}), ...);
}

// Calls body(index) with index = 0, ..., count - 1 as compile-time constants, unrolled.
template <std::size_t count, class Body>
inline void unrolled(Body&& body) {
  unrolled_over(std::make_index_sequence<count>{}, body);
}

// The short path keeps the depths of the three roles packed in one 32-bit word, 10 bits each: send
// in bits 0-9, receive in 10-19, partner busy in 20-29. Every field starts at 511, so its top bit
// (9, 19 or 29) is set exactly while an activity of its role is open; that holds up to 512 open
// activities per role, far more than a short list has. An opening event carries its role's unit
// in its low bits and a closing event the unit's negation, so adding the low bits of an event to
// the word applies it; a field never drops below its start, as every activity closes after it
// opens, so no field borrows from the next.
// The units of Send, Receive and PartnerBusy:
constexpr std::array<std::uint32_t, 3> kRoleUnit{1, 1U << 10, 1U << 20};
// The unit of every value of an activity's kind byte: 0 for a value outside the enumeration, which
// stands for no role.
constexpr auto kUnitOfKind = [] {
  std::array<std::uint32_t, 256> units{};
  std::copy(kRoleUnit.begin(), kRoleUnit.end(), units.begin());
  return units;
}();
constexpr std::uint32_t kNothingOpen = 0x1ffU | 0x1ffU << 10 | 0x1ffU << 20;
constexpr std::uint32_t kOpenBits = 1U << 9 | 1U << 19 | 1U << 29;

// The role set of a packed depth word. The multiplication copies each open bit to three places;
// bits 9, 19 and 29 each land once in bits 29, 30 and 31 respectively, and every other copy lands
// on a distinct bit below 29 or beyond the word.
constexpr unsigned open_roles(std::uint32_t depths) noexcept {
  return ((depths & kOpenBits) * (1U << 20 | 1U << 11 | 1U << 2)) >> 29;
}
static_assert([] {
  for (const std::uint32_t depth : {1U, 2U, 511U, 512U}) {
    for (std::uint32_t set = 0; set < kRoleSets; ++set) {
      std::uint32_t depths = kNothingOpen;
      for (std::uint32_t role = 0; role < 3; ++role)
        depths += ((set >> role) & 1U) * depth * kRoleUnit[role];
      if (open_roles(depths) != set) return false;
    }
  }
  return true;
}());

// Clips an activity to the window: its start, its end, and whether it keeps a non-empty part.
// The start of a dropped activity is moved to its clipped end, so that no activity's start
// lies after its end.
struct Clipped {
  std::uint64_t start;
  std::uint64_t end;
  bool kept;
};
inline Clipped clip(const ProfileExchangeActivity& activity, std::uint64_t window) noexcept {
  const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, window);
  const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, end);
  return Clipped{.start = start, .end = end, .kept = start < end};
}

// The opening and closing events of one activity for the short path. An activity without a part
// in the window, or whose kind lies outside the enumeration, gets two events that change nothing.
inline void make_short_events(const ProfileExchangeActivity& activity, std::uint64_t window,
                              Event& opening, Event& closing) noexcept {
  const Clipped clipped = clip(activity, window);
  const std::uint32_t unit = kUnitOfKind[static_cast<std::uint8_t>(activity.kind)] &
                             (0U - static_cast<std::uint32_t>(clipped.kept));
  opening = clipped.start << kTimeShift | unit;
  closing = clipped.end << kTimeShift | (0U - unit);
}

// Puts the smaller of two events first, with conditional moves rather than a branch.
inline void order(Event& low, Event& high) noexcept {
  const Event a = low;
  const Event b = high;
  const bool swap = b < a;
  low = swap ? b : a;
  high = swap ? a : b;
}

// Batcher's odd-even merge sort as a list of compare-exchange pairs (lower index first) for `size`
// inputs. For a size between powers of two it is the network of the next power of two without
// the pairs that reach past `size`: those would only ever compare padding that sorts last.
template <std::size_t size>
consteval auto merge_network() {
  constexpr std::size_t pairs = [] {
    std::size_t total = 0;
    for (std::size_t p = 1; p < size; p *= 2)
      for (std::size_t k = p; k >= 1; k /= 2)
        for (std::size_t j = k % p; j + k < size; j += 2 * k)
          for (std::size_t i = 0; i < k && i + j + k < size; ++i)
            if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) ++total;
    return total;
  }();
  std::array<std::array<std::uint8_t, 2>, pairs> network{};
  std::size_t next = 0;
  for (std::size_t p = 1; p < size; p *= 2)
    for (std::size_t k = p; k >= 1; k /= 2)
      for (std::size_t j = k % p; j + k < size; j += 2 * k)
        for (std::size_t i = 0; i < k && i + j + k < size; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
            network[next++] = {static_cast<std::uint8_t>(i + j),
                               static_cast<std::uint8_t>(i + j + k)};
  return network;
}

// The network's first layer orders the neighbours (0, 1), (2, 3) and so on. The short path lays
// out each activity's opening event before its closing one, which never sorts earlier, so that
// layer has nothing to do and is left out.
template <std::size_t size>
consteval auto paired_network() {
  constexpr auto kFull = merge_network<size>();
  static_assert(kFull.size() >= size / 2);
  std::array<std::array<std::uint8_t, 2>, kFull.size() - size / 2> network{};
  for (std::size_t pair = 0; pair < kFull.size(); ++pair) {
    if (pair < size / 2) {
      if (kFull[pair][0] != 2 * pair || kFull[pair][1] != 2 * pair + 1) throw "unexpected layer";
    } else {
      network[pair - size / 2] = kFull[pair];
    }
  }
  return network;
}

// Builds, sorts and sweeps the events of exactly `count` activities and hands the sums to `sink`.
// The list size fixes every step, so the compiler unrolls all of them and keeps the events in
// registers; nothing branches on the activity data. One function per size.
template <std::size_t count, class Sink>
void sweep_short(const ProfileExchangeActivity* activities, std::uint64_t window,
                 const Sink& sink) noexcept {
  constexpr std::size_t kEvents = 2 * count;
  static constexpr auto kNetwork = paired_network<kEvents>();
  std::array<Event, kEvents> events;
  unrolled<count>([&](auto index) {
    make_short_events(activities[index], window, events[2 * index], events[2 * index + 1]);
  });
  unrolled<kNetwork.size()>(
      [&](auto pair) { order(events[kNetwork[pair][0]], events[kNetwork[pair][1]]); });

  // Attribute the interval up to each event to the roles open before it, then apply the event.
  // An event at the same time as the one before it attributes an empty interval, so all events
  // of one time take effect together before any later cycle is counted.
  RoleSetCycles cycles{};
  std::uint64_t cursor = 0;
  std::uint32_t depths = kNothingOpen;
  unrolled<kEvents>([&](auto index) {
    const std::uint64_t time = time_of(events[index]);
    cycles[open_roles(depths)] += time - cursor;
    cursor = time;
    depths += static_cast<std::uint32_t>(events[index]);
  });
  sink(sums_of(cycles, cursor, window));
}

// The long path: events carry their role (0 to 2, 3 for none) in bits 1-2 and 1 in bit 0 when
// they open, and the depths are counted per role.
constexpr Event kOpening = 1;

// Builds, sorts and sweeps the events of any number of activities; `events` has room for two
// per activity.
template <class Sink>
void sweep_long(std::span<const ProfileExchangeActivity> activities, std::uint64_t window,
                Event* events, const Sink& sink) {
  // A depth counts the open activities of one role, so it stays below the list's length.
  if (activities.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::overflow_error("tavu_profile: too many exchange activities");

  Event* end = events;
  for (const auto& activity : activities) {
    const Clipped clipped = clip(activity, window);
    const auto role =
        clipped.kept ? std::min<Event>(static_cast<Event>(activity.kind), 3) : Event{3};
    *end++ = clipped.start << kTimeShift | role << 1 | kOpening;
    *end++ = clipped.end << kTimeShift | role << 1;
  }
  std::sort(events, end);

  RoleSetCycles cycles{};
  std::uint64_t cursor = 0;
  std::array<std::int32_t, 4> depths{};  // by role; the last one counts activities without one
  unsigned open = 0;
  for (const Event* event = events; event != end; ++event) {
    const std::uint64_t time = time_of(*event);
    cycles[open] += time - cursor;
    cursor = time;
    const auto role = static_cast<std::size_t>((*event >> 1) & 3);
    depths[role] += (*event & kOpening) != 0 ? 1 : -1;
    open = (depths[0] > 0 ? 1U : 0U) | (depths[1] > 0 ? 2U : 0U) | (depths[2] > 0 ? 4U : 0U);
  }
  sink(sums_of(cycles, cursor, window));
}

// Sweeps a non-empty activity list and hands the sums to `sink`.
template <class Sink>
void sweep(std::span<const ProfileExchangeActivity> activities, std::uint64_t window,
           const Sink& sink) {
  const ProfileExchangeActivity* const list = activities.data();
  switch (activities.size()) {
    case 1:
      return sweep_short<1>(list, window, sink);
    case 2:
      return sweep_short<2>(list, window, sink);
    case 3:
      return sweep_short<3>(list, window, sink);
    case 4:
      return sweep_short<4>(list, window, sink);
    case 5:
      return sweep_short<5>(list, window, sink);
    case 6:
      return sweep_short<6>(list, window, sink);
    case 7:
      return sweep_short<7>(list, window, sink);
    case 8:
      return sweep_short<8>(list, window, sink);
    default:
      break;
  }
  static_assert(kShortList == 8, "the cases above cover the short lists");
  // The event list is allocated once with room for two events per activity: on the stack for
  // lists of moderate length, in one vector otherwise.
  if (activities.size() <= kStackActivities) {
    std::array<Event, 2 * kStackActivities> events;
    return sweep_long(activities, window, events.data(), sink);
  }
  std::vector<Event> events(2 * activities.size());
  return sweep_long(activities, window, events.data(), sink);
}

}  // namespace

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  ExchangeRoleCycles result;
  // Many steps have no activities; they leave the whole window idle.
  if (activities.empty()) {
    result.idle_ = event_cycles;
    return result;
  }
  // The sweep writes the counters straight into the result.
  sweep(activities, event_cycles, [&result](const RoleSums& sums) noexcept {
    result.send_ = sums.send;
    result.receive_ = sums.receive;
    result.simultaneous_ = sums.simultaneous;
    result.partner_busy_ = sums.partner_busy;
    result.idle_ = sums.idle;
  });
  return result;
}

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << to_string(cycles);
}

std::string to_string(const ExchangeRoleCycles& cycles) {
  std::string text = "ExchangeRoleCycles { send: ";
  text += std::to_string(cycles.send());
  text += ", receive: ";
  text += std::to_string(cycles.receive());
  text += ", simultaneous: ";
  text += std::to_string(cycles.simultaneous());
  text += ", partner_busy: ";
  text += std::to_string(cycles.partner_busy());
  text += ", idle: ";
  text += std::to_string(cycles.idle());
  text += " }";
  return text;
}

}  // namespace tavu_profile
