/*
 * Keeps one JSON-RPC connection to the Open_vSwitch database, plus a cache of the monitored tables
 * with per-table column indexes. Connect dials and runs Handshake on the caller's thread: it
 * fetches and checks the schema, builds the indexes and loads the cache from a monitor reply. Only
 * after that does it start the I/O thread. Run then serves the socket, and on a loss it fails
 * every waiting request, bumps generation_ and redials after a fixed back-off. Call and Transact
 * register a Pending under the request id and sleep until Dispatch completes it. List, Lookup and
 * WaitCache read the cache under cache_mu_.
 */
#include "internal/adapter/ovs/ovsdb/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::adapter::ovs::ovsdb {

using Clock = std::chrono::steady_clock;

// Function-local static, so every caller gets the same instance. The checks in this file, such as
// errors::Is(e, ErrNotConnected()) in Handshake, compare against it.
const errors::Error& ErrNotConnected() {
  static const errors::Error e("not connected");
  return e;
}

// Thrown by Lookup only when the cache is in step with the server, so callers can tell a real
// absence from an outage.
const errors::Error& ErrObjectNotFound() {
  static const errors::Error e("object not found");
  return e;
}

namespace {

// The only database name this connection talks to. It is the first param of get_schema, monitor
// and every transact.
constexpr std::string_view kDatabase = "Open_vSwitch";
// One monitor id is used for every monitor request. A re-handshake after monitor_canceled, or a
// later Monitor call, sends the same id again.
const char* const kMonitorID = "corvane";
const char* const kProbeID = "echo";  // never a number: no request waits for it

// Converts a deadline into the int millisecond timeout that poll takes. It rounds up, so 1.2 ms
// left gives 2 rather than a busy 0 or 1, and a past deadline gives 0. The 1 << 30 cap keeps a
// far-off deadline within int range.
int MillisUntil(Clock::time_point t) {
  auto now = Clock::now();
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// Always throws an ErrProtocol error. The dump replaces invalid UTF-8 instead of throwing, and the
// text is cut to 200 characters plus "..." so a huge message cannot flood the log. Serve logs
// ErrProtocol failures separately before dropping the connection.
[[noreturn]] void Malformed(std::string_view what, const Json& message) {
  std::string text = message.dump(-1, ' ', true, Json::error_handler_t::replace);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  throw errors::Wrapf(ErrProtocol(), "{}: {}", what, text);
}

}  // namespace

// One outstanding request, shared between the thread that waits in Call or CallHere and the thread
// that reads replies in Dispatch. mu guards done, failed, result and error, and cv wakes the
// waiter.
struct Connection::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<errors::Error> failed;  // no reply: the connection went down, the reply was malformed
  Json result;
  Json error;
  // The connection generation when the request was sent. Call hands it back so WaitCache can tell
  // whether the connection dropped in between.
  uint64_t generation = 0;
  std::function<void(const Json&)> in_reader;  // runs in the I/O thread before later messages

  // Callers must hold mu. done is set before notify_all, so a waiter that rechecks done under mu
  // never misses the completion.
  void Complete() {
    done = true;
    cv.notify_all();
  }
};

// The wake pipe exists so Close can interrupt the I/O thread's poll. Both ends are non-blocking,
// so a write to a full pipe cannot hang Close.
Connection::Connection(models::DatabaseModel model, ConnectionOptions options)
    : model_(std::move(model)), options_(std::move(options)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw errors::Errorf("pipe: {}", std::strerror(errno));
}

