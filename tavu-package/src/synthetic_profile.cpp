#include <tavu_package/synthetic_profile.hpp>

#include <tavu_package/profile_table_builder.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavu_package {
namespace {


// splitmix64: tiny, fast, and the same sequence on every platform. Standard distributions are not
// used because their results differ between standard libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = state_;
    mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31U);
  }

  // A value in [low, high]. The modulo bias is below 2^-32 for the small ranges used here.
  std::uint32_t between(std::uint32_t low, std::uint32_t high) noexcept {
    const std::uint64_t width = std::uint64_t{high} - low + 1U;
    return low + static_cast<std::uint32_t>(next() % width);
  }

  bool percent(std::uint32_t chance) noexcept { return between(0, 99) < chance; }

  // A value in [-1, 1): 53 random bits, so the same on every platform.
  double symmetric_unit() noexcept {
    constexpr double kScale = 1.0 / static_cast<double>(std::uint64_t{1} << 53U);
    return static_cast<double>(next() >> 11U) * kScale * 2.0 - 1.0;
  }

  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) noexcept {
    return items[between(0, static_cast<std::uint32_t>(N - 1))];
  }

 private:
  std::uint64_t state_;
};

// An independent stream for each purpose (and each tile), derived from the seed.
std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) noexcept {
  Random mixer(seed ^ (stream * 0xD1B54A32D192ED03ULL));
  return mixer.next();
}

struct KernelInfo {
  std::string_view name;
  std::string_view kernel_spec;  // the "kernelSpec" metadata value
};

// Mixed lengths on purpose: several names do not fit a short-string buffer.
constexpr std::array<KernelInfo, 40> kKernels{{
    {"add", "Elementwise"},
    {"mul", "Elementwise"},
    {"relu", "Elementwise"},
    {"gelu", "Elementwise"},
    {"exp", "Elementwise"},
    {"cast", "Elementwise"},
    {"copy", "Memory"},
    {"gemm", "Gemm"},
    {"conv2d", "Convolution"},
    {"softmax", "Normalise"},
    {"reduce_sum", "Reduce"},
    {"reduce_max", "Reduce"},
    {"transpose", "Memory"},
    {"layernorm", "Normalise"},
    {"rmsnorm", "Normalise"},
    {"gather", "Memory"},
    {"scatter", "Memory"},
    {"concat", "Memory"},
    {"slice", "Memory"},
    {"dropout", "Elementwise"},
    {"argmax", "Reduce"},
    {"topk_select", "Reduce"},
    {"clip_norm", "Normalise"},
    {"sqrt", "Elementwise"},
    {"bias_add", "Elementwise"},
    {"sgd_momentum", "Optimiser"},
    {"adam_update_f32", "Optimiser"},
    {"gemm_f16_partials", "Gemm"},
    {"matmul_accumulate_f32", "Gemm"},
    {"softmax_stable_fwd_f16", "Normalise"},
    {"layernorm_grad_weights", "Normalise"},
    {"attention_score_scale", "Attention"},
    {"embedding_lookup_rows", "Memory"},
    {"conv2d_winograd_4x4_f16", "Convolution"},
    {"reduce_partials_across_tiles", "Reduce"},
    {"transpose_block_16x16", "Memory"},
    {"gelu_tanh_approx_f16", "Elementwise"},
    {"rotary_position_embed", "Attention"},
    {"dequantize_int8_rows", "Elementwise"},
    {"stochastic_round_f16", "Elementwise"},
}};

// The names alone, for callers that choose kernels to slow down.
constexpr std::array<std::string_view, kKernels.size()> kKernelNames = [] {
  std::array<std::string_view, kKernels.size()> names{};
  for (std::size_t index = 0; index < kKernels.size(); ++index)
    names[index] = kKernels[index].name;
  return names;
}();

// The stream of the noise of the tile at `index`, apart from the tiles' own streams (2 + index).
constexpr std::uint64_t kNoiseStreams = std::uint64_t{1} << 63U;
constexpr double kMaximumSlowdown = 100.0;

constexpr std::array<std::string_view, 5> kDtypes{"f16", "f32", "bf16", "i32", "i8"};
constexpr std::array<std::string_view, 4> kComputeReasons{"OperatorKernel", "Fusion", "CopyProgram",
                                                          "Rearrange"};
