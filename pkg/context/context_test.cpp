/*
 * Tests the context package: cancellation spreading down a tree of contexts and never up,
 * deadlines that end a context with DeadlineExceeded and make its wake descriptor readable,
 * waiting on a context while another thread cancels it, value lookup through the nearest ancestor,
 * detaching with WithoutCancel, and OnDone callbacks. Each test builds its own tree on
 * Context::Background, which no test ever sees end.
 */
#include "pkg/context/context.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace corvane::context {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  // value_child wraps child, so the cancellation of child shows through it as well.
  Context value_child = WithValue(child, "k", 5);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(value_child.Done());
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(errors::Is(*child.Err(), Canceled()));
  cancel_parent();
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  // The parent is already cancelled, so the new child is done at once without any call of c2.
  auto [child, c2] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
}

TEST(ContextTest, DeadlineCancelsWithDeadlineExceededAndWakesPoll) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  ASSERT_TRUE(ctx.Deadline());
  pollfd p{ctx.WakeFd(), POLLIN, 0};
  // Waits at most 5 s for the wake descriptor to become readable; a result of 1 shows that the 50
  // ms deadline woke the poll and did not merely time out.
  int n = ::poll(&p, 1, 5000);
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(errors::Is(*ctx.Err(), DeadlineExceeded()));
  // The child's deadline is the earlier of its own and its parent's.
  auto [outer, c1] = WithTimeout(Context::Background(), 10s);
  auto [inner, c2] = WithTimeout(outer, 1h);
  // inner asks for 1 h, but outer ends after 10 s, so inner keeps the earlier of the two
  // deadlines.
  EXPECT_EQ(*inner.Deadline(), *outer.Deadline());
}

TEST(ContextTest, WaitForEndsOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // WaitFor gives true because the context ends about 20 ms in, well inside the 10 s limit.
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
  // Background never ends, so WaitFor runs out its 1 ms and gives false.
  EXPECT_FALSE(Context::Background().WaitFor(1ms));
}

TEST(ContextTest, ValuesComeFromNearestAncestor) {
  Context a = WithValue(Context::Background(), "log", std::string("a"));
  Context b = WithValue(a, "other", 1);
  Context c = WithValue(b, "log", std::string("c"));
  EXPECT_EQ(b.ValueAs<std::string>("log"), "a");
  EXPECT_EQ(c.ValueAs<std::string>("log"), "c");
  // The key exists but holds a string, so asking for an int finds nothing.
  EXPECT_FALSE(c.ValueAs<int>("log")) << "wrong type reads as absent";
  EXPECT_EQ(c.Value("missing"), nullptr);
}

TEST(ContextTest, WithoutCancelKeepsValuesNotTheEnd) {
  auto [parent, cancel] = WithTimeout(WithValue(Context::Background(), "log", std::string("a")), 1h);
  // detached keeps the parent's values but not its cancellation or its deadline.
  Context detached = WithoutCancel(parent);
  cancel();
  ASSERT_TRUE(parent.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline());
  EXPECT_EQ(detached.ValueAs<std::string>("log"), "a");
  // Its own bound still ends it.
  auto [bounded, stop] = WithTimeout(detached, 1ms);
  context::CancelGuard guard(stop);
  EXPECT_TRUE(bounded.WaitFor(10s));
  // The end of bounded does not travel up to its parent detached.
  EXPECT_FALSE(detached.Done());
}

TEST(ContextTest, OnDoneRunsOnceAndUnregisters) {
  std::atomic<int> runs{0};
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto reg = ctx.OnDone([&] { ++runs; });
  {
    // The handle dropped is destroyed at the end of this block, which removes its callback, so the
    // 100 is never added.
    auto dropped = ctx.OnDone([&] { runs += 100; });
  }
  cancel();
  // The second cancel does not run the callbacks again, so runs stays at 1.
  cancel();
  EXPECT_EQ(runs.load(), 1);
  // Registering on a context that is already done runs the callback at once, which takes runs to
  // 2.
  auto late = ctx.OnDone([&] { ++runs; });
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace corvane::context
