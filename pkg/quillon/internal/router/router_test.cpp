/*
 * Tests routing through the bridge table into collector rings, and the router's start and stop
 * rules. Route is checked through differences of the shared counters taken before and after each
 * call, because other tests in the process move them too. The last test runs real router loops in
 * a scope and waits for one record to come through.
 */
#include "pkg/quillon/internal/router/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pkg/quillon/internal/bridge/bridge.h"
#include "pkg/quillon/internal/log/log.h"

namespace corvane::quillon::internal::router {
namespace {

struct Snapshot {
  uint64_t deq, enq, drop, mis;
  static Snapshot Take() {
    auto& s = ringbuf::Stats();
    return {s.reader_deq.load(), s.router_enq.load(), s.router_enq_drop.load(), s.router_enq_mis.load()};
  }
};

TEST(Route, CountsPerCollector) {
  log::Init({"/dev/null"});
  auto b = uuid::UUID::New(), c1 = uuid::UUID::New(), c2 = uuid::UUID::New(), gone = uuid::UUID::New();
  ringbuf::RouterRingBufAdd(c1);
  ringbuf::RouterRingBufAdd(c2);
  bridge::Update({c1, c2}, b);
  auto before = Snapshot::Take();
  // Bridge b has two collectors with rings, so one record counts one reader dequeue and two
  // collector enqueues.
  Route({uuid::UUID::New(), b, 1});
  auto after = Snapshot::Take();
  EXPECT_EQ(after.deq - before.deq, 1u);
  EXPECT_EQ(after.enq - before.enq, 2u);

  // gone has no ring, so RouterEnqueue fails for it and router_enq_mis grows by one.
  bridge::Update({gone}, b);  // attached collector without a sender
  Route({uuid::UUID::New(), b, 2});
  EXPECT_EQ(Snapshot::Take().mis - after.mis, 1u);

  bridge::Delete(b);  // no collectors: counted as taken, then dropped
  before = Snapshot::Take();
  Route({uuid::UUID::New(), b, 3});
  after = Snapshot::Take();
  EXPECT_EQ(after.deq - before.deq, 1u);
  // With no collectors nothing is enqueued, missed or dropped, yet the reader dequeue is still
  // counted.
  EXPECT_EQ(after.enq + after.mis + after.drop, before.enq + before.mis + before.drop);
}

TEST(Route, FullCollectorRingCountsDrops) {
  log::Init({"/dev/null"});
  auto b = uuid::UUID::New(), c = uuid::UUID::New();
  ringbuf::RouterRingBufAdd(c);
  bridge::Update({c}, b);
  auto before = Snapshot::Take();
  size_t cap = ringbuf::Capacity();
  // Every ring holds Capacity() - 1 records, so the last of these cap records overwrites the
  // oldest and counts as a drop.
  for (size_t i = 0; i < cap; ++i) Route({{}, b, i});
  auto after = Snapshot::Take();
  EXPECT_EQ(after.enq - before.enq, cap - 1);
  EXPECT_EQ(after.drop - before.drop, 1u);
  ringbuf::RouterRingBufDelete(c);
}

TEST(Router, StopThenStartRunsANewRouter) {
  log::Init({"/dev/null"});
  auto scope = NewContext(context::Context::Background());
  auto b = uuid::UUID::New(), c = uuid::UUID::New();
  ringbuf::RouterRingBufAdd(c);
  bridge::Update({c}, b);
  scope.Go([&] { Start(scope); });
  // Whichever of the two starts runs second finds a router whose scope is not done and returns at
  // once.
  scope.Go([&] { Start(scope); });  // a second start while one runs returns at once
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Started right after the stop, while the old router may still be ending:
  // the start must wait for it, not be skipped.
  scope.Go([&] {
    Stop();
    // Stop only cancels; Start then waits on the condition variable until the old loop clears its
    // entry, and only then runs a new router.
    Start(scope);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ringbuf::ReaderEnqueue({{}, b, 77});
  ringbuf::LogRecord out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  ringbuf::Status st;
  // Polls for up to 5 s, since the new router needs time to move the record from the reader ring
  // into c's ring.
  while ((st = ringbuf::RouterDequeue(out, c)) == ringbuf::Status::kEmpty &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, ringbuf::Status::kOk);
  EXPECT_EQ(out.Timestamp, 77u);
  scope.Cancel();
  scope.Wait();
  ringbuf::RouterRingBufDelete(c);
}

}  // namespace
}  // namespace corvane::quillon::internal::router
