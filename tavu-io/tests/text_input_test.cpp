// The text of an input: the padded buffer that the JSON parser reads past its content, reading it
// window by window, compressed inputs of several frames, cut compressed inputs, and the bound on
// reading a whole text.
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "text_input.hpp"

namespace {

using tavu_io::detail::memory_input;
using tavu_io::detail::TextBuffer;
using tavu_io::detail::TextInput;

std::string compress(std::string_view text) {
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 1));
  return frame;
}

// Every byte of `text` read through `input` in pieces of at most `count`.
std::string read_all(TextInput& input, std::size_t count) {
  TextBuffer buffer;
  while (true) {
    auto got = input.read_into(buffer, count);
    EXPECT_TRUE(got.has_value());
    if (!got || *got == 0) break;
  }
  return std::string(buffer.view());
}

bool zeroed_after_content(const TextBuffer& buffer) {
  const char* end = buffer.data() + buffer.size();
  for (std::size_t at = 0; at < simdjson::SIMDJSON_PADDING; ++at) {
    if (end[at] != '\0') return false;
  }
  return buffer.readable_from(end) >= simdjson::SIMDJSON_PADDING;
}

TEST(TextInputTest, TheBufferIsZeroedPastItsContentWhateverItHeldBefore) {
  TextBuffer buffer;
  buffer.reserve(100);
  std::memset(buffer.data(), 'x', 100);
  buffer.grow(100);
  EXPECT_TRUE(zeroed_after_content(buffer));
  // Dropping the front leaves stale bytes where the content was: they must read as zeros now.
  buffer.drop_front(70);
  EXPECT_EQ(buffer.view(), std::string(30, 'x'));
  EXPECT_TRUE(zeroed_after_content(buffer));
  buffer.reserve(1000);
  EXPECT_EQ(buffer.view(), std::string(30, 'x'));
  EXPECT_TRUE(zeroed_after_content(buffer));
  buffer.drop_front(500);
  EXPECT_EQ(buffer.size(), 0U);
  EXPECT_TRUE(zeroed_after_content(buffer));
}

TEST(TextInputTest, ReadingInWindowsGivesTheWholeTextPlainOrCompressed) {
  std::string text;
  for (int line = 0; line < 20000; ++line)
    text += "line " + std::to_string(line) + "\n";
  const std::string two_frames = compress(text.substr(0, 1000)) + compress(text.substr(1000));
  for (const std::string& bytes : {text, compress(text), two_frames}) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20U}) {
      if (count == 1 && bytes.size() > 100000) continue;
      TextInput input(memory_input(bytes));
      EXPECT_EQ(read_all(input, count), text) << count;
      EXPECT_EQ(input.compressed(), bytes != text);
    }
  }
  // A stream reads the same.
  std::istringstream stream(text);
  TextInput streamed(tavu_io::detail::stream_input(stream));
  EXPECT_EQ(read_all(streamed, 4096), text);
}

TEST(TextInputTest, ACutCompressedTextIsAnErrorNotAShorterText) {
  const std::string text(50000, 'a');
  const std::string frame = compress(text);
  for (const std::size_t cut : {std::size_t{5}, frame.size() / 2, frame.size() - 1}) {
    TextInput input(memory_input(std::string_view(frame).substr(0, cut)));
    TextBuffer buffer;
    std::expected<std::size_t, std::string> got = 1;
    while (got && *got != 0)
      got = input.read_into(buffer, 1000);
    ASSERT_FALSE(got.has_value()) << cut;
    EXPECT_EQ(got.error(), "the compressed stream is truncated");
  }
}

TEST(TextInputTest, ReadingTheRestStopsOncePastTheLimit) {
  const std::string text(300000, 'b');
  for (const std::string& bytes : {text, compress(text)}) {
    TextInput input(memory_input(bytes));
    TextBuffer buffer;
    auto cut = input.read_rest(buffer, 1000, {});
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(*cut);

    TextInput whole(memory_input(bytes));
    TextBuffer all;
    int chunks = 0;
    auto read = whole.read_rest(all, text.size(), [&] { ++chunks; });
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read);
    EXPECT_EQ(all.view(), text);
    EXPECT_GT(chunks, 0);
    EXPECT_EQ(whole.declared_size(), text.size());
  }
}

}  // namespace
