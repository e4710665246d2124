// The recovery gate: keeps the journal replay and every other use-case run
// apart.
//
// While "recovery-restore" runs, every run that does not carry the replay's
// mark is refused ("recovery in progress"). The replay is admitted only
// while no other run is under way; an API caller is refused at once
// ("recovery is blocked"), while the engine's own replays (bootstrap, the
// switch restart) wait for the running ones to end, bounded by their
// context: meanwhile the replay is pending and new runs are refused, so it
// cannot be starved and is never skipped for good.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "internal/usecase/usecase.h"

namespace corvane::usecase::recovery {

class Gate : public usecase::Gate {
 public:
  std::function<void()> Enter(const context::Context& ctx, const objects::Type& type) override;
  // Runs under this context pass uncounted (the replay's own runs).
  context::Context NewContext(const context::Context& ctx) override;

  uint64_t ActiveCases();
  bool RecoveryInProgress();
  bool ReplayPending();

 private:
  static bool isRecoveryStarted(const context::Context& ctx);

  std::mutex mu_;  // guards the fields below
  std::condition_variable released_;
  uint64_t activeCases_ = 0;
  bool recoveryInProgress_ = false;
  int pendingReplays_ = 0;
};

// A context whose "recovery-restore" waits for the runs under way instead
// of being refused: the engine's own replays use it.
context::Context WithReplayWait(const context::Context& ctx);
// A context for the runs that an admitted run makes inside itself (the
// flush's deletes): they are counted, and admitted while a replay waits.
context::Context WithNestedRuns(const context::Context& ctx);

// The installed gate (null before Register).
std::shared_ptr<Gate> DefaultGate();

}  // namespace corvane::usecase::recovery
