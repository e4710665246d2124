// A set of background threads that are joined as soon as they end, so that
// a long-running owner (the pool, the monitor) does not keep one finished
// thread per discarded connection until its own end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::dbus {

class TaskSet {
 public:
  TaskSet() = default;
  ~TaskSet() { JoinAll(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts `fn` on a thread of its own; first joins the tasks that ended.
  // Never called from a task that JoinAll waits for on the same set.
  void Spawn(std::function<void()> fn);
  // Waits for every task, including tasks started while it waits.
  void JoinAll();
  // Threads started and not yet joined (running, or ended a moment ago).
  size_t Size();

 private:
  std::vector<std::thread> takeFinishedLocked();

  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
};

}  // namespace corvane::dbus
