#include <tavu_profile/calibration.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tavu_profile/query.hpp>
#include <tavu_profile/timeline.hpp>

namespace tavu_profile {

using tavu_package::ProfileMetadata;
using tavu_package::ProfileReport;
using tavu_package::ProfileStepKind;

namespace {

constexpr std::string_view kNoProfiles = "at least one profile is required";
constexpr std::string_view kClockMismatch = "profile clock frequencies differ";

constexpr std::string_view kInvocations = "invocations";

// Below this many dimensions an insertion sort beats the general stable sort.
constexpr std::size_t kInsertionSortLimit = 16;
// From this many counts on, a group's list is radix sorted.
constexpr std::size_t kRadixSortMinimum = 512;

// The number of merged invocations a sample stands for: an optional single "+" and one or more
// ASCII digits, at most 2^32 - 1. Anything else, and 0, counts as 1.
std::uint32_t parse_invocations(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return 1;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 1;
  }
  return value == 0 ? 1 : static_cast<std::uint32_t>(value);
}

// Integer ceiling division; `divisor` is never 0.
constexpr std::uint32_t divide_rounding_up(std::uint32_t dividend, std::uint32_t divisor) noexcept {
  return dividend / divisor + (dividend % divisor != 0 ? 1U : 0U);
}

constexpr bool is_dimension(std::string_view name) noexcept {
  return name != "reason" && name != "value" && name != kInvocations;
}

// A dimension of the sample being looked at, borrowed from its metadata.
struct DimensionView {
  std::string_view name;
  std::string_view value;
};

// Reads a sample's metadata in one pass: returns its invocation count and leaves its dimensions in
// `dimensions`, sorted by name with the last occurrence of each name kept.
std::uint32_t read_metadata(std::span<const ProfileMetadata> metadata,
                            std::vector<DimensionView>& dimensions) {
  dimensions.clear();
  bool have_invocations = false;
  std::uint32_t invocations = 1;
  for (const auto& entry : metadata) {
    if (is_dimension(entry.name)) {
      dimensions.push_back(DimensionView{entry.name, entry.value});
    } else if (!have_invocations && entry.name == kInvocations) {
      have_invocations = true;
      invocations = parse_invocations(entry.value);
    }
  }

  // Stable by name, so that equal names stay in metadata order and the last one can be kept.
  const auto by_name = [](const DimensionView& left, const DimensionView& right) {
    return left.name < right.name;
  };
  if (dimensions.size() <= kInsertionSortLimit) {
    for (std::size_t current = 1; current < dimensions.size(); ++current) {
      const DimensionView moving = dimensions[current];
      std::size_t hole = current;
      while (hole > 0 && by_name(moving, dimensions[hole - 1])) {
        dimensions[hole] = dimensions[hole - 1];
        --hole;
      }
      dimensions[hole] = moving;
    }
  } else {
    std::stable_sort(dimensions.begin(), dimensions.end(), by_name);
  }

  std::size_t kept = 0;
  for (const auto& dimension : dimensions) {
    if (kept > 0 && dimensions[kept - 1].name == dimension.name) {
      dimensions[kept - 1].value = dimension.value;
    } else {
      dimensions[kept++] = dimension;
    }
  }
  dimensions.resize(kept);
  return invocations;
}

// Appends `piece` prefixed with its length (7 bits per byte, low bits first), so that a sequence
// of pieces encodes to a byte string that no other sequence encodes to.
void append_piece(std::string& out, std::string_view piece) {
  std::size_t length = piece.size();
  while (length >= 0x80) {
    out.push_back(static_cast<char>((length & 0x7f) | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<char>(length));
  out.append(piece);
}

// The identity of a group as one byte string: the kernel, then each dimension's name and value.
// Equal encodings mean equal keys, so groups are found without building a key per sample.
void encode_key(std::string& out, std::string_view kernel,
                std::span<const DimensionView> dimensions) {
  out.clear();
  append_piece(out, kernel);
  for (const auto& dimension : dimensions) {
    append_piece(out, dimension.name);
    append_piece(out, dimension.value);
  }
}

struct EncodedKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view encoded) const noexcept {
    return std::hash<std::string_view>{}(encoded);
  }
};

struct Group {
  CalibrationKey key;
  std::vector<std::uint32_t> cycles;  // per invocation, in the order found
};

CalibrationKey make_key(std::string_view kernel, std::span<const DimensionView> dimensions) {
  CalibrationKey key;
  key.kernel = kernel;
  // The views are sorted by name and unique, so each insertion goes at the end.
  for (const auto& dimension : dimensions) {
    key.dimensions.emplace_hint(key.dimensions.end(), dimension.name, dimension.value);
  }
  return key;
}

// Sorts `values` ascending. Long lists take a least-significant-digit radix sort, byte by byte,
// which is linear in their length and skips the bytes in which all values agree; `scratch` is
// its buffer, reused across calls.
void sort_counts(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch) {
  if (values.size() < kRadixSortMinimum) {
    std::ranges::sort(values);
    return;
  }
  std::array<std::array<std::size_t, 256>, 4> histograms{};
  for (const std::uint32_t value : values) {
    for (std::size_t digit = 0; digit < 4; ++digit)
      ++histograms[digit][(value >> (8 * digit)) & 0xff];
  }
  scratch.resize(values.size());
  for (std::size_t digit = 0; digit < 4; ++digit) {
    auto& positions = histograms[digit];
    const unsigned shift = static_cast<unsigned>(8 * digit);
    if (positions[(values.front() >> shift) & 0xff] == values.size()) continue;
    std::size_t next = 0;
    for (auto& position : positions) {
      const std::size_t count = position;
      position = next;
      next += count;
    }
    for (const std::uint32_t value : values)
      scratch[positions[(value >> shift) & 0xff]++] = value;
    values.swap(scratch);
  }
}

CalibrationMeasurement summarise(Group& group, std::vector<std::uint32_t>& scratch) {
  sort_counts(group.cycles, scratch);
  const std::span<const std::uint32_t> sorted = group.cycles;
  return CalibrationMeasurement{.key = std::move(group.key),
                                .samples = sorted.size(),
                                .minimum_cycles = sorted.front(),
                                .median_cycles = percentile(sorted, 50),
                                .p95_cycles = percentile(sorted, 95),
                                .maximum_cycles = sorted.back()};
}

}  // namespace

