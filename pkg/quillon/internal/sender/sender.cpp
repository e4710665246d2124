/*
 * Runs one sender per collector. New registers the sender and its statistics under the collector
 * id and adds the collector's router ring. Start then loops: it takes batches from that ring, adds
 * records one by one to a Sample, and drains the sample on a timer, at drain_total_ records, or
 * past kMaxUDPSample bytes over UDP. drain marshals the sample and sends it, and over TCP it
 * reconnects and resends the whole sample after a failure. Stop cancels the loop's scope, deletes
 * the ring and removes only its own registry entries.
 */
#include "pkg/quillon/internal/sender/sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "pkg/quillon/internal/log/log.h"
#include "pkg/quillon/internal/ringbuf/ringbuf.h"
#include "pkg/quillon/internal/sender/sample.h"

namespace corvane::quillon::internal::sender {
namespace {

// The check runs before each add, and one record grows a sample by at most 50 bytes (bridge and
// rule headers plus a 10-byte entry), so a UDP sample stays at or below 65450 bytes, under the
// 65507-byte IPv4 UDP payload limit.
constexpr uint64_t kMaxUDPSample = 65400;
constexpr size_t kBatch = 256;  // records taken from the ring under one lock
// Read at each retry and each dial, so a change takes effect from the next connection attempt
// onward.
std::atomic<int64_t> retry_ms{10000};
std::atomic<int64_t> user_timeout_ms{30000};

std::mutex reg_mu;  // guards senders and stats
// Allocated once and never destroyed, so code that runs during process exit can still reach the
// map.
std::map<uuid::UUID, std::shared_ptr<Sender>>& Senders() {
  static auto* m = new std::map<uuid::UUID, std::shared_ptr<Sender>>();
  return *m;
}
std::map<uuid::UUID, std::shared_ptr<SampleStatisticValue>>& Stats() {
  static auto* m = new std::map<uuid::UUID, std::shared_ptr<SampleStatisticValue>>();
  return *m;
}

errors::Error SysErr(std::string_view what, int err) {
  return errors::Errorf("{}: {}", what, std::strerror(err));
}

// The collector's address, IPv4 or IPv6, built directly (no text to parse
// back, so an IPv6 address needs no brackets).
bool MakeAddr(const std::string& ip, uint16_t port, sockaddr_storage& out, socklen_t& len) {
  std::memset(&out, 0, sizeof(out));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Waits until fd is ready for `events` or ctx ends (false).
bool WaitFd(const context::Context& ctx, int fd, short events) {
  for (;;) {
    if (ctx.Done()) return false;
    pollfd fds[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
    int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, 1000);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && fds[0].revents != 0) return true;
  }
}

// A collector never sends: a readable stream means its end closed (FIN) or
// reset it, or the connection failed (the user time-out). Sending into it
// would put a sample into a dead socket and count it as drained. Returns
// nothing while the stream is sound, else the pending socket error (0 for
// a plain close).
std::optional<int> PeerGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return std::nullopt;
  int err = 0;
  socklen_t l = sizeof(err);
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
  if (err != 0 || (p.revents & (POLLERR | POLLHUP | POLLRDHUP))) return err;
  char b;
  ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return 0;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
  return std::nullopt;
}

}  // namespace

void SetRetryInterval(std::chrono::milliseconds d) { retry_ms = d.count(); }
void SetUserTimeout(std::chrono::milliseconds d) { user_timeout_ms = d.count(); }

// Any other protocol string falls back to UDP.
Protocol ApplyProtocol(const std::string& protocol) {
  if (protocol == kProtocolTCP || protocol == kProtocolUDP) return protocol;
  return std::string(kProtocolUDP);
}

// Empty means the loopback address; otherwise the text must parse as an IPv4 or IPv6 literal, and
// the port 0 given here is only for the check.
std::string ApplyTarget(const std::string& target) {
  if (target.empty()) return "127.0.0.1";
  sockaddr_storage a;
  socklen_t l;
  if (!MakeAddr(target, 0, a, l)) throw errors::Errorf("invalid target {:?}: not an IP address", target);
  return target;
}

