/*
 * Keeps the journal replay ("recovery-restore") and every other use-case run apart. Enter returns
 * a release function that the caller must invoke when its run ends; an empty function means the
 * run passed uncounted. All counters live under mu_, and each release notifies released_ so that
 * waiting engine replays re-check their turn. Three context flags steer a call: the gate's own
 * mark (the replay's inner runs), the replay-wait mark (engine replays that wait instead of being
 * refused) and the nested mark (runs made inside an admitted run, let through while a replay
 * waits).
 */
#include "internal/usecase/recovery/gate.h"

#include <chrono>

namespace corvane::usecase::recovery {

namespace {
const std::string kGateContextKey = "recovery-gate";
const std::string kReplayWaitKey = "recovery-gate-wait";
const std::string kNestedKey = "recovery-gate-nested";

// A key that is absent, or holds something other than a bool, reads as false.
bool Flag(const context::Context& ctx, const std::string& key) { return ctx.ValueAs<bool>(key).value_or(false); }
}  // namespace

context::Context WithReplayWait(const context::Context& ctx) { return context::WithValue(ctx, kReplayWaitKey, true); }
context::Context WithNestedRuns(const context::Context& ctx) { return context::WithValue(ctx, kNestedKey, true); }

bool Gate::isRecoveryStarted(const context::Context& ctx) { return Flag(ctx, kGateContextKey); }

context::Context Gate::NewContext(const context::Context& ctx) { return context::WithValue(ctx, kGateContextKey, true); }

std::function<void()> Gate::Enter(const context::Context& ctx, const objects::Type& type) {
  // The replay's own runs skip the lock and the counters entirely; returning an empty function is
  // how callers learn there is nothing to release.
  if (isRecoveryStarted(ctx)) return {};
  std::unique_lock lock(mu_);
  if (&type == &types::RecoveryRestore()) {
    if (Flag(ctx, kReplayWaitKey)) return enterReplay(ctx, lock);
    // An API replay is never queued: a running or queued replay refuses it with "in progress", and
    // live runs refuse it with "blocked".
    if (recoveryInProgress_ || queued_) throw ErrRecoveryInProgress();
    if (activeCases_ > 0) throw ErrRecoveryBlocked();
    return admitReplay();
  }
  if (recoveryInProgress_) throw ErrRecoveryInProgress();
  // A waiting or queued engine replay refuses new runs, so a stream of new runs cannot keep
  // activeCases_ above zero forever; nested runs still pass because the run that made them must
  // finish first.
  if ((pendingReplays_ > 0 || queued_) && !Flag(ctx, kNestedKey)) throw ErrRecoveryInProgress();
  ++activeCases_;
  return [this] {
    std::lock_guard l(mu_);
    --activeCases_;
    released_.notify_all();
  };
}

// Callers hold mu_. outcome_ is cleared so that a request joining this replay cannot pick up the
// previous replay's outcome; replaysStarted_ and replaysDone_ let joiners tell which replay has
// ended.
std::function<void()> Gate::admitReplay() {
  recoveryInProgress_ = true;
  ++replaysStarted_;
  outcome_.reset();
  return [this] {
    std::lock_guard l(mu_);
    recoveryInProgress_ = false;
    ++replaysDone_;
    released_.notify_all();
  };
}

// An engine replay: admitted when nothing runs; else it waits for the runs
// under way, or queues behind the running replay, or joins the one queued.
std::function<void()> Gate::enterReplay(const context::Context& ctx, std::unique_lock<std::mutex>& lock) {
  // These flags record what this request itself holds (a pending count or the one queue slot), so
  // leave undoes exactly that and nothing held by others.
  bool pending = false, queued = false;
  auto leave = [&] {
    if (pending) --pendingReplays_;
    if (queued) queued_ = false;
    pending = queued = false;
    released_.notify_all();
  };
  for (;;) {
    // Admitted only when nothing runs and the queue slot is either free or this request's own; a
    // newcomer cannot overtake the queued replay.
    if (!recoveryInProgress_ && activeCases_ == 0 && (queued || !queued_)) {
      leave();
      return admitReplay();
    }
    if (recoveryInProgress_ || queued_) {
      if (pending) {
        --pendingReplays_;
        pending = false;
      }
      if (!queued && queued_) {
        // Join the queued replay: it starts after this request, so its
        // outcome is this request's.
        const uint64_t target = replaysStarted_ + 1;
        while (replaysDone_ < target && (queued_ || recoveryInProgress_) && !ctx.Done()) {
          released_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (replaysDone_ >= target) {
          // The joined replay failed, so this request fails with the same error instead of running
          // again.
          if (outcome_) throw *outcome_;
          // Keyed by thread id, so Joined answers only on the thread that called Enter, until the
          // returned function erases it.
          joined_.insert(std::this_thread::get_id());
          return [this] {
            std::lock_guard l(mu_);
            joined_.erase(std::this_thread::get_id());
          };
        }
        if (ctx.Done()) throw errors::Wrap(ErrRecoveryInProgress(), *ctx.Err());
        // The queue slot and the running replay both went away before target was reached, so this
        // request loops round to queue or be admitted itself.
        continue;  // the queued replay gave up: take its place
      }
      if (!queued) {
        queued_ = queued = true;
      }
    } else if (!pending) {
      ++pendingReplays_;
      pending = true;
    }
    if (ctx.Done()) {
      // Read before leave, so the error reflects why it was waiting: a running replay gives "in
      // progress", live runs give "blocked".
      const bool inProgress = recoveryInProgress_;
      leave();
      throw errors::Wrap(inProgress ? ErrRecoveryInProgress() : ErrRecoveryBlocked(), *ctx.Err());
    }
    // The 50 ms bound makes the loop re-check ctx.Done even when no release wakes it.
    released_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void Gate::ReplayOutcome(std::optional<errors::Error> err) {
  std::lock_guard l(mu_);
  outcome_ = std::move(err);
}

bool Gate::Joined() {
  std::lock_guard l(mu_);
  return joined_.contains(std::this_thread::get_id());
}

bool Gate::ReplayQueued() {
  std::lock_guard l(mu_);
  return queued_;
}

uint64_t Gate::ActiveCases() {
  std::lock_guard l(mu_);
  return activeCases_;
}
bool Gate::RecoveryInProgress() {
  std::lock_guard l(mu_);
  return recoveryInProgress_;
}
bool Gate::ReplayPending() {
  std::lock_guard l(mu_);
  return pendingReplays_ > 0;
}

}  // namespace corvane::usecase::recovery