// Close joins the I/O thread before the pipe closes, because that thread polls wake_[0].
Connection::~Connection() {
  Close();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Returns a connected, non-blocking socket or throws. A unix: endpoint names a socket path; a tcp:
// endpoint is resolved and each address is tried in turn, each bounded by timeout.
int Connection::Dial(std::chrono::milliseconds timeout) const {
  const std::string& ep = options_.endpoint;
  if (ep.rfind("unix:", 0) == 0) {
    std::string path = ep.substr(5);
    sockaddr_un addr{};
    // sun_path needs room for the path plus its terminating NUL, which the memcpy copies by taking
    // path.size() + 1 bytes.
    if (path.size() >= sizeof addr.sun_path) throw errors::Errorf("socket path too long: {}", path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw errors::Errorf("socket: {}", std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      throw errors::Errorf("connect {}: {}", ep, std::strerror(err));
    }
    // Every send and read is bounded by a poll; none may block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }
  if (ep.rfind("tcp:", 0) == 0) {
    std::string rest = ep.substr(4);
    // The last colon splits host from port, so a bracketed IPv6 host keeps its own colons. For
    // example, "tcp:[::1]:7000" gives host "::1" and port "7000" once the brackets are stripped.
    auto colon = rest.rfind(':');
    if (colon == std::string::npos) throw errors::Errorf("bad endpoint {:?}: want tcp:HOST:PORT", ep);
    std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
      throw errors::Errorf("resolve {}: {}", ep, ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, ::freeaddrinfo);
    std::string last = "no address";
    // Each address gets its own non-blocking socket. A failure records strerror in last and moves
    // on, so the final error names the last address's cause, or "no address" when resolution
    // returned none.
    for (auto* ai = res; ai != nullptr; ai = ai->ai_next) {
      int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) continue;
      int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // A poll that times out leaves soerr at its ETIMEDOUT default. After a wakeup, SO_ERROR
        // reports whether the connect itself succeeded.
        rc = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 ? 0 : -1;
        int soerr = ETIMEDOUT;
        socklen_t len = sizeof soerr;
        if (rc == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (rc != 0 || soerr != 0) {
          errno = soerr;
          rc = -1;
        }
      }
      if (rc == 0) return fd;
      last = std::strerror(errno);
      ::close(fd);
    }
    throw errors::Errorf("connect {}: {}", ep, last);
  }
  throw errors::Errorf("bad endpoint {:?}: want unix:PATH or tcp:HOST:PORT", ep);
}

// Must succeed before the connection is used. The handshake runs here, on the caller's thread, and
// the I/O thread starts only afterwards, so the socket never has two readers.
void Connection::Connect(const context::Context& ctx) {
  ctx.ThrowIfDone();
  // Stored for the I/O thread, which polls its wake fd and stops reconnecting once it is done.
  ctx_ = ctx;
  int fd = Dial(options_.attempt_timeout);
  {
    std::lock_guard lock(state_mu_);
    // fd_ is published before Handshake because SendRequest takes the socket from fd_, with
    // internal set so ready_ is not required yet.
    fd_ = fd;
  }
  // A fresh framer drops any partial bytes from a previous socket.
  stream_ = MessageStream();
  try {
    Handshake(fd);
  } catch (...) {
    {
      // Same lock order as everywhere else, send_mu_ then state_mu_. Holding send_mu_ means no
      // sender is writing to the fd while it closes.
      std::lock_guard send(send_mu_);
      std::lock_guard lock(state_mu_);
      fd_ = -1;
      ::close(fd);
    }
    FailPending(ErrNotConnected());
    throw;
  }
  io_ = std::thread([this] { Run(); });
}

// Parses the schema's index column lists and its columns marked "mutable": false; a column without
// the key counts as mutable. It then swaps in the new Schema under schema_mu_ and, separately
// under cache_mu_, rebuilds every index from the cached rows. A table that no longer has indexes
// in the new schema loses its index entries.
void Connection::SetSchema(Json json) {
  auto schema = std::make_shared<Schema>();
  if (json.contains("tables") && json["tables"].is_object()) {
    for (const auto& [name, table] : json["tables"].items()) {
      if (!table.is_object()) continue;
      if (table.contains("indexes") && table["indexes"].is_array()) {
        for (const auto& index : table["indexes"]) {
          // Only non-empty arrays are kept. Each one is a list of column names that together
          // identify a row.
          if (index.is_array() && !index.empty()) schema->indexes[name].push_back(index.get<std::vector<std::string>>());
        }
      }
      if (table.contains("columns") && table["columns"].is_object()) {
        for (const auto& [column, def] : table["columns"].items()) {
          if (def.is_object() && def.value("mutable", true) == false) schema->immutable[name].push_back(column);
        }
      }
    }
  }
  schema->json = std::move(json);
  {
    std::lock_guard lock(schema_mu_);
    schema_ = schema;
  }
  std::lock_guard lock(cache_mu_);
  indexes_.clear();
  for (const auto& [table, indexes] : schema->indexes) {
    auto& mine = indexes_[table];
    for (const auto& columns : indexes) mine.push_back(Index{columns, {}});
  }
  for (const auto& [table, rows] : cache_) Reindex(table);
}

// Returns a copy taken under the lock, and an empty list before any schema has been loaded.
std::vector<std::vector<std::string>> Connection::Indexes(std::string_view table) const {
  std::lock_guard lock(schema_mu_);
  if (!schema_) return {};
  auto it = schema_->indexes.find(table);
  return it == schema_->indexes.end() ? std::vector<std::vector<std::string>>{} : it->second;
}

std::vector<std::string> Connection::Immutable(std::string_view table) const {
  std::lock_guard lock(schema_mu_);
  if (!schema_) return {};
  auto it = schema_->immutable.find(table);
  return it == schema_->immutable.end() ? std::vector<std::string>{} : it->second;
}

// Writes all of data or throws ErrNotConnected. Partial writes advance off, EINTR retries, and
// EAGAIN waits for POLLOUT no later than deadline.
void Connection::Send(int fd, const std::string& data, Clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw errors::Wrapf(ErrNotConnected(), "send: {}", std::strerror(errno));
    }
    pollfd p{fd, POLLOUT, 0};
    int timeout = MillisUntil(deadline);
    if (timeout == 0 || ::poll(&p, 1, timeout) == 0) {
      // Half a message would corrupt the stream: give the connection up.
      ::shutdown(fd, SHUT_RDWR);
      // The shutdown makes the reading side see end of stream, so the connection is dropped and
      // rebuilt instead of resuming mid-message.
      throw errors::Wrapf(ErrNotConnected(), "send: the database took no data before the deadline");
    }
  }
}