constexpr std::array<std::string_view, 8> kLayerParts{
    "attention/qkv_matmul", "attention/softmax", "attention/matmul", "attention/output",
    "mlp/matmul_in",        "mlp/gelu",          "mlp/matmul_out",   "norm"};
constexpr std::array<std::string_view, 8> kOuterOperations{
    "embedding/lookup",   "embedding/position", "head/logits",    "head/softmax",
    "loss/cross_entropy", "optimizer/adam",     "optimizer/clip", "input/copy"};
constexpr std::uint32_t kLayers = 24;  // 24 layers x 8 parts + 8 outer operations = 200 texts

constexpr std::uint32_t kPhases = 16;              // phases per epoch
constexpr std::uint32_t kMaximumEntrySkew = 3000;  // cycles between the first and last tile entry
constexpr std::uint32_t kSyncJitter = 7;           // spread of the sync end across tiles
constexpr std::uint64_t kClockHz = 1'330'000'000;

std::vector<std::string> operation_texts() {
  std::vector<std::string> texts;
  texts.reserve(kLayers * kLayerParts.size() + kOuterOperations.size());
  texts.emplace_back(kOuterOperations[7]);
  texts.emplace_back(kOuterOperations[0]);
  texts.emplace_back(kOuterOperations[1]);
  for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
    for (const auto part : kLayerParts) {
      texts.push_back("layer" + std::to_string(layer) + "/" + std::string(part));
    }
  }
  for (std::size_t outer = 2; outer < 7; ++outer)
    texts.emplace_back(kOuterOperations[outer]);
  return texts;
}

// 2 to 5 entries, a random subset of the five names in a fixed order.
std::vector<ProfileMetadata> make_metadata(Random& random, ProfileStepKind kind,
                                           std::string_view kernel_spec) {
  std::string_view reason = random.pick(kComputeReasons);
  if (kind == ProfileStepKind::Synchronization) reason = "Synchronise";
  if (kind == ProfileStepKind::Exchange) reason = "DataMovement";
  std::vector<ProfileMetadata> all{
      {"block", std::to_string(random.between(0, 15))},
      {"kernelSpec", std::string(kernel_spec)},
      {"dtype", std::string(random.pick(kDtypes))},
      {"invocations", std::to_string(random.between(1, 4))},
      {"reason", std::string(reason)},
  };
  const std::uint32_t keep = random.between(2, 5);
  while (all.size() > keep) {
    const auto drop = random.between(0, static_cast<std::uint32_t>(all.size() - 1));
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  return all;
}

// The static description of one step, its texts interned in the table being built.
struct StepPlan {
  std::uint32_t local_index = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  TextId operation = 0;
  TextId kernel = 0;
  std::vector<MetadataIds> metadata;
  std::uint32_t exchange_event_cycles = 0;
};

struct ComputePlan {
  StepPlan step;
  std::uint32_t nominal_cycles = 0;
  std::string_view kernel;  // its name; empty for a step without a kernel
  double slowdown = 1.0;    // SyntheticProfileOptions::slow of its kernel
};

// The static program of one operation: its superstep's sync, exchange and compute steps.
struct OperationPlan {
  StepPlan sync;
  StepPlan exchange;
  std::vector<ComputePlan> computes;
};

// A step of the given kind and texts with its metadata drawn from `random`.
StepPlan plan_step(Random& random, ProfileTableBuilder& builder, std::uint32_t local_index,
                   ProfileStepKind kind, TextId operation, std::string_view kernel,
                   std::string_view kernel_spec) {
  StepPlan step{.local_index = local_index,
                .kind = kind,
                .operation = operation,
                .kernel = builder.intern(kernel),
                .metadata = {},
                .exchange_event_cycles = 0};
  for (const ProfileMetadata& entry : make_metadata(random, kind, kernel_spec))
    step.metadata.push_back({builder.intern(entry.name), builder.intern(entry.value)});
  return step;
}

OperationPlan plan_operation(Random& random, ProfileTableBuilder& builder, std::string_view text,
                             std::uint32_t index) {
  constexpr std::uint32_t kStepsPerPlan = 8;  // local indices reserved per operation
  const TextId operation = builder.intern(text);
  OperationPlan plan;
  plan.sync = plan_step(random, builder, index * kStepsPerPlan, ProfileStepKind::Synchronization,
                        operation, "", "Barrier");
  plan.exchange = plan_step(random, builder, index * kStepsPerPlan + 1, ProfileStepKind::Exchange,
                            operation, "", "Exchange");
  plan.exchange.exchange_event_cycles = random.between(300, 4000);

  const std::uint32_t computes = random.between(1, 4);
  for (std::uint32_t position = 0; position < computes; ++position) {
    const std::uint32_t local_index = index * kStepsPerPlan + 2 + position;
    ComputePlan compute;
    if (random.percent(8)) {
      // A compute step without a kernel: short bookkeeping work.
      compute.step = plan_step(random, builder, local_index, ProfileStepKind::Compute, operation,
                               "", "None");
      compute.nominal_cycles = random.between(20, 400);
    } else {
      const KernelInfo& kernel = random.pick(kKernels);
      compute.step = plan_step(random, builder, local_index, ProfileStepKind::Compute, operation,
                               kernel.name, kernel.kernel_spec);
      const std::uint32_t scale = random.between(0, 140);
      compute.nominal_cycles = 80 + scale * scale;  // 80 to about 20000 cycles, mostly short
      compute.kernel = kernel.name;
    }
    plan.computes.push_back(std::move(compute));
  }
  return plan;
}

// 2 to 6 activities of mixed roles inside [0, window], some overlapping, some touching, each
// handed to `add` in order.
template <class Add>
void make_activities(Random& random, std::uint32_t window, Add&& add) {
  constexpr std::array<ExchangeActivityKind, 3> kRoles{
      ExchangeActivityKind::Send, ExchangeActivityKind::Receive, ExchangeActivityKind::PartnerBusy};
  const std::uint32_t count = random.between(2, 6);
  ProfileExchangeActivity previous;
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t start = random.between(0, window - 1);
    if (index > 0) {
      const std::uint32_t choice = random.between(0, 99);
      if (choice < 30) {
        start = std::min(previous.end_cycle, window - 1);  // touching
      } else if (choice < 70) {
        start = random.between(previous.start_cycle, previous.end_cycle - 1);  // overlapping
      }
    }
    const std::uint32_t length = random.between(1, std::max(1U, window / 3));
    const std::uint32_t end = std::min(window, start + length);
    previous = {.kind = random.pick(kRoles), .start_cycle = start, .end_cycle = end};
    add(previous);
  }
}

