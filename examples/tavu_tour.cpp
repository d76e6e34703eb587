// A tour of the library on a small profile built in memory.
//
// Four tiles run three bulk-synchronous supersteps (synchronise, exchange, compute). They enter the
// program with a few dozen cycles of skew, and their counters start near the top of the 32-bit
// range, so every tile's counter wraps during the run. The tour prints the normalised timeline,
// groups by kind and by kernel, the longest samples, the exchange roles of one step and a small
// calibration database.
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <tavu_profile/tavu_profile.hpp>

namespace {

using tavu_package::CycleSample;
using tavu_package::ExchangeActivityKind;
using tavu_package::ProfileMetadata;
using tavu_package::ProfileReport;
using tavu_package::ProfileStep;
using tavu_package::ProfileStepKind;
using tavu_package::TileProfile;

constexpr std::uint64_t kClockHz = 1'330'000'000;

// The pair of phase and epoch tells supersteps apart: phase 1 runs twice, as epochs 0 and 1, under
// the same layer name.
struct Superstep {
  std::uint32_t phase;
  std::uint32_t epoch;
  std::string layer;
};

// Builds one tile's samples. `entry` is the counter value at which the tile enters the program and
// `lane` varies the work a little from tile to tile.
TileProfile build_tile(std::uint32_t physical_tile, std::uint32_t entry, std::uint32_t lane) {
  // Each superstep adds five samples, so a tile ends up with 15.
  const std::vector<Superstep> supersteps{{0, 0, "layer0"}, {1, 0, "layer1"}, {1, 1, "layer1"}};
  TileProfile tile{.physical_tile = physical_tile, .samples = {}};
  // The counter is the running end of the last sample. It must be unsigned 32-bit, because the
  // wrap and the subtraction from the barrier both rely on arithmetic modulo 2^32.
  std::uint32_t counter = entry;
  // Barriers fall at the same counter value on every tile: the tiles' counters run in step, only
  // their entry differs.
  std::uint32_t barrier = 4294967295u - 400u;
  // Declared outside the loop so that local_index runs on from 0 to 14 across the supersteps
  // instead of restarting in each.
  std::uint32_t index = 0;
  for (const auto& s : supersteps) {
    // Appends one sample that starts where the previous one ended, then moves the counter on. It
    // changes counter, index and tile through references, so the order of the calls is the order
    // of the timeline and a tile has no gaps between its samples.
    const auto add = [&](ProfileStepKind kind, std::string operation, std::string kernel,
                         std::uint32_t cycles, std::vector<ProfileMetadata> metadata = {}) {
      ProfileStep step{.local_index = index++,
                       .phase = s.phase,
                       .epoch = s.epoch,
                       .operation = std::move(operation),
                       .kind = kind,
                       .kernel = std::move(kernel),
                       .metadata = std::move(metadata),
                       .exchange_activities = {},
                       .exchange_event_cycles = 0};
      // Steps of other kinds keep an empty activity list and an event window of 0.
      if (kind == ProfileStepKind::Exchange) {
        step.exchange_event_cycles = cycles;
        // The windows are relative to the start of the exchange and may overlap or leave gaps. On
        // lane 0 the send covers 4 to 40 while a receive covers 20 to 70, and nothing covers 90 to
        // 96. The last receive ends with the exchange itself, so an exchange must be longer than
        // 96 cycles for that window to have a positive length.
        step.exchange_activities = {{ExchangeActivityKind::Send, 4, 40 + lane * 6},
                                    {ExchangeActivityKind::Receive, 20, 70},
                                    {ExchangeActivityKind::PartnerBusy, 70, 90 + lane * 4},
                                    {ExchangeActivityKind::Receive, 96, cycles}};
      }
      // The end may be numerically smaller than the start. On lane 0 the first matmul starts at
      // 4294967015 and lasts 700 cycles, so it ends at 419.
      tile.samples.push_back(CycleSample{
          .step = std::move(step), .start_cycle = counter, .end_cycle = counter + cycles});
      counter += cycles;  // wraps modulo 2^32, as the device counter does
    };
    // The first synchronisation absorbs the entry skew: it lasts 200, 163, 188 and 175 cycles on
    // lanes 0 to 3, and all four tiles leave it at the same counter value. A tile must not enter
    // after the barrier, or this unsigned difference becomes a length close to 2^32.
    add(ProfileStepKind::Synchronization, s.layer + "/sync", "", barrier - counter);
    add(ProfileStepKind::Exchange, s.layer + "/exchange", "", 120);
    // Lanes 0 and 2 get block 0, lanes 1 and 3 get block 1, so samples of one kernel differ in
    // their metadata as well as in their length.
    const std::string block = std::to_string(lane % 2);
    add(ProfileStepKind::Compute, s.layer + "/attention/matmul", "gemm-f16-blocked",
        700 + lane * 30,
        {{"block", block},
         {"kernelSpec", "Gemm"},
         {"invocations", "2"},
         {"reason", "OperatorKernel"}});
    // The remainder keeps the length between 240 and 279 cycles. Lane 3 takes 240 + 51 % 40 = 251
    // cycles in phase 0 and 240 + 56 % 40 = 256 in phase 1. The epoch plays no part, so both runs
    // of phase 1 take equally long.
    add(ProfileStepKind::Compute, s.layer + "/attention/softmax", "softmax",
        240 + (lane * 17 + s.phase * 5) % 40, {{"block", block}, {"dtype", "f16"}});
    add(ProfileStepKind::Compute, s.layer + "/residual", "", 60);  // a step that runs no kernel
    // Makes the next synchronisation 200 cycles long, whatever this tile's compute steps took. The
    // sum may wrap, since only its difference from the counter is used.
    barrier = counter + 200;
  }
  return tile;
}

// The tiles are stored in lane order, not by physical number, so the first tile of the report is
// tile 12, which is also the earliest to enter.
ProfileReport build_report() {
  ProfileReport report{.clock_hz = kClockHz, .tiles = {}};
  const std::uint32_t physical[] = {12, 3, 7, 5};
  const std::uint32_t skew[] = {0, 37, 12, 25};
  // Tiles enter 600 cycles before the top of the counter range, plus their skew, and the first
  // barrier lies 400 before it. That leaves 200 cycles, so each skew must stay at or below 200.
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    report.tiles.push_back(build_tile(physical[lane], 4294967295u - 600u + skew[lane], lane));
  }
  return report;
}

