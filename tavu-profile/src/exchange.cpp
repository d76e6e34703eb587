#include <tavu_profile/exchange.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "checked.hpp"

namespace tavu_profile {

using tavu_package::ProfileExchangeActivity;

namespace {

// An event is packed into one integer: the time in the high bits, then the role (0 send,
// 1 receive, 2 partner busy) and the direction (1 opens, 0 closes) in the low three bits. Clipped
// times never exceed the 32-bit activity bounds, so the packing cannot lose bits, and sorting the
// integers sorts the events by time. The order within one time is irrelevant: all events of one
// time are applied before the next interval is attributed.
using Event = std::uint64_t;
constexpr unsigned kCodeBits = 3;
constexpr Event kCodeMask = (Event{1} << kCodeBits) - 1;
constexpr Event kOpening = 1;

// Activity lists up to this size keep their events on the stack; larger ones use one vector
// reserved with its final capacity.
constexpr std::size_t kStackActivities = 32;
// Event lists up to this size are sorted by a fixed compare-exchange network, whose steps do not
// depend on the data and so run without mispredicted branches; longer ones up to kInsertionLimit
// by insertion, and beyond that by the general sort.
constexpr std::size_t kNetworkLimit = 16;
constexpr std::size_t kInsertionLimit = 32;

// Writes the two events of every activity that keeps a non-empty part of [0, window) and
// returns the number of events written. `events` has room for two per activity; a dropped
// activity's events are written and then overwritten, which keeps the loop free of branches.
std::size_t build_events(std::span<const ProfileExchangeActivity> activities, std::uint64_t window,
                         Event* events) noexcept {
  std::size_t count = 0;
  for (const auto& activity : activities) {
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, window);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, window);
    // The enumerators Send, Receive and PartnerBusy are the role columns 0, 1 and 2. A value
    // outside the enumeration stands for no role and is dropped like an empty activity.
    const auto column = static_cast<Event>(activity.kind);
    const bool kept = end > start && column < 3;
    events[count] = (start << kCodeBits) | (column << 1) | kOpening;
    events[count + 1] = (end << kCodeBits) | (column << 1);
    count += kept ? 2 : 0;
  }
  return count;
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

// All ones when `condition` holds, else 0: selects a value without a branch.
constexpr std::uint64_t mask(bool condition) noexcept {
  return std::uint64_t{0} - condition;
}

// Puts the smaller of two events first. Written with masks because a compiler tends to turn a
// min/max pair into an unpredictable branch.
inline void compare_exchange(Event& low, Event& high) noexcept {
  const Event swap = (low ^ high) & mask(high < low);
  low ^= swap;
  high ^= swap;
}

template <std::size_t size, std::size_t... pair>
void apply_network(std::array<Event, size>& values, std::index_sequence<pair...>) noexcept {
  static constexpr auto kNetwork = merge_network<size>();
  (compare_exchange(values[kNetwork[pair][0]], values[kNetwork[pair][1]]), ...);
}

// Sorts events[0, size) with the network for `size` inputs, on a local copy whose fixed
// positions the compiler can keep in registers.
template <std::size_t size>
void network_sort(Event* events) noexcept {
  std::array<Event, size> values;
  std::copy_n(events, size, values.begin());
  apply_network(values, std::make_index_sequence<merge_network<size>().size()>{});
  std::copy_n(values.begin(), size, events);
}

// Sorts events[0, count). Lists of up to kNetworkLimit events (always an even number) go through
// the network of their exact size.
void sort_events(Event* events, std::size_t count) noexcept {
  switch (count) {
    case 0:
      return;
    case 2:
      return network_sort<2>(events);
    case 4:
      return network_sort<4>(events);
    case 6:
      return network_sort<6>(events);
    case 8:
      return network_sort<8>(events);
    case 10:
      return network_sort<10>(events);
    case 12:
      return network_sort<12>(events);
    case 14:
      return network_sort<14>(events);
    case 16:
      return network_sort<16>(events);
    default:
      break;
  }
  if (count <= kInsertionLimit) {
    for (std::size_t current = 1; current < count; ++current) {
      const Event value = events[current];
      std::size_t hole = current;
      while (hole > 0 && events[hole - 1] > value) {
        events[hole] = events[hole - 1];
        --hole;
      }
      events[hole] = value;
    }
  } else {
    std::sort(events, events + count);
  }
}

struct RoleSums {
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
};

// Builds, sorts and sweeps the events; `events` has room for two per activity.
RoleSums sweep(std::span<const ProfileExchangeActivity> activities, std::uint64_t window,
               Event* events) {
  const std::size_t count = build_events(activities, window, events);
  sort_events(events, count);

  // Open activities per role, in registers: send, receive, partner busy.
  std::int32_t send_depth = 0;
  std::int32_t receive_depth = 0;
  std::int32_t partner_busy_depth = 0;
  RoleSums sums;
  std::uint64_t cursor = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const Event event = events[index];
    const std::uint64_t time = event >> kCodeBits;
    // Attribute [cursor, time) with the depths left by every event before `time`. An event at the
    // same time as the one before it attributes an empty interval, so all events of one time take
    // effect together before any later cycle is counted.
    const std::uint64_t cycles = time - cursor;  // the events are sorted: never below 0
    const bool sending = send_depth > 0;
    const bool receiving = receive_depth > 0;
    const bool partner_waiting = partner_busy_depth > 0;
    sums.send = detail::checked_add(sums.send, cycles & mask(sending));
    sums.receive = detail::checked_add(sums.receive, cycles & mask(receiving));
    sums.simultaneous = detail::checked_add(sums.simultaneous, cycles & mask(sending && receiving));
    sums.partner_busy = detail::checked_add(sums.partner_busy, cycles & mask(partner_waiting));
    sums.idle =
        detail::checked_add(sums.idle, cycles & mask(!sending && !receiving && !partner_waiting));
    cursor = time;

    // +1 for an opening event, -1 for a closing one, added to its role's depth only.
    const auto role = static_cast<unsigned>((event & kCodeMask) >> 1);
    const auto delta = static_cast<std::int32_t>(event & kOpening) * 2 - 1;
    send_depth = detail::checked_add(send_depth, delta & -static_cast<std::int32_t>(role == 0));
    receive_depth =
        detail::checked_add(receive_depth, delta & -static_cast<std::int32_t>(role == 1));
    partner_busy_depth =
        detail::checked_add(partner_busy_depth, delta & -static_cast<std::int32_t>(role == 2));
  }
  if (window > cursor) sums.idle = detail::checked_add(sums.idle, window - cursor);
  return sums;
}

}  // namespace

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  // The event list is allocated once with room for two events per activity: on the stack for
  // short lists, in one vector otherwise.
  RoleSums sums;
  if (activities.size() <= kStackActivities) {
    std::array<Event, 2 * kStackActivities> events;
    sums = sweep(activities, event_cycles, events.data());
  } else {
    std::vector<Event> events(2 * activities.size());
    sums = sweep(activities, event_cycles, events.data());
  }
  ExchangeRoleCycles result;
  result.send_ = sums.send;
  result.receive_ = sums.receive;
  result.simultaneous_ = sums.simultaneous;
  result.partner_busy_ = sums.partner_busy;
  result.idle_ = sums.idle;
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
