#include <tavu_profile/exchange.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "checked.hpp"

namespace tavu_profile {

using tavu_package::ExchangeActivityKind;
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
// Below this many events an insertion sort beats the general sort.
constexpr std::size_t kInsertionSortLimit = 24;

// The role column of a kind; kNoRole for a value outside the enumeration, which stands for no
// role and so is dropped like an empty activity rather than indexing past the depth columns.
constexpr unsigned kNoRole = 3;
constexpr unsigned role_of(ExchangeActivityKind kind) noexcept {
  switch (kind) {
    case ExchangeActivityKind::Send:
      return 0;
    case ExchangeActivityKind::Receive:
      return 1;
    case ExchangeActivityKind::PartnerBusy:
      return 2;
  }
  return kNoRole;
}

// Writes the two events of every activity that keeps a non-empty part of [0, window) and
// returns the number of events written to `events`.
std::size_t build_events(std::span<const ProfileExchangeActivity> activities, std::uint64_t window,
                         Event* events) noexcept {
  std::size_t count = 0;
  for (const auto& activity : activities) {
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, window);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, window);
    const unsigned column = role_of(activity.kind);
    if (end <= start || column == kNoRole) continue;
    const Event role = Event{column} << 1;
    events[count++] = (start << kCodeBits) | role | kOpening;
    events[count++] = (end << kCodeBits) | role;
  }
  return count;
}

void sort_events(Event* first, Event* last) noexcept {
  if (static_cast<std::size_t>(last - first) > kInsertionSortLimit) {
    std::sort(first, last);
    return;
  }
  if (first == last) return;
  for (Event* current = first + 1; current != last; ++current) {
    const Event value = *current;
    Event* hole = current;
    while (hole != first && *(hole - 1) > value) {
      *hole = *(hole - 1);
      --hole;
    }
    *hole = value;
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
  sort_events(events, events + count);

  std::array<std::int32_t, 3> depth{};  // send, receive, partner busy
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
  std::uint64_t cursor = 0;
  std::size_t index = 0;
  while (index < count) {
    const std::uint64_t time = events[index] >> kCodeBits;
    // Attribute [cursor, time) with the depths left by every event before `time`.
    const std::uint64_t cycles = time > cursor ? time - cursor : 0;
    if (cycles != 0) {
      const bool sending = depth[0] > 0;
      const bool receiving = depth[1] > 0;
      const bool partner_waiting = depth[2] > 0;
      if (sending) send = detail::checked_add(send, cycles);
      if (receiving) receive = detail::checked_add(receive, cycles);
      if (sending && receiving) simultaneous = detail::checked_add(simultaneous, cycles);
      if (partner_waiting) partner_busy = detail::checked_add(partner_busy, cycles);
      if (!sending && !receiving && !partner_waiting) idle = detail::checked_add(idle, cycles);
    }
    // Apply every event at `time` before the next interval is looked at.
    do {
      const Event code = events[index] & kCodeMask;
      std::int32_t& role_depth = depth[code >> 1];
      role_depth = detail::checked_add(role_depth, (code & kOpening) != 0 ? 1 : -1);
      ++index;
    } while (index < count && (events[index] >> kCodeBits) == time);
    cursor = time;
  }
  if (window > cursor) idle = detail::checked_add(idle, window - cursor);

  return RoleSums{.send = send,
                  .receive = receive,
                  .simultaneous = simultaneous,
                  .partner_busy = partner_busy,
                  .idle = idle};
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
