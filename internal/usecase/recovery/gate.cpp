#include "internal/usecase/recovery/gate.h"

#include <chrono>

namespace corvane::usecase::recovery {

namespace {
const std::string kGateContextKey = "recovery-gate";
const std::string kReplayWaitKey = "recovery-gate-wait";
const std::string kNestedKey = "recovery-gate-nested";

bool Flag(const context::Context& ctx, const std::string& key) { return ctx.ValueAs<bool>(key).value_or(false); }
}  // namespace

context::Context WithReplayWait(const context::Context& ctx) { return context::WithValue(ctx, kReplayWaitKey, true); }
context::Context WithNestedRuns(const context::Context& ctx) { return context::WithValue(ctx, kNestedKey, true); }

bool Gate::isRecoveryStarted(const context::Context& ctx) { return Flag(ctx, kGateContextKey); }

context::Context Gate::NewContext(const context::Context& ctx) { return context::WithValue(ctx, kGateContextKey, true); }

std::function<void()> Gate::Enter(const context::Context& ctx, const objects::Type& type) {
  if (isRecoveryStarted(ctx)) return {};
  std::unique_lock lock(mu_);
  if (recoveryInProgress_) throw ErrRecoveryInProgress();
  if (&type == &types::RecoveryRestore()) {
    if (activeCases_ > 0) {
      if (!Flag(ctx, kReplayWaitKey)) throw ErrRecoveryBlocked();
      ++pendingReplays_;
      while (activeCases_ > 0 && !recoveryInProgress_ && !ctx.Done()) {
        released_.wait_for(lock, std::chrono::milliseconds(50));
      }
      --pendingReplays_;
      if (recoveryInProgress_) throw ErrRecoveryInProgress();
      if (activeCases_ > 0) throw errors::Wrap(ErrRecoveryBlocked(), *ctx.Err());
    }
    recoveryInProgress_ = true;
    return [this] {
      std::lock_guard l(mu_);
      recoveryInProgress_ = false;
      released_.notify_all();
    };
  }
  if (pendingReplays_ > 0 && !Flag(ctx, kNestedKey)) throw ErrRecoveryInProgress();
  ++activeCases_;
  return [this] {
    std::lock_guard l(mu_);
    --activeCases_;
    released_.notify_all();
  };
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
