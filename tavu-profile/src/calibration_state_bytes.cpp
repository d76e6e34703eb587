// The byte form of a calibration state, and its strict reader.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <tavu_profile/calibration_state.hpp>

namespace tavu_profile {

namespace {

// "tavucal" and the form's version.
constexpr std::string_view kHeader{"tavucal\x01", 8};

// Seven bits go into each byte, lowest first, and a set high bit says that more follow. 300
// becomes 0xac 0x02, and 0 is the single byte 0x00. The last byte is zero only for the value 0, so
// this is the shortest form that Reader::varint() demands.
void write_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void write_text(std::string& out, std::string_view text) {
  write_varint(out, text.size());
  out.append(text);
}

// Reads the byte form front to back; the first refusal ends the reading.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool failed() const noexcept { return !error_.empty(); }
  const std::string& error() const noexcept { return error_; }
  std::size_t offset() const noexcept { return offset_; }
  // Cannot wrap: `offset_` moves only past bytes that were checked to be there.
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }

  // Fails at `at` (a byte offset) with the pieces of a message, unless it failed before.
  void fail(std::size_t at, std::initializer_list<std::string_view> what) {
    // The first message stays, so callers can read several fields in a row and check once without
    // losing the cause or its offset.
    if (failed()) return;
    error_ = "calibration state: byte ";
    error_ += std::to_string(at);
    error_ += ": ";
    for (const std::string_view piece : what)
      error_ += piece;
  }

  // substr() clamps to a short input, so fewer than eight bytes simply compare unequal. The size
  // test in the second condition is what allows reading byte 7 for the version message.
  bool header() {
    if (bytes_.substr(0, kHeader.size()) == kHeader) {
      offset_ = kHeader.size();
      return true;
    }
    if (bytes_.substr(0, kHeader.size() - 1) == kHeader.substr(0, kHeader.size() - 1) &&
        bytes_.size() >= kHeader.size()) {
      fail(kHeader.size() - 1,
           {"unknown version ", std::to_string(static_cast<unsigned char>(bytes_[7])),
            " (this reader knows 1)"});
    } else {
      fail(0, {"not a calibration state (it starts with \"tavucal\" and a version byte)"});
    }
    return false;
  }

  // A varint in its shortest form, at most `limit`; 0 after a failure.
  std::uint64_t varint(std::uint64_t limit, std::string_view what) {
    if (failed()) return 0;
    const std::size_t start = offset_;
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (offset_ == bytes_.size()) {
        fail(start, {what, " is cut short"});
        return 0;
      }
      const auto byte = static_cast<unsigned char>(bytes_[offset_++]);
      const std::uint64_t bits = byte & 0x7fU;
      const bool more = (byte & 0x80U) != 0;
      // The tenth byte holds the 64th bit only.
      if (shift == 63 && (bits > 1 || more)) {
        fail(start, {what, " does not fit in 64 bits"});
        return 0;
      }
      value |= bits << shift;
      if (more) continue;
      // A final zero byte after others adds no bits: 0x80 0x00 would be a second spelling of 0.
      // Refusing it leaves one byte form per value; a lone 0x00 passes because `shift` is still 0.
      if (byte == 0 && shift > 0) {
        fail(start, {what, " is not in its shortest form"});
        return 0;
      }
      break;
    }
    if (value > limit) {
      fail(start, {what, " ", std::to_string(value), " is out of range (at most ",
                   std::to_string(limit), ")"});
      return 0;
    }
    return value;
  }

  // A length-prefixed text; empty after a failure.
  std::string_view text(std::string_view what) {
    const std::size_t start = offset_;
    // No limit here, as the size is compared with the bytes left while still 64 bits wide, before
    // any cast narrows it.
    const std::uint64_t size = varint(std::numeric_limits<std::uint64_t>::max(), what);
    if (failed()) return {};
    if (size > remaining()) {
      fail(start, {what, " of ", std::to_string(size), " bytes is cut short"});
      return {};
    }
    // A view into the input bytes, valid only as long as they are.
    const std::string_view piece = bytes_.substr(offset_, static_cast<std::size_t>(size));
    offset_ += static_cast<std::size_t>(size);
    return piece;
  }

  // A count of items that take at least one byte each: at most the bytes left after it.
  std::size_t item_count(std::string_view what) {
    const std::size_t start = offset_;
    const std::uint64_t count = varint(std::numeric_limits<std::uint64_t>::max(), what);
    // Bounding the count by the bytes left keeps the reserve() calls in parse_calibration_state()
    // in proportion to the input, whatever number it claims.
    if (!failed() && count > remaining()) {
      fail(start, {what, " ", std::to_string(count), " is more than the ",
                   std::to_string(remaining()), " bytes left"});
    }
    return failed() ? 0 : static_cast<std::size_t>(count);
  }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
  std::string error_;
};

bool is_dimension_name(std::string_view name) noexcept {
  return name != "reason" && name != "value" && name != "invocations";
}

}  // namespace

