/*
 * Runs callables on threads of their own and joins each thread soon after it ends. When its
 * function returns or throws, a task moves its own std::thread from running_ to finished_ under
 * mu_. Spawn joins those finished threads before it starts a new one. JoinAll takes both maps'
 * threads and joins them, looping until a pass finds none. Exceptions thrown by a task's function
 * are swallowed.
 */
#include "pkg/dbus/tasks.h"

namespace corvane::dbus {

// Caller holds mu_; the threads are handed out so they are joined after the lock is released,
// since a task needs mu_ to move itself to finished_.
std::vector<std::thread> TaskSet::takeFinishedLocked() {
  std::vector<std::thread> out;
  out.swap(finished_);
  return out;
}

void TaskSet::Spawn(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended = takeFinishedLocked();
    uint64_t id = next_++;
    // The new thread moves itself to finished_ under the same lock, so it
    // is in running_ before it can look for itself there.
    running_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       try {
                         fn();
                       } catch (...) {
                       }
                       std::lock_guard done(mu_);
                       // JoinAll may already have moved this thread out of running_; then the
                       // lookup misses and JoinAll joins it instead.
                       if (auto it = running_.find(id); it != running_.end()) {
                         finished_.push_back(std::move(it->second));
                         running_.erase(it);
                       }
                     }));
  }
  for (auto& t : ended) t.join();
}

void TaskSet::JoinAll() {
  // Repeats because tasks can spawn more tasks while earlier ones are being joined.
  for (;;) {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all = takeFinishedLocked();
      for (auto& [id, t] : running_) all.push_back(std::move(t));
      running_.clear();
    }
    if (all.empty()) return;
    for (auto& t : all) t.join();
  }
}

size_t TaskSet::Size() {
  std::lock_guard lock(mu_);
  return running_.size() + finished_.size();
}

}  // namespace corvane::dbus
