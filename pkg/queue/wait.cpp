#include "pkg/queue/wait.h"

#include <limits>
#include <vector>

namespace corvane::queue {

Signal::Signal() : s_(std::make_shared<State>()) {}

Signal Signal::MakeClosed() {
  Signal s;
  s.s_->closed = true;
  return s;
}

bool Signal::Closed() const {
  std::lock_guard lock(s_->mu);
  return s_->closed;
}

void Signal::Close() const {
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
  }
  s_->cv.notify_all();
}

bool Signal::Wait(const context::Context& ctx) const {
  // The callback may outlive this call (the context runs it outside its
  // own lock), so it holds the state, not this object.
  auto reg = ctx.OnDone([s = s_] {
    std::lock_guard lock(s->mu);
    s->cv.notify_all();
  });
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->closed || ctx.Done(); });
  return s_->closed;
}

void Signal::Wait() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->closed; });
}

bool Signal::WaitFor(context::Clock::duration d) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, d, [&] { return s_->closed; });
}

Signal Waiter::Done() const { return s_ == nullptr ? Signal::MakeClosed() : s_->ch; }

Waiter WaitQ::Enqueue() {
  auto s = std::make_shared<Waiter::State>();
  std::lock_guard lock(mu_);
  s->elem = ll_.insert(ll_.end(), s);
  return Waiter(std::move(s));
}

bool WaitQ::Remove(const Waiter& w) {
  if (w.s_ == nullptr) return false;
  std::lock_guard lock(mu_);
  if (!w.s_->elem) return false;
  ll_.erase(*w.s_->elem);
  w.s_->elem.reset();
  return true;
}

std::vector<std::shared_ptr<Waiter::State>> WaitQ::Take(size_t n) {
  std::vector<std::shared_ptr<Waiter::State>> out;
  std::lock_guard lock(mu_);
  while (out.size() < n && !ll_.empty()) {
    auto s = std::move(ll_.front());
    ll_.pop_front();
    s->elem.reset();
    out.push_back(std::move(s));
  }
  return out;
}

// Signals are closed after the lock is released, so a woken task never
// waits for its waker to give the lock up.
bool WaitQ::WakeOne() { return WakeN(1) == 1; }

int WaitQ::WakeN(int n) {
  if (n <= 0) return 0;
  auto woken = Take(static_cast<size_t>(n));
  for (const auto& s : woken) s->ch.Close();
  return static_cast<int>(woken.size());
}

int WaitQ::Broadcast() {
  auto woken = Take(std::numeric_limits<size_t>::max());
  for (const auto& s : woken) s->ch.Close();
  return static_cast<int>(woken.size());
}

int WaitQ::Len() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(ll_.size());
}

void WaitQ::Wait(const context::Context& ctx) {
  ctx.ThrowIfDone();
  Waiter w = Enqueue();
  if (w.Done().Wait(ctx)) return;
  // A wake that arrives together with the end of the context is spent.
  Remove(w);
  ctx.ThrowIfDone();
}

void WaitQ::Wait() { Enqueue().Done().Wait(); }

}  // namespace corvane::queue
