// The message stream of one controller connection: the writer task that
// puts encoded messages on the socket, the reader task that cuts the bytes
// into messages and routes each to the request waiting for its xid (or to
// the controller's daemon task), and the registry of those requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/uuid/uuid.h"

namespace corvane::adapter::ovs::vswitchd::controller {

class Controller;

enum class QueueStatus { kOk, kClosed, kDone, kTimeout };

// A closable FIFO between tasks whose waits end with a context or a
// deadline. Capacity 0 means unbounded: the pusher never waits.
template <typename T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  QueueStatus Push(const context::Context& ctx, T v,
                   std::optional<context::Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mu_);
    if (closed_) return QueueStatus::kClosed;
    if (!Full()) return PushLocked(lock, std::move(v));
    // Only a wait pays for a context registration.
    lock.unlock();
    auto reg = ctx.OnDone([this] { Wake(); });
    lock.lock();
    auto ready = [&] { return closed_ || !Full() || ctx.Done(); };
    if (deadline) {
      if (!cv_.wait_until(lock, *deadline, ready)) return QueueStatus::kTimeout;
    } else {
      cv_.wait(lock, ready);
    }
    if (closed_) return QueueStatus::kClosed;
    if (ctx.Done()) return QueueStatus::kDone;
    return PushLocked(lock, std::move(v));
  }

  // A closed queue still hands out what it holds.
  QueueStatus Pop(const context::Context& ctx, std::optional<context::Clock::time_point> deadline, T& out) {
    std::unique_lock lock(mu_);
    if (items_.empty() && !closed_) {
      lock.unlock();
      auto reg = ctx.OnDone([this] { Wake(); });
      lock.lock();
      auto ready = [&] { return !items_.empty() || closed_ || ctx.Done(); };
      if (deadline) {
        if (!cv_.wait_until(lock, *deadline, ready)) return QueueStatus::kTimeout;
      } else {
        cv_.wait(lock, ready);
      }
    }
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      cv_.notify_all();
      return QueueStatus::kOk;
    }
    if (closed_) return QueueStatus::kClosed;
    return QueueStatus::kDone;
  }

  bool TryPop(T& out) {
    std::unique_lock lock(mu_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  // Moves everything queued into `out`, waiting for at least one item.
  QueueStatus PopAll(const context::Context& ctx, std::deque<T>& out) {
    T first;
    QueueStatus st = Pop(ctx, std::nullopt, first);
    if (st != QueueStatus::kOk) return st;
    out.push_back(std::move(first));
    {
      std::lock_guard lock(mu_);
      while (!items_.empty()) {
        out.push_back(std::move(items_.front()));
        items_.pop_front();
      }
    }
    cv_.notify_all();
    return QueueStatus::kOk;
  }

  // Later pushes fail; waiters wake.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  bool Full() const { return capacity_ != 0 && items_.size() >= capacity_; }
  QueueStatus PushLocked(std::unique_lock<std::mutex>& lock, T v) {
    items_.push_back(std::move(v));
    lock.unlock();
    cv_.notify_all();
    return QueueStatus::kOk;
  }
  void Wake() {
    // Taking the lock orders the wake-up after a waiter's predicate check.
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;  // guards items_ and closed_
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// One request waiting for the replies that carry its xid. The reader never
// waits for the request's owner: replies queue here until taken, so a slow
// owner holds up nobody else on the connection.
struct transaction {
  explicit transaction(uint32_t x) : xid(x) {}
  uint32_t xid;
  Queue<MessagePtr> inbound{0};
  // Ends the registration: replies still arriving go to the daemon.
  void close() { inbound.Close(); }
};
using TransactionPtr = std::shared_ptr<transaction>;

class MessageStream;

// A registration that is removed on every way out of the request.
struct Registration {
  MessageStream& stream;
  TransactionPtr tx;
  ~Registration();
};

class MessageStream {
 public:
  // Takes the connected socket over.
  MessageStream(Controller* ctrl, int fd, const log::Logger& logger);
  ~MessageStream();
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  const uuid::UUID& id() const { return id_; }
  const log::Logger& logger() const { return log_; }

  // The writer and reader tasks; each returns when `ctx` ends and throws
  // errors::Error when the socket fails.
  void handleOutbound(const context::Context& ctx);
  void handleInbound(const context::Context& ctx);

  // Cuts `bytes` into frames and dispatches each complete one; `pending`
  // keeps a partial frame for the next call.
  void feed(const context::Context& ctx, ByteView bytes);
  void dispatchMessage(const context::Context& ctx, Bytes frame);
  void dispatchTransaction(const context::Context& ctx, const MessagePtr& message, ByteView frame);
  void captureErrorMessage(const MessagePtr& message);

  TransactionPtr newTransaction(Message& request);
  void removeTransaction(uint32_t xid);

  // The send step: encodes the message and hands it to the writer within
  // `timeout`. Throws the context's error, ErrSendMessageTimeout, or the
  // connection's error once the connection has ended.
  void Send(const context::Context& ctx, Message& message, context::Clock::duration timeout);
  // The receive step for one message under `tx`.
  MessagePtr Receive(const context::Context& ctx, transaction& tx, context::Clock::duration timeout);

  // Messages no transaction took, for the daemon.
  Queue<MessagePtr>& inbound() { return inbound_; }

  bool Ready() const { return fd_ >= 0; }
  // Ends the stream for every waiter at once: queued and later sends and
  // receives fail with the connection's error. Called when any task of the
  // connection ends; the first cause is kept.
  void Shutdown(const errors::Error& cause);
  // The error callers see once the connection has ended.
  errors::Error ConnectionError() const;
  // Closes the socket once (only after the tasks have ended) and removes
  // every transaction. Throws the socket's close error.
  void Close();

 private:
  void logRawMessage(std::string_view text, ByteView frame) const;
  void WriteAll(const context::Context& ctx, ByteView bytes);

  Controller* ctrl_;
  uuid::UUID id_;
  int fd_;
  bool close_done_ = false;  // guarded by close_mu_
  std::mutex close_mu_;
  log::Logger log_;

  mutable std::mutex tx_mu_;  // guards transactions_, ended_, end_cause_
  std::unordered_map<uint32_t, TransactionPtr> transactions_;
  bool ended_ = false;
  std::optional<errors::Error> end_cause_;

  Queue<MessagePtr> inbound_;
  Queue<Bytes> outbound_;
  Bytes pending_;  // reader only: bytes of an incomplete frame
};

}  // namespace corvane::adapter::ovs::vswitchd::controller
