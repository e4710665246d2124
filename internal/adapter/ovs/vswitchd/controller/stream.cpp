/*
 * Runs one controller connection over a socket using two tasks and a set of queues. Send encodes
 * each message and pushes the bytes onto outbound_, which handleOutbound drains in batches and
 * writes with gathered sendmsg calls. handleInbound reads raw bytes, feed cuts them into frames by
 * their length field, and dispatchMessage parses each frame and offers it to the transaction
 * registered for its xid, otherwise queuing it on inbound_ for the daemon. Transactions sit in a
 * map guarded by tx_mu_. Shutdown closes them and both queues at once, and Close releases the
 * socket once.
 */
#include "internal/adapter/ovs/vswitchd/controller/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"

namespace corvane::adapter::ovs::vswitchd::controller {

namespace ovserr = ::corvane::adapter::ovs::errors;

namespace {

// Messages the daemon has not taken yet; the reader waits when it is full.
constexpr std::size_t kInboundCapacity = 1024;
// Encoded messages the writer has not taken yet. A sender waits (within its
// step's time-out) while it is full, so a stalled writer is still noticed.
constexpr std::size_t kOutboundCapacity = 512;
// Bytes taken per read call. One read may hold several frames or part of one; feed sorts that out.
constexpr std::size_t kReadSize = 64 * 1024;
// Writes are gathered up to this many bytes per system call.
constexpr std::size_t kMaxIov = 256;

// Waits until fd is ready for `events` or ctx ends; false when ctx ended.
bool PollFd(const context::Context& ctx, int fd, short events) {
  // The second descriptor is the context's wake fd, so a cancelled context interrupts a wait that
  // the socket alone might never end.
  pollfd fds[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
  while (true) {
    // No timeout: only readiness on one of the two descriptors, or a signal, ends the wait.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errors::Errorf("poll: {}", std::strerror(errno));
    }
    // When both descriptors are ready at once, cancellation wins over socket readiness.
    if (fds[1].revents != 0 || ctx.Done()) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

Registration::~Registration() {
  // Removing by xid drops the registry entry and closes that transaction's queue, so later replies
  // with that xid go to the daemon.
  if (tx) stream.removeTransaction(tx->xid);
}

MessageStream::MessageStream(Controller* ctrl, int fd, const log::Logger& logger)
    : ctrl_(ctrl),
      id_(uuid::UUID::New()),
      fd_(fd),
      log_(logger.WithGroup("stream").With({{"id", id_.String()}})),
      inbound_(kInboundCapacity),
      outbound_(kOutboundCapacity) {}

MessageStream::~MessageStream() {
  try {
    Close();
  } catch (...) {
  }
}

// Loops until the queue closes or the context ends, both of which return quietly. A send error
// other than EINTR or EAGAIN throws and ends the writer.
void MessageStream::handleOutbound(const context::Context& ctx) {
  std::deque<Bytes> batch;
  std::vector<iovec> iov;
  while (true) {
    batch.clear();
    auto st = outbound_.PopAll(ctx, batch);
    if (st != QueueStatus::kOk) return;
    // Messages go out whole and in queue order; a batch is gathered into as
    // few writes as the kernel takes.
    std::size_t i = 0;
    // Each pass gathers at most kMaxIov messages. With 300 queued, the first pass takes 256 and
    // the second takes 44.
    while (i < batch.size()) {
      iov.clear();
      for (std::size_t j = i; j < batch.size() && iov.size() < kMaxIov; ++j) {
        iov.push_back({batch[j].data(), batch[j].size()});
      }
      std::size_t count = iov.size();
      std::size_t total = 0;
      for (auto& v : iov) total += v.iov_len;
      std::size_t done = 0;
      // sendmsg may write only part of the gathered bytes, so this repeats until all total bytes
      // are out.
      while (done < total) {
        // Skip what was written already.
        std::size_t skip = done;
        std::size_t k = 0;
        while (k < iov.size() && skip >= iov[k].iov_len) skip -= iov[k++].iov_len;
        std::vector<iovec> rest(iov.begin() + long(k), iov.end());
        rest[0].iov_base = static_cast<uint8_t*>(rest[0].iov_base) + skip;
        rest[0].iov_len -= skip;
        // MSG_NOSIGNAL: a switch that went away is an error, not SIGPIPE.
        msghdr mh{};
        mh.msg_iov = rest.data();
        mh.msg_iovlen = rest.size();
        ssize_t n = ::sendmsg(fd_, &mh, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // EAGAIN means the non-blocking socket is full. Wait for POLLOUT, or return if the
            // context ended during the wait.
            if (!PollFd(ctx, fd_, POLLOUT)) return;
            continue;
          }
          throw errors::Errorf("failed to write to Unix socket: {}", std::strerror(errno));
        }
        done += std::size_t(n);
      }
      // Trace lines are written only after the whole group is sent, one per message.
      if (log_.Enabled(log::kLevelTrace)) {
        for (std::size_t j = i; j < i + count; ++j) logRawMessage("Message sent", batch[j]);
      }
      i += count;
    }
  }
}

// A read error or EOF that comes after the context ended is treated as a normal stop rather than a
// failure.
void MessageStream::handleInbound(const context::Context& ctx) {
  std::vector<uint8_t> buf(kReadSize);
  while (!ctx.Done()) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!PollFd(ctx, fd_, POLLIN)) return;
        continue;
      }
      if (ctx.Done()) return;
      throw errors::Errorf("failed to read from Unix socket: {}", std::strerror(errno));
    }
    // Zero from read means the peer closed. Outside shutdown that is an error, and it ends the
    // reader.
    if (n == 0) {
      if (ctx.Done()) return;
      throw errors::New("failed to read from Unix socket: EOF");
    }
    feed(ctx, ByteView(buf.data(), std::size_t(n)));
  }
}