std::uint32_t vary(Random& random, std::uint32_t nominal, std::uint32_t load) noexcept {
  const std::uint64_t cycles = std::uint64_t{nominal} * random.between(85, 115) * load / 10000U;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(cycles, 1));
}

// `cycles` times `factor`, rounded to the nearest cycle and at least 1. Factors are at most 100
// and lengths below 2^16, so the product fits 32 bits.
std::uint32_t scaled_cycles(std::uint32_t cycles, double factor) noexcept {
  const double scaled = std::floor(static_cast<double>(cycles) * factor + 0.5);
  return static_cast<std::uint32_t>(std::max(scaled, 1.0));
}

// What makes an "after" run of the same program: the compute steps' noise, drawn from a stream of
// the tile's own that nothing else draws from, so that the program's other draws stay as they are.
struct Noise {
  Random random;
  double amount = 0.0;  // SyntheticProfileOptions::noise

  std::uint32_t apply(std::uint32_t cycles) noexcept {
    if (amount == 0.0) return cycles;
    return scaled_cycles(cycles, 1.0 + amount * random.symmetric_unit());
  }
};

// The counter value of a point on the run's relative time axis: the counters wrap.
std::uint32_t counter(std::uint64_t time) noexcept {
  return static_cast<std::uint32_t>(time & std::numeric_limits<std::uint32_t>::max());
}

// One superstep of the program: which operation runs, in which phase instance, how many of its
// steps (the last superstep may be cut short) and the relative time of its barrier.
struct Superstep {
  std::size_t plan = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t take = 0;
  std::uint64_t barrier = 0;
};

// One tile's random stream, load factor (percent), entry time and noise, as drawn from its seed.
struct TileStart {
  Random random;
  std::uint32_t load;
  std::uint64_t entry;
  Noise noise;
};

