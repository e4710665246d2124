/*
 * Keeps contexts as a tree of shared State nodes. Each derived child registers a callback in its
 * parent, so the parent's Cancel cascades down, while a Registration owned by the child removes
 * that callback when the child goes away. Cancel records only the first reason, wakes waiters
 * through the condition variable and the eventfd, then runs the callbacks it took, outside the
 * lock. Deadlines are served by one detached timer thread that holds weak references, so a pending
 * deadline never keeps a context alive. Value lookups walk the parent pointers upward.
 */
#include "pkg/context/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::context {

const errors::Error& Canceled() {
  // Built once on first use; every call returns the same object by reference.
  static const errors::Error e = errors::New("context canceled");
  return e;
}

const errors::Error& DeadlineExceeded() {
  static const errors::Error e = errors::New("context deadline exceeded");
  return e;
}

struct Context::State : std::enable_shared_from_this<State> {
  std::shared_ptr<State> parent;
  // A child never outlives its parent's deadline: with the parent due in 5s and the child asking
  // for 10s, this holds 5s.
  std::optional<Clock::time_point> deadline;  // own or inherited, the earliest
  std::string key;
  std::any value;
  bool has_value = false;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::optional<errors::Error> err;
  int wake_fd = -1;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Registration of this state with its parent, dropped with the state.
  std::unique_ptr<Context::Registration> parent_reg;

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void Cancel(const errors::Error& why) {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lock(mu);
      // Only the first Cancel counts; later calls return at once and keep the first reason.
      if (err) return;
      err = why;
      // The callbacks are taken out under the lock and run after it is released. A callback from
      // Link locks the parent's mutex and cancels a child, so running it under mu could deadlock.
      cbs.swap(callbacks);
      if (wake_fd >= 0) {
        uint64_t one = 1;
        // Adding 1 to the eventfd counter makes it readable for poll(); the write result is
        // ignored.
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
      }
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }
};

namespace {

// One thread serves every deadline of the process: it sleeps until the
// earliest one and cancels the contexts whose time has come.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // Never deleted, so the detached thread never touches a destroyed timer at process exit.
    static DeadlineTimer* t = new DeadlineTimer();  // lives to process exit
    return *t;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(when, std::move(s));
    }
    // Wakes the loop so that it rechecks the earliest entry, which may now be the one just added.
    cv_.notify_one();
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (it->first > Clock::now()) {
        // Sleeps until the earliest deadline; an Add wakes it early so it can recompute.
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto weak = std::move(it->second);
      queue_.erase(it);
      // Cancel and its callbacks run without mu_, so Add is not blocked meanwhile. States whose
      // contexts are already gone are simply dropped.
      lock.unlock();
      if (auto s = weak.lock()) s->Cancel(DeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;  // guards queue_
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> queue_;
};

std::shared_ptr<Context::State> MakeChild(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  // The child starts with the parent's deadline; WithDeadline may then move it earlier.
  if (parent) s->deadline = parent->deadline;
  return s;
}

// Links the child's cancellation to its parent's.
void Link(const std::shared_ptr<Context::State>& child) {
  if (!child->parent) return;
  std::weak_ptr<Context::State> weak = child;
  auto& p = child->parent;
  uint64_t id = 0;
  bool already = false;
  std::optional<errors::Error> perr;
  {
    // Checking the parent's err and registering happen under one lock, so a parent Cancel cannot
    // fall between the check and the registration.
    std::lock_guard lock(p->mu);
    if (p->err) {
      already = true;
      perr = p->err;
    } else {
      id = p->next_id++;
      // The callback holds only a weak reference, so the parent does not keep the child alive. It
      // rereads the parent's err so the child reports the same reason, such as DeadlineExceeded.
      p->callbacks.emplace(id, [weak] {
        if (auto c = weak.lock()) {
          std::optional<errors::Error> e;
          {
            std::lock_guard l(c->parent->mu);
            e = c->parent->err;
          }
          c->Cancel(e ? *e : Canceled());
        }
      });
    }
  }
  // If the parent is already done, the child is cancelled at once with the parent's reason and
  // nothing is registered.
  if (already) {
    child->Cancel(*perr);
    return;
  }
  // Owned by the child, so the callback is removed from the parent when the child state is
  // destroyed.
  child->parent_reg = std::make_unique<Context::Registration>(p, id);
}

}  // namespace

