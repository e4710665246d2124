#include "pkg/quillon/internal/router/router.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/quillon/internal/bridge/bridge.h"
#include "pkg/quillon/internal/log/log.h"

namespace corvane::quillon::internal::router {
namespace {

struct Router {
  Context ctx;
};

// Records taken from the reader ring under one lock.
constexpr size_t kBatch = 256;

std::mutex mu;  // guards running
std::condition_variable gone;
std::shared_ptr<Router> running;

}  // namespace

void Route(const ringbuf::LogRecord& r) {
  auto& st = ringbuf::Stats();
  st.reader_deq.fetch_add(1, std::memory_order_relaxed);
  for (const auto& collector : bridge::Get(r.BridgeUUID)) {
    uint32_t overwritten = 0;
    if (ringbuf::RouterEnqueue(r, collector, overwritten) != ringbuf::Status::kOk) {
      st.router_enq_mis.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    (overwritten > 0 ? st.router_enq_drop : st.router_enq).fetch_add(1, std::memory_order_relaxed);
  }
}

void Start(const Context& parent) {
  log::Logger().Info("Starting router...");
  std::shared_ptr<Router> self;
  {
    std::unique_lock lock(mu);
    if (running && !running->ctx.Ctx().Done()) return;
    // One still stopping is waited for rather than taken for a running one.
    gone.wait(lock, [] { return !running; });
    self = std::make_shared<Router>(Router{NewContext(parent.Ctx())});
    running = self;
  }
  log::Logger().Info("Router started");
  const auto& ctx = self->ctx.Ctx();
  int empty_rounds = 0;
  std::vector<ringbuf::LogRecord> batch;
  batch.reserve(kBatch);
  while (!ctx.Done()) {
    batch.clear();
    if (ringbuf::ReaderDequeueBatch(batch, kBatch) == 0) {
      // Short sleeps while records flow (they gather into batches), then a
      // wait woken by the next record, so an idle router costs no CPU; the
      // bound keeps a stop noticed quickly.
      if (++empty_rounds < ringbuf::kBusyRounds) {
        std::this_thread::sleep_for(std::chrono::microseconds(10));
      } else {
        ringbuf::ReaderWait(std::chrono::milliseconds(50));
      }
      continue;
    }
    empty_rounds = 0;
    for (const auto& r : batch) Route(r);
  }
  {
    std::lock_guard lock(mu);
    if (running == self) running.reset();
  }
  gone.notify_all();
  log::Logger().Info("Router stopped");
}

void Stop() {
  std::lock_guard lock(mu);
  if (running) running->ctx.Cancel();
}

}  // namespace corvane::quillon::internal::router
