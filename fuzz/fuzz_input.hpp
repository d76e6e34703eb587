// Turns fuzz input bytes into profile records and queries.
//
// The decoding is compact so that short inputs reach the sizes where the library changes strategy:
// a tile is a short pattern of steps repeated up to thousands of times (groups past the few
// thousand samples after which percentiles are read from bands, lengths that drift along the
// tile so that the bands miss, epochs that count the repetitions for hundreds of phase instances,
// metadata values that count them for one calibration group per sample), physical tile numbers
// drawn from a handful so that they repeat, counters that start anywhere (near the wrap, half a
// range apart) and now and then step back. Texts come from small tables, so that equal texts,
// prefixes, the fixed texts "(no kernel)" and "(missing)", and the metadata names that
// calibration treats specially come up often. Past the end of the input every read gives 0.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  std::uint8_t byte() noexcept { return position_ < size_ ? data_[position_++] : 0; }

  std::uint32_t u32() noexcept {
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index)
      value = value << 8 | byte();
    return value;
  }

  // A value below `count` (count > 0).
  std::uint32_t below(std::uint32_t count) noexcept { return byte() % count; }

  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& values) noexcept {
    return values[below(static_cast<std::uint32_t>(N))];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

inline const std::array<std::string, 7> kKernels{
    "", "a", "b", "B", "(no kernel)", "ab", "a-kernel-name-longer-than-any-short-string-buffer"};
inline const std::array<std::string, 6> kOperations{"",   "op",           "xopy",
                                                    "Op", "attention/qk", "attention"};
inline const std::array<std::string, 8> kNames{
    "block", "k", "", "invocations", "reason", "value", "Invocations", "blocks"};
inline const std::array<std::string, 9> kValues{"0",          "1", "(missing)", "+2",        "abc",
                                                "4294967296", "3", "",          "4294967295"};

// Counter values where the timeline has edges: zero, just below the wrap, half a range.
inline constexpr std::array<std::uint32_t, 6> kStarts{0,           1000,        4294967246u,
                                                      2147483648u, 2147483600u, 4294967295u};
// How often a tile's pattern repeats.
inline constexpr std::array<std::uint32_t, 8> kRepeats{1, 1, 2, 3, 40, 70, 700, 4200};

// An upper bound on the samples of one decoded report, so that one input stays quick.
inline constexpr std::size_t kMaximumSamples = 40000;

struct PatternStep {
  tavu_package::ProfileStep step;
  std::uint32_t length = 0;
  std::uint32_t gap = 0;
  std::uint32_t drift = 0;    // added to the length in the second half of the repetitions
  std::uint32_t spread = 1;   // the length varies by the repetition number modulo this
  bool epoch_counts = false;  // the epoch is the repetition number
  bool value_counts = false;  // the first metadata value is the repetition number
  bool steps_back = false;    // the start steps back in time
};

inline std::vector<tavu_package::ProfileExchangeActivity> decode_activities(FuzzInput& in,
                                                                            std::size_t count) {
  std::vector<tavu_package::ProfileExchangeActivity> activities(count);
  for (auto& activity : activities) {
    const std::uint8_t kind = in.byte();
    // Mostly the three roles; now and then a value outside the enumeration.
    activity.kind = static_cast<tavu_package::ExchangeActivityKind>(kind < 250 ? kind % 3 : kind);
    activity.start_cycle = in.byte();
    activity.end_cycle = in.byte();
    if ((kind & 0x30) == 0x30) activity.end_cycle = in.u32();  // far past any small window
  }
  return activities;
}

inline PatternStep decode_step(FuzzInput& in) {
  PatternStep pattern;
  auto& step = pattern.step;
  const std::uint8_t flags = in.byte();
  step.kind = static_cast<tavu_package::ProfileStepKind>(flags & 3);
  step.kernel = in.pick(kKernels);
  step.operation = in.pick(kOperations);
  step.phase = in.below(4);
  step.epoch = in.below(2);
  step.local_index = in.byte();
  for (std::uint32_t entries = in.below(5); entries > 0; --entries)
    step.metadata.push_back({in.pick(kNames), in.pick(kValues)});
  pattern.length = in.byte();
  pattern.gap = in.below(4);
  pattern.epoch_counts = (flags & 0x04) != 0;
  pattern.value_counts = (flags & 0x08) != 0 && !step.metadata.empty();
  pattern.steps_back = (flags & 0x30) == 0x30;
  if ((flags & 0x40) != 0) {
    pattern.spread = 1 + in.below(64);
    pattern.drift = in.byte() * 8U;
  }
  if ((flags & 0x80) != 0) {
    const std::uint8_t count = in.byte();
    step.exchange_activities = decode_activities(in, count < 200 ? count % 12 : count % 48);
    step.exchange_event_cycles = in.byte();
  }
  return pattern;
}

// One report: up to 12 tiles, each a pattern of up to 6 steps repeated.
inline tavu_package::ProfileReport decode_report(FuzzInput& in) {
  static constexpr std::array<std::uint64_t, 4> kClocks{1'000'000'000, 0, 3, 1'500'000'000};
  tavu_package::ProfileReport report;
  report.clock_hz = in.pick(kClocks);
  const std::uint32_t tiles = in.below(13);
  std::size_t total = 0;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    tavu_package::TileProfile tile;
    tile.physical_tile = in.below(6);
    std::uint32_t clock = in.byte() < 200 ? in.pick(kStarts) + in.below(16) : in.u32();
    const std::uint32_t pattern_size = in.below(7);
    const std::uint32_t repeats = in.pick(kRepeats);
    std::vector<PatternStep> pattern;
    for (std::uint32_t index = 0; index < pattern_size; ++index)
      pattern.push_back(decode_step(in));
    for (std::uint32_t rep = 0; rep < repeats && !pattern.empty(); ++rep) {
      for (const auto& item : pattern) {
        if (total == kMaximumSamples) break;
        ++total;
        tavu_package::CycleSample sample;
        sample.step = item.step;
        if (item.epoch_counts) sample.step.epoch = rep;
        if (item.value_counts) sample.step.metadata.front().value = std::to_string(rep);
        if (item.steps_back) clock -= 7;
        const std::uint32_t length =
            item.length + rep % item.spread + (2 * rep >= repeats ? item.drift : 0U);
        sample.start_cycle = clock;
        sample.end_cycle = clock + length;
        clock += length + item.gap;
        tile.samples.push_back(std::move(sample));
      }
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

inline tavu_profile::Query decode_query(FuzzInput& in) {
  using tavu_profile::GroupBy;
  using tavu_profile::SortBy;
  tavu_profile::Query query;
  const std::uint8_t flags = in.byte();
  query.group_by = static_cast<GroupBy>(in.below(6));
  query.sort_by = static_cast<SortBy>(in.below(5));
  if ((flags & 0x01) != 0) query.kind = static_cast<tavu_package::ProfileStepKind>(in.below(4));
  if ((flags & 0x02) != 0) query.kernel = in.pick(kKernels);
  if ((flags & 0x04) != 0) query.operation_contains = in.pick(kOperations);
  if ((flags & 0x08) != 0) {
    for (std::uint32_t n = in.below(4); n > 0; --n)
      query.tiles.insert(in.below(7));
    for (std::uint32_t n = in.below(3); n > 0; --n)
      query.phases.insert(in.below(5));
  }
  if ((flags & 0x10) != 0) {
    for (std::uint32_t n = 1 + in.below(3); n > 0; --n) {
      tavu_profile::MetadataFilter filter{in.pick(kNames), std::nullopt};
      if (in.byte() % 2 == 0) filter.value = in.pick(kValues);
      query.metadata.push_back(std::move(filter));
    }
  }
  if ((flags & 0x20) != 0) query.metadata_key = in.pick(kNames);
  if ((flags & 0x40) != 0) query.at_offset = in.byte() < 128 ? in.byte() : in.u32();
  query.shared_clock = (flags & 0x80) != 0;
  const std::uint8_t limits = in.byte();
  if ((limits & 0x01) != 0) query.limit = in.below(6);
  // A window: from, to, or both, each a small offset or any 32-bit one.
  if ((limits & 0x10) != 0) query.from_offset = in.byte() < 128 ? in.byte() : in.u32();
  if ((limits & 0x20) != 0) query.to_offset = in.byte() < 128 ? in.byte() : in.u32();
  static constexpr std::array<std::size_t, 6> kSampleLimits{0, 1, 3, 10, 1000, ~std::size_t{0}};
  query.sample_limit = kSampleLimits[(limits >> 1) % kSampleLimits.size()];
  return query;
}

// The input of the targets over whole reports: up to three queries, a byte that each target reads
// its own choices from, then a report. Past these, a target may decode more (a second report).
struct ReportCase {
  std::vector<tavu_profile::Query> queries;
  std::uint8_t choices = 0;
  tavu_package::ProfileReport report;
};

inline ReportCase decode_report_case(FuzzInput& in) {
  ReportCase decoded;
  decoded.queries.resize(1 + in.below(3));
  for (auto& query : decoded.queries)
    query = decode_query(in);
  decoded.choices = in.byte();
  decoded.report = decode_report(in);
  return decoded;
}

// A query's phases split in two, so that both kinds of phase selection occur: the even ones stay
// whole phases, the odd ones become their epoch-0 instance.
inline std::pair<std::set<std::uint32_t>, std::set<tavu_profile::PhaseInstance>> split_phases(
    const std::set<std::uint32_t>& phases) {
  std::pair<std::set<std::uint32_t>, std::set<tavu_profile::PhaseInstance>> split;
  for (const std::uint32_t phase : phases) {
    if (phase % 2 == 0) {
      split.first.insert(phase);
    } else {
      split.second.insert({.phase = phase, .epoch = 0});
    }
  }
  return split;
}

}  // namespace tavu_fuzz