// Writes the header, profile count, clock and group count, then per group its kernel, dimensions
// and count list. Cycle values must be strictly ascending and samples at least 1, since both are
// stored as differences. Cycles 5, 6, 10 with samples 3, 1, 2 are written as the pairs (5, 2), (0,
// 0), (3, 1).
std::string calibration_state_bytes(const CalibrationState& state) {
  std::string out(kHeader);
  write_varint(out, state.profile_count());
  write_varint(out, state.clock_hz());
  write_varint(out, state.groups().size());
  for (const CalibrationGroup& group : state.groups()) {
    write_text(out, group.key.kernel);
    write_varint(out, group.key.dimensions.size());
    for (const auto& [name, value] : group.key.dimensions) {
      write_text(out, name);
      write_text(out, value);
    }
    write_varint(out, group.counts.size());
    std::uint64_t next = 0;  // the least cycles the next count may have
    for (const CycleCount& count : group.counts) {
      write_varint(out, count.cycles - next);
      write_varint(out, count.samples - 1);
      // Widened first, because 2^32 - 1 plus one would wrap to 0 in 32 bits.
      next = std::uint64_t{count.cycles} + 1;
    }
  }
  return out;
}

// Reads the fields in the order calibration_state_bytes() writes them and refuses whatever breaks
// the order or ranges that the merging and measuring code relies on. After a failure the reader
// yields zeros and empty texts, so the loops run out and the partial state is dropped at the end.
std::expected<CalibrationState, std::string> parse_calibration_state(std::string_view bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kMaxCycles = std::numeric_limits<std::uint32_t>::max();
  Reader in(bytes);
  CalibrationState state;
  if (in.header()) {
    std::size_t at = in.offset();
    state.profiles_ = in.varint(kMax, "the profile count");
    at = in.offset();
    state.clock_hz_ = in.varint(kMax, "the clock");
    // merge_calibration() takes a state with no profiles as empty and ignores the rest of it, so
    // such a state may carry neither a clock nor groups.
    if (state.profiles_ == 0 && state.clock_hz_ != 0) in.fail(at, {"a clock without profiles"});
    at = in.offset();
    const std::size_t groups = in.item_count("the group count");
    if (state.profiles_ == 0 && groups != 0) in.fail(at, {"groups without profiles"});
    state.groups_.reserve(groups);
    for (std::size_t g = 0; g < groups && !in.failed(); ++g) {
      // Kept because the key's order can be judged only once its dimensions are read, while the
      // message should point to where the key starts.
      const std::size_t key_at = in.offset();
      CalibrationGroup group;
      group.key.kernel = in.text("a kernel");
      if (!in.failed() && group.key.kernel.empty()) in.fail(key_at, {"an empty kernel"});
      const std::size_t dimensions = in.item_count("a dimension count");
      for (std::size_t d = 0; d < dimensions && !in.failed(); ++d) {
        const std::size_t name_at = in.offset();
        const std::string_view name = in.text("a dimension name");
        const std::string_view value = in.text("a dimension value");
        if (in.failed()) break;
        if (!is_dimension_name(name)) {
          in.fail(name_at, {"\"", name, "\" is no dimension"});
        } else if (!group.key.dimensions.empty() && group.key.dimensions.rbegin()->first >= name) {
          in.fail(name_at, {"dimension names out of order or repeated"});
        } else {
          // The name sorts after those already present, so the end is the right hint.
          group.key.dimensions.emplace_hint(group.key.dimensions.end(), name, value);
        }
      }
      // Strictly ascending keys are what merge_calibration() needs to walk two group lists in
      // step.
      if (!in.failed() && !state.groups_.empty() && !(state.groups_.back().key < group.key))
        in.fail(key_at, {"keys out of order or repeated"});
      const std::size_t counts_at = in.offset();
      const std::size_t counts = in.item_count("a count list's length");
      // measure() takes the minimum and maximum from the first and last count, so a group needs at
      // least one.
      if (!in.failed() && counts == 0) in.fail(counts_at, {"an empty count list"});
      group.counts.reserve(counts);
      std::uint64_t next = 0;  // the least cycles the next count may have
      std::uint64_t total = 0;
      for (std::size_t c = 0; c < counts && !in.failed(); ++c) {
        const std::size_t count_at = in.offset();
        // After a count at 2^32 - 1, `next` is 2^32 and the subtraction below would wrap to a huge
        // limit.
        if (next > kMaxCycles) {
          in.fail(count_at, {"cycle counts beyond 2^32 - 1"});
          break;
        }
        // The limit keeps `next + gap` within 32 bits, so the cast below loses nothing.
        const std::uint64_t gap = in.varint(kMaxCycles - next, "a gap between cycle counts");
        // Stored less one, so a count of zero samples cannot be expressed; the limit keeps
        // `samples + 1` from wrapping to 0.
        const std::uint64_t samples = in.varint(kMax - 1, "a sample count");
        if (in.failed()) break;
        // Compared by subtraction, since adding first could itself overflow. With the total in
        // range, the checked sum in measure() cannot throw for this group.
        if (samples + 1 > kMax - total) {
          in.fail(count_at, {"the group's samples add up beyond 2^64 - 1"});
          break;
        }
        total += samples + 1;
        const std::uint64_t cycles = next + gap;
        group.counts.push_back(
            {.cycles = static_cast<std::uint32_t>(cycles), .samples = samples + 1});
        // Undoes the writer's step: the gaps 5, 0, 3 give the cycles 5, 6, 10.
        next = cycles + 1;
      }
      state.groups_.push_back(std::move(group));
    }
    if (!in.failed() && in.remaining() != 0) in.fail(in.offset(), {"bytes after the state"});
  }
  if (in.failed()) return std::unexpected(in.error());
  return state;
}

}  // namespace tavu_profile
