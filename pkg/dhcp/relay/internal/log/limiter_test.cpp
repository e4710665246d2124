#include "pkg/dhcp/relay/internal/log/limiter.h"

#include <gtest/gtest.h>

namespace corvane::dhcp::relay::log {
namespace {

using std::chrono::seconds;
using Suppressed = RecordLimiter::Suppressed;

TEST(RecordLimiterTest, BurstPerKeyThenACountPerInterval) {
  RecordLimiter limiter(3, seconds(10));
  RecordLimiter::Clock::time_point t0{};
  int written = 0;
  for (int i = 0; i < 1000; ++i) written += limiter.Allow("a", t0 + std::chrono::milliseconds(i));
  EXPECT_EQ(written, 3);
  EXPECT_TRUE(limiter.Allow("b", t0 + seconds(1))) << "another kind has its own allowance";
  EXPECT_EQ(limiter.Expired(t0 + seconds(9)), std::vector<Suppressed>{}) << "interval not over yet";
  EXPECT_EQ(limiter.Expired(t0 + seconds(10)), (std::vector<Suppressed>{{"a", 997}}));
  EXPECT_EQ(limiter.Expired(t0 + seconds(11)), std::vector<Suppressed>{}) << "b wrote all of its records";
  // After the count was reported the next interval starts with a new burst.
  EXPECT_TRUE(limiter.Allow("a", t0 + seconds(12)));
  EXPECT_TRUE(limiter.Allow("a", t0 + seconds(12)));
  EXPECT_TRUE(limiter.Allow("a", t0 + seconds(12)));
  EXPECT_FALSE(limiter.Allow("a", t0 + seconds(12)));
}

TEST(RecordLimiterTest, HeldBackRecordsAreCountedUntilReported) {
  RecordLimiter limiter(1, seconds(5));
  RecordLimiter::Clock::time_point t0{};
  EXPECT_TRUE(limiter.Allow("a", t0));
  EXPECT_FALSE(limiter.Allow("a", t0 + seconds(1)));
  // The interval ended but nobody asked for the count yet: the record is
  // still held back and counted, never lost from the count.
  EXPECT_FALSE(limiter.Allow("a", t0 + seconds(6)));
  EXPECT_EQ(limiter.Expired(t0 + seconds(6)), (std::vector<Suppressed>{{"a", 2}}));
  // A quiet key needs no report; stopping reports what is still open.
  EXPECT_TRUE(limiter.Allow("a", t0 + seconds(7)));
  EXPECT_FALSE(limiter.Allow("a", t0 + seconds(7)));
  EXPECT_EQ(limiter.Expired(t0 + seconds(8), true), (std::vector<Suppressed>{{"a", 1}}));
  EXPECT_TRUE(limiter.Allow("a", t0 + seconds(8)));
}

}  // namespace
}  // namespace corvane::dhcp::relay::log
