// An RFC 7047 (OVSDB) client: JSON-RPC over a unix or TCP socket, the
// server's echo, transactions, and table monitors that keep a local cache of
// rows. A lost connection is re-established in the background with a
// constant back-off; the monitors are then restarted and the cache replaced
// by the server's current rows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"

namespace corvane::adapter::ovs::ovsdb {

using models::Json;
using models::Model;

// The error of every request while the connection is down.
const errors::Error& ErrNotConnected();
// The cache has no row for the record.
const errors::Error& ErrObjectNotFound();

struct ConnectionOptions {
  std::string endpoint = "unix:/var/run/openvswitch/db.sock";  // or tcp:HOST:PORT
  std::chrono::milliseconds attempt_timeout{60000};            // one connection attempt
  std::chrono::milliseconds backoff{10000};                    // between reconnection attempts
  log::Logger logger = log::Disabled();                        // connection losses and reconnections
};

struct MonitorRequest {
  std::string table;
  std::vector<std::string> columns;
};

class Connection {
 public:
  // Rows of the cache by table, then by _uuid.
  using Rows = std::map<std::string, std::unique_ptr<Model>>;
  using Tables = std::map<std::string, Rows, std::less<>>;

  Connection(models::DatabaseModel model, ConnectionOptions options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, checks that the server has the database and that the model
  // fits its schema. Reconnection stops for good when `ctx` is done.
  void Connect(const context::Context& ctx);
  // Fills the cache with the tables' rows (only the listed columns) and keeps
  // it up to date; restarted after every reconnection.
  void Monitor(const context::Context& ctx, std::vector<MonitorRequest> requests);
  // One "transact" request; returns the result array. Throws
  // ErrNotConnected() while the connection is down.
  Json Transact(const context::Context& ctx, const Json& operations);
  // Closes the connection; no reconnection follows.
  void Close();
  bool Connected() const { return connected_.load(); }

  // The server schema's index columns of a table (for lookups by name).
  std::vector<std::vector<std::string>> Indexes(std::string_view table) const;
  // The columns of a table that the server's schema marks immutable.
  std::vector<std::string> Immutable(std::string_view table) const;

  // Copies of the cached rows of a table for which `keep` holds.
  std::vector<std::unique_ptr<models::Model>> List(std::string_view table,
                                                   const std::function<bool(const models::Model&)>& keep) const;
  // Fills `record` with a copy of its cached row, found by _uuid, else by an
  // index of the table. Throws ErrObjectNotFound() when there is none.
  void Lookup(models::Model& record) const;
  // Waits until `done` holds on the cache (checked after every change), the
  // deadline passes (false) or ctx ends (false).
  bool WaitCache(const context::Context& ctx, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool(const Tables&)>& done) const;

 private:
  struct Pending;
  int Dial(std::chrono::milliseconds timeout) const;
  Json Call(const context::Context& ctx, std::string method, Json params,
            std::function<void(const Json&)> in_reader = nullptr);
  uint64_t SendRequest(const std::string& method, const Json& params, std::shared_ptr<Pending> pending);
  void Run();
  void Serve(int fd);
  void Dispatch(int fd, const Json& message);
  void ApplyUpdates(const Json& updates, bool replace);
  void StartMonitors();
  void FailPending();

  models::DatabaseModel model_;
  ConnectionOptions options_;
  context::Context ctx_ = context::Context::Background();
  Json schema_;

  std::mutex write_mu_;  // guards fd_ writes, pending_, next_id_
  int fd_ = -1;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  std::vector<MonitorRequest> monitors_;  // under write_mu_

  mutable std::mutex cache_mu_;  // guards cache_
  mutable std::condition_variable cache_cv_;
  Tables cache_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> closed_{false};
  int wake_[2] = {-1, -1};  // wakes the I/O thread for Close
  std::thread io_;
};

}  // namespace corvane::adapter::ovs::ovsdb
