// The process-wide pool of service-manager connections, and the two small
// interfaces through which unit actions reach it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "pkg/dbus/conn.h"
#include "pkg/dbus/tasks.h"

namespace corvane::dbus {

using Duration = std::chrono::steady_clock::duration;
using Factory = std::function<ConnPtr()>;
using HealthCheck = std::function<void(const context::Context&, const ConnPtr&)>;  // throws when unusable

const errors::Error& ErrInvalidPoolConfig();  // "invalid pool configuration"
const errors::Error& ErrPoolClosed();         // "pool is closed"
const errors::Error& ErrMaxPoolSize();        // "max pool size reached"
const errors::Error& ErrShutdownTimeout();    // "pool shutdown timeout"
const errors::Error& ErrPoolNil();            // "pool is nil"

struct PoolConfig {
  int maxSize = 0;
  int initialSize = 0;
  Duration acquireTimeout{};
  Factory factory;
  HealthCheck healthCheck;
  Duration shutdownTimeout{};
};

struct PoolStats {
  int32_t Created = 0;
  int32_t InUse = 0;
  int32_t Idle = 0;
  int MaxSize = 0;
};

// A factory that opens a new system-bus connection bound to `ctx`.
Factory DefaultFactory(const context::Context& ctx);
// Lists the units over the connection within 500 ms of `ctx`.
void DefaultHealthCheck(const context::Context& ctx, const ConnPtr& conn);

class DBusPool {
 public:
  // Throws ErrInvalidPoolConfig for maxSize <= 0, or the factory's error
  // when an initial connection cannot be opened.
  static std::shared_ptr<DBusPool> NewDBusPool(const context::Context& ctx, int maxSize, int initialSize,
                                               Duration acquireTimeout, Factory factory, HealthCheck healthCheck,
                                               Duration shutdownTimeout);
  ~DBusPool();
  DBusPool(const DBusPool&) = delete;
  DBusPool& operator=(const DBusPool&) = delete;

  ConnPtr Get(const context::Context& ctx);
  void Put(const context::Context& ctx, ConnPtr conn);
  // Borrows, runs `fn`, always gives the connection back.
  void WithDBus(const context::Context& ctx, const std::function<void(const ConnPtr&)>& fn);
  // Throws ErrShutdownTimeout when closing took longer than allowed.
  void Close();
  PoolStats Stats();
  bool IsClosed();
  // Background threads not yet joined (for tests of discarded connections).
  size_t BackgroundTasks() { return background_.Size(); }

 private:
  explicit DBusPool(PoolConfig config);
  using Queue = channel::Channel<ConnPtr>;
  bool isClosed();
  std::shared_ptr<Queue> queue();
  ConnPtr createOrGet(const context::Context& ctx);
  ConnPtr createConnection();
  void destroyConnection(ConnPtr conn);
  void closeCounted(const ConnPtr& conn);

  PoolConfig config_;
  std::shared_ptr<Queue> pool_;  // the idle queue; null after Close
  std::shared_mutex mu_;         // guards closed_ and the pool_ reference
  bool closed_ = false;
  context::Context closing_ = context::Context::Background();  // ends when Close starts
  context::CancelFunc fire_closing_;
  // Background closes (discards and the closing task): counted so that
  // Close can wait for them and the destructor can join them.
  TaskSet background_;
  std::atomic<int> pending_{0};
  std::atomic<int32_t> created_{0};
  std::atomic<int32_t> inUse_{0};
};

// The program's view of one connection.
class SystemdConnector {
 public:
  virtual ~SystemdConnector() = default;
  virtual void Close() = 0;
  virtual bool Connected() = 0;
  virtual Properties GetUnitPropertiesContext(const context::Context& ctx, const std::string& unit) = 0;
  virtual Property GetUnitPropertyContext(const context::Context& ctx, const std::string& unit,
                                          const std::string& name) = 0;
  virtual Property GetUnitTypePropertyContext(const context::Context& ctx, const std::string& unit,
                                              const std::string& unit_type, const std::string& name) = 0;
  virtual uint32_t ReloadUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                     std::shared_ptr<ResultChannel> ch) = 0;
  virtual uint32_t RestartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                      std::shared_ptr<ResultChannel> ch) = 0;
  virtual uint32_t StartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                    std::shared_ptr<ResultChannel> ch) = 0;
  virtual uint32_t StopUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                   std::shared_ptr<ResultChannel> ch) = 0;
  virtual void SetPropertiesSubscriber(std::shared_ptr<UpdateChannel> updates, std::shared_ptr<ErrorChannel> errs) = 0;
  virtual void Subscribe() = 0;
  virtual void Unsubscribe() = 0;
};

