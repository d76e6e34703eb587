// Inputs that must be refused early and within bounds: text that cannot be a profile is refused
// from its first bytes (an endless input shows that nothing past them is read), and a document or
// line past the limit on one JSON text names that limit instead of calling the text invalid.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tavu_io/profile_reader.hpp>

#include "profile_reading.hpp"
#include "text_input.hpp"

namespace {

using tavu_io::detail::ByteInput;

// `prefix`, then `fill` repeated without end (as /dev/zero is); counts the bytes handed out.
class EndlessInput final : public ByteInput {
 public:
  EndlessInput(std::string prefix, std::string fill, std::uint64_t& given)
      : prefix_(std::move(prefix)), fill_(std::move(fill)), given_(given) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override {
    for (std::size_t at = 0; at < capacity; ++at, ++position_) {
      into[at] = position_ < prefix_.size() ? prefix_[position_]
                                            : fill_[(position_ - prefix_.size()) % fill_.size()];
    }
    given_ += capacity;
    return capacity;
  }

 private:
  std::string prefix_;
  std::string fill_;
  std::uint64_t& given_;
  std::size_t position_ = 0;
};

const std::string kHeader =
    "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"lines\":\"tiles\"}\n";
// The reader names its own option; the front ends add theirs (tavu_io::with_limit_hint).
const std::string kRaise =
    ", the limit on one JSON text; raise it with ReadOptions::max_document_bytes";

struct EndlessCase {
  std::string prefix;
  std::string fill;
  std::string expected;
};

TEST(ReadLimitsTest, AnEndlessInputThatCannotBeAProfileIsRefusedFromItsStart) {
  const std::vector<EndlessCase> cases{
      {"", std::string(1, '\0'), "p:1:1: not valid JSON: a NUL byte"},
      {"", "[1,", "p:1:1: not a profile file: expected an object, got an array"},
      {" \r\n\t\"", "a", "p:2:2: not a profile file: expected an object, got a string"},
      {"-", "9", "p:1:1: not a profile file: expected an object, got a number"},
      {"  ", "hello", "p:1:3: not a profile file: expected an object, got text starting with 'h'"},
      {"\n", "\xff", "p:2:1: not a profile file: expected an object, got the byte 0xFF"},
      {"", " ",
       "p:1:1048577: not a profile file: more than 1048576 bytes of whitespace before the first "
       "value"},
      {"", "\n",
       "p:1048577:1: not a profile file: more than 1048576 bytes of whitespace before "
       "the first value"},
      {"\xEF\xBB\xBF{", " ",
       "p:1:1: the file starts with a byte-order mark (bytes EF BB BF); save it as UTF-8 "
       "without one"},
      // Packets of a Perfetto trace, each a tag, a length and that many bytes.
      {"", std::string("\x0a\x03\x08\x01\x10", 5),
       "p:1:1: the file is a trace (Perfetto protobuf), not a profile"},
      // A tile line of the line form, refused as its window widens.
      {kHeader + "{\"physical_tile\":1,\"samples\":[]}\n", "x",
       "p:3:1: tiles[1]: expected an object, got text starting with 'x'"},
      {kHeader, " ",
       "p:2:1048577: tiles[0]: more than 1048576 bytes of whitespace before the first value"},
      {kHeader + "{\"physical_tile\":1,\"samples\":[]}\n  ", "[",
       "p:3:3: tiles[1]: expected an object, got an array"},
  };
  tavu_io::detail::ReadLimits limits;
  limits.line_window = 1 << 16;
  for (const EndlessCase& endless : cases) {
    std::uint64_t given = 0;
    const auto read = tavu_io::detail::read_profile_text(
        std::make_unique<EndlessInput>(endless.prefix, endless.fill, given), "p", {}, limits);
    ASSERT_FALSE(read.has_value()) << endless.expected;
    EXPECT_EQ(tavu_io::to_string(read.error()), endless.expected);
    // The first chunks only (the whitespace runs to its bound, the line window widens to 16 MB).
    EXPECT_LT(given, std::uint64_t{24} << 20U) << endless.expected;
  }
}

std::string compressed(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_EQ(ZSTD_isError(size), 0U);
  out.resize(size);
  return out;
}

std::string tile_line(int tile, int samples) {
  std::string line = "{\"physical_tile\":" + std::to_string(tile) + ",\"samples\":[";
  for (int sample = 0; sample < samples; ++sample) {
    line += std::string(sample > 0 ? "," : "") + "{\"start\":" + std::to_string(sample) +
            ",\"end\":" + std::to_string(sample + 1) + ",\"kind\":\"idle\"}";
  }
  return line + "]}";
}

// A valid document or line past the limit names the limit, plain or compressed, wherever the
// line falls against the window; at the limit it reads.
TEST(ReadLimitsTest, ATextPastTheLimitNamesTheLimit) {
  const std::string document =
      "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"tiles\":[" +
      tile_line(0, 40) + "," + tile_line(1, 2) + "]}\n";
  const std::string long_line = tile_line(1, 40);
  const std::string lines = kHeader + tile_line(0, 2) + "\n" + long_line + "\n" + tile_line(2, 2);
  const std::size_t limit = long_line.size();
  for (const std::size_t window : {std::size_t{64}, std::size_t{1} << 20U}) {
    for (const bool compress : {false, true}) {
      tavu_io::detail::ReadLimits limits;
      limits.line_window = window;
      const auto read = [&](const std::string& text, std::uint64_t most) {
        tavu_io::ReadOptions options;
        options.max_document_bytes = most;
        const std::string bytes = compress ? compressed(text) : text;
        return tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes), "p",
                                                  options, limits);
      };
      const std::string context = "window " + std::to_string(window) + (compress ? " zstd" : "");
      EXPECT_TRUE(read(document, document.size()).has_value()) << context;
      const auto big = read(document, document.size() - 1);
      ASSERT_FALSE(big.has_value()) << context;
      EXPECT_EQ(tavu_io::to_string(big.error()),
                "p: the document is longer than " + std::to_string(document.size() - 1) + " bytes" +
                    kRaise + ", or write the profile in the line form (JSON Lines)")
          << context;
      EXPECT_TRUE(big.error().names_document_limit) << context;

      const auto fits = read(lines, limit);
      ASSERT_TRUE(fits.has_value()) << context;
      EXPECT_EQ(fits->tile_count(), 3U);
      const auto cut = read(lines, limit - 1);
      ASSERT_FALSE(cut.has_value()) << context;
      EXPECT_EQ(tavu_io::to_string(cut.error()), "p:3:1: tiles[1]: the line is longer than " +
                                                     std::to_string(limit - 1) + " bytes" + kRaise)
          << context;
      EXPECT_TRUE(cut.error().names_document_limit) << context;
    }
  }
}

// A run of whitespace compressed to a few kilobytes is refused at its bound, not decompressed
// to its end; so is an endless tile line that does start like a tile, at the limit.
TEST(ReadLimitsTest, CompressedRunsStopAtTheirBound) {
  const std::string spaces = compressed(std::string(std::size_t{64} << 20U, ' '));
  const auto read = tavu_io::parse_profile_table(spaces, "p");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(tavu_io::to_string(read.error()),
            "p:1:1048577: not a profile file: more than 1048576 bytes of whitespace before the "
            "first value");

  std::uint64_t given = 0;
  tavu_io::ReadOptions options;
  options.max_document_bytes = std::uint64_t{4} << 20U;
  const auto line = tavu_io::detail::read_profile_text(
      std::make_unique<EndlessInput>(kHeader + "{\"physical_tile\":1,\"samples\":[", " ", given),
      "p", options);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(tavu_io::to_string(line.error()),
            "p:2:1: tiles[0]: the line is longer than 4194304 bytes" + kRaise);
  EXPECT_LT(given, std::uint64_t{24} << 20U);
}

}  // namespace
