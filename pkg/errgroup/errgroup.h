// A task group that keeps every task's error, in the order the tasks ended.
//
// Starting a task never blocks (Go ignores the limit; TryGo respects it),
// and Wait hands the collected errors over and empties the list. A group
// made by WithContext cancels its context at the first failure and when it
// has been waited for.
//
// A task fails by throwing errors::Error. Any other exception that escapes
// a task is recorded as an error too: a task thread must not end the process.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::errgroup {

class Group : public std::enable_shared_from_this<Group> {
 public:
  static std::shared_ptr<Group> NewGroup();
  // A group and a child of `ctx` that the group cancels.
  static std::pair<std::shared_ptr<Group>, context::Context> WithContext(const context::Context& ctx);

  void Go(std::function<void()> fn);
  // Starts nothing and gives false while `limit` tasks run (0 for a new group).
  bool TryGo(std::function<void()> fn);
  void SetLimit(unsigned limit);
  // Waits for every started task; gives the errors and empties the list.
  std::vector<errors::Error> Wait();

 private:
  Group() = default;
  void Launch(std::function<void()> fn);

  std::mutex mu_;  // guards cur_, limit_, errs_
  std::condition_variable cv_;
  unsigned cur_ = 0;
  unsigned limit_ = 0;
  std::vector<errors::Error> errs_;
  context::CancelFunc cancel_;
};

}  // namespace corvane::errgroup