// Registers pending under a new id before sending, so a reply that arrives at once still finds it.
// If the send fails, the registration is undone. internal lets the handshake send before ready_ is
// set; other callers get ErrNotConnected until then.
uint64_t Connection::SendRequest(const std::string& method, const Json& params, std::shared_ptr<Pending> pending,
                                 bool internal) {
  auto deadline = Clock::now() + options_.request_timeout;
  // send_mu_ also keeps messages from interleaving: Dispatch's echo replies and Serve's probes
  // take it too.
  std::lock_guard send(send_mu_);  // held while sending: the socket is not closed under us
  int fd;
  uint64_t id;
  {
    std::lock_guard lock(state_mu_);
    if (fd_ < 0 || (!internal && !ready_)) throw ErrNotConnected();
    fd = fd_;
    id = next_id_++;
    // Records the generation the request belongs to, read by Call's generation out-parameter.
    pending->generation = generation_;
    pending_[id] = pending;
  }
  try {
    Send(fd, Json({{"id", id}, {"method", method}, {"params", params}}).dump(), deadline);
  } catch (...) {
    std::lock_guard lock(state_mu_);
    pending_.erase(id);
    throw;
  }
  return id;
}

// Blocks until the reply arrives, the context ends or the deadline passes, and returns the result
// or throws. in_reader runs on the I/O thread before the waiter wakes, so for a monitor reply the
// cache is already loaded when Call returns.
Json Connection::Call(const context::Context& ctx, const std::string& method, Json params,
                      std::function<void(const Json&)> in_reader, uint64_t* generation) {
  ctx.ThrowIfDone();
  Clock::time_point deadline = Clock::now() + options_.request_timeout;
  // A context deadline replaces the request timeout outright, even when it is later.
  if (auto d = ctx.Deadline()) deadline = *d;
  auto pending = std::make_shared<Pending>();
  pending->in_reader = std::move(in_reader);
  uint64_t id = SendRequest(method, params, pending, false);
  // Removing the id makes a late reply land in Dispatch's "its caller gave up" branch. It takes
  // state_mu_, so pending->mu is released first.
  auto give_up = [&] {
    std::lock_guard lock(state_mu_);
    pending_.erase(id);
  };
  std::unique_lock lock(pending->mu);
  while (!pending->done) {
    if (auto err = ctx.Err()) {
      lock.unlock();
      give_up();
      throw *err;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      lock.unlock();
      give_up();
      throw errors::Wrapf(errors::ErrTimeout(), "{}: no reply from the database within the request's deadline",
                          method);
    }
    // Waits in slices of at most 50 ms, so a cancelled context is noticed even though nothing
    // signals the condition variable.
    pending->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
  if (pending->failed) throw *pending->failed;
  // A JSON-RPC error reply becomes a plain error with the method name and the server's error
  // object dumped.
  if (!pending->error.is_null()) throw errors::Errorf("{}: {}", method, pending->error.dump());
  if (generation != nullptr) *generation = pending->generation;
  return pending->result;
}

// The handshake's version of Call: no I/O thread runs yet, so this thread reads the socket itself
// through Serve until the reply arrives. Serve returning false means the connection ended.
// Returning true without done means the deadline passed, so the stale pending entry is removed
// here.
Json Connection::CallHere(int fd, const std::string& method, Json params, std::function<void(const Json&)> in_reader) {
  auto pending = std::make_shared<Pending>();
  pending->in_reader = std::move(in_reader);
  uint64_t id = SendRequest(method, params, pending, true);
  if (!Serve(fd, pending, Clock::now() + options_.request_timeout)) {
    throw errors::Wrapf(ErrNotConnected(), "{}: the connection ended before the reply", method);
  }
  if (!pending->done) {
    std::lock_guard lock(state_mu_);
    pending_.erase(id);
    throw errors::Wrapf(errors::ErrTimeout(), "{}: no reply from the database within the request's deadline", method);
  }
  if (pending->failed) throw *pending->failed;
  if (!pending->error.is_null()) throw errors::Errorf("{}: {}", method, pending->error.dump());
  return pending->result;
}

// Builds the monitor request's table map, for example {"Bridge":{"columns":["name"]}}. It reads
// monitors_, so the caller must hold state_mu_, and no requests give an empty object.
Json Connection::MonitorSelect() const {
  Json select = Json::object();
  for (const auto& m : monitors_) {
    std::vector<std::string> columns;
    for (const auto& c : m.columns) {
      if (c != "_uuid") columns.push_back(c);  // always sent
    }
    select[m.table] = {{"columns", columns}};
  }
  return select;
}

// Runs on a fresh connection (and after the server cancelled the monitor,
// for instance for a schema conversion) before anyone may use it: the model
// is checked against the schema the server has now, and the cache is
// replaced by the monitor's initial rows.
void Connection::Handshake(int fd) {
  // Both flags drop first, so Lookup and the writers' SendRequest refuse to use a cache that is
  // about to be replaced.
  ready_ = false;
  synced_ = false;
  Json schema = CallHere(fd, "get_schema", Json::array({kDatabase}));
  // Validate checks the model against the schema just fetched. If it throws, the handshake fails
  // and the connection is not used.
  model_.Validate(schema);
  SetSchema(std::move(schema));
  // Told about a conversion, the server cancels our monitor instead of
  // dropping the connection. Older servers do not know the request.
  try {
    CallHere(fd, "set_db_change_aware", Json::array({true}));
  } catch (const errors::Error& e) {
    // Any other error, such as the server rejecting the request, is ignored and the handshake goes
    // on. A dead link, a timeout or a malformed reply still fail it.
    if (errors::Is(e, ErrNotConnected()) || errors::Is(e, errors::ErrTimeout()) || errors::Is(e, ErrProtocol())) {
      throw;
    }
  }
  Json select;
  {
    std::lock_guard lock(state_mu_);
    select = MonitorSelect();
  }
  if (!select.empty()) {
    // With replace set, the initial rows wipe every monitored table before they are loaded. A
    // restart therefore forgets rows deleted while the client was away.
    CallHere(fd, "monitor", Json::array({kDatabase, kMonitorID, select}),
             [this](const Json& result) { ApplyUpdates(result, true); });
  }
  // ready_ is raised only after the cache holds the initial rows; the notify wakes WaitCache
  // callers.
  ready_ = true;
  cache_cv_.notify_all();
}

// Replaces the whole monitor set, not adds to it, and sends it under the same monitor id. The
// reply's rows replace the cache of every table in the new set.
void Connection::Monitor(const context::Context& ctx, std::vector<MonitorRequest> requests) {
  Json select;
  {
    std::lock_guard lock(state_mu_);
    monitors_ = std::move(requests);
    select = MonitorSelect();
  }
  Call(ctx, "monitor", Json::array({kDatabase, kMonitorID, select}),
       [this](const Json& result) { ApplyUpdates(result, true); });
}

// One column uses the raw string value, or the JSON dump for other types. For example, name "br0"
// gives the key br0. Several columns are each dumped and followed by a 0x1F separator, so ("x", 1)
// gives "x" then 0x1F, 1, 0x1F.
std::string Connection::IndexKey(const Model& row, const std::vector<std::string>& columns) {
  if (columns.size() == 1) {
    Json v = row.GetColumn(columns.front());
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  std::string key;
  for (const auto& c : columns) {
    key += row.GetColumn(c).dump();
    key += '\x1f';
  }
  return key;
}

// Caller holds cache_mu_. Index maps store raw pointers to rows owned by cache_, and two rows with
// the same key keep only the later one.
void Connection::Reindex(const std::string& table) {
  auto ix = indexes_.find(table);
  if (ix == indexes_.end()) return;
  const auto& rows = cache_[table];
  for (auto& index : ix->second) {
    index.rows.clear();
    for (const auto& [uuid, row] : rows) index.rows[IndexKey(*row, index.columns)] = row.get();
  }
}

// Applies a monitor reply (replace) or an update notification to the cache. A row is rebuilt from
// its "new" object alone; no column of the cached version carries over.
void Connection::ApplyUpdates(const Json& updates, bool replace) {
  // The whole message is checked before the cache changes: a malformed one
  // is dropped with the connection, never half applied.
  if (!updates.is_object()) Malformed("table updates are not an object", updates);
  for (const auto& [table, rows] : updates.items()) {
    if (!rows.is_object()) Malformed("rows of a table update are not an object", rows);
    for (const auto& [uuid, change] : rows.items()) {
      if (!change.is_object()) Malformed("a row update is not an object", change);
      if (change.contains("new") && !change["new"].is_object()) Malformed("a new row is not an object", change);
      if (change.contains("old") && !change["old"].is_object()) Malformed("an old row is not an object", change);
    }
  }
  // The monitored tables are copied under state_mu_ and that lock is released before cache_mu_ is
  // taken, so the two are never held together.
  std::set<std::string, std::less<>> monitored;
  {
    std::lock_guard lock(state_mu_);
    for (const auto& m : monitors_) monitored.insert(m.table);
  }
  {
    std::lock_guard lock(cache_mu_);
    if (replace) {
      for (const auto& t : monitored) {
        // Monitored tables get an empty entry even when the reply has no rows for them. That is
        // what lets Lookup answer ErrObjectNotFound for such a table.
        cache_[t].clear();
        if (auto ix = indexes_.find(t); ix != indexes_.end()) {
          for (auto& index : ix->second) index.rows.clear();
        }
      }
    }
    for (const auto& [table, rows] : updates.items()) {
      if (!monitored.contains(table)) continue;  // nothing we asked for
      auto& cached = cache_[table];
      auto ix = indexes_.find(table);
      auto unindex = [&](const Model& row) {
        if (ix == indexes_.end()) return;
        for (auto& index : ix->second) {
          auto it = index.rows.find(IndexKey(row, index.columns));
          // An entry is erased only if it points at this very row. An entry for the same key that
          // now points at another row is left in place.
          if (it != index.rows.end() && it->second == &row) index.rows.erase(it);
        }
      };
      for (const auto& [uuid, change] : rows.items()) {
        auto old = cached.find(uuid);
        if (old != cached.end()) {
          unindex(*old->second);
          cached.erase(old);
        }
        // An update without "new" is a deletion: the old row has already been removed above.
        if (!change.contains("new")) continue;
        try {
          auto record = model_.NewRecord(table);
          // The _uuid comes from the update's key, since the row object may not carry it.
          record->SetColumn("_uuid", Json::array({"uuid", uuid}));
          record->FromRow(change["new"]);
          if (ix != indexes_.end()) {
            for (auto& index : ix->second) index.rows[IndexKey(*record, index.columns)] = record.get();
          }
          cached[uuid] = std::move(record);
        } catch (const errors::Error&) {
          // A row the model cannot read stays out of the cache.
        }
      }
    }
    // synced_ is set only by a full replacement, never by an incremental update.
    if (replace) synced_ = true;
  }
  cache_cv_.notify_all();
}

// Handles one decoded message. A message with a method is a request or notification from the
// server; anything else is a reply matched to a pending request by id. Malformed input throws
// ErrProtocol, and Serve then drops the connection.
void Connection::Dispatch(int fd, const Json& message) {
  if (!message.is_object()) Malformed("message is not an object", message);
  if (auto m = message.find("method"); m != message.end()) {
    if (!m->is_string()) Malformed("method is not a string", message);
    auto params = message.find("params");
    if (params == message.end() || !params->is_array()) Malformed("request without a params array", message);
    const auto& method = m->get_ref<const std::string&>();
    if (method == "echo") {
      // Echoes the params back as the result under the server's own id, answering the server's
      // liveness probe.
      Json reply = {{"id", message.value("id", Json())}, {"result", *params}, {"error", nullptr}};
      std::lock_guard send(send_mu_);
      Send(fd, reply.dump(), Clock::now() + options_.request_timeout);
    } else if (method == "update") {
      // Params are the monitor id and the table updates. Only the updates are used, since this
      // connection sends a single monitor.
      if (params->size() != 2) Malformed("update without its two params", message);
      ApplyUpdates((*params)[1], false);
    } else if (method == "monitor_canceled") {
      // The cache no longer follows the server: until a fresh monitor has
      // reloaded it, nothing may rely on it.
      ready_ = false;
      synced_ = false;
      // Serve's unbounded loop sees remonitor_ and runs Handshake again on the same socket.
      remonitor_ = true;
    }
    return;
  }
  auto id = message.find("id");
  if (id == message.end()) Malformed("reply without an id", message);
  if (!message.contains("result") && !message.contains("error")) Malformed("reply without result or error", message);
  // Only SendRequest's ids are unsigned numbers, so a reply with the string id "echo" is the
  // answer to Serve's probe.
  if (!id->is_number_unsigned()) return;  // the answer to our probe
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(state_mu_);
    auto it = pending_.find(id->get<uint64_t>());
    if (it == pending_.end()) return;  // its caller gave up
    pending = std::move(it->second);
    pending_.erase(it);
  }
  Json result = message.value("result", Json());
  Json error = message.value("error", Json());
  // in_reader runs only for a successful reply. It runs before Complete, so the waiter wakes to
  // its effects.
  if (error.is_null() && pending->in_reader) {
    try {
      pending->in_reader(result);
    } catch (const errors::Error& e) {
      std::lock_guard lock(pending->mu);
      pending->failed = e;
      pending->Complete();
      // Rethrowing makes Serve drop the connection: a reply the cache could not take leaves the
      // cache untrustworthy.
      throw;
    }
  }
  std::lock_guard lock(pending->mu);
  pending->result = std::move(result);
  pending->error = std::move(error);
  pending->Complete();
}

// stream_ keeps partial bytes between reads and yields each complete message. Parsing without
// exceptions turns invalid JSON into an ErrProtocol error, and messages are dispatched in arrival
// order.
void Connection::Receive(int fd, const char* data, size_t size) {
  stream_.Append(data, size);
  while (auto text = stream_.Next()) {
    Json message = Json::parse(text->begin(), text->end(), nullptr, false);
    if (message.is_discarded()) throw errors::Wrapf(ErrProtocol(), "a message is not valid JSON");
    Dispatch(fd, message);
  }
}

// With until null this is the I/O thread's main loop, which returns false once the connection
// should be dropped. With until set it serves only until that request completes (true), the
// deadline passes (true, left undone) or the link fails (false).
bool Connection::Serve(int fd, const std::shared_ptr<Pending>& until, Clock::time_point deadline) {
  char chunk[65536];
  const auto probe = options_.probe_interval;
  bool probing = false;
  Clock::time_point probe_sent;
  // The inactivity clock restarts only for the unbounded loop; a bounded serve continues from the
  // previous reading.
  if (!until) last_heard_ = Clock::now();
  for (;;) {
    if (until) {
      std::lock_guard lock(until->mu);
      if (until->done) return true;
    } else if (remonitor_) {
      remonitor_ = false;
      try {
        Handshake(fd);
        options_.logger.Info("monitor of the database restarted", {{"endpoint", options_.endpoint}});
      } catch (const errors::Error& e) {
        options_.logger.Error("failed to restart the monitor", {log::Err(e), {"endpoint", options_.endpoint}});
        return false;
      }
      continue;
    }
    auto now = Clock::now();
    int timeout = -1;
    // With a 5 s probe interval, 5 s of silence sends an echo, and 5 s more with no data drops the
    // connection. Any data read in between clears probing.
    if (probe.count() > 0) timeout = MillisUntil((probing ? probe_sent : last_heard_) + probe);
    if (until) timeout = timeout < 0 ? MillisUntil(deadline) : std::min(timeout, MillisUntil(deadline));
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {ctx_.WakeFd(), POLLIN, 0}};
    // The context's wake fd is polled only when it is non-negative.
    int n = ::poll(fds, fds[2].fd >= 0 ? 3 : 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A byte on the wake pipe comes only from Close, so any activity there ends serving.
    if (closed_ || fds[1].revents != 0) return false;
    if (fds[2].fd >= 0 && fds[2].revents != 0 && ctx_.Done()) return false;
    now = Clock::now();
    if (fds[0].revents == 0) {
      if (until && now >= deadline) return true;  // the caller sees it undone
      if (probe.count() == 0) continue;
      if (probing && now - probe_sent >= probe) {
        options_.logger.Warn("the database did not answer the inactivity probe", {{"endpoint", options_.endpoint}});
        return false;
      }
      if (!probing && now - last_heard_ >= probe) {
        try {
          std::lock_guard send(send_mu_);
          // The probe's send deadline is one probe interval. If the send fails, the connection is
          // given up.
          Send(fd, Json({{"id", kProbeID}, {"method", "echo"}, {"params", Json::array()}}).dump(), now + probe);
        } catch (const errors::Error&) {
          return false;
        }
        probing = true;
        probe_sent = now;
      }
      continue;
    }
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A read of 0 means the server closed the stream; any other error besides the retried ones
    // also ends serving.
    if (got <= 0) return false;
    last_heard_ = now;
    probing = false;
    try {
      Receive(fd, chunk, static_cast<size_t>(got));
    } catch (const errors::Error& e) {
      if (errors::Is(e, ErrProtocol())) {
        options_.logger.Error("malformed message from the database", {log::Err(e), {"endpoint", options_.endpoint}});
      }
      return false;
    }
  }
}

// The map is taken whole under state_mu_, then each request fails under its own mutex. A waiter's
// give_up therefore never blocks on a lock held here, and a later reply for these ids finds
// nothing.
void Connection::FailPending(const errors::Error& why) {
  std::map<uint64_t, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(state_mu_);
    failed.swap(pending_);
  }
  for (auto& [id, p] : failed) {
    std::lock_guard lock(p->mu);
    p->failed = why;
    p->Complete();
  }
}

