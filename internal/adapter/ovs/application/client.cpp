// The control-socket exchange: connect, write one request, read JSON values
// until the one with our id, decode its error. Every call gets a fresh
// connection and a deadline of its own, so a silent daemon costs one call at
// most kCallTimeout and leaves nothing behind.
#include "internal/adapter/ovs/application/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/adapter/ovs/errors/errors.h"
#include "pkg/syserr/syserr.h"

namespace corvane::adapter::ovs::application {

using Json = nlohmann::json;

namespace {

// Lexical clean-up of a slash-separated path: no doubled separators, no "."
// elements, ".." folded into its parent (and dropped above the root).
std::string CleanPath(std::string_view path) {
  // Example: "/var/run//openvswitch/./x/../ovs-vswitchd.ctl" reads var, run, openvswitch and x;
  // the ".." pops x, giving "/var/run/openvswitch/ovs-vswitchd.ctl". In an unrooted path a leading
  // ".." is kept, so "../a" stays "../a".
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound is <= size so the element after the last slash is read; a trailing slash yields an
  // empty element, which is skipped.
  while (i <= path.size()) {
    size_t e = path.find('/', i);
    if (e == std::string_view::npos) e = path.size();
    std::string_view p = path.substr(i, e - i);
    if (p.empty() || p == ".") {
    } else if (p == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(p);
      }
    } else {
      parts.push_back(p);
    }
    i = e + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A path that cleans to nothing, such as "a/..", becomes ".".
  return out.empty() ? "." : out;
}

// Owns one descriptor and closes it on scope exit, so every throw out of Call still closes the
// socket. Copying is deleted so the descriptor is closed only once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Splits a byte stream into top-level JSON values; the daemon sends no length
// prefix and no delimiter, so a value ends where its outermost bracket
// closes.
class ValueSplitter {
 public:
  void Feed(const char* data, size_t n) {
    // What is buffered is at most one unfinished value: complete ones are
    // taken as they close.
    if (buf_.size() + n > kMaxReplyBytes) {
      // The check comes before the append, so an over-limit chunk leaves the buffer as it was.
      throw errors::Errorf("reply larger than {} MiB", kMaxReplyBytes >> 20);
    }
    buf_.append(data, n);
  }

  // The next complete value, or nothing until more bytes come.
  std::optional<std::string> Next() {
    // pos_ resumes where the last call stopped, so each byte is scanned once across Feed calls.
    while (pos_ < buf_.size()) {
      char c = buf_[pos_];
      if (!started_) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          ++pos_;
          continue;
        }
        started_ = true;
        start_ = pos_;
        // A value that opens with anything other than {, [ or " is a scalar such as a number, true
        // or null. It ends at whitespace or at the opening byte of the next value, and that byte
        // is left for the next value.
        scalar_ = c != '{' && c != '[' && c != '"';
      }
      if (scalar_) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '{' || c == '[' || c == '"') return take(pos_);
        ++pos_;
        continue;
      }
      ++pos_;
      // Quotes and escapes are tracked so brackets inside strings are not counted. For example, in
      // {"a":"}"} the quoted } is skipped, and only the last } brings depth back to 0.
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          // A top-level string is complete once its closing quote arrives at depth 0.
          if (depth_ == 0) return take(pos_);
        }
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if (c == '}' || c == ']') {
        if (--depth_ <= 0) return take(pos_);
      }
    }
    return std::nullopt;
  }

  // At the end of the stream: a pending scalar is complete, anything else
  // was cut short.
  std::optional<std::string> Finish() {
    // A scalar has no closing byte, so at the end of the stream all its buffered bytes are the
    // value.
    if (started_ && scalar_) return take(buf_.size());
    return std::nullopt;
  }
  // True once a value's first non-space byte has been seen; Call uses this to tell "unexpected
  // EOF" from "EOF".
  bool Pending() const { return started_; }

 private:
  // Returns the bytes from start_ up to end and drops everything before end, keeping any bytes of
  // the next value. pos_ returns to 0 because the erase shifts the remaining bytes to the front.
  std::string take(size_t end) {
    std::string v;
    if (start_ == 0 && end == buf_.size()) {
      v = std::move(buf_);  // the usual case: the buffer is the one value
      // A moved-from string is left in an unspecified state, so it is cleared to be empty again.
      buf_.clear();
    } else {
      v = buf_.substr(start_, end - start_);
      buf_.erase(0, end);
    }
    pos_ = 0;
    started_ = in_string_ = escaped_ = scalar_ = false;
    depth_ = 0;
    return v;
  }

  std::string buf_;
  size_t pos_ = 0;
  size_t start_ = 0;
  int depth_ = 0;
  bool started_ = false, in_string_ = false, escaped_ = false, scalar_ = false;
};

