#include "internal/adapter/ovs/ovsdb/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::adapter::ovs::ovsdb {

const errors::Error& ErrNotConnected() {
  static const errors::Error e("not connected");
  return e;
}

const errors::Error& ErrObjectNotFound() {
  static const errors::Error e("object not found");
  return e;
}

namespace {

constexpr std::string_view kDatabase = "Open_vSwitch";
const char* const kMonitorID = "corvane";

// Index of the end of the first complete JSON value in buf[from..], or npos.
// Messages on an OVSDB stream are JSON objects written back to back.
size_t MessageEnd(const std::string& buf, size_t from) {
  int depth = 0;
  bool in_string = false, escape = false;
  for (size_t i = from; i < buf.size(); ++i) {
    char c = buf[i];
    if (in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

void SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errors::Wrapf(ErrNotConnected(), "send: {}", std::strerror(errno));
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace

struct Connection::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool lost = false;  // the connection went down before the reply
  Json result;
  Json error;
  std::function<void(const Json&)> in_reader;  // runs in the I/O thread before later messages
};

Connection::Connection(models::DatabaseModel model, ConnectionOptions options)
    : model_(std::move(model)), options_(std::move(options)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw errors::Errorf("pipe: {}", std::strerror(errno));
}

Connection::~Connection() {
  Close();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

int Connection::Dial(std::chrono::milliseconds timeout) const {
  const std::string& ep = options_.endpoint;
  if (ep.rfind("unix:", 0) == 0) {
    std::string path = ep.substr(5);
    sockaddr_un addr{};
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
    return fd;
  }
  if (ep.rfind("tcp:", 0) == 0) {
    std::string rest = ep.substr(4);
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
    for (auto* ai = res; ai != nullptr; ai = ai->ai_next) {
      int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) continue;
      int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 ? 0 : -1;
        int soerr = ETIMEDOUT;
        socklen_t len = sizeof soerr;
        if (rc == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (rc != 0 || soerr != 0) {
          errno = soerr;
          rc = -1;
        }
      }
      if (rc == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      last = std::strerror(errno);
      ::close(fd);
    }
    throw errors::Errorf("connect {}: {}", ep, last);
  }
  throw errors::Errorf("bad endpoint {:?}: want unix:PATH or tcp:HOST:PORT", ep);
}

void Connection::Connect(const context::Context& ctx) {
  ctx.ThrowIfDone();
  ctx_ = ctx;
  int fd = Dial(options_.attempt_timeout);
  {
    std::lock_guard lock(write_mu_);
    fd_ = fd;
  }
  connected_ = true;
  io_ = std::thread([this] { Run(); });
  try {
    schema_ = Call(ctx, "get_schema", Json::array({kDatabase}));
    model_.Validate(schema_);
  } catch (...) {
    Close();
    throw;
  }
}

std::vector<std::vector<std::string>> Connection::Indexes(std::string_view table) const {
  std::vector<std::vector<std::string>> out;
  auto t = schema_["tables"].find(std::string(table));
  if (t == schema_["tables"].end() || !t->contains("indexes")) return out;
  for (const auto& index : (*t)["indexes"]) out.push_back(index.get<std::vector<std::string>>());
  return out;
}

std::vector<std::string> Connection::Immutable(std::string_view table) const {
  std::vector<std::string> out;
  auto t = schema_["tables"].find(std::string(table));
  if (t == schema_["tables"].end()) return out;
  for (const auto& [name, column] : (*t)["columns"].items()) {
    if (column.is_object() && column.value("mutable", true) == false) out.push_back(name);
  }
  return out;
}

uint64_t Connection::SendRequest(const std::string& method, const Json& params, std::shared_ptr<Pending> pending) {
  std::lock_guard lock(write_mu_);
  if (fd_ < 0 || !connected_) throw ErrNotConnected();
  uint64_t id = next_id_++;
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  pending_[id] = std::move(pending);
  try {
    SendAll(fd_, msg.dump());
  } catch (...) {
    pending_.erase(id);
    throw;
  }
  return id;
}

Json Connection::Call(const context::Context& ctx, std::string method, Json params,
                      std::function<void(const Json&)> in_reader) {
  auto pending = std::make_shared<Pending>();
  pending->in_reader = std::move(in_reader);
  SendRequest(method, params, pending);
  std::unique_lock lock(pending->mu);
  while (!pending->done) {
    if (auto err = ctx.Err()) throw *err;
    pending->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (pending->lost) throw ErrNotConnected();
  if (!pending->error.is_null()) throw errors::Errorf("{}: {}", method, pending->error.dump());
  return pending->result;
}

Json Connection::Transact(const context::Context& ctx, const Json& operations) {
  Json params = Json::array({kDatabase});
  for (const auto& op : operations) params.push_back(op);
  return Call(ctx, "transact", std::move(params));
}

void Connection::Monitor(const context::Context& ctx, std::vector<MonitorRequest> requests) {
  {
    std::lock_guard lock(write_mu_);
    monitors_ = std::move(requests);
  }
  Json select = Json::object();
  {
    std::lock_guard lock(write_mu_);
    for (const auto& m : monitors_) {
      std::vector<std::string> columns;
      for (const auto& c : m.columns) {
        if (c != "_uuid") columns.push_back(c);  // always sent
      }
      select[m.table] = {{"columns", columns}};
    }
  }
  Call(ctx, "monitor", Json::array({kDatabase, kMonitorID, select}),
       [this](const Json& result) { ApplyUpdates(result, true); });
}

void Connection::StartMonitors() {
  Json select = Json::object();
  {
    std::lock_guard lock(write_mu_);
    if (monitors_.empty()) return;
    for (const auto& m : monitors_) {
      std::vector<std::string> columns;
      for (const auto& c : m.columns) {
        if (c != "_uuid") columns.push_back(c);
      }
      select[m.table] = {{"columns", columns}};
    }
  }
  auto pending = std::make_shared<Pending>();
  pending->in_reader = [this](const Json& result) { ApplyUpdates(result, true); };
  try {
    SendRequest("monitor", Json::array({kDatabase, kMonitorID, select}), pending);
  } catch (const errors::Error&) {
    // The connection dropped again; the next reconnection retries.
  }
}

void Connection::ApplyUpdates(const Json& updates, bool replace) {
  {
    std::lock_guard lock(cache_mu_);
    if (replace) {
      std::lock_guard wlock(write_mu_);
      for (const auto& m : monitors_) cache_[m.table].clear();
    }
    for (const auto& [table, rows] : updates.items()) {
      auto& cached = cache_[table];
      for (const auto& [uuid, change] : rows.items()) {
        if (!change.contains("new")) {
          cached.erase(uuid);
          continue;
        }
        try {
          auto record = model_.NewRecord(table);
          record->SetColumn("_uuid", Json::array({"uuid", uuid}));
          record->FromRow(change["new"]);
          cached[uuid] = std::move(record);
        } catch (const errors::Error&) {
          // A row the model cannot read stays out of the cache.
        }
      }
    }
  }
  cache_cv_.notify_all();
}

void Connection::Dispatch(int fd, const Json& message) {
  if (message.contains("method") && message["method"].is_string()) {
    const auto& method = message["method"].get_ref<const std::string&>();
    if (method == "echo") {
      Json reply = {{"id", message.value("id", Json())}, {"result", message.value("params", Json::array())},
                    {"error", nullptr}};
      std::lock_guard lock(write_mu_);
      try {
        SendAll(fd, reply.dump());
      } catch (const errors::Error&) {
      }
    } else if (method == "update" && message["params"].is_array() && message["params"].size() == 2) {
      ApplyUpdates(message["params"][1], false);
    }
    return;
  }
  if (!message.contains("id") || !message["id"].is_number_unsigned()) return;
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(write_mu_);
    auto it = pending_.find(message["id"].get<uint64_t>());
    if (it == pending_.end()) return;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  Json result = message.value("result", Json());
  Json error = message.value("error", Json());
  if (error.is_null() && pending->in_reader) pending->in_reader(result);
  std::lock_guard lock(pending->mu);
  pending->result = std::move(result);
  pending->error = std::move(error);
  pending->done = true;
  pending->cv.notify_all();
}

void Connection::Serve(int fd) {
  std::string buf;
  char chunk[65536];
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {ctx_.WakeFd(), POLLIN, 0}};
    int n = ::poll(fds, fds[2].fd >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (closed_ || fds[1].revents != 0) return;
    if (fds[2].fd >= 0 && fds[2].revents != 0 && ctx_.Done()) return;
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    buf.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    for (;;) {
      while (start < buf.size() && std::isspace(static_cast<unsigned char>(buf[start]))) ++start;
      size_t end = MessageEnd(buf, start);
      if (end == std::string::npos) break;
      Json message = Json::parse(buf.begin() + static_cast<long>(start), buf.begin() + static_cast<long>(end),
                                 nullptr, false);
      if (message.is_discarded()) return;  // a broken stream: reconnect
      Dispatch(fd, message);
      start = end;
    }
    buf.erase(0, start);
  }
}

void Connection::FailPending() {
  std::map<uint64_t, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(write_mu_);
    failed.swap(pending_);
  }
  for (auto& [id, p] : failed) {
    std::lock_guard lock(p->mu);
    p->lost = true;
    p->done = true;
    p->cv.notify_all();
  }
}

void Connection::Run() {
  for (;;) {
    int fd;
    {
      std::lock_guard lock(write_mu_);
      fd = fd_;
    }
    if (fd >= 0) {
      Serve(fd);
      {
        std::lock_guard lock(write_mu_);
        fd_ = -1;
      }
      connected_ = false;
      ::close(fd);
      FailPending();
      if (!closed_) options_.logger.Warn("connection to the database lost", {{"endpoint", options_.endpoint}});
    }
    if (closed_ || ctx_.Done()) return;
    // Constant back-off; Close() or the end of the context stops it.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {ctx_.WakeFd(), POLLIN, 0}};
    ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(options_.backoff.count()));
    if (closed_ || ctx_.Done()) return;
    try {
      int nfd = Dial(options_.attempt_timeout);
      {
        std::lock_guard lock(write_mu_);
        fd_ = nfd;
      }
      connected_ = true;
      StartMonitors();
      options_.logger.Info("reconnected to the database", {{"endpoint", options_.endpoint}});
    } catch (const errors::Error& e) {
      options_.logger.Error("failed to reconnect", {log::Err(e), {"endpoint", options_.endpoint}});
    }
  }
}

void Connection::Close() {
  if (closed_.exchange(true)) {
    if (io_.joinable()) io_.join();
    return;
  }
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  if (io_.joinable()) io_.join();
  std::lock_guard lock(write_mu_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  connected_ = false;
}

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

void Connection::Lookup(Model& record) const {
  std::lock_guard lock(cache_mu_);
  auto it = cache_.find(record.Table());
  if (it == cache_.end()) throw ErrObjectNotFound();
  const auto& rows = it->second;
  if (!record.GetUUID().empty()) {
    if (auto row = rows.find(record.GetUUID()); row != rows.end()) {
      row->second->CloneModelInto(record);
      return;
    }
  }
  for (const auto& index : Indexes(record.Table())) {
    bool usable = !index.empty();
    for (const auto& c : index) usable = usable && record.HasColumn(c);
    if (!usable) continue;
    for (const auto& [uuid, row] : rows) {
      bool same = true;
      for (const auto& c : index) same = same && row->GetColumn(c) == record.GetColumn(c);
      if (same) {
        row->CloneModelInto(record);
        return;
      }
    }
  }
  throw ErrObjectNotFound();
}

bool Connection::WaitCache(const context::Context& ctx, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool(const Tables&)>& done) const {
  std::unique_lock lock(cache_mu_);
  for (;;) {
    if (done(cache_)) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || ctx.Done()) return false;
    cache_cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

}  // namespace corvane::adapter::ovs::ovsdb
