#include <tavu_package/synthetic_profile.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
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

struct ComputePlan {
  ProfileStep step;
  std::uint32_t nominal_cycles = 0;
};

// The static program of one operation: its superstep's sync, exchange and compute steps.
struct OperationPlan {
  ProfileStep sync;
  ProfileStep exchange;
  std::vector<ComputePlan> computes;
};

OperationPlan plan_operation(Random& random, const std::string& text, std::uint32_t index) {
  constexpr std::uint32_t kStepsPerPlan = 8;  // local indices reserved per operation
  OperationPlan plan;
  plan.sync.local_index = index * kStepsPerPlan;
  plan.sync.operation = text;
  plan.sync.kind = ProfileStepKind::Synchronization;
  plan.sync.metadata = make_metadata(random, ProfileStepKind::Synchronization, "Barrier");

  plan.exchange.local_index = index * kStepsPerPlan + 1;
  plan.exchange.operation = text;
  plan.exchange.kind = ProfileStepKind::Exchange;
  plan.exchange.metadata = make_metadata(random, ProfileStepKind::Exchange, "Exchange");
  plan.exchange.exchange_event_cycles = random.between(300, 4000);

  const std::uint32_t computes = random.between(1, 4);
  for (std::uint32_t position = 0; position < computes; ++position) {
    ComputePlan compute;
    compute.step.local_index = index * kStepsPerPlan + 2 + position;
    compute.step.operation = text;
    compute.step.kind = ProfileStepKind::Compute;
    if (random.percent(8)) {
      // A compute step without a kernel: short bookkeeping work.
      compute.step.metadata = make_metadata(random, ProfileStepKind::Compute, "None");
      compute.nominal_cycles = random.between(20, 400);
    } else {
      const KernelInfo& kernel = random.pick(kKernels);
      compute.step.kernel = std::string(kernel.name);
      compute.step.metadata = make_metadata(random, ProfileStepKind::Compute, kernel.kernel_spec);
      const std::uint32_t scale = random.between(0, 140);
      compute.nominal_cycles = 80 + scale * scale;  // 80 to about 20000 cycles, mostly short
    }
    plan.computes.push_back(std::move(compute));
  }
  return plan;
}

// 2 to 6 activities of mixed roles inside [0, window], some overlapping, some touching.
std::vector<ProfileExchangeActivity> make_activities(Random& random, std::uint32_t window) {
  constexpr std::array<ExchangeActivityKind, 3> kRoles{
      ExchangeActivityKind::Send, ExchangeActivityKind::Receive, ExchangeActivityKind::PartnerBusy};
  const std::uint32_t count = random.between(2, 6);
  std::vector<ProfileExchangeActivity> activities;
  activities.reserve(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t start = random.between(0, window - 1);
    if (!activities.empty()) {
      const ProfileExchangeActivity& previous = activities.back();
      const std::uint32_t choice = random.between(0, 99);
      if (choice < 30) {
        start = std::min(previous.end_cycle, window - 1);  // touching
      } else if (choice < 70) {
        start = random.between(previous.start_cycle, previous.end_cycle - 1);  // overlapping
      }
    }
    const std::uint32_t length = random.between(1, std::max(1U, window / 3));
    const std::uint32_t end = std::min(window, start + length);
    activities.push_back({.kind = random.pick(kRoles), .start_cycle = start, .end_cycle = end});
  }
  return activities;
}

std::uint32_t vary(Random& random, std::uint32_t nominal, std::uint32_t load) noexcept {
  const std::uint64_t cycles = std::uint64_t{nominal} * random.between(85, 115) * load / 10000U;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(cycles, 1));
}