std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  if (reports.empty()) return std::unexpected(kNoProfiles);
  const std::uint64_t clock_hz = reports.front().clock_hz;
  for (const auto& report : reports) {
    if (report.clock_hz != clock_hz) return std::unexpected(kClockMismatch);
  }

  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t, EncodedKeyHash, std::equal_to<>> group_of;
  std::vector<DimensionView> dimensions;
  std::string encoded;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& step = sample.step;
        if (step.kind != ProfileStepKind::Compute || step.kernel.empty()) continue;
        const std::uint32_t invocations = read_metadata(step.metadata, dimensions);
        const std::uint32_t cycles = divide_rounding_up(duration(sample), invocations);

        encode_key(encoded, step.kernel, dimensions);
        auto found = group_of.find(std::string_view(encoded));
        if (found == group_of.end()) {
          found = group_of.emplace(encoded, groups.size()).first;
          groups.push_back(Group{.key = make_key(step.kernel, dimensions), .cycles = {}});
        }
        groups[found->second].cycles.push_back(cycles);
      }
    }
  }

  std::ranges::sort(groups, {}, &Group::key);
  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = clock_hz,
                               .measurements = {}};
  database.measurements.reserve(groups.size());
  std::vector<std::uint32_t> scratch;
  for (auto& group : groups)
    database.measurements.push_back(summarise(group, scratch));
  return database;
}

}  // namespace tavu_profile
