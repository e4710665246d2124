/*
 * Checks Flip on a known UUID: the final hex digit goes from 0 to 1, flipping again restores the
 * original, and the argument itself is not changed.
 */
#include "pkg/bytes/bytes.h"

#include <gtest/gtest.h>

namespace corvane::bytes {
namespace {

TEST(FlipTest, InvertsLowestBitAndIsItsOwnInverse) {
  uuid::UUID a = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd43000");
  uuid::UUID b = Flip(a);
  EXPECT_EQ(b.String(), "6ba7b810-9dad-11d1-80b4-00c04fd43001");
  EXPECT_EQ(Flip(b), a);
  EXPECT_EQ(a.String(), "6ba7b810-9dad-11d1-80b4-00c04fd43000") << "input untouched";
}

}  // namespace
}  // namespace corvane::bytes
