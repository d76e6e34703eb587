// Exchange role accounting: how the cycles of one step's exchange window were spent.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include <tavu_package/profile.hpp>

namespace tavu_profile {

// Cycles of an exchange window by role. The counts are not a partition: send and receive both
// include the simultaneous cycles, and partner-busy cycles may coincide with any of them.
class ExchangeRoleCycles {
 public:
  ExchangeRoleCycles() = default;  // all five counters 0

  std::uint64_t send() const noexcept { return send_; }                  // a Send is open
  std::uint64_t receive() const noexcept { return receive_; }            // a Receive is open
  std::uint64_t simultaneous() const noexcept { return simultaneous_; }  // both are open
  std::uint64_t partner_busy() const noexcept { return partner_busy_; }  // a PartnerBusy is open
  std::uint64_t idle() const noexcept { return idle_; }                  // nothing is open

  friend bool operator==(const ExchangeRoleCycles&, const ExchangeRoleCycles&) = default;

 private:
  friend ExchangeRoleCycles exchange_role_cycles(
      std::span<const tavu_package::ProfileExchangeActivity> activities,
      std::uint64_t event_cycles);

  std::uint64_t send_ = 0;
  std::uint64_t receive_ = 0;
  std::uint64_t simultaneous_ = 0;
  std::uint64_t partner_busy_ = 0;
  std::uint64_t idle_ = 0;
};

// Writes "ExchangeRoleCycles { send: S, receive: R, simultaneous: B, partner_busy: P, idle: I }".
std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles);
// The same text as operator<<.
std::string to_string(const ExchangeRoleCycles& cycles);

// Classifies every cycle c in [0, event_cycles) by the activities open at c (each activity covers
// [start_cycle, end_cycle) clipped to the window; empty and reversed ones are dropped). Cost: n log
// n time and n extra memory for n activities, independent of event_cycles. Safe to call
// concurrently, also over the same list. A list of more than 2^31 - 1 activities,
// whose open count for one role could overflow, throws std::overflow_error.
//
// Example:
//   const std::vector<tavu_package::ProfileExchangeActivity> activities{
//       {.kind = tavu_package::ExchangeActivityKind::Send, .start_cycle = 0, .end_cycle = 6},
//       {.kind = tavu_package::ExchangeActivityKind::Receive, .start_cycle = 4, .end_cycle = 8}};
//   const tavu_profile::ExchangeRoleCycles cycles =
//       tavu_profile::exchange_role_cycles(activities, 10);
//   // send 6, receive 4, simultaneous 2, partner_busy 0, idle 2
ExchangeRoleCycles exchange_role_cycles(
    std::span<const tavu_package::ProfileExchangeActivity> activities, std::uint64_t event_cycles);

}  // namespace tavu_profile
