/*
 * Tests the UUID filter and the digit counter, and checks that a child scope ends with its parent
 * while its group waits for its tasks.
 */
#include "pkg/quillon/internal/context.h"

#include <gtest/gtest.h>

#include <atomic>

namespace corvane::quillon::internal {
namespace {

TEST(MakeUUIDFromString, SkipsTextsThatAreNoUUID) {
  auto got = MakeUUIDFromString({"not-a-uuid", "0b5a0e2c-8f0f-4c4d-9d5e-1a2b3c4d5e6f"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].String(), "0b5a0e2c-8f0f-4c4d-9d5e-1a2b3c4d5e6f");
  EXPECT_TRUE(MakeUUIDFromString({}).empty());
}

TEST(NumDigit, CountsDecimalDigits) {
  // The largest 64-bit value has 20 digits.
  const std::pair<uint64_t, double> cases[] = {{0, 1}, {9, 1}, {10, 2}, {999, 3}, {1000, 4}, {10000, 5},
                                               {UINT64_MAX, 20}};
  for (auto [n, want] : cases) EXPECT_EQ(NumDigit(n), want) << n;
}

TEST(Context, ChildEndsWithParentAndGroupWaitsForTasks) {
  auto parent = NewContext(context::Context::Background());
  auto child = NewContext(parent.Ctx());
  std::atomic<bool> ran{false};
  child.Go([&] {
    child.Ctx().Wait();
    ran = true;
  });
  // Cancelling the parent ends the child's context, which releases the task blocked in
  // Ctx().Wait(); child.Wait returns once that task has left the group.
  parent.Cancel();
  child.Wait();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(child.Ctx().Done());
}

}  // namespace
}  // namespace corvane::quillon::internal