// The program's view of a pool.
class ConnectionPooler {
 public:
  virtual ~ConnectionPooler() = default;
  virtual void CloseAll() = 0;
  virtual std::shared_ptr<SystemdConnector> GetConnection(const context::Context& ctx) = 0;
  virtual void ReturnConnection(std::shared_ptr<SystemdConnector> conn) = 0;
};

class SystemdAdapter : public SystemdConnector {
 public:
  explicit SystemdAdapter(ConnPtr conn) : conn_(std::move(conn)) {}
  const ConnPtr& conn() const { return conn_; }
  void Close() override {
    if (conn_) conn_->Close();
  }
  bool Connected() override { return conn_ && conn_->Connected(); }
  Properties GetUnitPropertiesContext(const context::Context& ctx, const std::string& unit) override {
    return conn_->GetUnitPropertiesContext(ctx, unit);
  }
  Property GetUnitPropertyContext(const context::Context& ctx, const std::string& unit,
                                  const std::string& name) override {
    return conn_->GetUnitPropertyContext(ctx, unit, name);
  }
  Property GetUnitTypePropertyContext(const context::Context& ctx, const std::string& unit,
                                      const std::string& unit_type, const std::string& name) override {
    return conn_->GetUnitTypePropertyContext(ctx, unit, unit_type, name);
  }
  uint32_t ReloadUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                             std::shared_ptr<ResultChannel> ch) override {
    return conn_->ReloadUnitContext(ctx, name, mode, std::move(ch));
  }
  uint32_t RestartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                              std::shared_ptr<ResultChannel> ch) override {
    return conn_->RestartUnitContext(ctx, name, mode, std::move(ch));
  }
  uint32_t StartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                            std::shared_ptr<ResultChannel> ch) override {
    return conn_->StartUnitContext(ctx, name, mode, std::move(ch));
  }
  uint32_t StopUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                           std::shared_ptr<ResultChannel> ch) override {
    return conn_->StopUnitContext(ctx, name, mode, std::move(ch));
  }
  void SetPropertiesSubscriber(std::shared_ptr<UpdateChannel> updates, std::shared_ptr<ErrorChannel> errs) override {
    conn_->SetPropertiesSubscriber(std::move(updates), std::move(errs));
  }
  void Subscribe() override { conn_->Subscribe(); }
  void Unsubscribe() override { conn_->Unsubscribe(); }

 private:
  ConnPtr conn_;
};

class DBusPoolAdapter : public ConnectionPooler {
 public:
  explicit DBusPoolAdapter(std::shared_ptr<DBusPool> pool) : pool_(std::move(pool)) {}
  void CloseAll() override;
  std::shared_ptr<SystemdConnector> GetConnection(const context::Context& ctx) override;
  void ReturnConnection(std::shared_ptr<SystemdConnector> conn) override;

 private:
  std::shared_ptr<DBusPool> pool_;
};

std::shared_ptr<SystemdConnector> NewSystemdAdapter(ConnPtr conn);
std::shared_ptr<ConnectionPooler> NewDBusPoolAdapter(std::shared_ptr<DBusPool> pool);

// The process-wide pooler that unit actions use; empty until installed.
void InitConnectionPool(std::shared_ptr<ConnectionPooler> pooler);
std::shared_ptr<ConnectionPooler> ConnectionPool();

// What the package's start-up does, called first thing by the engine's
// entry point: a pool of at most 8 connections, 4 opened now, installed as
// the process-wide pooler. Nothing is installed (and nothing logged) when the
// bus cannot be reached. The pool does not close itself on signals: the
// entry point closes it once the applications have stopped their units.
void InitDefaultConnectionPool();

}  // namespace corvane::dbus
