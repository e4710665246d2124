// Cancellation, deadline and request-scoped values for one piece of work.
//
// A Context is a cheap, copyable handle. Children derived with WithCancel,
// WithTimeout, WithDeadline or WithValue are cancelled with their parent.
// Blocking code waits with poll() on a socket plus WakeFd(), or with
// WaitFor()/WaitUntil(), so that every wait ends when the context does.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pkg/errors/error.h"

namespace corvane::context {

using Clock = std::chrono::steady_clock;

// "context canceled" and "context deadline exceeded": what Err() reports.
const errors::Error& Canceled();
const errors::Error& DeadlineExceeded();

class Context;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // The root context: never cancelled, no deadline, no values.
  static Context Background();

  // True once the context (or an ancestor) was cancelled or passed its deadline.
  bool Done() const;
  // Null when not done; otherwise Canceled() or DeadlineExceeded().
  std::optional<errors::Error> Err() const;
  // Throws Err() when done. Long loops call it between steps.
  void ThrowIfDone() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline, or `fallback` when there is none.
  Clock::duration Remaining(Clock::duration fallback) const;

  // The value stored under `key` here or in the nearest ancestor that has it.
  const std::any* Value(const std::string& key) const;
  template <typename T>
  std::optional<T> ValueAs(const std::string& key) const {
    const std::any* v = Value(key);
    if (v == nullptr) return std::nullopt;
    if (const T* p = std::any_cast<T>(v)) return *p;
    return std::nullopt;
  }

  // A file descriptor that becomes readable when the context is done. Owned
  // by the context; made on first use.
  int WakeFd() const;

  // Blocks until done or until the time passes; returns Done().
  bool WaitFor(Clock::duration d) const;
  bool WaitUntil(Clock::time_point t) const;
  // Blocks until done.
  void Wait() const;

  // Runs `fn` once when the context is done (at once when it already is).
  // The returned handle unregisters it when destroyed.
  class Registration;
  [[nodiscard]] std::unique_ptr<Registration> OnDone(std::function<void()> fn) const;

  struct State;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t);
  friend Context WithValue(const Context& parent, std::string key, std::any value);
  friend Context WithoutCancel(const Context& parent);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

class Context::Registration {
 public:
  Registration(std::shared_ptr<State> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::shared_ptr<State> s_;
  uint64_t id_;
};

// A child cancelled by the returned function or with its parent.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that is also cancelled, with DeadlineExceeded, at `t`.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d);
// A child that carries `value` under `key`.
Context WithValue(const Context& parent, std::string key, std::any value);
// A child that keeps the parent's values but neither its cancellation nor
// its deadline: for cleanup that must still run once the caller has gone
// (give it a bounded context of its own with WithTimeout).
Context WithoutCancel(const Context& parent);

// Cancels on destruction: the RAII form of a CancelFunc.
class CancelGuard {
 public:
  explicit CancelGuard(CancelFunc f) : f_(std::move(f)) {}
  ~CancelGuard() {
    if (f_) f_();
  }
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

 private:
  CancelFunc f_;
};

}  // namespace corvane::context
