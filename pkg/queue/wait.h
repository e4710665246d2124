// A first-in, first-out queue of waiters, each woken at most once.
//
// It hands a shared resource from one user to the next in arrival order: a
// task that finds the resource held enqueues a waiter and waits for its
// signal or for the end of its context; the holder's release wakes the
// oldest waiter, which becomes the new holder.
//
//   auto w = q.Enqueue();
//   if (!w.Done().Wait(ctx)) {          // context ended first
//     if (!q.Remove(w)) ReleaseAgain(); // a wake reached us at the same time
//     ctx.ThrowIfDone();
//   }
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "pkg/context/context.h"

namespace corvane::queue {

// A signal that carries no value and is closed exactly once.
class Signal {
 public:
  // An open signal.
  Signal();
  // A signal that is already closed.
  static Signal MakeClosed();

  bool Closed() const;
  // Blocks until the signal is closed (true) or the context ends (false).
  bool Wait(const context::Context& ctx) const;
  // Blocks until the signal is closed.
  void Wait() const;
  // Blocks until the signal is closed (true) or the time passes (false).
  bool WaitFor(context::Clock::duration d) const;

 private:
  friend class WaitQ;
  struct State {
    std::mutex mu;  // guards closed
    std::condition_variable cv;
    bool closed = false;
  };
  void Close() const;
  std::shared_ptr<State> s_;
};

// One waiting party; a default-constructed Waiter is absent.
class Waiter {
 public:
  Waiter() = default;
  // The waiter's signal; for an absent waiter one that is already closed,
  // so that waiting on it returns at once.
  Signal Done() const;
  explicit operator bool() const { return s_ != nullptr; }

 private:
  friend class WaitQ;
  struct State;
  explicit Waiter(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

struct Waiter::State {
  Signal ch;
  // The waiter's place in its queue's list; set exactly while it is listed.
  std::optional<std::list<std::shared_ptr<State>>::iterator> elem;
};

class WaitQ {
 public:
  WaitQ() = default;
  WaitQ(const WaitQ&) = delete;
  WaitQ& operator=(const WaitQ&) = delete;

  // A new waiter with an open signal, at the back of the queue.
  Waiter Enqueue();
  // Takes a still-waiting waiter out of the queue (its signal stays open):
  // true; false when it was already woken or removed, or is absent.
  bool Remove(const Waiter& w);
  // Wakes the oldest waiter; false when nobody waits.
  bool WakeOne();
  // Wakes up to `n` waiters, oldest first; returns how many.
  int WakeN(int n);
  // Wakes every waiter, oldest first; returns how many.
  int Broadcast();
  int Len() const;

  // Waits in the queue until woken. Throws the context's error when it has
  // already ended (without queueing) or ends first (leaving the queue).
  void Wait(const context::Context& ctx);
  // Waits without end until woken.
  void Wait();

 private:
  // Takes up to `n` waiters off the front under the lock.
  std::vector<std::shared_ptr<Waiter::State>> Take(size_t n);

  mutable std::mutex mu_;  // guards ll_ and the waiters' elem
  std::list<std::shared_ptr<Waiter::State>> ll_;
};

}  // namespace corvane::queue