// Cycles at clock_hz in microseconds, which suit step lengths better than milliseconds.
double microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  return tavu_profile::cycles_to_ms(cycles, clock_hz) * 1000.0;
}

// Joins the pairs in the map's order, which is sorted by name, so equal dimensions give equal
// text, such as "block=0, dtype=f16". An empty map gives a dash, which keeps the table column
// filled.
std::string describe(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  for (const auto& [name, value] : dimensions) {
    text += (text.empty() ? "" : ", ") + name + "=" + value;
  }
  return text.empty() ? "-" : text;
}

// The base and the crop are worked out once and passed to both the span and the placement of each
// sample, so the offsets in the table and the printed span refer to the same zero point.
void print_timeline(const ProfileReport& report) {
  const std::uint32_t base = tavu_profile::cycle_origin(report);
  const std::uint64_t crop = tavu_profile::initial_sample_entry_span(report, base);
  const std::uint64_t span = tavu_profile::profile_span(report, base, crop);
  // The sum is formed in 64 bits and then cut to 32, so an origin past the top of the range comes
  // out as the value the counter would show: base 4294967290 with a crop of 10 would give 4.
  const auto origin = static_cast<std::uint32_t>(base + crop);  // counters wrap modulo 2^32
  std::cout << "Normalised timeline\n"
            << "  shared base   " << base << " (earliest tile entry; offsets count from here)\n"
            << "  crop          " << crop
            << " cycles (initial sample entry span, cut from the front)\n"
            << "  offset 0      counter value " << origin << " (every tile has entered)\n"
            << "  profile span  " << span << " cycles = " << std::fixed << std::setprecision(3)
            << microseconds(span, report.clock_hz) << " µs\n\n"
            << std::defaultfloat;
  std::cout << std::left << std::setw(6) << "tile" << std::setw(17) << "kind" << std::setw(18)
            << "kernel" << std::right << std::setw(12) << "start" << std::setw(12) << "end"
            << std::setw(9) << "offset" << std::setw(8) << "length" << '\n';
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      // The row shows the raw counters beside the placed offset. The raw values drop back to small
      // numbers at the wrap, so they can't be compared directly to order the samples.
      const auto placed = tavu_profile::place_sample(sample, base, crop);
      std::cout << std::left << std::setw(6) << tile.physical_tile << std::setw(17)
                << tavu_package::kind_name(sample) << std::setw(18)
                << (sample.step.kernel.empty() ? "-" : sample.step.kernel) << std::right
                << std::setw(12) << sample.start_cycle << std::setw(12) << sample.end_cycle
                << std::setw(9) << placed.offset << std::setw(8) << placed.sample_duration << '\n';
    }
  }
}

void print_groups(const std::string& title, const tavu_profile::QueryReport& result) {
  std::cout << "\n"
            << title << " (" << result.matched_sample_count << " of " << result.sample_count
            << " samples; profile span " << result.profile_span_cycles << " cycles = " << std::fixed
            << std::setprecision(3) << result.profile_span_ms * 1000.0 << " µs)\n"
            << std::defaultfloat;
  // The header for microseconds is one wider than its column below (12 against 11), because setw
  // counts bytes and the µ takes two in UTF-8.
  std::cout << std::left << std::setw(18) << "group" << std::right << std::setw(8) << "samples"
            << std::setw(6) << "tiles" << std::setw(7) << "phases" << std::setw(8) << "phase"
            << std::setw(12) << "phase µs" << std::setw(7) << "work" << std::setw(9) << "avg tile"
            << std::setw(8) << "mean" << std::setw(6) << "p50" << std::setw(6) << "p95"
            << std::setw(6) << "max" << std::setw(7) << "first" << std::setw(7) << "last" << '\n';
  for (const auto& g : result.groups) {
    std::cout << std::left << std::setw(18) << g.name << std::right << std::setw(8)
              << g.sample_count << std::setw(6) << g.tile_count << std::setw(7) << g.phase_count
              << std::setw(8) << g.phase_cycles << std::fixed << std::setprecision(3)
              << std::setw(11) << g.phase_ms * 1000.0 << std::setw(7) << g.work_cycles
              << std::setprecision(2) << std::setw(9) << g.average_active_tiles
              << std::setprecision(1) << std::setw(8) << g.mean_cycles << std::defaultfloat
              << std::setw(6) << g.p50_cycles << std::setw(6) << g.p95_cycles << std::setw(6)
              << g.maximum_cycles << std::setw(7) << g.first_offset << std::setw(7) << g.last_offset
              << '\n';
  }
  // The defaultfloat manipulator ends fixed notation but leaves the precision at the last value
  // set, 1 for the mean. Without this reset to the stream's default of 6, floating-point values
  // printed later would be cut to one significant digit.
  std::cout << std::setprecision(6);
}

