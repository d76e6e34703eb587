#include <tavu_package/detail/text_compare.hpp>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <tavu_package/detail/text_hash.hpp>

namespace {

using tavu_package::detail::equal_text;
using tavu_package::detail::hash_text;
using tavu_package::detail::quick_digest;

// Pairs of every length from 0 to 40 that differ in one byte at every position, or not at all,
// read from inside a larger buffer so that no comparison may rely on what lies past a text.
TEST(TextCompare, EqualOnlyWhenEveryByteIs) {
  std::mt19937 random(31);
  std::string left_buffer(64, '\0');
  std::string right_buffer(64, '\0');
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t position = 0; position <= size; ++position) {
      for (std::size_t offset = 0; offset < 3; ++offset) {
        for (char& byte : left_buffer)
          byte = static_cast<char>(random());
        right_buffer = left_buffer;
        const bool differ = position < size;
        if (differ) right_buffer[offset + position] ^= static_cast<char>(1 + random() % 255);
        const std::string_view left(left_buffer.data() + offset, size);
        const std::string_view right(right_buffer.data() + offset, size);
        ASSERT_EQ(equal_text(left, right), !differ) << size << " " << position;
        ASSERT_EQ(equal_text(left, right), left == right);
        if (!differ) {
          EXPECT_EQ(hash_text(left), hash_text(right));
          EXPECT_EQ(quick_digest(left), quick_digest(right));
        }
      }
    }
  }
  EXPECT_FALSE(equal_text("abc", "abcd"));
  EXPECT_TRUE(equal_text("", ""));
}

TEST(TextHash, EveryByteAndTheLengthCount) {
  // Texts that quick_digest may confuse (same length, first and last words) but hash_text not.
  const std::string middle_a = "kernel_aaaaaaaa_tail";
  const std::string middle_b = "kernel_aaaabaaa_tail";
  EXPECT_NE(hash_text(middle_a), hash_text(middle_b));
  EXPECT_EQ(quick_digest(middle_a), quick_digest(middle_b));
  EXPECT_NE(hash_text(std::string_view("\0", 1)), hash_text(""));
  EXPECT_NE(hash_text(std::string(8, 'a')), hash_text(std::string(9, 'a')));
}

}  // namespace
