#include "pkg/quillon/quillon.h"

#include "pkg/log/logger.h"
#include "pkg/quillon/internal/configurator/configurator.h"
#include "pkg/quillon/internal/log/log.h"
#include "pkg/quillon/internal/ringbuf/ringbuf.h"
#include "pkg/quillon/internal/sender/sender.h"

namespace corvane::quillon {
namespace {

using internal::Statistic;

void Tick(internal::configurator::Configurator& conf, uint64_t& last) {
  auto& st = internal::ringbuf::Stats();
  uint64_t total = st.reader_total.load();
  if (total == last) return;
  Statistic base;
  base.ReaderTotalCurr = static_cast<int64_t>(total);
  base.ReaderEnqueue = static_cast<int64_t>(st.reader_enq.load());
  base.ReaderEnqueueDrop = static_cast<int64_t>(st.reader_enq_drop.load());
  base.ReaderDequeue = static_cast<int64_t>(st.reader_deq.load());
  base.ReaderDequeueErr = static_cast<int64_t>(st.reader_deq_err.load());
  base.RouterEnqueue = static_cast<int64_t>(st.router_enq.load());
  base.RouterEnqueueDrop = static_cast<int64_t>(st.router_enq_drop.load());
  base.RouterEnqueueNotFound = static_cast<int64_t>(st.router_enq_mis.load());
  base.RouterDequeue = static_cast<int64_t>(st.router_deq.load());
  base.RouterDequeueErr = static_cast<int64_t>(st.router_deq_err.load());
  std::vector<Statistic> records;
  for (const auto& [id, v] : internal::sender::Sender::Statistics()) {
    Statistic s = base;
    s.Id = id;
    s.TotalSample = static_cast<int64_t>(v->TotalSample.load());
    s.TotalSamplePacketsDrained = static_cast<int64_t>(v->TotalSamplePacketsDrained.load());
    s.TotalSampleBytesDrained = static_cast<int64_t>(v->TotalSampleBytesDrained.load());
    s.TotalSamplePacketsDrainFail = static_cast<int64_t>(v->TotalSamplePacketsDrainFail.load());
    records.push_back(s);
  }
  // A row that could not be written (the database away, or its monitor not
  // caught up after a reconnect) is written at the next tick: the totals are
  // only taken as written once every row took them, since no news may come
  // after the last records.
  bool written = true;
  for (const auto& s : records) {
    try {
      conf.UpdateStatistic(s);
    } catch (const errors::Error&) {
      written = false;
    }
  }
  if (written) last = total;
}

}  // namespace

int Execute(const context::Context& ctx, const Options& options) {
  auto lg = internal::log::Logger();
  internal::reader::SetOptions(options.reader);
  auto process = internal::NewContext(ctx);
  internal::configurator::Configurator* conf = nullptr;
  try {
    conf = &internal::configurator::Configurator::NewConfigurator(process, options.db);
  } catch (const errors::Error& e) {
    lg.Error("Failed to initialize configurator", {corvane::log::Err(e)});
    process.Cancel();
    return 1;
  }
  try {
    conf->Start();
  } catch (const errors::Error& e) {
    // Running on with nothing to do would look healthy to the service
    // manager; exit so that it restarts the unit.
    lg.Error("Failed to start configurator", {corvane::log::Err(e)});
    process.Cancel();
    conf->Stop();
    return 1;
  }
  uint64_t last = 0;
  auto next = std::chrono::steady_clock::now() + options.tick;
  while (!ctx.WaitUntil(next)) {
    Tick(*conf, last);
    next = std::max(next + options.tick, std::chrono::steady_clock::now());
  }
  process.Wait();
  conf->Stop();
  lg.Info("quillon stopped");
  process.Cancel();
  return 0;
}

}  // namespace corvane::quillon
