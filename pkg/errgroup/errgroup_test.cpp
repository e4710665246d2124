/*
 * Exercises Group with real threads: the zero default limit, admission under SetLimit, ordered
 * error collection with context cancellation, cancellation on Wait, and recording of non-Error
 * exceptions. Tasks block on cancellable contexts used as gates until the test opens them.
 */
#include "pkg/errgroup/errgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane::errgroup {
namespace {

using namespace std::chrono_literals;

TEST(Group, NewGroupAdmitsNothingThroughTryGoAndWaitsForNothing) {
  auto g = Group::NewGroup();
  std::atomic<bool> ran{false};
  // limit_ starts at 0, so TryGo refuses even the first task and its function never runs.
  EXPECT_FALSE(g->TryGo([&] { ran = true; }));
  EXPECT_TRUE(g->Wait().empty());
  EXPECT_FALSE(ran);
}

TEST(Group, LimitAdmitsUpToItsSize) {
  auto g = Group::NewGroup();
  g->SetLimit(2);
  auto [gate, open] = context::WithCancel(context::Context::Background());
  auto [one_gate, open_one] = context::WithCancel(context::Context::Background());
  EXPECT_TRUE(g->TryGo([gate = gate] { gate.Wait(); }));
  EXPECT_TRUE(g->TryGo([one_gate = one_gate] { one_gate.Wait(); }));
  EXPECT_FALSE(g->TryGo([] {}));
  open_one();
  bool admitted = false;
  // A slot frees only after the released task's thread decrements cur_, so the test polls up to
  // 200 times at 5ms instead of retrying once.
  for (int i = 0; i < 200 && !admitted; ++i) {
    admitted = g->TryGo([] {});
    if (!admitted) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(admitted);
  open();
  g->Wait();
}

TEST(Group, KeepsEveryErrorInOrderAndCancelsAtTheFirst) {
  auto [g, ctx] = Group::WithContext(context::Context::Background());
  std::atomic<bool> saw_cancel{false};
  g->Go([] {
    std::this_thread::sleep_for(20ms);
    throw errors::New("first");
  });
  g->Go([ctx = ctx, &saw_cancel] {
    // This task blocks until the first task's error cancels ctx (or 5s pass), which orders
    // "second" after "first".
    saw_cancel = !ctx.WaitFor(5s);
    saw_cancel = ctx.Done();
    throw errors::New("second");
  });
  g->Go([] {});
  auto errs = g->Wait();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].Message(), "first");
  EXPECT_EQ(errs[1].Message(), "second");
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(g->Wait().empty());  // handed over once
}

TEST(Group, WaitCancelsTheContextEvenWithoutFailure) {
  auto [g, ctx] = Group::WithContext(context::Context::Background());
  g->Go([] {});
  EXPECT_TRUE(g->Wait().empty());
  EXPECT_TRUE(ctx.Done());
}

TEST(Group, OtherExceptionsAreRecordedNotFatal) {
  auto g = Group::NewGroup();
  g->Go([] { throw std::runtime_error("boom"); });
  auto errs = g->Wait();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].Message().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace corvane::errgroup
