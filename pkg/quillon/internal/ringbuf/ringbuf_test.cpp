/*
 * Exercises the rings: the capacity table for CPU counts and the process-wide capacity, a single
 * Ring's one-slot-short and overwrite-oldest rules, order-keeping batch dequeue, how adding and
 * deleting a collector ring changes RouterEnqueue and RouterDequeue, and that WaitFor returns on a
 * record instead of running out its bound.
 */
#include "pkg/quillon/internal/ringbuf/ringbuf.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace corvane::quillon::internal::ringbuf {
namespace {

TEST(Capacity, FollowsTheCPUCount) {
  // The table doubles capacity each time the CPU count passes a power of two: 3 or 4 CPUs give
  // 8192, 5 to 8 give 16384 and 64 gives 131072, while 0, 1 and 2 share 4096.
  const std::pair<int64_t, size_t> cases[] = {{0, 4096},     {1, 4096},     {2, 4096},      {3, 8192},
                                              {4, 8192},     {5, 16384},    {8, 16384},     {9, 32768},
                                              {16, 32768},   {17, 65536},   {64, 131072}};
  for (auto [cpus, want] : cases) EXPECT_EQ(calculateCapacity(cpus), want) << cpus;
}

TEST(Capacity, ProcessRingsUseTheAffinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  // Every listed count gives less than kBurstCapacity (262144), so for those counts the floor
  // decides the result.
  EXPECT_EQ(Capacity(), std::max(calculateCapacity(CPU_COUNT(&set)), kBurstCapacity));
}

TEST(Ring, OverwritesTheOldestWhenFull) {
  Ring ring(8);
  for (uint64_t i = 0; i < 7; ++i) EXPECT_EQ(ring.Enqueue({{}, {}, i}), 0u) << i;
  EXPECT_EQ(ring.Len(), 7u);
  // Capacity 8 holds 7 records, so this enqueue drops timestamp 0 and reports one overwrite; the
  // dequeues then yield 1 to 7.
  EXPECT_EQ(ring.Enqueue({{}, {}, 7}), 1u);  // the 8th holds no slot of its own
  EXPECT_EQ(ring.Len(), 7u);
  for (uint64_t want = 1; want <= 7; ++want) {
    auto r = ring.Dequeue();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Timestamp, want);
  }
  EXPECT_FALSE(ring.Dequeue());
}

TEST(Ring, BatchTakesTheOldestInOrder) {
  Ring ring(8);
  for (uint64_t i = 0; i < 5; ++i) ring.Enqueue({{}, {}, i});
  std::vector<LogRecord> out;
  EXPECT_EQ(ring.DequeueBatch(out, 3), 3u);
  EXPECT_EQ(ring.DequeueBatch(out, 10), 2u);
  EXPECT_EQ(ring.DequeueBatch(out, 10), 0u);
  ASSERT_EQ(out.size(), 5u);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(out[i].Timestamp, i);
}

TEST(RouterRings, AddKeepsRecordsDeleteLosesThem) {
  uuid::UUID c = uuid::UUID::New();
  LogRecord r{uuid::UUID::New(), uuid::UUID::New(), 42};
  // Starts non-zero so that the check after a successful enqueue shows the value is written as 0.
  uint32_t over = 9;
  EXPECT_EQ(RouterEnqueue(r, c, over), Status::kNotFound);
  RouterRingBufAdd(c);
  EXPECT_EQ(RouterEnqueue(r, c, over), Status::kOk);
  EXPECT_EQ(over, 0u);
  // Adding a ring for a collector that already has one keeps the queued record, as the dequeue
  // below shows.
  RouterRingBufAdd(c);
  LogRecord out;
  ASSERT_EQ(RouterDequeue(out, c), Status::kOk);
  EXPECT_EQ(out.Timestamp, 42u);
  EXPECT_EQ(out.UUID, r.UUID);
  EXPECT_EQ(RouterDequeue(out, c), Status::kEmpty);
  RouterEnqueue(r, c, over);
  RouterRingBufDelete(c);
  EXPECT_EQ(RouterDequeue(out, c), Status::kNotFound);
}

}  // namespace
}  // namespace corvane::quillon::internal::ringbuf

namespace corvane::quillon::internal::ringbuf {
namespace {

TEST(Ring, WaitEndsWithTheNextRecord) {
  Ring ring(8);
  // Nothing is queued, so this wait runs its 20 ms and reports false.
  EXPECT_FALSE(ring.WaitFor(std::chrono::milliseconds(20)));
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ring.Enqueue({{}, {}, 1});
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(ring.WaitFor(std::chrono::seconds(5)));
  // Well under the 5 s bound, which shows that the producer's enqueue woke the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  producer.join();
}

}  // namespace
}  // namespace corvane::quillon::internal::ringbuf