TileStart start_tile(const SyntheticProfileOptions& options, std::uint32_t index) {
  Random random(stream_seed(options.seed, 2U + std::uint64_t{index}));
  const std::uint32_t load = random.between(95, 105);
  const std::uint64_t entry = random.between(0, kMaximumEntrySkew);
  const Noise noise{.random = Random(stream_seed(options.seed, kNoiseStreams + index)),
                    .amount = options.noise};
  return {random, load, entry, noise};
}

// Runs one superstep on one tile from the relative time `time`: hands every step that the tile
// runs to step(plan, start, end) and every activity of its exchange step to activity(activity),
// in order, and returns the time at which the tile is ready for the next superstep. The draws
// from the tile's stream depend on nothing but the superstep, so replaying the supersteps on a
// fresh stream of the same seed repeats them exactly.
template <class Step, class Activity>
std::uint64_t run_superstep(TileStart& tile, std::uint64_t time, const Superstep& superstep,
                            const OperationPlan& plan, Step&& step, Activity&& activity) {
  Random& random = tile.random;
  const std::uint64_t sync_end = superstep.barrier + random.between(0, kSyncJitter);
  step(plan.sync, time, sync_end);
  time = sync_end;
  if (superstep.take > 1) {
    const std::uint64_t exchange_end = time + plan.exchange.exchange_event_cycles;
    step(plan.exchange, time, exchange_end);
    time = exchange_end;
    make_activities(random, plan.exchange.exchange_event_cycles, activity);
  }
  for (std::uint32_t position = 2; position < superstep.take; ++position) {
    const ComputePlan& compute = plan.computes[position - 2];
    std::uint32_t cycles = vary(random, compute.nominal_cycles, tile.load);
    if (compute.slowdown != 1.0) cycles = scaled_cycles(cycles, compute.slowdown);
    const std::uint64_t end = time + tile.noise.apply(cycles);
    step(compute.step, time, end);
    time = end;
  }
  return time;
}

}  // namespace

std::span<const std::string_view> synthetic_kernel_names() noexcept {
  return kKernelNames;
}

std::string synthetic_options_error(const SyntheticProfileOptions& options) {
  for (std::size_t index = 0; index < options.slow.size(); ++index) {
    const KernelSlowdown& slowdown = options.slow[index];
    const std::string name = "\"" + slowdown.kernel + "\"";
    if (std::ranges::find(kKernelNames, slowdown.kernel) == kKernelNames.end()) {
      return "slow: " + name + " is not one of the generator's kernels";
    }
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
      if (options.slow[earlier].kernel == slowdown.kernel) {
        return "slow: " + name + " is named twice";
      }
    }
    if (!std::isfinite(slowdown.factor) || slowdown.factor <= 0.0 ||
        slowdown.factor > kMaximumSlowdown) {
      return "slow: the factor of " + name + " is out of range (above 0, at most 100)";
    }
  }
  if (!(options.noise >= 0.0 && options.noise < 1.0)) {
    return "noise: out of range (0 to below 1)";
  }
  return {};
}

