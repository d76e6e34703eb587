// The located failures of strict JSON reading: the place of an offset, the first byte that is not
// UTF-8 and the path to it, the faults inside strings, and texts shown cut short.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "json_reading.hpp"

namespace {

using tavu_io::detail::iterate_failure;
using tavu_io::detail::JsonFailure;

TEST(JsonReadingTest, PlacesCountLinesAndByteColumns) {
  const std::string_view text = "ab\ncd\n\xC3\xA9x";
  struct Case {
    std::size_t offset;
    std::uint64_t line;
    std::uint64_t column;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {6, 3, 1}, {8, 3, 3}, {text.size(), 3, 4}}) {
    const auto place = tavu_io::detail::place_of(text, c.offset);
    EXPECT_EQ(place.line, c.line) << c.offset;
    EXPECT_EQ(place.column, c.column) << c.offset;
  }
}

TEST(JsonReadingTest, QuotedTextsAreCutAtACharacterBoundary) {
  EXPECT_EQ(tavu_io::detail::quoted("a\"b"), "\"a\\\"b\"");
  // 36 ASCII bytes then a two-byte character across the 37th: the cut falls before it.
  const std::string long_text = std::string(36, 'x') + "\xC3\xA9" + std::string(10, 'y');
  EXPECT_EQ(tavu_io::detail::quoted(long_text), "\"" + std::string(36, 'x') + "...\"");
  EXPECT_EQ(tavu_io::detail::quoted(std::string(40, 'z')), "\"" + std::string(40, 'z') + "\"");
}

TEST(JsonReadingTest, FaultsInsideStringsAreFoundWhereTheyAre) {
  const std::string_view unclosed = R"({"a": "ok", "b": "open})";
  const JsonFailure open = iterate_failure(simdjson::UNCLOSED_STRING, unclosed);
  EXPECT_EQ(open.offset, unclosed.find("\"open"));
  EXPECT_EQ(open.message, "not valid JSON: a string is not closed");

  const std::string control = "{\"a\": \"x\\\"\ty\"}";
  const JsonFailure tab = iterate_failure(simdjson::UNESCAPED_CHARS, control);
  EXPECT_EQ(tab.offset, control.find('\t'));
  EXPECT_TRUE(tab.syntax);

  ASSERT_TRUE(tavu_io::detail::byte_order_mark_failure("\xEF\xBB\xBF{}").has_value());
  EXPECT_FALSE(tavu_io::detail::byte_order_mark_failure("{}").has_value());
}

// Memory that runs out in the parser is named as such, with the limit to raise.
TEST(JsonReadingTest, AnAllocationFailureSaysThatMemoryRanOut) {
  const JsonFailure failure = iterate_failure(simdjson::MEMALLOC, "{}");
  EXPECT_EQ(failure.message,
            "memory ran out while the JSON parser indexed the text (it needs several bytes for "
            "each byte of it); raise the process's memory limit (ulimit -v)");
}

TEST(JsonReadingTest, TheFirstBadUtf8ByteIsFoundWithItsPath) {
  const std::string text = "{\"t\": [{\"k\": \"\xC3\xA9\"}, {\"k\": \"ok\xE2\x82z\"}]}";
  const JsonFailure failure = iterate_failure(simdjson::UTF8_ERROR, text);
  EXPECT_EQ(failure.offset, text.find("\xE2\x82"));
  EXPECT_EQ(failure.path, "t[1].k");
  EXPECT_EQ(failure.message, "not valid UTF-8");

  // Against the longest valid prefix, on random texts of bytes that make and break characters,
  // some longer than one of the search's chunks.
  std::mt19937 random(7);
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80",
                                "\xC3", "\xE2\x82", "\xFF", "\xED\xA0\x80", "\xC0\xAF"};
  for (int round = 0; round < 300; ++round) {
    std::string sample;
    const std::size_t good = round % 10 == 0 ? 70000 + random() % 1000 : random() % 50;
    sample.append(good, 'g');
    const std::size_t parts = 1 + random() % 8;
    for (std::size_t part = 0; part < parts; ++part)
      sample += pieces[random() % std::size(pieces)];
    if (simdjson::validate_utf8(sample.data(), sample.size())) continue;
    std::size_t longest = 0;
    for (std::size_t end = 0; end <= sample.size(); ++end) {
      if (simdjson::validate_utf8(sample.data(), end)) longest = end;
    }
    EXPECT_EQ(iterate_failure(simdjson::UTF8_ERROR, sample).offset, longest) << round;
  }
}

}  // namespace