// The defaults are port 3000, sampling 0 (no merging or rounding), a drain at 8000 records and a
// 60 s drain period.
uint16_t ApplyPort(std::optional<int64_t> port) { return port ? static_cast<uint16_t>(*port) : 3000; }
uint64_t ApplySampling(std::optional<int64_t> sampling) { return sampling ? static_cast<uint64_t>(*sampling) : 0; }
uint64_t ApplyDrainTotal(std::optional<int64_t> total) { return total ? static_cast<uint64_t>(*total) : 8000; }
std::chrono::seconds ApplyDrainTimeout(std::optional<int64_t> seconds) {
  return std::chrono::seconds(seconds ? *seconds : 60);
}

Sender::~Sender() { Close(); }

// The id is checked twice: first before Dial, to fail early, and again under the lock, because
// another New with the same id may register in between. UDP gets its socket here, and a bad
// address throws before registration; TCP connects in Start.
std::shared_ptr<Sender> Sender::New(const Context& parent, Protocol protocol, std::string target,
                                    uint16_t target_port, uint64_t sampling, uint64_t drain_total,
                                    std::chrono::milliseconds drain_timeout, const uuid::UUID& id) {
  log::Logger().Info("Initializing sender", {{"id", id.String()}});
  {
    std::lock_guard lock(reg_mu);
    if (Senders().count(id) != 0) throw errors::Errorf("sender with id {} already exists", id.String());
  }
  std::shared_ptr<Sender> s(new Sender());
  s->ctx_ = NewContext(parent.Ctx());
  s->id_ = id;
  s->protocol_ = std::move(protocol);
  s->target_ = std::move(target);
  s->target_port_ = target_port;
  s->sampling_ = sampling;
  s->drain_total_ = drain_total;
  s->drain_timeout_ = drain_timeout;
  if (s->protocol_ != kProtocolTCP) s->Dial(s->ctx_.Ctx());
  s->stat_ = std::make_shared<SampleStatisticValue>();
  {
    std::lock_guard lock(reg_mu);
    if (Senders().count(id) != 0) throw errors::Errorf("sender with id {} already exists", id.String());
    Senders()[id] = s;
    Stats()[id] = s->stat_;
  }
  ringbuf::RouterRingBufAdd(id);
  return s;
}

std::shared_ptr<Sender> Sender::Get(const uuid::UUID& id) {
  std::lock_guard lock(reg_mu);
  auto it = Senders().find(id);
  if (it == Senders().end()) throw errors::Errorf("sender with id {} does not exist", id.String());
  return it->second;
}

std::vector<std::pair<uuid::UUID, std::shared_ptr<SampleStatisticValue>>> Sender::Statistics() {
  std::lock_guard lock(reg_mu);
  return {Stats().begin(), Stats().end()};
}

// An address containing ':' is IPv6 and is bracketed before the port.
std::string Sender::Target() const {
  if (protocol_ != kProtocolTCP && protocol_ != kProtocolUDP) return "127.0.0.1:3000";
  if (target_.find(':') != std::string::npos) return fmt::format("[{}]:{}", target_, target_port_);
  return fmt::format("{}:{}", target_, target_port_);
}

// A TCP connect is non-blocking: EINPROGRESS waits for writability under ctx, then SO_ERROR says
// whether it succeeded. The UDP socket stays unconnected, and Send passes the address each time.
void Sender::Dial(const context::Context& ctx) {
  if (!MakeAddr(target_, target_port_, srv_addr_, srv_len_)) {
    throw errors::Errorf("resolve {}: not an IP address", Target());
  }
  if (protocol_ == kProtocolUDP) {
    int fd = ::socket(srv_addr_.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SysErr("socket", errno);
    conn_ = fd;
    return;
  }
  if (protocol_ != kProtocolTCP) return;
  int fd = ::socket(srv_addr_.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw SysErr("socket", errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&srv_addr_), srv_len_) != 0) {
    if (errno != EINPROGRESS) {
      int e = errno;
      ::close(fd);
      throw SysErr(fmt::format("dial tcp {}", Target()), e);
    }
    if (!WaitFd(ctx, fd, POLLOUT)) {
      ::close(fd);
      throw errors::Errorf("dial tcp {}: operation was canceled", Target());
    }
    int err = 0;
    socklen_t l = sizeof(err);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
    if (err != 0) {
      ::close(fd);
      throw SysErr(fmt::format("dial tcp {}", Target()), err);
    }
  }
  // Keepalive probes start after 30 s idle and repeat every 30 s.
  int one = 1, period = 30;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof(period));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof(period));
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // A collector that vanishes without a word (a blackhole) would otherwise
  // hold unacknowledged data, and this sender, for many minutes: after this
  // long the connection fails, and the failure is counted and mended.
  auto user_timeout = static_cast<unsigned>(user_timeout_ms.load());
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof(user_timeout));
  conn_ = fd;
}

