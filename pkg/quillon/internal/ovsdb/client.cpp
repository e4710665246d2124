/*
 * Wraps the database library for the exporter. InitOvsDBClient opens the main connection, which is
 * used for writes. Each Subscribe opens its own connection, monitors one table's columns and
 * starts a watcher thread that turns cache changes into events on one shared bounded queue, read
 * through EventChannel. mu_ guards the main connection and its context, and sub_mu_ guards the
 * subscriptions and the queue. Close stops every watcher before closing the main connection.
 */
#include "pkg/quillon/internal/ovsdb/client.h"

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/ovsdb/client.h"
#include "pkg/log/logger.h"
#include "pkg/quillon/internal/log/log.h"

namespace corvane::quillon::internal::ovsdb {

namespace ovserrors = corvane::adapter::ovs::errors;

// Each subscription has a connection and a monitor of its own: the
// connection takes one monitor, and a table's rows then arrive first as adds
// after every (re)connection. Events come from comparing the monitored rows
// with the rows last reported, so a reconnection reports only real changes.
struct Client::Subscription {
  std::string table;
  std::vector<std::string> columns;
  std::unique_ptr<adapter::Connection> conn;
  context::Context ctx = context::Context::Background();
  context::CancelFunc cancel;
  std::map<std::string, std::shared_ptr<const adapter::Model>> seen;
  std::thread watcher;
};

namespace {

corvane::log::Logger DbLogger() { return log::Logger().WithGroup("module").With({{"type", "ovsdb"}}); }

adapter::ConnectionOptions ConnectionOptionsOf(const Options& options) {
  adapter::ConnectionOptions o;
  o.endpoint = options.endpoint;
  // Each connection attempt may take up to 60 seconds; the backoff between attempts comes from the
  // options.
  o.attempt_timeout = std::chrono::milliseconds(60000);
  o.backoff = options.reconnect_backoff;
  o.logger = DbLogger();
  return o;
}

}  // namespace

Client::Client() : events_(std::make_shared<EventQueue>(kEventQueueSize)) {}

Client::~Client() { Close(); }

Client& Client::Default() {
  // Made on first call and never deleted.
  static auto* c = new Client();
  return *c;
}

bool Client::Open() {
  std::shared_lock lock(mu_);
  return c_ != nullptr;
}

void Client::InitOvsDBClient(const context::Context& ctx, const Options& options) {
  std::unique_lock lock(mu_);
  // A second call while the client is open does nothing. Connect runs before c_ is set, so if it
  // throws, the client stays closed.
  if (c_) return;
  log::Logger().Info("Initializing ovs db client...");
  ctx_ = corvane::log::NewContext(ctx, log::Logger());
  options_ = options;
  auto c = std::make_unique<adapter::Connection>(adapter::models::FullDatabaseModel(), ConnectionOptionsOf(options));
  c->Connect(ctx_);
  c_ = std::move(c);
}

void Client::Subscribe(const adapter::Model& record, const std::vector<std::string>& columns) {
  log::Logger().Info("Subscribing to ovs db table...");
  auto s = std::make_unique<Subscription>();
  s->table = record.Table();
  s->columns = columns;
  {
    std::shared_lock lock(mu_);
    // Subscribing needs the main client open, because its context is the parent of the
    // subscription's context.
    if (!c_) throw errors::New("ovs db client is not open");
    auto [ctx, cancel] = context::WithCancel(ctx_);
    s->ctx = ctx;
    s->cancel = cancel;
  }
  s->conn = std::make_unique<adapter::Connection>(adapter::models::FullDatabaseModel(), ConnectionOptionsOf(options_));
  s->conn->Connect(s->ctx);
  try {
    s->conn->Monitor(s->ctx, {{s->table, columns}});
  } catch (...) {
    s->conn->Close();
    throw;
  }
  auto* raw = s.get();
  // The watcher holds a raw pointer; the subscription stays in subs_ until UnsubscribeAll joins
  // the thread.
  raw->watcher = std::thread([this, raw] { Watch(*raw); });
  std::lock_guard lock(sub_mu_);
  subs_.push_back(std::move(s));
}

void Client::Watch(Subscription& s) {
  while (!s.ctx.Done()) {
    std::vector<Event> events;
    // The callback compares the table with seen. With rows {A changed, B} and seen {A, C}, it
    // emits an update for A, an add for B and a delete for C, leaving seen as {A, B}.
    s.conn->WaitCache(s.ctx, std::chrono::steady_clock::now() + std::chrono::milliseconds(500),
                      [&](const adapter::Connection::Tables& tables) {
                        static const adapter::Connection::Rows kNone;
                        auto it = tables.find(s.table);
                        const auto& rows = it == tables.end() ? kNone : it->second;
                        for (const auto& [uuid, row] : rows) {
                          auto old = s.seen.find(uuid);
                          if (old == s.seen.end()) {
                            std::shared_ptr<const adapter::Model> now = row->CloneModel();
                            events.push_back({kEventAdd, s.table, nullptr, now});
                            s.seen[uuid] = now;
                          } else if (!old->second->EqualsModel(*row)) {
                            std::shared_ptr<const adapter::Model> now = row->CloneModel();
                            events.push_back({kEventUpdate, s.table, old->second, now});
                            old->second = now;
                          }
                        }
                        for (auto old = s.seen.begin(); old != s.seen.end();) {
                          if (rows.count(old->first) == 0) {
                            events.push_back({kEventDelete, s.table, old->second, nullptr});
                            old = s.seen.erase(old);
                          } else {
                            ++old;
                          }
                        }
                        return !events.empty();
                      });
    for (auto& e : events) {
      // Waits while the queue is full: no change is dropped.
      if (!EventChannel()->Send(s.ctx, std::move(e))) return;
    }
  }
}

std::shared_ptr<EventQueue> Client::EventChannel() {
  std::lock_guard lock(sub_mu_);
  return events_;
}

void Client::UnsubscribeAll() {
  log::Logger().Info("Unsubscribing from ovs db table...");
  // The subscriptions are taken out and the queue is replaced under sub_mu_. Readers that fetch
  // EventChannel afterwards get a fresh empty queue, while the old watchers are stopped outside
  // the lock.
  std::vector<std::unique_ptr<Subscription>> subs;
  {
    std::lock_guard lock(sub_mu_);
    subs.swap(subs_);
    events_ = std::make_shared<EventQueue>(kEventQueueSize);
  }
  for (auto& s : subs) {
    // Each subscription's context is cancelled and its connection closed before its watcher is
    // joined, so the watcher's loop ends.
    s->cancel();
    s->conn->Close();
    if (s->watcher.joinable()) s->watcher.join();
  }
}

void Client::Close() {
  {
    std::shared_lock lock(mu_);
    // Closing a client that is not open does nothing, and the unsubscribe runs without mu_ held.
    if (!c_) return;
  }
  log::Logger().Info("Closing ovs db client...");
  UnsubscribeAll();
  std::unique_lock lock(mu_);
  if (c_) c_->Close();
  c_.reset();
}

void Client::UpdateStatistic(adapter::models::LogTimestampExport record,
                             const std::map<std::string, int64_t>& statistics) {
  std::shared_lock lock(mu_);
  if (!c_) throw ovserrors::ErrLogTimestampExportNotFound();
  // The row must still exist in the monitored rows: a deleted collector is
  // never written.
  bool found = false;
  {
    std::lock_guard slock(sub_mu_);
    // A row found through any LogTimestampExport subscription counts. ErrObjectNotFound from every
    // one means the collector is gone, and any other lookup error is thrown wrapped in the
    // not-found error.
    for (const auto& s : subs_) {
      if (s->table != adapter::models::LogTimestampExport::kTable) continue;
      try {
        s->conn->Lookup(record);
        found = true;
      } catch (const errors::Error& e) {
        if (!errors::Is(e, adapter::ErrObjectNotFound())) {
          throw errors::Errorf("{}: {}", ovserrors::ErrLogTimestampExportNotFound(), e);
        }
      }
    }
  }
  if (!found) throw ovserrors::ErrLogTimestampExportNotFound();
  record.SetStatistics(statistics);
  UpdateStatisticLogTimestampExport(*c_, ctx_, record);
}

void UpdateStatisticLogTimestampExport(adapter::Connection& c, const context::Context& ctx,
                                       const adapter::models::LogTimestampExport& record) {
  // A single update operation that writes only the statistics column of record's row.
  adapter::Json ops = adapter::Json::array({adapter::ops::Update(record, {"statistics"})});
  adapter::Json results = c.Transact(ctx, ops);
  std::vector<std::string> failures;
  for (const auto& r : results) {
    // Each result with a non-null error adds its error text plus any string details, and all
    // failures are thrown together.
    if (r.is_object() && r.contains("error") && !r["error"].is_null()) {
      std::string text = r["error"].is_string() ? r["error"].get<std::string>() : r["error"].dump();
      if (r.contains("details") && r["details"].is_string()) text += ": " + r["details"].get<std::string>();
      failures.push_back(text);
    }
  }
  if (!failures.empty()) {
    throw errors::Errorf("{}: [{}]", errors::New("transaction failed"), fmt::join(failures, " "));
  }
  // A missing count is taken as 1; a count of 0 means no row matched, so the collector is reported
  // as not found.
  if (!results.empty() && results[0].is_object() && results[0].value("count", 1) == 0) {
    throw ovserrors::ErrLogTimestampExportNotFound();
  }
}

}  // namespace corvane::quillon::internal::ovsdb
