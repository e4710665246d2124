/*
 * Checks the duration text form in both directions. Each TextForm pair must print exactly as
 * listed and read back to the same value. Reads covers inputs the printer never produces: signs, a
 * bare "0", fractions of larger units and the "us" spelling. The refusal cases must throw with the
 * reader's exact message.
 */
#include "internal/usecase/networks/pipelines/duration.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::usecase::networks::pipelines {
namespace {

using namespace std::chrono;

TEST(Duration, TextForm) {
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {seconds(300), "5m0s"},        {seconds(90), "1m30s"},      {seconds(3600), "1h0m0s"},
      {nanoseconds(0), "0s"},        {milliseconds(1500), "1.5s"}, {milliseconds(5), "5ms"},
      {microseconds(2), "2\xC2\xB5s"}, {nanoseconds(7), "7ns"},    {nanoseconds(1100), "1.1\xC2\xB5s"},
      {-seconds(61), "-1m1s"},       {hours(27) + nanoseconds(1), "27h0m0.000000001s"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(DurationString(d), text);
    // Reading each printed form back shows that the two functions agree, including the 27-hour
    // case, whose single trailing nanosecond needs all nine fractional digits.
    EXPECT_EQ(ParseDuration(text), d) << text;
  }
}

TEST(Duration, Reads) {
  const std::vector<std::pair<std::string, nanoseconds>> cases = {
      {"300s", seconds(300)}, {"5m", minutes(5)},         {"1h30m", minutes(90)},
      {"0", nanoseconds(0)},  {"+2s", seconds(2)},        {"1.5h", minutes(90)},
      {"3us", microseconds(3)}, {"3\xC2\xB5s", microseconds(3)}, {".5s", milliseconds(500)},
  };
  for (const auto& [text, d] : cases) EXPECT_EQ(ParseDuration(text), d) << text;
}

TEST(Duration, RefusesWithTheReadersText) {
  // "99999999999h" fits as a number but passes 2^63 ns once multiplied by the unit, so its refusal
  // comes from the unit-scaling check and not from the digit loop.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"5", "time: missing unit in duration \"5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"s", "time: invalid duration \"s\""},
      {"-", "time: invalid duration \"-\""},
      {"99999999999h", "time: invalid duration \"99999999999h\""},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseDuration(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const errors::Error& e) {
      // Comparing the whole what() text pins down which of the three message forms each input
      // gets: missing unit, unknown unit or invalid duration.
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines
