// The record type of every ring, the rings themselves (bounded, several
// producers and consumers, the oldest record overwritten when full) and the
// ten process-wide data-path counters.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/uuid/uuid.h"

namespace corvane::quillon::internal::ringbuf {

struct LogRecord {
  uuid::UUID UUID;        // the rule
  uuid::UUID BridgeUUID;  // the bridge that holds the rule
  uint64_t Timestamp = 0; // nanoseconds, as the datapath wrote it
};

// "not found router destination": the collector has no ring.
const errors::Error& ErrNotFoundRouterDestination();

enum class Status { kOk, kEmpty, kNotFound };

// A ring of capacity C holds at most C - 1 records; a producer never waits:
// an enqueue into a full ring first drops the oldest record.
class Ring {
 public:
  explicit Ring(size_t capacity);
  // Returns how many records were overwritten (0 or 1).
  uint32_t Enqueue(const LogRecord& r);
  // The oldest record, or nothing when the ring is empty.
  std::optional<LogRecord> Dequeue();
  // Moves up to `max` of the oldest records to the end of `out` under one
  // lock (a consumer that is behind catches up at a fraction of the cost);
  // returns how many.
  size_t DequeueBatch(std::vector<LogRecord>& out, size_t max);
  size_t Capacity() const { return slots_.size(); }
  size_t Len();
  // Waits until the ring holds a record or `d` passes; true when it holds
  // one. An idle consumer waits here instead of polling, so an exporter
  // without records costs next to no CPU.
  bool WaitFor(std::chrono::microseconds d);

 private:
  std::mutex mu_;  // guards head_, tail_, slots_; held for a copy of one record
  std::condition_variable ready_;
  bool waiting_ = false;  // a consumer waits in WaitFor (under mu_)
  std::vector<LogRecord> slots_;
  size_t head_ = 0;  // next to read
  size_t tail_ = 0;  // next to write
};

// Empty rounds (10 µs sleeps) a consumer makes before it waits on its ring.
inline constexpr int kBusyRounds = 100;

// The smallest power of two not below n; 1 when n <= 0.
int64_t nextPowerOfTwo(int64_t n);
// The ring capacity for n usable CPUs.
size_t calculateCapacity(int64_t n);
// The fewest records a ring holds whatever the CPU count: a burst that
// arrives while a consumer is descheduled for some milliseconds (a busy
// host) must fit, or records the relay files already handed over are lost.
// 262144 records are 10 MiB.
inline constexpr size_t kBurstCapacity = size_t{1} << 18;
// The capacity of every ring of this process: calculateCapacity for its
// CPU affinity at first use, and at least kBurstCapacity.
size_t Capacity();

// The ten data-path counters, zero at start and never reset.
struct Counters {
  std::atomic<uint64_t> reader_total{0};
  std::atomic<uint64_t> reader_enq{0};
  std::atomic<uint64_t> reader_enq_drop{0};
  std::atomic<uint64_t> reader_deq{0};
  std::atomic<uint64_t> reader_deq_err{0};
  std::atomic<uint64_t> router_enq{0};
  std::atomic<uint64_t> router_enq_drop{0};
  std::atomic<uint64_t> router_enq_mis{0};
  std::atomic<uint64_t> router_deq{0};
  std::atomic<uint64_t> router_deq_err{0};
};
Counters& Stats();
// Sets every counter back to zero: for tests that run the exporter more
// than once in one process.
void ResetStats();

// The reader ring (one per process).
uint32_t ReaderEnqueue(const LogRecord& r);
std::optional<LogRecord> ReaderDequeue();
size_t ReaderDequeueBatch(std::vector<LogRecord>& out, size_t max);
// Waits for a record of the reader ring (at most `d`).
void ReaderWait(std::chrono::microseconds d);

// The collector rings.
// Status::kNotFound when the collector has no ring.
Status RouterEnqueue(const LogRecord& r, const uuid::UUID& collector, uint32_t& overwritten);
Status RouterDequeue(LogRecord& r, const uuid::UUID& collector);
// Up to `max` records appended to `out`; kEmpty when none.
Status RouterDequeueBatch(std::vector<LogRecord>& out, const uuid::UUID& collector, size_t max);
// Waits for a record of the collector's ring (at most `d`).
void RouterWait(const uuid::UUID& collector, std::chrono::microseconds d);
void RouterRingBufAdd(const uuid::UUID& collector);
void RouterRingBufDelete(const uuid::UUID& collector);

}  // namespace corvane::quillon::internal::ringbuf
