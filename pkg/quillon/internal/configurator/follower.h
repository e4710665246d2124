// Runs one long task (the reader, the router) exactly while it is wanted.
// The configurator says what it wants on every change of the bridge list;
// however fast the wishes come, one owner task starts and stops the work,
// and only the latest wish counts: no task waits its turn behind another,
// and a stop is never lost to a start still under way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/quillon/internal/context.h"

namespace corvane::quillon::internal::configurator {

class Follower {
 public:
  // `task` runs in the owner task until the scope it is given ends.
  explicit Follower(std::function<void(const Context&)> task) : task_(std::move(task)) {}

  // Records the wish. Wanted and not running: the owner task is started in
  // `parent`'s group (it ends once the work is no longer wanted). Not
  // wanted: the running work's scope ends (this does not wait).
  void Want(const Context& parent, bool on);
  // The number of wishes so far (the generation of the latest one).
  uint64_t Generation();

 private:
  void own(Context parent);

  const std::function<void(const Context&)> task_;
  std::mutex mu_;  // guards wanted_, generation_, owner_, run_
  bool wanted_ = false;
  uint64_t generation_ = 0;
  bool owner_ = false;          // an owner task runs
  std::optional<Context> run_;  // the scope of the work that runs now
};

}  // namespace corvane::quillon::internal::configurator