Context::Registration::~Registration() {
  std::lock_guard lock(s_->mu);
  s_->callbacks.erase(id_);
}

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

bool Context::Done() const {
  std::lock_guard lock(s_->mu);
  return s_->err.has_value();
}

std::optional<errors::Error> Context::Err() const {
  std::lock_guard lock(s_->mu);
  return s_->err;
}

void Context::ThrowIfDone() const {
  if (auto e = Err()) e->Raise();
}

std::optional<Clock::time_point> Context::Deadline() const { return s_->deadline; }

Clock::duration Context::Remaining(Clock::duration fallback) const {
  // A deadline already passed yields zero, never a negative duration.
  if (!s_->deadline) return fallback;
  auto left = *s_->deadline - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

const std::any* Context::Value(const std::string& key) const {
  // The nearest node wins, so a child's key shadows the same key in an ancestor.
  for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->has_value && s->key == key) return &s->value;
  }
  return nullptr;
}

int Context::WakeFd() const {
  std::lock_guard lock(s_->mu);
  if (s_->wake_fd < 0) {
    // Created lazily. The counter starts at 1 if the context is already done, so the fd is
    // readable at once; otherwise Cancel's write makes it readable. Non-blocking and
    // close-on-exec.
    s_->wake_fd = ::eventfd(s_->err ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return s_->wake_fd;
}

bool Context::WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

bool Context::WaitUntil(Clock::time_point t) const {
  std::unique_lock lock(s_->mu);
  // The predicate ignores spurious wakeups. After a timeout the result is simply the current done
  // state.
  s_->cv.wait_until(lock, t, [&] { return s_->err.has_value(); });
  return s_->err.has_value();
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->err.has_value(); });
}

std::unique_ptr<Context::Registration> Context::OnDone(std::function<void()> fn) const {
  uint64_t id;
  {
    std::lock_guard lock(s_->mu);
    // A callback is registered only while the context is not done. Otherwise fn runs now on the
    // caller's thread and the returned handle is null.
    if (!s_->err) {
      id = s_->next_id++;
      s_->callbacks.emplace(id, std::move(fn));
      return std::make_unique<Registration>(s_, id);
    }
  }
  fn();
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = MakeChild(parent.s_);
  Link(s);
  std::weak_ptr<Context::State> weak = s;
  // The cancel function holds a weak reference; once the context is gone, calling it does nothing.
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->Cancel(Canceled());
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t) {
  auto s = MakeChild(parent.s_);
  // Keeps the earlier of the inherited deadline and t. The timer is still queued at t, but an
  // earlier parent deadline reaches the child through Link.
  if (!s->deadline || t < *s->deadline) s->deadline = t;
  Link(s);
  // A deadline that has already passed cancels at once instead of being queued.
  if (t <= Clock::now()) {
    s->Cancel(DeadlineExceeded());
  } else {
    DeadlineTimer::Get().Add(t, s);
  }
  std::weak_ptr<Context::State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->Cancel(Canceled());
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

Context WithValue(const Context& parent, std::string key, std::any value) {
  auto s = MakeChild(parent.s_);
  s->key = std::move(key);
  s->value = std::move(value);
  s->has_value = true;
  Link(s);
  return Context(s);
}

Context WithoutCancel(const Context& parent) {
  // Values are looked up along the parent chain; not linking the child and
  // dropping the inherited deadline is what keeps the parent's end away.
  auto s = std::make_shared<Context::State>();
  // Neither the deadline is copied nor Link called; the parent pointer is kept only for Value
  // lookups.
  s->parent = parent.s_;
  return Context(s);
}

}  // namespace corvane::context