errors::Error ReadFailure(const errors::Error& cause) {
  return errors::Errorf("failed to read from Unix socket: {}", cause);
}

// Waits until `fd` is ready for `events` or the context ends; false then.
bool WaitReady(const context::Context& ctx, int fd, short events) {
  // poll waits with no timeout; the context's wake descriptor is what ends the wait at the
  // deadline. Cancellation is checked first, so a socket that becomes ready at the same moment
  // still yields false.
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errors::Errorf("poll: {}", syserr::Errno(errno));
    }
    if (p[1].revents != 0 || ctx.Done()) return false;
    if (p[0].revents != 0) return true;
  }
}

std::string MacText(const net::HardwareAddr& mac) { return mac.String(); }

}  // namespace

// Params always dumps as an array, "[]" when empty. For example, fdb/flush with br0 gives
// {"method":"fdb/flush","params":["br0"],"id":1}.
std::string JSONRPCRequest::Marshal() const {
  // nlohmann orders object members by key; the wire order is method,
  // params, id, so the object is written by hand.
  std::string out = "{\"method\":" + Json(Method).dump() + ",\"params\":" + Json(Params).dump() +
                    ",\"id\":" + std::to_string(ID) + "}";
  return out;
}

JSONRPCResponse DecodeResponse(std::string_view text) {
  // Malformed text makes nlohmann throw its own exception type, not errors::Error; Call catches
  // that through std::exception.
  Json v = Json::parse(text);
  if (!v.is_object()) throw errors::Error("json: cannot unmarshal " + std::string(v.type_name()) + " into response");
  JSONRPCResponse r;
  // A null result or id counts as absent.
  if (auto it = v.find("result"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) throw errors::Error("json: cannot unmarshal " + std::string(it->type_name()) + " into result");
    r.Result = std::move(it->get_ref<std::string&>());
  }
  // The error member is kept raw, so an absent member stays empty and a null one becomes "null";
  // decodeRPCError treats both as no error.
  if (auto it = v.find("error"); it != v.end()) r.Error = it->dump();
  if (auto it = v.find("id"); it != v.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) throw errors::Error("json: cannot unmarshal " + it->dump() + " into id");
    r.ID = it->get<uint64_t>();
  }
  return r;
}

std::optional<errors::Error> decodeRPCError(std::string_view raw) {
  if (raw.empty() || raw == "null") return std::nullopt;
  // A parse failure yields a discarded value, which is neither an object nor a string, so it ends
  // as "unknown rpc error".
  Json v = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (v.is_object()) {
    auto code = v.find("code");
    auto msg = v.find("message");
    bool code_ok = code == v.end() || code->is_null() || code->is_number_integer();
    // The object form needs a non-empty string message and an integer, null or missing code. For
    // example, {"code":-32601,"message":"x"} gives "rpc error -32601: x", and a missing code
    // prints 0.
    bool msg_ok = msg != v.end() && msg->is_string() && !msg->get<std::string>().empty();
    if (code_ok && msg_ok) {
      int64_t c = (code == v.end() || code->is_null()) ? 0 : code->get<int64_t>();
      return errors::Error(fmt::format("rpc error {}: {}", c, msg->get<std::string>()));
    }
  }
  if (!v.is_string()) return errors::Error(fmt::format("unknown rpc error: {}", raw));
  const std::string text = v.get<std::string>();
  // ovs-vswitchd 3.1 ends its "Not found" with a line feed, as it does the
  // static-entry text; both forms are the same answer.
  if (text == "Not found" || text == "Not found\n" || text == "could not find static mac entry\n") {
    return ovs::errors::ErrNotFound();
  }
  return errors::Error("rpc error: " + text);
}