// Registers a pending entry under an id the caller chooses, without sending anything. A reply with
// that id then goes through in_reader in Dispatch, and nothing waits on the entry.
void Connection::Expect(uint64_t id, std::function<void(const Json&)> in_reader) {
  auto pending = std::make_shared<Pending>();
  pending->in_reader = std::move(in_reader);
  std::lock_guard lock(state_mu_);
  pending_[id] = std::move(pending);
}

// The I/O thread. It serves the current socket until it fails, drops it, then redials and
// re-handshakes on this thread until Close or the context stops it.
void Connection::Run() {
  // A drop order: the cache is marked unsynced and generation_ bumped before the fd closes and
  // requests fail. A WaitCache tied to the old generation then throws instead of waiting on a
  // cache that may never show its change.
  auto drop = [this](int fd) {
    ready_ = false;
    {
      std::lock_guard lock(cache_mu_);
      synced_ = false;
      // Incremented under cache_mu_, the lock WaitCache holds when it compares generations.
      ++generation_;
    }
    cache_cv_.notify_all();
    {
      std::lock_guard send(send_mu_);
      std::lock_guard lock(state_mu_);
      fd_ = -1;
      ::close(fd);
    }
    FailPending(ErrNotConnected());
  };
  for (;;) {
    int fd;
    {
      std::lock_guard lock(state_mu_);
      fd = fd_;
    }
    if (fd >= 0) {
      Serve(fd);
      drop(fd);
      // A loss caused by Close is not logged as a warning.
      if (!closed_) options_.logger.Warn("connection to the database lost", {{"endpoint", options_.endpoint}});
    }
    if (closed_ || ctx_.Done()) return;
    // Constant back-off; Close() or the end of the context stops it.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {ctx_.WakeFd(), POLLIN, 0}};
    ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(options_.backoff.count()));
    // Close's byte on the wake pipe is never read, so after Close every poll on it returns at
    // once. These closed_ checks are what end the loop.
    if (closed_ || ctx_.Done()) return;
    int nfd = -1;
    try {
      nfd = Dial(options_.attempt_timeout);
      {
        std::lock_guard lock(state_mu_);
        fd_ = nfd;
      }
      stream_ = MessageStream();
      // The handshake uses CallHere, which serves the new socket on this thread until each reply
      // arrives.
      Handshake(nfd);
      options_.logger.Info("reconnected to the database", {{"endpoint", options_.endpoint}});
    } catch (const errors::Error& e) {
      options_.logger.Error("failed to reconnect", {log::Err(e), {"endpoint", options_.endpoint}});
      // nfd is still -1 if Dial itself threw, and then there is nothing to drop.
      if (nfd >= 0) drop(nfd);
    }
  }
}

