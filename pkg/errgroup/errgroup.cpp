/*
 * Runs each task on its own detached thread. The count of running tasks lives in cur_ under mu_,
 * and cv_ wakes Wait when a task ends. A failing task's error is appended to errs_ and, for a
 * WithContext group, cancels the shared context. Wait blocks until the count is zero, then swaps
 * out the errors.
 */
#include "pkg/errgroup/errgroup.h"

#include <thread>

namespace corvane::errgroup {

// The constructor is private, so make_shared cannot reach it; shared ownership is required by
// shared_from_this in Launch.
std::shared_ptr<Group> Group::NewGroup() { return std::shared_ptr<Group>(new Group()); }

std::pair<std::shared_ptr<Group>, context::Context> Group::WithContext(const context::Context& ctx) {
  auto g = NewGroup();
  auto [child, cancel] = context::WithCancel(ctx);
  g->cancel_ = cancel;
  return {g, child};
}

void Group::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // Counting before the thread starts means a Wait called right after Go already sees this task.
    ++cur_;
  }
  Launch(std::move(fn));
}

bool Group::TryGo(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // Check and increment share one lock, so two callers cannot both take the last slot.
    if (cur_ >= limit_) return false;
    ++cur_;
  }
  Launch(std::move(fn));
  return true;
}

void Group::SetLimit(unsigned limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
}

void Group::Launch(std::function<void()> fn) {
  // Detached: a long-lived group (the scheduler's) may run many short tasks;
  // the shared pointer keeps the group alive until the last one ended.
  std::thread([self = shared_from_this(), fn = std::move(fn)] {
    std::optional<errors::Error> err;
    try {
      fn();
    } catch (...) {
      err = errors::FromException(std::current_exception());
    }
    context::CancelFunc cancel;
    {
      std::lock_guard lock(self->mu_);
      if (err) {
        self->errs_.push_back(*err);
        cancel = self->cancel_;
      }
    }
    if (cancel) cancel();
    {
      std::lock_guard lock(self->mu_);
      // The count drops only after the error is stored, so Wait never returns without it.
      --self->cur_;
    }
    self->cv_.notify_all();
  }).detach();
}

std::vector<errors::Error> Group::Wait() {
  std::vector<errors::Error> out;
  context::CancelFunc cancel;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cur_ == 0; });
    out.swap(errs_);
    cancel = cancel_;
  }
  if (cancel) cancel();
  return out;
}

}  // namespace corvane::errgroup