// Appends to pending_, then slices off every complete frame. The length sits in bytes 2-3, so 4
// buffered bytes are enough to know a frame's size. Example: pending_ holds 20 bytes starting with
// a length of 16, so one frame is dispatched and 4 bytes wait for the next read.
void MessageStream::feed(const context::Context& ctx, ByteView bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::size_t off = 0;
  while (pending_.size() - off >= 4) {
    std::size_t length = std::size_t(pending_[off + 2]) << 8 | pending_[off + 3];
    // A length of 0 would never advance off and would loop on the same bytes forever. Lengths
    // below 4 are refused, which ends the reader.
    if (length < 4) throw errors::Errorf("invalid message length: {}", length);
    if (pending_.size() - off < length) break;
    Bytes frame(pending_.begin() + long(off), pending_.begin() + long(off + length));
    off += length;
    try {
      dispatchMessage(ctx, std::move(frame));
    } catch (const errors::Error& e) {
      throw errors::Errorf("failed to dispatch message: {}", e);
    }
  }
  // Erasing once after the loop moves the leftover bytes a single time instead of once per frame.
  pending_.erase(pending_.begin(), pending_.begin() + long(off));
}

void MessageStream::dispatchMessage(const context::Context& ctx, Bytes frame) {
  // Frames of 4 to 7 bytes pass feed but carry no full header, so they stop here.
  if (frame.size() < 8) throw errors::New("buffer too small to parse OpenFlow message");
  ctrl_->Seen();
  if (log_.Enabled(log::kLevelTrace)) logRawMessage("Message received", frame);
  if (auto err = ctx.Err()) throw errors::Errorf("failed to acquire semaphore: {}", *err);
  MessagePtr message;
  try {
    message = ctrl_->Parse(frame);
  } catch (const errors::Error& e) {
    log_.Error("Failed to parse received message", {log::Err(e)});
    // The frame's own length kept the stream in step, so one message that
    // does not decode costs only itself; another version is another peer.
    if (frame[0] == quarnel::openflow15::kVersion) return;
    throw errors::Errorf("failed to parse received message: {}", e);
  }
  // Every parsed message is offered to the controller's error broadcast before it is routed,
  // whichever way it then goes.
  captureErrorMessage(message);
  try {
    dispatchTransaction(ctx, message, frame);
  } catch (const errors::Error& e) {
    // Only the two routing misses fall back to the daemon queue: no transaction for this xid, or
    // one that has closed. Any other failure, including a context that ended during the
    // transaction push, ends the reader.
    if (!ovserr::Is(e, ovserr::ErrTransactionNotFound()) && !ovserr::Is(e, ovserr::ErrTransactionClosed())) {
      throw errors::Errorf("failed to dispatch transaction: {}", e);
    }
    // inbound_ is bounded at 1024, so a daemon that stops taking messages makes the reader wait
    // here, which stalls every transaction on the connection.
    auto st = inbound_.Push(ctx, message);
    // kClosed after Shutdown drops the message without an error; only an ended context throws.
    if (st == QueueStatus::kDone) throw *ctx.Err();
  }
}

void MessageStream::dispatchTransaction(const context::Context& ctx, const MessagePtr& message, ByteView frame) {
  // Routing uses the xid read from the raw bytes the switch sent.
  uint32_t xid = GetRawMessageXID(frame);
  TransactionPtr tx;
  {
    // The lock covers only the lookup. The push happens outside it; the transaction's queue has
    // capacity 0, so it is unbounded and the push never waits for space.
    std::lock_guard lock(tx_mu_);
    auto it = transactions_.find(xid);
    if (it == transactions_.end()) throw ovserr::ErrTransactionNotFound();
    tx = it->second;
  }
  auto st = tx->inbound.Push(ctx, message);
  // A transaction closed between the lookup and the push reports kClosed, and dispatchMessage then
  // hands the message to the daemon.
  if (st == QueueStatus::kClosed) throw ovserr::ErrTransactionClosed();
  if (st == QueueStatus::kDone) throw *ctx.Err();
}

void MessageStream::captureErrorMessage(const MessagePtr& message) {
  try {
    // Any errors::Error from extracting or broadcasting is logged at debug level and swallowed, so
    // it never stops dispatch.
    ctrl_->broadcastError(ctrl_->extractError(message));
  } catch (const errors::Error& e) {
    log_.Debug("Failed to obtain error payload", {log::Err(e)});
  }
}

