/*
 * Decodes and encodes the integer sequences of Parquet pages: runs of repeated or bit-packed
 * values, and delta-encoded blocks, both built on varints. Lengths read from the page are checked
 * against the bytes left before those bytes are used, and a mismatch throws through decode_fail.
 * next_run only sets up a run for its values to be drawn from, whereas decode_delta unpacks a
 * whole sequence and returns where it ended, which delta_lengths needs to find what follows.
 * encode_rle writes the run format that next_run reads.
 */
#include "parquet_encoding.hpp"

namespace tavu_io::detail::parquet {
namespace {

// Seven bits a byte, lowest first, with the high bit set on all but the last: 0xAC 0x02 gives 0x2C
// + (2 << 7) = 300. `position` ends up just past the number.
std::uint64_t read_varint(std::string_view bytes, std::size_t& position) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (position >= bytes.size()) decode_fail("the page ends inside a number");
    const auto byte = static_cast<unsigned char>(bytes[position++]);
    value |= std::uint64_t{byte & 0x7FU} << shift;
    if ((byte & 0x80U) == 0) return value;
  }
  decode_fail("a variable-length integer is longer than 10 bytes");
}

std::uint64_t read_zigzag(std::string_view bytes, std::size_t& position) {
  const std::uint64_t value = read_varint(bytes, position);
  // The lowest bit is the sign: 0, 1, 2, 3 stand for 0, -1, 1, -2. Negative results are returned
  // as their two's complement, which the wrapping sums in decode_delta rely on.
  return (value >> 1U) ^ (0 - (value & 1U));
}

}  // namespace

void decode_fail(std::string message) {
  throw DecodeFailure{std::move(message)};
}

// The bits needed for values from 0 to `maximum`: 4 needs 3 bits, and 0 needs none.
unsigned bit_width(std::uint64_t maximum) noexcept {
  return static_cast<unsigned>(std::bit_width(maximum));
}

// The mask is computed before the body can reject the width, so widths from 32 up take a constant
// instead of a shift that could exceed 63.
RleDecoder::RleDecoder(std::string_view bytes, unsigned width)
    : bytes_(bytes),
      width_(width),
      mask_(width >= 32 ? 0xFFFFFFFFU : (std::uint64_t{1} << width) - 1) {
  if (width > 32) decode_fail("a bit width of " + std::to_string(width) + " (at most 32)");
}

// The header's lowest bit tells the kind of run and the rest is its count: 3 is one bit-packed
// group of 8 values, 10 is one value repeated 5 times. On return `left_` is at least 1; a run that
// would give nothing throws instead.
void RleDecoder::next_run() {
  const std::uint64_t header = read_varint(bytes_, position_);
  const std::uint64_t count = header >> 1U;
  if ((header & 1U) != 0) {
    // count groups of 8 values, `width_` bytes a group; a last run may stop short of its bytes.
    if (count == 0 || count > (std::uint64_t{1} << 31U) / 8) decode_fail("a run of no values");
    packed_ = true;
    run_ = reinterpret_cast<const unsigned char*>(bytes_.data()) + position_;
    const std::uint64_t bytes = count * width_;
    run_bytes_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, bytes_.size() - position_));
    // Moves past the whole run now, as its values are read through `run_` and no longer through
    // `position_`.
    position_ += run_bytes_;
    // Only the values whose bits are there.
    const std::uint64_t values =
        width_ == 0 ? count * 8 : std::min<std::uint64_t>(count * 8, run_bytes_ * 8 / width_);
    // For width 3, one group takes 3 bytes; with 2 left, 16 / 3 = 5 whole values remain. Zero bits
    // a value need no bytes, so that width keeps the full count and avoids the division.
    if (values == 0) decode_fail("the values end early");
    left_ = static_cast<std::size_t>(values);
    packed_index_ = 0;
  } else {
    if (count == 0) decode_fail("a run of no values");
    const std::size_t value_bytes = (width_ + 7) / 8;
    if (value_bytes > bytes_.size() - position_) decode_fail("the values end early");
    std::uint32_t value = 0;
    for (std::size_t byte = 0; byte < value_bytes; ++byte)
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[position_ + byte]))
               << (8 * byte);
    position_ += value_bytes;
    // The value is stored in whole bytes, so at width 3 its byte could hold 200, although 7 is the
    // largest allowed.
    if ((value & mask_) != value) decode_fail("a repeated value wider than its bit width");
    packed_ = false;
    value_ = value;
    left_ = static_cast<std::size_t>(std::min<std::uint64_t>(count, SIZE_MAX));
  }
}