std::unique_ptr<Client> Client::NewClient(DirRef dir, PIDRef pid) {
  // A null dir falls back to the default run directory.
  if (!dir) dir = std::make_shared<const std::string>("/var/run/openvswitch");
  return std::unique_ptr<Client>(new Client(std::move(dir), std::move(pid)));
}

std::string Client::socket() const {
  // The pid is read at every call, so a new pid stored by the owner is used without a new client;
  // pid 1234 gives "ovs-vswitchd.1234.ctl".
  std::string name = pid_ ? fmt::format("ovs-vswitchd.{}.ctl", pid_->load()) : "ovs-vswitchd.ctl";
  return CleanPath(*dir_ + "/" + name);
}

JSONRPCResponse Client::Call(const context::Context& ctx, const std::string& method,
                             std::vector<std::string> params) {
  // The call's deadline is the earlier of ctx's and kCallTimeout, and the guard cancels the
  // derived context on every exit path.
  auto [cctx, cancel] = context::WithTimeout(ctx, kCallTimeout);
  context::CancelGuard guard(cancel);
  // Called only after WaitReady returns false or cctx.Done() is true, so Err() then holds the
  // deadline or cancel error.
  auto ended = [&cctx]() -> errors::Error { return *cctx.Err(); };

  const std::string path = socket();
  // The socket is nonblocking so connect, send and recv cannot block past the deadline; each wait
  // goes through WaitReady.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) throw errors::Errorf("dial unix {}: socket: {}", path, syserr::Errno(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path that fills it is refused before
  // connecting.
  if (path.size() >= sizeof(addr.sun_path)) {
    throw errors::Errorf("dial unix {}: connect: {}", path, syserr::Errno(ENAMETOOLONG));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    // EINPROGRESS and EAGAIN mean the connect is pending; after writability, SO_ERROR holds its
    // real outcome.
    if (errno != EINPROGRESS && errno != EAGAIN) {
      throw errors::Errorf("dial unix {}: connect: {}", path, syserr::Errno(errno));
    }
    if (!WaitReady(cctx, fd.get(), POLLOUT)) throw ended();
    int so = 0;
    socklen_t len = sizeof(so);
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so, &len);
    if (so != 0) throw errors::Errorf("dial unix {}: connect: {}", path, syserr::Errno(so));
  }

  JSONRPCRequest req{method, std::move(params), kRequestID};
  std::string out = req.Marshal() + "\n";
  for (size_t off = 0; off < out.size();) {
    // MSG_NOSIGNAL makes a closed peer show up as an error instead of SIGPIPE; a partial send
    // advances off and loops.
    ssize_t n = ::send(fd.get(), out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n >= 0) {
      off += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReady(cctx, fd.get(), POLLOUT)) throw ended();
    } else if (errno != EINTR) {
      throw errors::Errorf("write unix {}: {}", path, syserr::Errno(errno));
    }
  }

  ValueSplitter values;
  char buf[16384];
  for (;;) {
    std::optional<std::string> value;
    // Every complete value already buffered is drained before reading more.
    while ((value = values.Next())) {
      JSONRPCResponse resp;
      try {
        resp = DecodeResponse(*value);
      } catch (const errors::Error& e) {
        throw ReadFailure(e);
      } catch (const std::exception& e) {
        throw ReadFailure(errors::Error(e.what()));
      }
      // Values without an id, or with another id, are skipped; the daemon's error is decoded only
      // for our reply.
      if (!resp.ID || *resp.ID != kRequestID) continue;
      if (auto err = decodeRPCError(resp.Error)) throw *err;
      return resp;
    }
    // Checked before each recv so an ended context stops the loop even while data keeps arriving.
    if (cctx.Done()) throw ended();
    ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
    if (n > 0) {
      try {
        values.Feed(buf, static_cast<size_t>(n));
      } catch (const errors::Error& e) {
        throw ReadFailure(e);
      }
    } else if (n == 0) {
      // The peer closed before our reply came; "unexpected EOF" means a value was cut partway.
      throw ReadFailure(errors::Error(values.Pending() ? "unexpected EOF" : "EOF"));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReady(cctx, fd.get(), POLLIN)) throw ended();
    } else if (errno != EINTR) {
      // A recv failure that coincides with the context ending is reported as the context's error.
      if (cctx.Done()) throw ended();
      throw ReadFailure(syserr::Errno(errno));
    }
  }
}

