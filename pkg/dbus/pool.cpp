/*
 * Keeps a bounded set of service-manager connections. NewDBusPool opens the initial ones into an
 * idle queue whose capacity is maxSize. Get hands out an idle connection that passes a health
 * check, opens a new one while created_ is below maxSize, or else waits on the queue until Put
 * returns one, the acquire timeout passes or Close runs. Put checks a returned connection and
 * queues it, or closes it when it fails, the queue is full or the pool is closed. Discarded
 * connections close on background tasks counted by pending_, which Close waits for within
 * shutdownTimeout. DBusPoolAdapter exposes the pool as a ConnectionPooler, and a mutex-guarded
 * global holds the process-wide one.
 */
#include "pkg/dbus/pool.h"

#include <mutex>

namespace corvane::dbus {

namespace {
using namespace std::chrono_literals;
std::mutex g_pooler_mu;  // guards g_pooler
// Null until InitConnectionPool installs a pooler; read only through ConnectionPool under
// g_pooler_mu.
std::shared_ptr<ConnectionPooler> g_pooler;
}  // namespace

const errors::Error& ErrInvalidPoolConfig() {
  static const errors::Error e("invalid pool configuration");
  return e;
}
const errors::Error& ErrPoolClosed() {
  static const errors::Error e("pool is closed");
  return e;
}
const errors::Error& ErrMaxPoolSize() {
  static const errors::Error e("max pool size reached");
  return e;
}
const errors::Error& ErrShutdownTimeout() {
  static const errors::Error e("pool shutdown timeout");
  return e;
}
const errors::Error& ErrPoolNil() {
  static const errors::Error e = errors::New("pool is nil");
  return e;
}

Factory DefaultFactory(const context::Context& ctx) {
  // Each call opens a fresh connection bound to the captured ctx, so ending that context closes
  // every connection this factory made.
  return [ctx] { return OpenSystemBus(ctx); };
}

void DefaultHealthCheck(const context::Context& ctx, const ConnPtr& conn) {
  // The probe is capped at 500 ms; any exception from ListUnitsContext marks the connection
  // unusable.
  auto [limited, cancel] = context::WithTimeout(ctx, 500ms);
  context::CancelGuard guard(cancel);
  conn->ListUnitsContext(limited);
}

DBusPool::DBusPool(PoolConfig config) : config_(std::move(config)) {}

std::shared_ptr<DBusPool> DBusPool::NewDBusPool(const context::Context& ctx, int maxSize, int initialSize,
                                                Duration acquireTimeout, Factory factory, HealthCheck healthCheck,
                                                Duration shutdownTimeout) {
  if (maxSize <= 0) throw ErrInvalidPoolConfig();
  // An out-of-range initialSize becomes half of maxSize, or 1 when that half is 0: max 8 with
  // initial 10 gives 4, max 3 with initial 5 gives 1, max 1 with initial -1 gives 1. An
  // initialSize of 0 is kept.
  if (initialSize < 0 || initialSize > maxSize) initialSize = maxSize / 2 == 0 ? 1 : maxSize / 2;
  if (acquireTimeout <= Duration::zero()) acquireTimeout = 30s;
  if (!factory) factory = DefaultFactory(ctx);
  if (!healthCheck) healthCheck = DefaultHealthCheck;
  if (shutdownTimeout <= Duration::zero()) shutdownTimeout = 10s;
  std::shared_ptr<DBusPool> p(new DBusPool(
      PoolConfig{maxSize, initialSize, acquireTimeout, std::move(factory), std::move(healthCheck), shutdownTimeout}));
  // Capacity equals maxSize, so every counted connection fits in the queue at once.
  p->pool_ = std::make_shared<Queue>(static_cast<size_t>(maxSize));
  // Derived from Background rather than ctx, so only Close ends closing_.
  auto [closing, fire] = context::WithCancel(context::Context::Background());
  p->closing_ = closing;
  p->fire_closing_ = fire;
  for (int i = 0; i < initialSize; ++i) {
    ConnPtr c;
    try {
      c = p->config_.factory();
    } catch (...) {
      try {
        p->Close();
      } catch (...) {
      }
      throw;
    }
    p->pool_->TrySend(c);
    ++p->created_;
  }
  return p;
}

// Background tasks capture this, so they must finish before the members they touch are destroyed.
DBusPool::~DBusPool() { background_.JoinAll(); }

bool DBusPool::isClosed() {
  std::shared_lock lock(mu_);
  return closed_;
}
bool DBusPool::IsClosed() { return isClosed(); }

// Returns a copy taken under the lock, so the caller keeps using the queue even after Close resets
// pool_.
std::shared_ptr<DBusPool::Queue> DBusPool::queue() {
  std::shared_lock lock(mu_);
  return pool_;
}

ConnPtr DBusPool::Get(const context::Context& ctx) {
  if (isClosed()) throw ErrPoolClosed();
  auto [limited, cancel] = context::WithTimeout(ctx, config_.acquireTimeout);
  context::CancelGuard guard(cancel);
  auto q = queue();
  if (!q) throw ErrPoolClosed();
  // Fast path: one idle connection, checked within acquireTimeout. If it fails it is discarded and
  // createOrGet takes over with the caller's ctx.
  if (auto c = q->TryRecv()) {
    try {
      config_.healthCheck(limited, *c);
      ++inUse_;
      return *c;
    } catch (...) {
      destroyConnection(*c);
    }
  }
  return createOrGet(ctx);
}

ConnPtr DBusPool::createOrGet(const context::Context& ctx) {
  // The loop restarts only after an idle connection fails its check; the wait loop below either
  // returns or throws.
  for (;;) {
    if (isClosed()) throw ErrPoolClosed();
    auto q = queue();
    if (!q) throw ErrPoolClosed();
    if (auto c = q->TryRecv()) {
      try {
        config_.healthCheck(ctx, *c);
        ++inUse_;
        return *c;
      } catch (...) {
        destroyConnection(*c);
        // A short pause before the next attempt, so a run of failing idle connections does not
        // spin.
        std::this_thread::sleep_for(10ms);
        continue;
      }
    }
    // Read without the lock; createConnection checks again under it, and losing that race throws
    // ErrMaxPoolSize, which the catch below turns into a wait.
    if (created_.load() < config_.maxSize) {
      try {
        ConnPtr c = createConnection();
        ++inUse_;
        return c;
      } catch (...) {
        // Dropped: wait for a connection that comes back instead.
      }
    }
    auto [limited, cancel] = context::WithTimeout(ctx, config_.acquireTimeout);
    context::CancelGuard guard(cancel);
    auto [wait_ctx, wake] = context::WithCancel(limited);
    context::CancelGuard wake_guard(wake);
    // Close fires closing_, which cancels wait_ctx so that a waiter blocked in Recv wakes at once
    // instead of at its deadline.
    auto reg = closing_.OnDone(wake);
    for (;;) {
      auto q2 = queue();
      if (!q2) throw ErrPoolClosed();
      ConnPtr c;
      auto st = q2->Recv(wait_ctx, c);
      // Checked before the status so that a wake caused by Close reports ErrPoolClosed rather than
      // a cancellation.
      if (closing_.Done() || st == channel::RecvStatus::kClosed) throw ErrPoolClosed();
      // Otherwise the wait ended by deadline or cancellation, and the limited context's error is
      // thrown, for example DeadlineExceeded after acquireTimeout.
      if (st != channel::RecvStatus::kValue) throw *limited.Err();
      if (!c) throw ErrPoolClosed();
      try {
        config_.healthCheck(limited, c);
        ++inUse_;
        return c;
      } catch (...) {
        destroyConnection(c);
        std::this_thread::sleep_for(10ms);
      }
    }
  }
}

ConnPtr DBusPool::createConnection() {
  // The unique lock makes the closed check, the size check and the count one step with respect to
  // Close. A factory exception leaves created_ unchanged.
  std::unique_lock lock(mu_);
  if (closed_) throw ErrPoolClosed();
  if (created_.load() >= config_.maxSize) throw ErrMaxPoolSize();
  ConnPtr c = config_.factory();
  ++created_;
  return c;
}

void DBusPool::destroyConnection(ConnPtr conn) {
  if (!conn) return;
  // The connection stays in created_ until its close finishes, so maxSize also covers connections
  // still closing; pending_ lets Close wait for them.
  ++pending_;
  background_.Spawn([this, conn] {
    try {
      conn->Close();
    } catch (...) {
    }
    --created_;
    --pending_;
  });
}

// Closes on the caller's thread and frees the slot at once, unlike destroyConnection.
void DBusPool::closeCounted(const ConnPtr& conn) {
  try {
    conn->Close();
  } catch (...) {
  }
  --created_;
}

void DBusPool::Put(const context::Context& ctx, ConnPtr conn) {
  if (!conn) return;
  // Decremented for every non-null connection, including one returned after Close.
  --inUse_;
  if (isClosed()) return closeCounted(conn);
  try {
    auto [limited, cancel] = context::WithTimeout(ctx, 500ms);
    context::CancelGuard guard(cancel);
    config_.healthCheck(limited, conn);
  } catch (...) {
    return closeCounted(conn);
  }
  {
    // The shared lock keeps Close from taking pool_ between the check and the send. TrySend fails
    // when the queue is full, and the connection is closed below.
    std::shared_lock lock(mu_);
    if (!closed_ && pool_ && pool_->TrySend(conn)) return;
  }
  closeCounted(conn);
}

void DBusPool::WithDBus(const context::Context& ctx, const std::function<void(const ConnPtr&)>& fn) {
  ConnPtr c = Get(ctx);
  struct Back {
    DBusPool* p;
    ConnPtr c;
    // Runs when fn returns or throws. Background is used so that a cancelled caller context cannot
    // fail the return check; if Get throws, no Back exists and nothing is returned.
    ~Back() { p->Put(context::Context::Background(), c); }
  } back{this, c};
  fn(c);
}

void DBusPool::Close() {
  std::shared_ptr<Queue> q;
  {
    std::unique_lock lock(mu_);
    // Only the first call proceeds; later calls return at once without throwing.
    if (closed_) return;
    closed_ = true;
    if (fire_closing_) fire_closing_();
    q = std::move(pool_);
    pool_.reset();
  }
  std::vector<ConnPtr> drained;
  if (q) {
    while (auto c = q->TryRecv()) drained.push_back(*c);
    // Closing the queue makes any Recv on it report kClosed.
    q->Close();
  }
  auto finished = std::make_shared<channel::Channel<bool>>(1);
  ++pending_;
  background_.Spawn([this, drained = std::move(drained), finished] {
    for (const auto& c : drained) closeCounted(c);
    // Its own count is released first, so the wait below covers only discards still in flight.
    --pending_;
    while (pending_.load() > 0) std::this_thread::sleep_for(5ms);
    finished->TrySend(true);
  });
  bool ok = false;
  if (finished->RecvFor(context::Context::Background(), config_.shutdownTimeout, ok) != channel::RecvStatus::kValue) {
    // The pool is already closed; only the wait has timed out, and the background task keeps
    // running.
    throw ErrShutdownTimeout();
  }
}

PoolStats DBusPool::Stats() {
  PoolStats s;
  s.Created = created_.load();
  s.InUse = inUse_.load();
  s.MaxSize = config_.maxSize;
  std::shared_lock lock(mu_);
  // Created and InUse are separate atomic reads, not one snapshot; Idle is clamped to the range 0
  // to Created and is 0 once Close has taken the queue.
  int32_t idle = pool_ ? static_cast<int32_t>(pool_->Size()) : 0;
  if (idle > s.Created) idle = s.Created;
  s.Idle = idle < 0 ? 0 : idle;
  return s;
}

void DBusPoolAdapter::CloseAll() {
  if (!pool_) return;
  try {
    // Swallows ErrShutdownTimeout, so callers only start the close.
    pool_->Close();
  } catch (...) {
  }
}

std::shared_ptr<SystemdConnector> DBusPoolAdapter::GetConnection(const context::Context& ctx) {
  if (!pool_) throw ErrPoolNil();
  return NewSystemdAdapter(pool_->Get(ctx));
}

void DBusPoolAdapter::ReturnConnection(std::shared_ptr<SystemdConnector> conn) {
  if (!pool_) return;
  // Only connectors made by SystemdAdapter go back to the pool; any other connector, like a call
  // with no pool, is ignored and not closed.
  if (auto* a = dynamic_cast<SystemdAdapter*>(conn.get())) pool_->Put(context::Context::Background(), a->conn());
}

std::shared_ptr<SystemdConnector> NewSystemdAdapter(ConnPtr conn) {
  return std::make_shared<SystemdAdapter>(std::move(conn));
}
std::shared_ptr<ConnectionPooler> NewDBusPoolAdapter(std::shared_ptr<DBusPool> pool) {
  return std::make_shared<DBusPoolAdapter>(std::move(pool));
}

void InitConnectionPool(std::shared_ptr<ConnectionPooler> pooler) {
  std::lock_guard lock(g_pooler_mu);
  g_pooler = std::move(pooler);
}

std::shared_ptr<ConnectionPooler> ConnectionPool() {
  std::lock_guard lock(g_pooler_mu);
  // Returns a copy, so a caller keeps its pooler alive even if another is installed later.
  return g_pooler;
}

void InitDefaultConnectionPool() {
  try {
    // 8 connections at most, 4 opened now, a 30 s acquire timeout and a 10 s shutdown timeout.
    auto pool = DBusPool::NewDBusPool(context::Context::Background(), 8, 4, 30s, DefaultFactory(context::Context::Background()),
                                      DefaultHealthCheck, 10s);
    InitConnectionPool(NewDBusPoolAdapter(pool));
  } catch (...) {
    // Every unit action then reports that no pool was set up.
  }
}

}  // namespace corvane::dbus