// Safe to call more than once. The first caller wakes the I/O thread, joins it, closes the socket
// and fails every waiting request. A later caller only joins, unless it is the I/O thread itself,
// which must not join itself.
void Connection::Close() {
  if (closed_.exchange(true)) {
    if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
    return;
  }
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  if (io_.joinable()) io_.join();
  {
    std::lock_guard send(send_mu_);
    std::lock_guard lock(state_mu_);
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ready_ = false;
  synced_ = false;
  FailPending(ErrNotConnected());
  cache_cv_.notify_all();
}

// Returns clones of the cached rows that keep accepts, or every row when keep is empty. Unlike
// Lookup it does not check synced_, so while disconnected it still answers from the last cache,
// and an unknown table gives an empty list.
std::vector<std::unique_ptr<Model>> Connection::List(std::string_view table,
                                                     const std::function<bool(const Model&)>& keep) const {
  std::vector<std::unique_ptr<Model>> out;
  std::lock_guard lock(cache_mu_);
  auto it = cache_.find(table);
  if (it == cache_.end()) return out;
  for (const auto& [uuid, row] : it->second) {
    if (!keep || keep(*row)) out.push_back(row->CloneModel());
  }
  return out;
}

// On a hit, fills record from the cached row and returns. Otherwise it throws: ErrNotConnected
// while the cache is not in step with the server, or ErrObjectNotFound when it is.
void Connection::Lookup(Model& record) const {
  std::lock_guard lock(cache_mu_);
  auto it = cache_.find(record.Table());
  // Neither a row nor its absence is an answer from a cache that does not
  // follow the server: the row may have changed or gone since. A reader
  // handed it would go on to act on a bridge that may not be there (and
  // wait for it); it gets the outage instead, at once.
  if (it != cache_.end() && !synced_) {
    throw errors::Wrapf(ErrNotConnected(), "the cache of {} is not in step with the database", record.Table());
  }
  if (it != cache_.end()) {
    const auto& rows = it->second;
    // An exact uuid match wins over any index.
    if (!record.GetUUID().empty()) {
      if (auto row = rows.find(record.GetUUID()); row != rows.end()) {
        row->second->CloneModelInto(record);
        return;
      }
    }
    // Only indexes whose columns are all set on record are tried, and the first one that matches
    // wins. For example, a record holding only name "p0" can match through a name index.
    if (auto ix = indexes_.find(record.Table()); ix != indexes_.end()) {
      for (const auto& index : ix->second) {
        bool usable = true;
        for (const auto& c : index.columns) usable = usable && record.HasColumn(c);
        if (!usable) continue;
        auto hit = index.rows.find(IndexKey(record, index.columns));
        if (hit == index.rows.end()) continue;
        hit->second->CloneModelInto(record);
        return;
      }
    }
  }
  // An absence is an answer only from a cache that follows the server.
  if (it == cache_.end() || !synced_) {
    throw errors::Wrapf(ErrNotConnected(), "the cache of {} is not in step with the database, so an absent row proves nothing",
                        record.Table());
  }
  throw ErrObjectNotFound();
}

// Waits until done holds for the cache and returns true, or returns false at the deadline or when
// the context ends. With a generation it throws once the connection has dropped since then, and
// checks done only while synced_ is set, so a half-reloaded cache never satisfies it.
bool Connection::WaitCache(const context::Context& ctx, Clock::time_point deadline,
                           const std::function<bool(const Tables&)>& done, std::optional<uint64_t> generation) const {
  std::unique_lock lock(cache_mu_);
  for (;;) {
    if (generation && generation_ != *generation) {
      throw errors::Wrapf(ErrNotConnected(), "the connection to the database was lost during the wait");
    }
    if ((!generation || synced_) && done(cache_)) return true;
    auto now = Clock::now();
    if (now >= deadline || ctx.Done()) return false;
    // Waits in slices of at most 50 ms, so the context is rechecked even without a notification.
    cache_cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

// Wraps operations into transact params as [database, op1, op2, ...]. generation returns the
// connection generation the request was sent on, for use with WaitCache.
Json Connection::Transact(const context::Context& ctx, const Json& operations, uint64_t* generation) {
  Json params = Json::array({kDatabase});
  for (const auto& op : operations) params.push_back(op);
  return Call(ctx, "transact", std::move(params), nullptr, generation);
}

}  // namespace corvane::adapter::ovs::ovsdb
