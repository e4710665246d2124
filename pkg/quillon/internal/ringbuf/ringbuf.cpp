/*
 * Holds the bounded record rings: one process-wide reader ring fed by the relay pollers and one
 * router ring per collector UUID. A Ring is a mutex-guarded circular buffer that, when full,
 * overwrites its oldest record and reports the overwrite, and it wakes a waiting consumer only
 * when one waits. Collector rings live in a table guarded by a shared mutex; each change raises a
 * version counter, and Find keeps a per-thread cache of lookups that it drops when the version
 * moves. The Router functions report a missing collector as kNotFound and an empty ring as kEmpty.
 * Ring size comes from the CPUs the process may run on, computed once.
 */
#include "pkg/quillon/internal/ringbuf/ringbuf.h"

#include <sched.h>

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace corvane::quillon::internal::ringbuf {

const errors::Error& ErrNotFoundRouterDestination() {
  // Allocated once and never freed, so the reference stays valid for the whole process, including
  // during static destruction.
  static const auto* e = new errors::Error(errors::New("not found router destination"));
  return *e;
}

// At least two slots, since one slot always stays empty: a ring of n slots holds at most n-1
// records.
Ring::Ring(size_t capacity) : slots_(capacity < 2 ? 2 : capacity) {}

uint32_t Ring::Enqueue(const LogRecord& r) {
  bool wake;
  uint32_t overwritten = 0;
  {
    std::lock_guard lock(mu_);
    size_t next = (tail_ + 1) % slots_.size();
    if (next == head_) {  // full: one slot always stays free
      // Full: the oldest record is dropped by moving head on, and the caller learns of it through
      // the returned 1.
      head_ = (head_ + 1) % slots_.size();
      overwritten = 1;
    }
    slots_[tail_] = r;
    tail_ = next;
    // Read under the lock, so a consumer that set waiting_ before this point is woken once the
    // lock is released.
    wake = waiting_;
  }
  if (wake) ready_.notify_one();
  return overwritten;
}

bool Ring::WaitFor(std::chrono::microseconds d) {
  std::unique_lock lock(mu_);
  // Lets Enqueue skip the notify when no consumer waits.
  waiting_ = true;
  // Returns true once a record is present, or false if d passes with the ring still empty.
  bool ready = ready_.wait_for(lock, d, [&] { return head_ != tail_; });
  waiting_ = false;
  return ready;
}

std::optional<LogRecord> Ring::Dequeue() {
  std::lock_guard lock(mu_);
  if (head_ == tail_) return std::nullopt;
  LogRecord r = slots_[head_];
  head_ = (head_ + 1) % slots_.size();
  return r;
}

// Appends to out without clearing it, takes at most max records, and returns how many were taken.
size_t Ring::DequeueBatch(std::vector<LogRecord>& out, size_t max) {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (; n < max && head_ != tail_; ++n) {
    out.push_back(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
  }
  return n;
}

size_t Ring::Len() {
  std::lock_guard lock(mu_);
  // Adding the size before subtracting keeps the value non-negative: with 4 slots, head 3 and tail
  // 1, (1 + 4 - 3) % 4 = 2 records.
  return (tail_ + slots_.size() - head_) % slots_.size();
}

int64_t nextPowerOfTwo(int64_t n) {
  // Zero and negative counts give 1.
  if (n <= 0) return 1;
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

size_t calculateCapacity(int64_t n) {
  int64_t p = nextPowerOfTwo(n);
  // Counts 1 and 2 give 4096; from there it is half the next power of two times 4096: 3 CPUs give
  // p = 4 and 8192, 8 give 16384.
  if (p <= 2) return 4096;
  return static_cast<size_t>(p / 2) * 4096;
}

size_t Capacity() {
  static const size_t capacity = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int64_t n = 1;
    // If the affinity query fails, one CPU is assumed.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    // The larger of the CPU-based size and kBurstCapacity, computed on the first call and kept for
    // later calls.
    return std::max(calculateCapacity(n), kBurstCapacity);
  }();
  return capacity;
}

Counters& Stats() {
  static auto* c = new Counters();
  return *c;
}

void ResetStats() {
  auto& c = Stats();
  // Stores 0 into each of the ten counters named here.
  for (auto* a : {&c.reader_total, &c.reader_enq, &c.reader_enq_drop, &c.reader_deq, &c.reader_deq_err, &c.router_enq,
                  &c.router_enq_drop, &c.router_enq_mis, &c.router_deq, &c.router_deq_err}) {
    a->store(0);
  }
}

namespace {

Ring& ReaderRing() {
  static auto* r = new Ring(Capacity());
  return *r;
}

std::shared_mutex rings_mu;  // guards Rings()
std::unordered_map<uuid::UUID, std::shared_ptr<Ring>>& Rings() {
  static auto* m = new std::unordered_map<uuid::UUID, std::shared_ptr<Ring>>();
  return *m;
}

// Raised (under rings_mu) by every change of the table.
std::atomic<uint64_t> rings_version{0};

// The collector's ring. Each task keeps the rings it looked up until the
// table changes, so the per-record path takes no shared lock and no
// reference count; the cache also keeps a removed ring alive until then.
Ring* Find(const uuid::UUID& collector) {
  // All ones differs from the version's starting value, so the first call in each thread clears
  // and syncs the cache.
  thread_local uint64_t seen = ~uint64_t{0};
  thread_local std::unordered_map<uuid::UUID, std::shared_ptr<Ring>> cache;
  uint64_t now = rings_version.load(std::memory_order_acquire);
  if (now != seen) {
    cache.clear();
    seen = now;
  }
  if (auto it = cache.find(collector); it != cache.end()) return it->second.get();
  std::shared_ptr<Ring> ring;
  {
    std::shared_lock lock(rings_mu);
    if (auto it = Rings().find(collector); it != Rings().end()) ring = it->second;
  }
  // A missing collector is cached as null too, so repeated misses skip the lock until the table
  // changes; the returned pointer stays valid while this thread's cache holds the ring.
  return cache.emplace(collector, std::move(ring)).first->second.get();
}

}  // namespace

uint32_t ReaderEnqueue(const LogRecord& r) { return ReaderRing().Enqueue(r); }

std::optional<LogRecord> ReaderDequeue() { return ReaderRing().Dequeue(); }

size_t ReaderDequeueBatch(std::vector<LogRecord>& out, size_t max) { return ReaderRing().DequeueBatch(out, max); }

void ReaderWait(std::chrono::microseconds d) { ReaderRing().WaitFor(d); }

void RouterWait(const uuid::UUID& collector, std::chrono::microseconds d) {
  if (auto* ring = Find(collector)) {
    ring->WaitFor(d);
  } else {
    // With no ring to wait on, a short sleep stands in for the wait.
    std::this_thread::sleep_for(std::chrono::microseconds(10));
  }
}

Status RouterEnqueue(const LogRecord& r, const uuid::UUID& collector, uint32_t& overwritten) {
  auto* ring = Find(collector);
  if (!ring) return Status::kNotFound;
  overwritten = ring->Enqueue(r);
  return Status::kOk;
}

Status RouterDequeue(LogRecord& r, const uuid::UUID& collector) {
  auto* ring = Find(collector);
  if (!ring) return Status::kNotFound;
  auto got = ring->Dequeue();
  if (!got) return Status::kEmpty;
  r = *got;
  return Status::kOk;
}

// kOk if at least one record was appended to out.
Status RouterDequeueBatch(std::vector<LogRecord>& out, const uuid::UUID& collector, size_t max) {
  auto* ring = Find(collector);
  if (!ring) return Status::kNotFound;
  return ring->DequeueBatch(out, max) > 0 ? Status::kOk : Status::kEmpty;
}

void RouterRingBufAdd(const uuid::UUID& collector) {
  std::unique_lock lock(rings_mu);
  auto& slot = Rings()[collector];
  // Adding a collector that is already present keeps its ring and records and leaves the version
  // unchanged.
  if (!slot) {
    slot = std::make_shared<Ring>(Capacity());
    rings_version.fetch_add(1, std::memory_order_release);
  }
}

void RouterRingBufDelete(const uuid::UUID& collector) {
  std::unique_lock lock(rings_mu);
  // The version moves only when an entry was erased, so each thread's cache drops the deleted ring
  // on its next lookup.
  if (Rings().erase(collector) != 0) rings_version.fetch_add(1, std::memory_order_release);
}

}  // namespace corvane::quillon::internal::ringbuf