void print_samples(const tavu_profile::QueryReport& result) {
  std::cout << "\nLongest samples\n"
            << std::right << std::setw(5) << "tile" << std::setw(8) << "offset" << std::setw(7)
            << "length" << std::setw(7) << "phase"
            << "  " << std::left << std::setw(9) << "kind" << std::setw(18) << "kernel"
            << std::setw(26) << "operation"
            << "metadata\n";
  for (const auto& s : result.samples) {
    std::string metadata;
    for (const auto& entry : s.metadata) {
      metadata += (metadata.empty() ? "" : " ") + entry.name + "=" + entry.value;
    }
    // Phase and epoch are joined into one string first, because setw applies only to the next item
    // written and would otherwise pad the phase alone.
    std::cout << std::right << std::setw(5) << s.physical_tile << std::setw(8) << s.offset
              << std::setw(7) << s.duration << std::setw(7)
              << (std::to_string(s.phase) + "/" + std::to_string(s.epoch)) << "  " << std::left
              << std::setw(9) << s.kind << std::setw(18) << (s.kernel.empty() ? "-" : s.kernel)
              << std::setw(26) << s.operation << metadata << '\n';
  }
}

// Takes a span, so several profiles can be calibrated together; the tour passes one. A failure
// prints its reason and returns, and the program still exits with 0.
void print_calibration(std::span<const ProfileReport> reports) {
  const auto database = tavu_profile::calibrate_profiles(reports, "tour-target", "tour-build");
  if (!database) {
    std::cout << "\ncalibration failed: " << database.error() << '\n';
    return;
  }
  std::cout << "\nCalibration database (schema " << database->schema_version << ", "
            << database->target << ", " << database->build_id << ", " << database->clock_hz
            << " Hz): cycles per invocation\n"
            << std::left << std::setw(18) << "kernel" << std::setw(30) << "dimensions" << std::right
            << std::setw(8) << "samples" << std::setw(6) << "min" << std::setw(8) << "median"
            << std::setw(6) << "p95" << std::setw(6) << "max" << '\n';
  for (const auto& m : database->measurements) {
    std::cout << std::left << std::setw(18) << m.key.kernel << std::setw(30)
              << describe(m.key.dimensions) << std::right << std::setw(8) << m.samples
              << std::setw(6) << m.minimum_cycles << std::setw(8) << m.median_cycles << std::setw(6)
              << m.p95_cycles << std::setw(6) << m.maximum_cycles << '\n';
  }
}

}  // namespace

int main() {
  const ProfileReport report = build_report();
  std::size_t samples = 0;
  // Four tiles of 15 samples give 60.
  for (const auto& tile : report.tiles)
    samples += tile.samples.size();
  std::cout << "Profile: " << report.tiles.size() << " tiles, " << samples << " samples, "
            << report.clock_hz << " Hz\n\n";
  print_timeline(report);

  tavu_profile::Query by_kind;
  by_kind.group_by = tavu_profile::GroupBy::Kind;
  print_groups("Groups by kind", tavu_profile::query(report, by_kind));

  tavu_profile::Query by_kernel;  // the default query groups by kernel
  by_kernel.sample_limit = 6;
  // The result is kept because both the group table and the list of longest samples are printed
  // from it, so a change to this query affects both.
  const auto kernels = tavu_profile::query(report, by_kernel);
  print_groups("Groups by kernel", kernels);
  print_samples(kernels);

  // Index 1 is the first exchange because build_tile adds the synchronisation first and the
  // exchange second; reordering those calls would select another step here. The reference points
  // into the report, which lives until main returns.
  const auto& exchange = report.tiles.front().samples[1].step;
  std::cout << "\nExchange roles of tile " << report.tiles.front().physical_tile
            << "'s first exchange (" << exchange.exchange_event_cycles << "-cycle window)\n  "
            << tavu_profile::exchange_role_cycles(exchange.exchange_activities,
                                                  exchange.exchange_event_cycles)
            << '\n';

  // Views the single report as a span of length 1 without copying it.
  print_calibration(std::span(&report, 1));
  return 0;
}