// The counter value of a point on the run's relative time axis: the counters wrap.
std::uint32_t counter(std::uint64_t time) noexcept {
  return static_cast<std::uint32_t>(time & std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

ProfileReport generate_synthetic_profile(const SyntheticProfileOptions& options) {
  Random program(stream_seed(options.seed, 0));
  Random layout(stream_seed(options.seed, 1));

  ProfileReport report;
  report.clock_hz = kClockHz;
  report.tiles.resize(options.tiles);

  // A sparse numbering stored in a shuffled order.
  for (std::uint32_t index = 0; index < options.tiles; ++index) {
    report.tiles[index].physical_tile = index * 3U + index % 2U;
  }
  for (std::uint32_t index = options.tiles; index > 1; --index) {
    std::swap(report.tiles[index - 1].physical_tile,
              report.tiles[layout.between(0, index - 1)].physical_tile);
  }

  const std::vector<std::string> texts = operation_texts();
  std::vector<OperationPlan> plans;
  plans.reserve(texts.size());
  for (std::uint32_t index = 0; index < texts.size(); ++index) {
    plans.push_back(plan_operation(program, texts[index], index));
  }

  // Per tile: its own random stream, a steady load factor (percent) and the relative time at which
  // it is ready for the next step. Tiles enter with a skew.
  std::vector<Random> tile_random;
  std::vector<std::uint32_t> load;
  std::vector<std::uint64_t> ready;
  tile_random.reserve(options.tiles);
  load.reserve(options.tiles);
  ready.reserve(options.tiles);
  for (std::uint32_t index = 0; index < options.tiles; ++index) {
    tile_random.emplace_back(stream_seed(options.seed, 2U + std::uint64_t{index}));
    load.push_back(tile_random.back().between(95, 105));
    ready.push_back(tile_random.back().between(0, kMaximumEntrySkew));
    report.tiles[index].samples.reserve(options.steps);
  }

  std::uint32_t emitted = 0;  // samples per tile so far; the same on every tile
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t phase_left = program.between(2, 6);  // supersteps left in this phase
  std::size_t next_plan = 0;
  std::uint64_t span = 0;
  while (emitted < options.steps && options.tiles > 0) {
    OperationPlan& plan = plans[next_plan];
    next_plan = (next_plan + 1) % plans.size();
    for (ProfileStep* step : {&plan.sync, &plan.exchange}) {
      step->phase = phase;
      step->epoch = epoch;
    }
    for (ComputePlan& compute : plan.computes) {
      compute.step.phase = phase;
      compute.step.epoch = epoch;
    }
    const std::uint32_t take = std::min<std::uint32_t>(
        options.steps - emitted, static_cast<std::uint32_t>(2 + plan.computes.size()));
    // Every tile waits at the barrier for the last one to arrive.
    const std::uint64_t barrier =
        *std::max_element(ready.begin(), ready.end()) + program.between(40, 200);
    const std::uint32_t window = plan.exchange.exchange_event_cycles;

    for (std::uint32_t index = 0; index < options.tiles; ++index) {
      Random& random = tile_random[index];
      std::vector<CycleSample>& samples = report.tiles[index].samples;
      std::uint64_t time = ready[index];
      const auto emit = [&](const ProfileStep& step, std::uint64_t end) -> CycleSample& {
        samples.push_back(
            CycleSample{.step = step, .start_cycle = counter(time), .end_cycle = counter(end)});
        time = end;
        return samples.back();
      };
      emit(plan.sync, barrier + random.between(0, kSyncJitter));
      if (take > 1) {
        CycleSample& exchange = emit(plan.exchange, time + window);
        exchange.step.exchange_activities = make_activities(random, window);
      }
      for (std::uint32_t position = 2; position < take; ++position) {
        const ComputePlan& compute = plan.computes[position - 2];
        emit(compute.step, time + vary(random, compute.nominal_cycles, load[index]));
      }
      ready[index] = time;
      span = std::max(span, time);
    }
    emitted += take;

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
  for (TileProfile& tile : report.tiles) {
    for (CycleSample& sample : tile.samples) {
      sample.start_cycle += base;
      sample.end_cycle += base;
    }
  }
  return report;
}

}  // namespace tavu_package
