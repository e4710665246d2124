// A bounded queue between tasks, closable, whose waits end with a context.
//
// Producers that must never block (bus callbacks, signal watchers) use
// TrySend; consumers wait with Recv, which also returns when the context
// ends or the queue is closed and drained.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/context/context.h"

namespace corvane::channel {

enum class RecvStatus { kValue, kClosed, kDone, kTimeout };

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Offers without waiting; false when the queue is full or closed.
  bool TrySend(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  // Waits for room; false when the context ended or the queue was closed.
  bool Send(const context::Context& ctx, T v) {
    auto reg = ctx.OnDone([this] { Wake(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || ctx.Done() || items_.size() < capacity_; });
    if (closed_ || ctx.Done()) return false;
    items_.push_back(std::move(v));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  std::optional<T> TryRecv() {
    std::optional<T> out;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) return std::nullopt;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    cv_.notify_all();
    return out;
  }

  // Waits for a value. A closed queue still hands out what it holds first.
  RecvStatus Recv(const context::Context& ctx, T& out) {
    return RecvUntil(ctx, std::nullopt, out);
  }
  RecvStatus RecvFor(const context::Context& ctx, std::chrono::steady_clock::duration d, T& out) {
    return RecvUntil(ctx, std::chrono::steady_clock::now() + d, out);
  }

  // Wakes every waiter; later sends fail, receivers drain what is left.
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
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  RecvStatus RecvUntil(const context::Context& ctx,
                       std::optional<std::chrono::steady_clock::time_point> until, T& out) {
    auto reg = ctx.OnDone([this] { Wake(); });
    std::unique_lock lock(mu_);
    auto ready = [&] { return !items_.empty() || closed_ || ctx.Done(); };
    if (until) {
      if (!cv_.wait_until(lock, *until, ready)) return RecvStatus::kTimeout;
    } else {
      cv_.wait(lock, ready);
    }
    if (!items_.empty() && !ctx.Done()) {
      out = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      cv_.notify_all();
      return RecvStatus::kValue;
    }
    if (ctx.Done()) return RecvStatus::kDone;
    return RecvStatus::kClosed;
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

}  // namespace corvane::channel
