#include "pkg/quillon/internal/configurator/follower.h"

namespace corvane::quillon::internal::configurator {

void Follower::Want(const Context& parent, bool on) {
  std::lock_guard lock(mu_);
  ++generation_;
  wanted_ = on;
  if (!on) {
    if (run_) run_->Cancel();
    return;
  }
  if (!owner_) {
    owner_ = true;
    parent.Go([this, parent] { own(parent); });
  }
}

uint64_t Follower::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void Follower::own(Context parent) {
  std::unique_lock lock(mu_);
  // A wish that came while the work ran is met here: wanted again after a
  // stop runs it again; no longer wanted ends the owner.
  while (wanted_ && !parent.Ctx().Done()) {
    Context run = NewContext(parent.Ctx());
    run_ = run;
    lock.unlock();
    task_(run);
    run.Cancel();
    lock.lock();
    run_.reset();
  }
  owner_ = false;
}

}  // namespace corvane::quillon::internal::configurator
