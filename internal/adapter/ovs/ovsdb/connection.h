// An RFC 7047 (OVSDB) client: JSON-RPC over a unix or TCP socket, the
// server's echo, transactions, and table monitors that keep a local cache of
// rows.
//
// Every request has a deadline (the caller's context, else the options'
// request timeout), and silence on the connection is probed with an echo:
// a server that does not answer is dropped, so a hung or half-open server
// never blocks a caller for ever. A lost connection is re-established in the
// background with a constant back-off; the schema is then checked again, the
// monitors are restarted and the cache replaced by the server's current
// rows. Until that has happened the connection does not count as connected,
// so no request and no wait can act on rows from before the loss.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/adapter/ovs/ovsdb/stream.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"

namespace corvane::adapter::ovs::ovsdb {

using models::Json;
using models::Model;

// The error of every request while the connection is down or resyncing,
// and of a wait whose connection was lost.
const errors::Error& ErrNotConnected();
// The cache, in step with the server, has no row for the record. Only a
// real absence gives this error; a lookup that cannot tell gives another.
const errors::Error& ErrObjectNotFound();

struct ConnectionOptions {
  std::string endpoint = "unix:/var/run/openvswitch/db.sock";  // or tcp:HOST:PORT
  std::chrono::milliseconds attempt_timeout{60000};            // one connection attempt
  std::chrono::milliseconds backoff{10000};                    // between reconnection attempts
  std::chrono::milliseconds request_timeout{30000};            // a request whose context has no deadline
  // Silence after which the server is sent an echo; a second silence of
  // the same length drops the connection. Zero turns the probe off.
  std::chrono::milliseconds probe_interval{5000};
  log::Logger logger = log::Disabled();  // connection losses and reconnections
};

struct MonitorRequest {
  std::string table;
  std::vector<std::string> columns;
};

class Connection {
 public:
  // Rows of the cache by table, then by _uuid.
  using Rows = std::unordered_map<std::string, std::unique_ptr<Model>>;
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
  // ErrNotConnected() while the connection is down. `generation`, when
  // given, receives the connection the request was answered on.
  Json Transact(const context::Context& ctx, const Json& operations, uint64_t* generation = nullptr);
  // Closes the connection; no reconnection follows.
  void Close();
  // Connected, schema checked, and the monitors' rows loaded.
  bool Connected() const { return ready_.load(); }
  // The cache holds what the server holds (bar updates in flight).
  bool Synced() const { return synced_.load(); }

  // The server schema's index columns of a table (for lookups by name).
  std::vector<std::vector<std::string>> Indexes(std::string_view table) const;
  // The columns of a table that the server's schema marks immutable.
  std::vector<std::string> Immutable(std::string_view table) const;

  // Copies of the cached rows of a table for which `keep` holds.
  std::vector<std::unique_ptr<models::Model>> List(std::string_view table,
                                                   const std::function<bool(const models::Model&)>& keep) const;
  // Fills `record` with a copy of its cached row, found by _uuid, else by an
  // index of the table. Throws ErrObjectNotFound() when the cache is in step
  // with the server and has no such row; when it is not (disconnected,
  // reloading, not monitored) neither a cached row nor an absence proves
  // anything and the error wraps ErrNotConnected() instead.
  void Lookup(models::Model& record) const;
  // Waits until `done` holds on the cache (checked after every change), the
  // deadline passes (false) or ctx ends (false). With `generation`, throws
  // ErrNotConnected() as soon as that connection is lost, and never hands
  // `done` a cache that has not been reloaded since.
  bool WaitCache(const context::Context& ctx, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool(const Tables&)>& done,
                 std::optional<uint64_t> generation = std::nullopt) const;

 private:
  friend struct ConnectionFuzzer;
  struct Pending;
  struct Index {
    std::vector<std::string> columns;
    std::unordered_map<std::string, const Model*> rows;  // key -> the cached row
  };
  struct Schema {
    Json json;
    std::map<std::string, std::vector<std::vector<std::string>>, std::less<>> indexes;
    std::map<std::string, std::vector<std::string>, std::less<>> immutable;
  };

  int Dial(std::chrono::milliseconds timeout) const;
  Json Call(const context::Context& ctx, const std::string& method, Json params,
            std::function<void(const Json&)> in_reader = nullptr, uint64_t* generation = nullptr);
  uint64_t SendRequest(const std::string& method, const Json& params, std::shared_ptr<Pending> pending,
                       bool internal);
  void Send(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline);
  // The I/O thread's own request on `fd`, answered while it reads.
  Json CallHere(int fd, const std::string& method, Json params, std::function<void(const Json&)> in_reader = nullptr);
  // Checks the schema and (re)starts the monitors on a new connection.
  void Handshake(int fd);
  void Run();
  // Reads and dispatches until the connection ends (false), or, with
  // `until`, until it is done (true).
  bool Serve(int fd, const std::shared_ptr<Pending>& until = nullptr,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  void Receive(int fd, const char* data, size_t size);
  void Dispatch(int fd, const Json& message);
  void ApplyUpdates(const Json& updates, bool replace);
  Json MonitorSelect() const;
  void SetSchema(Json schema);
  void FailPending(const errors::Error& why);
  // Registers a request under `id` as if it had been sent (for the fuzzer).
  void Expect(uint64_t id, std::function<void(const Json&)> in_reader);
  void Reindex(const std::string& table);
  static std::string IndexKey(const Model& row, const std::vector<std::string>& columns);

  models::DatabaseModel model_;
  ConnectionOptions options_;
  context::Context ctx_ = context::Context::Background();

  mutable std::mutex schema_mu_;  // guards schema_
  std::shared_ptr<const Schema> schema_;

  std::mutex state_mu_;  // guards fd_, pending_, next_id_, monitors_
  int fd_ = -1;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  std::vector<MonitorRequest> monitors_;
  std::mutex send_mu_;  // one message at a time on the socket

  mutable std::mutex cache_mu_;  // guards cache_, indexes_
  mutable std::condition_variable cache_cv_;
  Tables cache_;
  std::map<std::string, std::vector<Index>, std::less<>> indexes_;

  // Only the I/O thread (and Connect before it starts) touches these.
  MessageStream stream_;
  std::chrono::steady_clock::time_point last_heard_;
  bool remonitor_ = false;  // the server cancelled the monitor

  std::atomic<bool> ready_{false};
  std::atomic<bool> synced_{false};
  std::atomic<uint64_t> generation_{0};  // raised on every connection loss
  std::atomic<bool> closed_{false};
  int wake_[2] = {-1, -1};  // wakes the I/O thread for Close
  std::thread io_;
};

}  // namespace corvane::adapter::ovs::ovsdb