// Retries every retry_ms until a dial succeeds; it returns false only once ctx is done.
bool Sender::DialRetry() {
  const auto& ctx = ctx_.Ctx();
  while (!ctx.Done()) {
    try {
      Dial(ctx);
      return true;
    } catch (const errors::Error& e) {
      if (ctx.Done()) break;
      log::Logger().Warn("failed to connect to server", {{"id", id_.String()}, corvane::log::Err(e)});
      ctx.WaitFor(std::chrono::milliseconds(retry_ms.load()));
    }
  }
  return false;
}

// UDP makes one sendto call and returns what it took. TCP loops over partial writes, retries
// EINTR, waits for writability on EAGAIN, and treats a zero-byte send as EPIPE.
size_t Sender::Send(const std::vector<uint8_t>& bytes) {
  if (protocol_ == kProtocolUDP) {
    ssize_t n = ::sendto(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&srv_addr_),
                         srv_len_);
    if (n < 0) throw SysErr(fmt::format("write udp {}", Target()), errno);
    return static_cast<size_t>(n);
  }
  if (protocol_ != kProtocolTCP) return 0;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFd(ctx_.Ctx(), conn_, POLLOUT)) throw errors::Errorf("write tcp {}: operation was canceled", Target());
      continue;
    }
    throw SysErr(fmt::format("write tcp {}", Target()), n < 0 ? errno : EPIPE);
  }
  return sent;
}

// Resetting to -1 makes a second Close, for example from the destructor after Start, do nothing.
void Sender::Close() {
  if (conn_ >= 0) {
    ::close(conn_);
    conn_ = -1;
  }
}

// Entries are erased only if they still point to this sender and its statistics, so a newer sender
// registered under the same id is left in place.
void Sender::Stop() {
  ctx_.Cancel();
  ringbuf::RouterRingBufDelete(id_);
  std::lock_guard lock(reg_mu);
  if (auto it = Senders().find(id_); it != Senders().end() && it->second.get() == this) Senders().erase(it);
  if (auto it = Stats().find(id_); it != Stats().end() && it->second == stat_) Stats().erase(it);
}

bool Sender::reconnect(const std::string& why) {
  log::Logger().Info("Reconnecting sender", {{"id", id_.String()}, {"cause", why}});
  Close();
  return DialRetry();
}

// TotalSample grows once per call, even when a send is retried. size and bytes are fixed before
// the loop, so a retry resends the same bytes. It returns false only when a reconnect gives up
// because ctx ended.
bool Sender::drain(Sample& sample) {
  stat_->TotalSample.fetch_add(sample.Total(), std::memory_order_relaxed);
  const uint64_t size = sample.Size();
  const std::vector<uint8_t> bytes = sample.MarshalBinary();
  for (;;) {
    if (auto gone = protocol_ == kProtocolTCP ? PeerGone(conn_) : std::nullopt) {
      // A reset or a time-out: what was sent last never arrived.
      if (*gone != 0) stat_->TotalSamplePacketsDrainFail.fetch_add(1, std::memory_order_relaxed);
      // A plain close (0) is not counted as a failure, since the last sample is taken to have
      // arrived.
      if (!reconnect(*gone != 0 ? std::strerror(*gone) : "the collector closed the connection")) return false;
    }
    size_t sent = 0;
    try {
      sent = Send(bytes);
    } catch (const errors::Error& e) {
      stat_->TotalSamplePacketsDrainFail.fetch_add(1, std::memory_order_relaxed);
      if (protocol_ == kProtocolTCP) {
        // The stream is unusable (and a partial sample would desynchronise
        // the collector): the whole sample goes again on a new connection.
        if (!reconnect(e.what())) return false;
        continue;
      }
      log::Logger().Debug(fmt::format("failed to send sample ({})", size), {{"id", id_.String()}, corvane::log::Err(e)});
      // Over UDP a failed sample is discarded rather than retried, and the loop goes on.
      sample.Clear();
      return true;
    }
    if (sent < size) {
      log::Logger().Debug(fmt::format("partial sample sent ({} < {})", sent, size), {{"id", id_.String()}});
      stat_->TotalSamplePacketsDrainFail.fetch_add(1, std::memory_order_relaxed);
    } else {
      stat_->TotalSamplePacketsDrained.fetch_add(1, std::memory_order_relaxed);
      stat_->TotalSampleBytesDrained.fetch_add(size, std::memory_order_relaxed);
    }
    sample.Clear();
    return true;
  }
}