std::size_t decode_delta(std::string_view bytes, std::size_t maximum,
                         std::vector<std::uint64_t>& out) {
  std::size_t position = 0;
  const std::uint64_t block_size = read_varint(bytes, position);
  const std::uint64_t miniblocks = read_varint(bytes, position);
  const std::uint64_t count = read_varint(bytes, position);
  std::uint64_t value = read_zigzag(bytes, position);
  // Miniblocks of a multiple of 32 values fill whole bytes at any width, so the division by 8
  // below is exact. The upper limit on the block keeps the size products far from overflow.
  if (block_size == 0 || block_size % 128 != 0 || block_size > (std::uint64_t{1} << 24U) ||
      miniblocks == 0 || block_size % miniblocks != 0 || (block_size / miniblocks) % 32 != 0) {
    decode_fail("a delta-encoded block of " + std::to_string(block_size) + " values in " +
                std::to_string(miniblocks) + " miniblocks");
  }
  // Checked before the reserve, so that a damaged count cannot ask for more memory than `maximum`
  // values take.
  if (count > maximum) {
    decode_fail("the delta-encoded values count " + std::to_string(count) + ", more than the " +
                std::to_string(maximum) + " the page holds");
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(count));
  if (count == 0) return position;
  // The first value stands in the header, so the blocks hold only the count - 1 differences after
  // it.
  out.push_back(value);
  const std::uint64_t per_miniblock = block_size / miniblocks;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  while (out.size() < count) {
    const std::uint64_t minimum = read_zigzag(bytes, position);
    if (miniblocks > bytes.size() - position) decode_fail("the page ends inside a block");
    const std::size_t widths = position;
    position += static_cast<std::size_t>(miniblocks);
    // Stops at the last value needed: the widths of miniblocks after it are neither checked nor
    // given any bytes.
    for (std::uint64_t miniblock = 0; miniblock < miniblocks && out.size() < count; ++miniblock) {
      const unsigned width = static_cast<unsigned char>(bytes[widths + miniblock]);
      if (width > 64) decode_fail("a bit width of " + std::to_string(width) + " (at most 64)");
      const std::uint64_t size = per_miniblock * width / 8;
      if (size > bytes.size() - position) decode_fail("the page ends inside a miniblock");
      const unsigned char* packed = data + position;
      for (std::uint64_t index = 0; index < per_miniblock && out.size() < count; ++index) {
        // Unsigned arithmetic wraps, so falling values work: from 7, with a minimum of -2 and a
        // packed 1, the next value is 6.
        value += minimum + bits_at(packed, static_cast<std::size_t>(size), index * width, width);
        out.push_back(value);
      }
      // Skips the full miniblock even when only some of its values were needed, as the last one is
      // padded; the returned position depends on it.
      position += static_cast<std::size_t>(size);
    }
  }
  return position;
}

namespace byte_arrays {

std::string_view delta_lengths(std::string_view bytes, std::size_t count,
                               std::vector<std::uint64_t>& lengths) {
  const std::size_t used = decode_delta(bytes, count, lengths);
  // decode_delta only refuses too many values, so too few are caught here.
  if (lengths.size() != count) decode_fail("the page holds another number of texts");
  return bytes.substr(used);
}

std::uint32_t plain_length(std::string_view bytes, std::size_t position) {
  // The first test keeps the subtraction from wrapping. Only the 4 length bytes are checked, not
  // that the text itself fits.
  if (position > bytes.size() || bytes.size() - position < 4) decode_fail("the texts end early");
  std::uint32_t length = 0;
  for (unsigned byte = 0; byte < 4; ++byte)
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[position + byte]))
              << (8 * byte);
  return length;
}

}  // namespace byte_arrays

// Every value must fit in `width` bits: packing does not mask, so a wider one would spill into its
// neighbours.
void encode_rle(const std::vector<std::uint32_t>& values, unsigned width, std::string& out) {
  const auto varint = [&](std::uint64_t value) {
    while (value >= 0x80U) {
      out += static_cast<char>((value & 0x7FU) | 0x80U);
      value >>= 7U;
    }
    out += static_cast<char>(value);
  };
  const std::size_t value_bytes = (width + 7) / 8;
  std::size_t at = 0;
  // Values waiting to be bit-packed, in groups of 8.
  std::size_t packed_from = 0;
  const auto flush_packed = [&](std::size_t end) {
    // Packs [packed_from, end) padded to a multiple of 8 with zeros.
    if (end == packed_from) return;
    const std::size_t groups = (end - packed_from + 7) / 8;
    varint((groups << 1U) | 1U);
    // Fewer than 8 bits are left over before each value is added, so values of up to 32 bits fit
    // in the buffer.
    std::uint64_t buffer = 0;
    unsigned filled = 0;
    for (std::size_t index = 0; index < groups * 8; ++index) {
      const std::uint64_t value = packed_from + index < end ? values[packed_from + index] : 0;
      buffer |= value << filled;
      filled += width;
      while (filled >= 8) {
        out += static_cast<char>(buffer & 0xFFU);
        buffer >>= 8U;
        filled -= 8;
      }
    }
    if (filled > 0) out += static_cast<char>(buffer & 0xFFU);
    packed_from = end;
  };
  while (at < values.size()) {
    std::size_t run = 1;
    while (at + run < values.size() && values[at + run] == values[at])
      ++run;
    // A long run of one value, starting where the packed values fill whole groups, is an RLE run.
    if (run >= 8 && (at - packed_from) % 8 == 0) {
      flush_packed(at);
      varint(std::uint64_t{run} << 1U);
      for (std::size_t byte = 0; byte < value_bytes; ++byte)
        out += static_cast<char>((values[at] >> (8 * byte)) & 0xFFU);
      at += run;
      packed_from = at;
    } else {
      // A long run that starts inside a group gives up one value at a time until the group is
      // full. After 3 waiting values, a run of 20 loses 5 to the packed group and the other 15
      // become an RLE run. Padding thus falls only in the final flush, where it cannot shift later
      // values.
      at += run < 8 ? run : 1;
    }
  }
  flush_packed(values.size());
}

}  // namespace tavu_io::detail::parquet