// The xid comes from the request's encoding, or 0 if it cannot be encoded. After Shutdown the
// transaction comes back already closed and unregistered, so its first Receive reports the
// connection's error. A second request with the same xid replaces the first in the map.
TransactionPtr MessageStream::newTransaction(Message& request) {
  auto tx = std::make_shared<transaction>(GetMessageXID(request));
  std::lock_guard lock(tx_mu_);
  if (ended_) {
    tx->close();
    return tx;
  }
  auto [it, inserted] = transactions_.try_emplace(tx->xid, tx);
  if (!inserted) it->second = tx;
  return tx;
}

void MessageStream::removeTransaction(uint32_t xid) {
  TransactionPtr tx;
  {
    std::lock_guard lock(tx_mu_);
    auto it = transactions_.find(xid);
    if (it == transactions_.end()) return;
    tx = std::move(it->second);
    transactions_.erase(it);
  }
  tx->close();
}

// Encoding happens on the caller's thread, so the writer only moves bytes. The deadline bounds
// only the wait for queue space, not the socket write.
void MessageStream::Send(const context::Context& ctx, Message& message, context::Clock::duration timeout) {
  Bytes bytes;
  try {
    bytes = message.MarshalBinary();
  } catch (const errors::Error& e) {
    throw errors::Errorf("marshalling outbound message: {}", e);
  }
  switch (outbound_.Push(ctx, std::move(bytes), context::Clock::now() + timeout)) {
    case QueueStatus::kOk: return;
    case QueueStatus::kDone: throw *ctx.Err();
    case QueueStatus::kTimeout: throw ovserr::ErrSendMessageTimeout();
    case QueueStatus::kClosed: throw ConnectionError();
  }
}

// Replies already queued are still returned after a close. A closed, empty queue is then told
// apart under tx_mu_: either only this transaction was removed (ErrTransactionClosed) or the whole
// stream ended (the connection error).
MessagePtr MessageStream::Receive(const context::Context& ctx, transaction& tx, context::Clock::duration timeout) {
  MessagePtr out;
  switch (tx.inbound.Pop(ctx, context::Clock::now() + timeout, out)) {
    case QueueStatus::kOk: return out;
    case QueueStatus::kDone: throw *ctx.Err();
    case QueueStatus::kTimeout: throw ovserr::ErrReceiveMessageTimeout();
    case QueueStatus::kClosed: break;
  }
  {
    std::lock_guard lock(tx_mu_);
    if (!ended_) throw ovserr::ErrTransactionClosed();
  }
  throw ConnectionError();
}

void MessageStream::Shutdown(const errors::Error& cause) {
  std::unordered_map<uint32_t, TransactionPtr> txs;
  {
    std::lock_guard lock(tx_mu_);
    // The first cause is kept. Later calls find an already-emptied map, and closing a queue again
    // only sets its flag again.
    if (!end_cause_) end_cause_ = cause;
    ended_ = true;
    // Swapping under the lock and closing outside it keeps tx_mu_ free while waiters wake. Once
    // ended_ is set, newTransaction never adds to the emptied map.
    txs.swap(transactions_);
  }
  for (auto& [xid, tx] : txs) tx->close();
  outbound_.Close();
  inbound_.Close();
}

errors::Error MessageStream::ConnectionError() const {
  std::lock_guard lock(tx_mu_);
  // Wraps the stored cause under ErrConnectionToSocketFailed, so callers can test for the sentinel
  // and still read the reason.
  if (end_cause_) return errors::Wrap(ovserr::ErrConnectionToSocketFailed(), *end_cause_);
  return ovserr::ErrConnectionToSocketFailed();
}

void MessageStream::Close() {
  std::lock_guard lock(close_mu_);
  // close_mu_ and close_done_ make the body run only once, even if Close is called concurrently or
  // again from the destructor.
  if (close_done_) return;
  close_done_ = true;
  log_.Debug("Closing connection");
  int rc = fd_ >= 0 ? ::close(fd_) : 0;
  // errno is saved right after close, before Shutdown runs and may change it. The close error is
  // thrown only after Shutdown, so waiters are released even when close fails.
  int err = errno;
  fd_ = -1;
  Shutdown(errors::New("connection closed"));
  if (rc != 0) throw errors::Errorf("close: {}", std::strerror(err));
}

void MessageStream::logRawMessage(std::string_view text, ByteView frame) const {
  std::string raw;
  raw.reserve(frame.size() * 2);
  // Two hex characters per byte, so a 16-byte frame logs 32 characters. Callers check the trace
  // level first because this cost is paid in full every time.
  for (uint8_t b : frame) fmt::format_to(std::back_inserter(raw), "{:02x}", b);
  log_.Trace(text, {log::Group("message", {{"type", std::string(ResolveType(GetRawMessageType(frame)))},
                                           {"xid", GetRawMessageXID(frame)},
                                           {"raw", raw}})});
}

}  // namespace corvane::adapter::ovs::vswitchd::controller