void Sender::Start(const Context&) {
  // Holds the sender alive for the whole loop, even after Stop has erased it from the registry.
  auto self = shared_from_this();  // the loop outlives the registry entry
  const auto& ctx = ctx_.Ctx();
  const auto period = drain_timeout_.count() > 0 ? drain_timeout_ : std::chrono::milliseconds(60000);
  auto next_tick = std::chrono::steady_clock::now() + period;
  Sample sample(sampling_);
  log::Logger().Info("Sender started", {{"id", id_.String()}});
  // Over TCP the loop starts only after a connection; a cancel before that skips the loop.
  bool connected = protocol_ != kProtocolTCP || DialRetry();
  auto& st = ringbuf::Stats();
  int empty_rounds = 0;
  // Records taken from the ring under one lock and added one by one, so
  // that a sample still drains at exactly its record or byte limit.
  std::vector<ringbuf::LogRecord> pending;
  size_t next = 0;
  pending.reserve(kBatch);
  // The order of each pass matters: timer first, then the limits, then one pending record, then a
  // new batch. With drain_total_ 8000, the pass after the 8000th add drains before the 8001st is
  // added.
  while (connected && !ctx.Done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      next_tick = now + period;
      // The timer only drains a non-empty sample; continue re-checks the clock and ctx before
      // anything else.
      if (sample.Size() > 0 && !drain(sample)) break;
      continue;
    }
    if ((drain_total_ != 0 && sample.Total() >= drain_total_) ||
        (protocol_ == kProtocolUDP && sample.Size() > kMaxUDPSample)) {
      if (!drain(sample)) break;
    }
    if (next < pending.size()) {
      const auto& r = pending[next++];
      sample.AddTimestamp(r.Timestamp, r.UUID, r.BridgeUUID);
      continue;
    }
    pending.clear();
    next = 0;
    switch (ringbuf::RouterDequeueBatch(pending, id_, kBatch)) {
      case ringbuf::Status::kOk:
        empty_rounds = 0;
        st.router_deq.fetch_add(pending.size(), std::memory_order_relaxed);
        break;
      // The ring is gone, as after Stop deletes it; the short sleep keeps the loop from spinning
      // until ctx ends it.
      case ringbuf::Status::kNotFound:
        st.router_deq_err.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(10));
        break;
      case ringbuf::Status::kEmpty: {
        if (++empty_rounds < ringbuf::kBusyRounds) {
          std::this_thread::sleep_for(std::chrono::microseconds(10));
          break;
        }
        // Idle: woken by the next record, the timer or (within 50 ms) a stop.
        auto wait = std::min<std::chrono::steady_clock::duration>(next_tick - std::chrono::steady_clock::now(),
                                                                  std::chrono::milliseconds(50));
        // If the tick is already due, the loop skips the wait and drains on its next pass.
        if (wait > std::chrono::steady_clock::duration::zero()) {
          ringbuf::RouterWait(id_, std::chrono::duration_cast<std::chrono::microseconds>(wait));
        }
        break;
      }
    }
  }
  // Runs on every exit from the loop, so the socket is released whether the scope ended or a drain
  // gave up.
  Close();
  log::Logger().Info("Sender stopped", {{"id", id_.String()}});
}

}  // namespace corvane::quillon::internal::sender