// The caller holds mu_; only the reply's result text is returned.
std::string Client::locked(const context::Context& ctx, const std::string& method, std::vector<std::string> params) {
  return Call(ctx, method, std::move(params)).Result;
}

std::vector<Mac> Client::LookupFDB(const context::Context& ctx, const Mac* filter) {
  // A null filter returns no entries without contacting the daemon.
  if (filter == nullptr) return {};
  if (filter->Bridge.empty()) throw errors::New("invalid bridge");
  std::lock_guard lock(mu_);
  auto [entries, err] = parseLookupFDB(filter->Bridge, locked(ctx, "fdb/show", {filter->Bridge}));
  if (err) throw *err;
  std::vector<Mac> out;
  // Filter precedence: a Mac matches by bytes alone, then a specific OfPort ignores Vlan, and
  // kAnyPort with kAnyVlan returns every entry.
  if (filter->Mac) {
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
                 [&](const Mac& m) { return m.Mac && m.Mac->bytes() == filter->Mac->bytes(); });
  } else if (filter->OfPort == Mac::kAnyPort) {
    if (filter->Vlan == Mac::kAnyVlan) return entries;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
                 [&](const Mac& m) { return m.Vlan == filter->Vlan; });
  } else {
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
                 [&](const Mac& m) { return m.OfPort == filter->OfPort; });
  }
  return out;
}

void Client::FlushFDB(const context::Context& ctx, const std::string& bridge) {
  if (bridge.empty()) throw errors::New("invalid bridge");
  std::lock_guard lock(mu_);
  locked(ctx, "fdb/flush", {bridge});
}

void Client::CreateFDBEntry(const context::Context& ctx, const FDBEntry* entry) {
  if (entry == nullptr) throw errors::New("invalid entry");
  if (entry->Bridge.empty()) throw errors::New("invalid bridge");
  if (entry->Port.empty()) throw errors::New("invalid port");
  // VLAN ids are 12 bits (0–4095); anything larger is refused before any connection is made.
  if (entry->Vlan > 4095) throw errors::New("invalid vlan");
  if (!entry->Mac) throw errors::New("invalid mac");
  std::vector<std::string> params{entry->Bridge, entry->Port, std::to_string(entry->Vlan), MacText(*entry->Mac)};
  std::lock_guard lock(mu_);
  locked(ctx, "fdb/add", std::move(params));
}

