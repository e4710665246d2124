/*
 * Turns switch database events into running work. Start subscribes to three tables and runs
 * receive as a task of the process scope, and receive passes each queued event to apply. The
 * switch row's bridge list turns the reader and router followers on or off. A bridge row updates
 * or deletes its entry in the bridge collector table. A collector row stops, replaces or starts
 * its sender inside the receiver scope. The single instance is guarded by mu.
 */
#include "pkg/quillon/internal/configurator/configurator.h"

#include <mutex>

#include <fmt/format.h>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "pkg/quillon/internal/bridge/bridge.h"
#include "pkg/quillon/internal/log/log.h"
#include "pkg/quillon/internal/reader/reader.h"
#include "pkg/quillon/internal/router/router.h"
#include "pkg/quillon/internal/sender/sender.h"

namespace corvane::quillon::internal::configurator {
namespace {

namespace models = corvane::adapter::ovs::ovsdb::models;
using corvane::log::Err;

std::mutex mu;  // guards instance
std::unique_ptr<Configurator> instance;

// The documented range of an optional column; an absent value is the
// sender's default.
void CheckRange(const char* column, const std::optional<int64_t>& v, int64_t lo, int64_t hi) {
  // An absent value passes; for example, cache_timeout 0 against [30, 300] throws "cache_timeout 0
  // out of range [30, 300]".
  if (v && (*v < lo || *v > hi)) {
    throw errors::Errorf("{} {} out of range [{}, {}]", column, *v, lo, hi);
  }
}

bool HasBridges(const std::shared_ptr<const ovsdb::adapter::Model>& m) {
  // A deleted row arrives with no new model, so it counts as having no bridges.
  if (!m) return false;
  const auto& b = static_cast<const models::OpenvSwitch&>(*m).GetBridges();
  return b && !b->empty();
}

std::vector<std::string> Exports(const ovsdb::adapter::Model& m) {
  const auto& l = static_cast<const models::Bridge&>(m).GetLogTimestampExport();
  return l ? *l : std::vector<std::string>{};
}

}  // namespace

std::shared_ptr<sender::Sender> initSender(const Context& receiver, const models::LogTimestampExport& row) {
  auto id = uuid::UUID::Parse(row.GetUUID());
  // The engine keeps these within range; a row written by hand could make a
  // non-positive timer or overflow a merge count, so it is refused.
  CheckRange("target_port", row.GetTargetPort(), 1, 65535);
  CheckRange("sampling", row.GetSampling(), 1, 10000);
  CheckRange("cache_total_packets", row.GetCacheTotalPackets(), 1000, 8000);
  CheckRange("cache_timeout", row.GetCacheTimeout(), 30, 300);
  return sender::Sender::New(receiver, sender::ApplyProtocol(row.GetProtocol()), sender::ApplyTarget(row.GetTarget()),
                             sender::ApplyPort(row.GetTargetPort()), sender::ApplySampling(row.GetSampling()),
                             sender::ApplyDrainTotal(row.GetCacheTotalPackets()),
                             sender::ApplyDrainTimeout(row.GetCacheTimeout()), id);
}

Configurator::Configurator(const Context& process)
    : ctx_(process), reader_([](const Context& run) { reader::Start(run); }),
      router_([](const Context& run) { router::Start(run); }) {}

// Later calls return the first instance and ignore their arguments. The client connects before the
// instance is stored, so if InitOvsDBClient throws, nothing is kept and the next call tries again.
Configurator& Configurator::NewConfigurator(const Context& process, const ovsdb::Options& options) {
  log::Logger().Info("Initializing configurator...");
  std::lock_guard lock(mu);
  if (instance) return *instance;
  std::unique_ptr<Configurator> c(new Configurator(process));
  c->client_.InitOvsDBClient(process.Ctx(), options);
  instance = std::move(c);
  return *instance;
}

void Configurator::Start() {
  log::Logger().Info("Starting configurator...");
  try {
    client_.Subscribe(models::OpenvSwitch(), {"bridges"});
    client_.Subscribe(models::Bridge(), {"log_timestamp_export"});
    client_.Subscribe(models::LogTimestampExport(), {"cache_timeout", "cache_total_packets", "protocol", "sampling",
                                                     "target", "target_port"});
  } catch (const errors::Error& e) {
    throw errors::Wrap(errors::New("Failed to subscribe to ovs db table"), e);
  }
  // The receiver scope is a child of the process context and is made only once all three
  // subscriptions exist.
  receiver_ = NewContext(ctx_.Ctx());
  ctx_.Go([this] { receive(); });
}

void Configurator::receive() {
  log::Logger().Info("Event receiver started");
  for (;;) {
    ovsdb::Event event;
    // A timeout just loops again; the loop ends when the receiver's context is done or the queue
    // is closed.
    auto status = client_.EventChannel()->RecvFor(receiver_.Ctx(), std::chrono::milliseconds(500), event);
    if (status == channel::RecvStatus::kDone || status == channel::RecvStatus::kClosed) break;
    if (status == channel::RecvStatus::kTimeout) continue;
    apply(event);
  }
  // Cancelling the receiver ends the senders and follower owners started in it, and Wait returns
  // once each of them has left its group.
  receiver_.Cancel();
  receiver_.Wait();
  log::Logger().Info("Event receiver stopped");
}

void Configurator::apply(const ovsdb::Event& e) {
  auto lg = log::Logger();
  if (e.TableName == models::OpenvSwitch::kTable) {
    // Only the latest state counts: the followers start or stop the work
    // however many changes came before.
    bool is = e.EventType != ovsdb::kEventDelete && HasBridges(e.New);
    reader_.Want(receiver_, is);
    router_.Want(receiver_, is);
    return;
  }
  if (e.TableName == models::Bridge::kTable) {
    // A delete carries only the old row and the others use the new one; a row whose UUID does not
    // parse is ignored.
    const auto& row = e.EventType == ovsdb::kEventDelete ? *e.Old : *e.New;
    uuid::UUID id;
    try {
      id = uuid::UUID::Parse(row.GetUUID());
    } catch (const errors::Error&) {
      return;
    }
    // Example: an update that empties log_timestamp_export deletes the bridge's entry, and so does
    // a delete, while an add with no references has no entry to remove and does nothing.
    auto refs = e.EventType == ovsdb::kEventDelete ? std::vector<std::string>{} : Exports(row);
    if (!refs.empty()) {
      // References that are not UUIDs are dropped here.
      bridge::Update(MakeUUIDFromString(refs), id);
    } else if (e.EventType != ovsdb::kEventAdd) {
      bridge::Delete(id);
    }
    return;
  }
  if (e.TableName != models::LogTimestampExport::kTable) return;
  const auto& row = static_cast<const models::LogTimestampExport&>(e.EventType == ovsdb::kEventDelete ? *e.Old : *e.New);
  // An update or delete first stops the row's current sender. An update then falls through and
  // starts a fresh sender from the new row, so changed columns take effect.
  if (e.EventType != ovsdb::kEventAdd) {
    try {
      sender::Sender::Get(uuid::UUID::Parse(row.GetUUID()))->Stop();
    } catch (const errors::Error& err) {
      if (e.EventType == ovsdb::kEventDelete) {
        lg.Error("Failed to delete sender", {Err(err)});
      } else {
        lg.Warn("Failed to find sender", {Err(err)});
      }
    }
    if (e.EventType == ovsdb::kEventDelete) return;
  }
  try {
    auto s = initSender(receiver_, row);
    // The sender runs in the receiver's group with a copy of its scope, so the Cancel and Wait at
    // the end of receive stop it and wait for it.
    receiver_.Go([s, r = receiver_] { s->Start(r); });
  } catch (const errors::Error& err) {
    lg.Error("Failed to create sender", {{"id", row.GetUUID()}, Err(err)});
  }
}

void Configurator::Stop() {
  log::Logger().Info("Stopping configurator...");
  client_.Close();
  std::lock_guard lock(mu);
  // Forgets the instance only if it is still this one, so a later NewConfigurator builds a new
  // one.
  if (instance.get() == this) instance.reset();
}

// The keys name the statistics entries. The row carries only the collector's UUID, which the
// client uses to find the row and update its statistics column.
void Configurator::UpdateStatistic(const Statistic& s) {
  std::map<std::string, int64_t> m = {
      {"reader_total", s.ReaderTotalCurr},
      {"reader_enq", s.ReaderEnqueue},
      {"reader_enq_drop", s.ReaderEnqueueDrop},
      {"reader_deq", s.ReaderDequeue},
      {"reader_deq_err", s.ReaderDequeueErr},
      {"router_enq", s.RouterEnqueue},
      {"router_enq_drop", s.RouterEnqueueDrop},
      {"router_enq_mis", s.RouterEnqueueNotFound},
      {"router_deq", s.RouterDequeue},
      {"router_deq_err", s.RouterDequeueErr},
      {"total_sample", s.TotalSample},
      {"total_sample_packets_drained", s.TotalSamplePacketsDrained},
      {"total_sample_bytes_drained", s.TotalSampleBytesDrained},
      {"total_sample_packets_drain_fail", s.TotalSamplePacketsDrainFail},
  };
  models::LogTimestampExport row;
  row.SetUUID(s.Id.String());
  client_.UpdateStatistic(std::move(row), m);
}

}  // namespace corvane::quillon::internal::configurator
