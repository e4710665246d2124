/*
 * Tests WaitQ as a first-in, first-out queue of waiters. Each Enqueue returns a Waiter whose Done
 * signal closes when it is woken. WakeOne and WakeN wake from the front, Broadcast wakes all, and
 * Remove takes a waiter out without waking it. Wait queues the caller and blocks until it is woken
 * or its context ends, and it leaves the queue in the second case.
 */
#include "pkg/queue/wait.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::queue {
namespace {

using namespace std::chrono_literals;

TEST(WaitQ, EmptyQueue) {
  WaitQ q;
  EXPECT_FALSE(q.WakeOne());
  EXPECT_EQ(q.WakeN(0), 0);
  // A negative count wakes nobody, the same as zero.
  EXPECT_EQ(q.WakeN(-1), 0);
  EXPECT_EQ(q.WakeN(3), 0);
  EXPECT_EQ(q.Broadcast(), 0);
  EXPECT_EQ(q.Len(), 0);
}

TEST(WaitQ, WakesInArrivalOrder) {
  WaitQ q;
  Waiter a = q.Enqueue();
  Waiter b = q.Enqueue();
  Waiter c = q.Enqueue();
  EXPECT_EQ(q.Len(), 3);
  EXPECT_EQ(q.WakeN(0), 0);
  EXPECT_TRUE(q.WakeOne());
  EXPECT_TRUE(a.Done().Closed());
  EXPECT_FALSE(b.Done().Closed());
  // Only b and c remain, so asking for 5 returns the 2 actually woken.
  EXPECT_EQ(q.WakeN(5), 2);
  EXPECT_TRUE(b.Done().Closed());
  EXPECT_TRUE(c.Done().Closed());
  EXPECT_EQ(q.Len(), 0);
}

TEST(WaitQ, BroadcastWakesEveryone) {
  WaitQ q;
  std::vector<Waiter> ws;
  for (int i = 0; i < 4; ++i) ws.push_back(q.Enqueue());
  EXPECT_TRUE(q.Remove(ws[1]));
  // Four were queued and ws[1] was removed, so 3 are woken and ws[1] stays open.
  EXPECT_EQ(q.Broadcast(), 3);
  EXPECT_TRUE(ws[0].Done().Closed());
  EXPECT_FALSE(ws[1].Done().Closed());
  EXPECT_TRUE(ws[3].Done().Closed());
}

TEST(WaitQ, RemoveWokenOrWaiting) {
  WaitQ q;
  Waiter woken = q.Enqueue();
  Waiter waiting = q.Enqueue();
  ASSERT_TRUE(q.WakeOne());
  // Removing a waiter that was already woken returns false, and its signal stays closed.
  EXPECT_FALSE(q.Remove(woken));
  EXPECT_TRUE(woken.Done().Closed());
  EXPECT_TRUE(q.Remove(waiting));
  EXPECT_FALSE(waiting.Done().Closed());
  EXPECT_FALSE(q.Remove(waiting)) << "already removed";
  EXPECT_FALSE(q.Remove(Waiter()));
  EXPECT_EQ(q.Len(), 0);
  EXPECT_FALSE(q.WakeOne()) << "a removed waiter is not woken";
}

TEST(WaitQ, AbsentWaiterSignalIsClosed) {
  Waiter none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.Done().Closed());
  none.Done().Wait();  // returns at once
}

TEST(WaitQ, WaitWithEndedContextDoesNotQueue) {
  WaitQ q;
  q.Enqueue();
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  cancel();
  try {
    // The context is cancelled before the call, so Wait throws Canceled without queueing, and only
    // the earlier Enqueue counts in Len.
    q.Wait(ctx);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, context::Canceled()));
  }
  EXPECT_EQ(q.Len(), 1);
}

TEST(WaitQ, WaitLeavesTheQueueWhenItsContextEnds) {
  WaitQ q;
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), 50ms);
  try {
    q.Wait(ctx);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, context::DeadlineExceeded()));
  }
  // When the deadline passes, the waiter removes itself, so the queue is empty again.
  EXPECT_EQ(q.Len(), 0);
  cancel();
}

// Holders hand the resource on in arrival order; every task gets it once.
TEST(WaitQ, HandsTheResourceOverInOrder) {
  WaitQ q;
  std::vector<int> order;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    // Enqueue here so that arrival order is fixed.
    Waiter w = q.Enqueue();
    // Each thread keeps its own copy of its Waiter.
    threads.emplace_back([&, i, w] {
      ASSERT_TRUE(w.Done().Wait(context::Context::Background()));
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      q.WakeOne();  // release: the next waiter holds it now
    });
  }
  // This wakes task 0, and each task then wakes the next, so order records 0 through 4.
  q.WakeOne();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WaitQ, WaitReturnsWhenWoken) {
  WaitQ q;
  std::atomic<bool> done = false;
  std::thread t([&] {
    q.Wait(context::Context::Background());
    done = true;
  });
  while (q.Len() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(q.WakeOne());
  t.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace corvane::queue