void Client::DeleteFDBEntry(const context::Context& ctx, const FDBEntryKey* key) {
  // A null key is a no-op.
  if (key == nullptr) return;
  if (key->Bridge.empty()) throw errors::New("invalid bridge");
  if (key->Vlan > 4095) throw errors::New("invalid vlan");
  if (!key->Mac) throw errors::New("invalid mac");
  std::vector<std::string> params{key->Bridge, std::to_string(key->Vlan), MacText(*key->Mac)};
  std::lock_guard lock(mu_);
  try {
    locked(ctx, "fdb/del", std::move(params));
  } catch (const errors::Error& e) {
    // Deleting an entry the daemon does not have counts as success.
    if (!errors::Is(e, ovs::errors::ErrNotFound())) throw;
  }
}

void Client::AddRoute(const context::Context& ctx, const Route* route) {
  // Adding needs both a destination and a gateway; DelRoute needs only the destination.
  if (route == nullptr || !route->Dst || !route->Gateway) throw errors::New("invalid route");
  std::vector<std::string> params{route->Dst->String(), route->Dev, route->Gateway->String(),
                                  fmt::format("pkt_mark={}", route->Mark)};
  std::lock_guard lock(mu_);
  locked(ctx, "ovs/route/add", std::move(params));
}

void Client::DelRoute(const context::Context& ctx, const Route* route) {
  if (route == nullptr || !route->Dst) throw errors::New("invalid route");
  std::vector<std::string> params{route->Dst->String(), fmt::format("pkt_mark={}", route->Mark)};
  std::lock_guard lock(mu_);
  try {
    locked(ctx, "ovs/route/del", std::move(params));
  } catch (const errors::Error& e) {
    // A route that is already gone is not an error.
    if (!errors::Is(e, ovs::errors::ErrNotFound())) throw;
  }
}

Route& Client::LookupRoute(const context::Context& ctx, Route* route) {
  if (route == nullptr || !route->Dst) throw errors::New("invalid route");
  // The daemon looks up an address: a prefix is refused as "Invalid
  // parameters", so the destination's address goes alone.
  std::vector<std::string> params{route->Dst->ip.String(), fmt::format("pkt_mark={}", route->Mark)};
  std::lock_guard lock(mu_);
  // parseLookupRoute fills in the caller's route and returns a reference to that same object.
  return parseLookupRoute(locked(ctx, "ovs/route/lookup", std::move(params)), *route);
}

std::pair<std::vector<Route>, std::optional<errors::Error>> Client::ShowRoutes(const context::Context& ctx,
                                                                              uint32_t mark) {
  std::lock_guard lock(mu_);
  // Reader failures come back in the pair together with the routes read before them; a failed call
  // throws.
  return parseShowRoutes(locked(ctx, "ovs/route/show", {}), mark);
}

std::string Client::DumpConntrack(const context::Context& ctx, bool verbose, std::optional<uint16_t> zone) {
  std::vector<std::string> params;
  if (verbose) {
    params.push_back("--more");
    params.push_back("--statistics");
  }
  // Zone 3 is sent as "zone=3"; verbose adds --more and --statistics ahead of it.
  if (zone) params.push_back(fmt::format("zone={}", *zone));
  std::lock_guard lock(mu_);
  return locked(ctx, "dpctl/dump-conntrack", std::move(params));
}

std::string Client::TraceOpenFlow(const context::Context& ctx, std::string bridge, std::string flow, bool generate) {
  // Strips ASCII whitespace at both ends; an all-whitespace string becomes empty and then fails
  // the required checks.
  auto trim = [](std::string& s) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) {
      s.clear();
      return;
    }
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
  };
  trim(bridge);
  trim(flow);
  if (bridge.empty()) throw errors::New("bridge is required");
  if (flow.empty()) throw errors::New("openflow match is required");
  std::vector<std::string> params;
  // The argument order is the optional --generate, then --names, the bridge and the flow.
  if (generate) params.push_back("--generate");
  params.push_back("--names");
  params.push_back(bridge);
  params.push_back(flow);
  std::lock_guard lock(mu_);
  return locked(ctx, "ofproto/trace", std::move(params));
}

}  // namespace corvane::adapter::ovs::application