ProfileTable generate_synthetic_table(const SyntheticProfileOptions& options) {
  if (std::string error = synthetic_options_error(options); !error.empty()) {
    throw std::invalid_argument(error);
  }
  Random program(stream_seed(options.seed, 0));
  Random layout(stream_seed(options.seed, 1));
  ProfileTableBuilder builder;
  builder.set_clock_hz(kClockHz);

  // A sparse numbering stored in a shuffled order.
  std::vector<std::uint32_t> physical_tiles(options.tiles);
  for (std::uint32_t index = 0; index < options.tiles; ++index) {
    physical_tiles[index] = index * 3U + index % 2U;
  }
  for (std::uint32_t index = options.tiles; index > 1; --index) {
    std::swap(physical_tiles[index - 1], physical_tiles[layout.between(0, index - 1)]);
  }

  const std::vector<std::string> texts = operation_texts();
  std::vector<OperationPlan> plans;
  plans.reserve(texts.size());
  for (std::uint32_t index = 0; index < texts.size(); ++index) {
    plans.push_back(plan_operation(program, builder, texts[index], index));
  }
  for (const KernelSlowdown& slowdown : options.slow) {
    for (OperationPlan& plan : plans) {
      for (ComputePlan& compute : plan.computes) {
        if (compute.kernel == slowdown.kernel) compute.slowdown = slowdown.factor;
      }
    }
  }

  // The schedule: every tile runs every superstep, and waits at its barrier for the last one to
  // arrive, so the barriers depend on all tiles. A first pass runs the supersteps on every tile
  // for their timing alone and notes the barriers; the second replays them tile by tile, in the
  // order in which the table stores the samples.
  std::vector<TileStart> tiles;
  std::vector<std::uint64_t> ready;
  tiles.reserve(options.tiles);
  ready.reserve(options.tiles);
  for (std::uint32_t index = 0; index < options.tiles; ++index) {
    tiles.push_back(start_tile(options, index));
    ready.push_back(tiles.back().entry);
  }
  std::vector<Superstep> supersteps;
  std::uint32_t emitted = 0;  // samples per tile so far; the same on every tile
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t phase_left = program.between(2, 6);  // supersteps left in this phase
  std::size_t next_plan = 0;
  std::uint64_t span = 0;
  std::size_t metadata_entries = 0;  // per tile
  std::size_t activities = 0;        // over all tiles
  const auto ignore_step = [](const StepPlan&, std::uint64_t, std::uint64_t) {};
  const auto count_activity = [&](const ProfileExchangeActivity&) { ++activities; };
  while (emitted < options.steps && options.tiles > 0) {
    Superstep superstep{.plan = next_plan, .phase = phase, .epoch = epoch, .take = 0, .barrier = 0};
    const OperationPlan& plan = plans[next_plan];
    next_plan = (next_plan + 1) % plans.size();
    superstep.take = std::min<std::uint32_t>(
        options.steps - emitted, static_cast<std::uint32_t>(2 + plan.computes.size()));
    superstep.barrier = *std::max_element(ready.begin(), ready.end()) + program.between(40, 200);
    for (std::uint32_t index = 0; index < options.tiles; ++index) {
      ready[index] =
          run_superstep(tiles[index], ready[index], superstep, plan, ignore_step, count_activity);
      span = std::max(span, ready[index]);
    }
    metadata_entries += plan.sync.metadata.size();
    if (superstep.take > 1) metadata_entries += plan.exchange.metadata.size();
    for (std::uint32_t position = 2; position < superstep.take; ++position)
      metadata_entries += plan.computes[position - 2].step.metadata.size();
    supersteps.push_back(superstep);
    emitted += superstep.take;

    if (--phase_left == 0) {
      phase_left = program.between(2, 6);
      if (++phase == kPhases) {
        phase = 0;
        ++epoch;
      }
    }
  }

  // Start the counters near the top of their range so that they wrap halfway through the run.
  const std::uint32_t base = 0U - counter(span / 2 + 1);
  builder.reserve(options.tiles, std::size_t{options.tiles} * emitted,
                  std::size_t{options.tiles} * metadata_entries, activities);
  for (std::uint32_t index = 0; index < options.tiles; ++index) {
    builder.add_tile(physical_tiles[index]);
    TileStart tile = start_tile(options, index);
    std::uint64_t time = tile.entry;
    for (const Superstep& superstep : supersteps) {
      const auto add_step = [&](const StepPlan& step, std::uint64_t start, std::uint64_t end) {
        builder.add_sample(SampleRow{.start_cycle = counter(start) + base,
                                     .end_cycle = counter(end) + base,
                                     .kind = step.kind,
                                     .local_index = step.local_index,
                                     .phase = superstep.phase,
                                     .epoch = superstep.epoch,
                                     .operation = step.operation,
                                     .kernel = step.kernel,
                                     .exchange_event_cycles = step.exchange_event_cycles});
        for (const MetadataIds& entry : step.metadata)
          builder.add_metadata(entry);
      };
      const auto add_activity = [&](const ProfileExchangeActivity& activity) {
        builder.add_activity(activity);
      };
      time = run_superstep(tile, time, superstep, plans[superstep.plan], add_step, add_activity);
    }
  }
  return std::move(builder).finish();
}

ProfileReport generate_synthetic_profile(const SyntheticProfileOptions& options) {
  return generate_synthetic_table(options).to_report();
}

}  // namespace tavu_package
