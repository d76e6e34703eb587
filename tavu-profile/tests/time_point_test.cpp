/*
 * Checks that a point in time, written as a cycle count or as a decimal with a unit, is read from
 * its text and turned into cycles exactly. The work has two stages that fail separately: parse
 * refuses malformed text, and cycles needs a clock rate and a rounding direction and refuses a
 * zero clock or a result beyond 64 bits.
 */
#include <tavu_profile/time_point.hpp>

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using tavu_profile::TimePoint;
using Rounding = TimePoint::Rounding;

// Texts and their cycles at 1.33 GHz, rounded down and up.
TEST(TimePoint, ConvertsExactlyFromTheDecimalText) {
  struct Case {
    const char* text;
    std::uint64_t down;
    std::uint64_t up;
  };
  // One nanosecond is 1.33 cycles, hence 1 and 2; 102.7us is exactly 136591, so both directions
  // agree. The largest 64-bit count must come through without losing digits.
  for (const Case& c :
       {Case{"136591", 136591, 136591}, Case{"102.7us", 136591, 136591},
        Case{"102.7\u00b5s", 136591, 136591}, Case{"1ns", 1, 2}, Case{"0.5ms", 665000, 665000},
        Case{"2s", 2660000000, 2660000000}, Case{"0.000ns", 0, 0},
        Case{"18446744073709551615", 18446744073709551615U, 18446744073709551615U}}) {
    const auto point = TimePoint::parse(c.text);
    ASSERT_TRUE(point) << c.text;
    EXPECT_EQ(point->cycles(1'330'000'000, Rounding::Down), c.down) << c.text;
    EXPECT_EQ(point->cycles(1'330'000'000, Rounding::Up), c.up) << c.text;
  }
}

TEST(TimePoint, RefusesWhatIsNeitherCyclesNorATime) {
  for (const char* text : {"", "1.5", "1e3us", "-1us", "5 us", "us", "1.us", ".5us", "5m"}) {
    const auto point = TimePoint::parse(text);
    ASSERT_FALSE(point) << text;
    const std::string message = point.error();
    EXPECT_TRUE(message.starts_with('"' + std::string(text) + '"')) << message;
    EXPECT_TRUE(message.ends_with(
        "\" is neither a whole number of cycles nor a time with a unit (s, ms, us, ns), such as "
        "136591, 102.7us or 0.5ms"))
        << message;
  }
  EXPECT_EQ(TimePoint::parse("18446744073709551616").error(),
            "\"18446744073709551616\" is out of range (0 to 18446744073709551615 cycles)");
  EXPECT_EQ(TimePoint::parse("12345678901234567890s").error(),
            "\"12345678901234567890s\" has more than 19 significant digits");
  // The text itself is valid; only the conversion fails, since a time has no length in cycles
  // without a clock.
  const auto no_clock = TimePoint::parse("5us")->cycles(0, Rounding::Down);
  ASSERT_FALSE(no_clock);
  EXPECT_TRUE(no_clock.error().no_clock);
  // Nineteen digits still parse, but ten times this value no longer fits in 64 bits.
  const auto too_many = TimePoint::parse("9999999999999999999s")->cycles(10, Rounding::Down);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "more than 2^64 - 1 cycles at 10 Hz");
}

// Random times in nanoseconds with up to three decimals against exact integer arithmetic.
TEST(TimePoint, MatchesExactArithmeticOnRandomTimes) {
  std::mt19937_64 random(29);
  for (int round = 0; round < 20000; ++round) {
    const std::uint64_t thousandths = random() % 100'000'000;  // of a nanosecond
    // Adding one keeps the clock from being zero, which would be refused.
    const std::uint64_t clock_hz = 1 + random() % 4'000'000'000;
    // Adding 1000 and dropping the leading digit keeps the zeros of the fraction: 5007 becomes
    // 5.007ns, not 5.7ns.
    const std::string text = std::to_string(thousandths / 1000) + "." +
                             std::to_string(1000 + thousandths % 1000).substr(1) + "ns";
    __extension__ using Wide = unsigned __int128;
    const Wide product = Wide{thousandths} * clock_hz;
    // A thousandth of a nanosecond is 10^-12 seconds.
    const Wide divisor = Wide{1'000'000'000'000};
    const auto down = static_cast<std::uint64_t>(product / divisor);
    const std::uint64_t up = down + (product % divisor != 0 ? 1 : 0);
    const auto point = TimePoint::parse(text);
    ASSERT_TRUE(point) << text;
    ASSERT_EQ(point->cycles(clock_hz, Rounding::Down), down) << text << " at " << clock_hz;
    ASSERT_EQ(point->cycles(clock_hz, Rounding::Up), up) << text << " at " << clock_hz;
  }
}

}  // namespace
