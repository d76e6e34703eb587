// Profile records: the in-memory model of one profiled program run.
//
// A ProfileReport holds, for every profiled tile, the steps that the tile executed, each stamped
// with the tile's own free-running 32-bit cycle counter at the step's start and end. The records
// are plain aggregates; the caller (or a package reader) builds them and the analysis library only
// reads them. Equality compares every field, texts byte for byte and lists element by element in
// order. No field carries a checked invariant: empty strings and lists, an end_cycle below its
// start_cycle, repeated tile numbers and repeated metadata names are all valid.
//
// The functions below are pure and noexcept; records are values, safe to read from any number of
// threads while nobody writes them.
//
// Example:
//   tavu_package::CycleSample sample;
//   sample.step.kind = tavu_package::ProfileStepKind::Compute;
//   sample.step.kernel = "gemm";
//   sample.start_cycle = 100;
//   sample.end_cycle = 160;
//   tavu_package::ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
//   report.tiles.push_back({.physical_tile = 3, .samples = {sample}});
//   std::string_view kind = tavu_package::kind_name(report.tiles[0].samples[0]);  // "compute"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_package {

enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3
};
enum class ExchangeActivityKind : std::uint8_t { Send = 0, Receive = 1, PartnerBusy = 2 };

// One name/value annotation of a step. Compared byte for byte wherever compared.
struct ProfileMetadata {
  std::string name;
  std::string value;
  friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

// One exchange activity; cycles count from the start of the step's exchange window and cover the
// half-open interval [start_cycle, end_cycle).
struct ProfileExchangeActivity {
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  friend bool operator==(const ProfileExchangeActivity&, const ProfileExchangeActivity&) = default;
};

// The static description of a profiled step.
struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;  // empty when the step runs no kernel
  std::vector<ProfileMetadata> metadata;
  std::vector<ProfileExchangeActivity> exchange_activities;
  std::uint32_t exchange_event_cycles = 0;  // length of the step's exchange window
  friend bool operator==(const ProfileStep&, const ProfileStep&) = default;
};

// One execution of one step on one tile. The counters wrap: the raw length is
// (end_cycle - start_cycle) modulo 2^32.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  friend bool operator==(const CycleSample&, const CycleSample&) = default;
};

// The samples of one tile, in execution order.
struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;
  friend bool operator==(const TileProfile&, const TileProfile&) = default;
};

// One profile: the tiles' clock frequency in hertz and the profiled tiles.
struct ProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;
  friend bool operator==(const ProfileReport&, const ProfileReport&) = default;
};

// The step kind of a sample.
ProfileStepKind kind_of(const CycleSample& sample) noexcept;

// The fixed lower-case name of the sample's step kind: "exchange", "compute", "synchronization" or
// "idle". Static text; never allocates.
std::string_view kind_name(const CycleSample& sample) noexcept;

// Text form of a step kind, the same names as kind_name. Static text; an out-of-range value gives
// "unknown".
std::string_view to_string(ProfileStepKind kind) noexcept;

// Parses the text form of a step kind, exactly as to_string writes it (case-sensitive, no
// trimming); any other text gives no value.
std::optional<ProfileStepKind> parse_profile_step_kind(std::string_view text) noexcept;

// Every step kind's name, in enumerator order. Static storage.
std::span<const std::string_view> step_kind_names() noexcept;

}  // namespace tavu_package
