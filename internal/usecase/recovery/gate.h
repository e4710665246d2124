// The recovery gate: keeps the journal replay and every other use-case run
// apart.
//
// While "recovery-restore" runs, every run that does not carry the replay's
// mark is refused ("recovery in progress"). The replay is admitted only
// while no other run is under way; an API caller is refused at once
// ("recovery is blocked", or "recovery in progress" while a replay runs).
// The engine's own replays (bootstrap, the switch restart) are never
// skipped: one waits for the runs under way to end, bounded by its context
// (meanwhile new runs are refused, so it cannot be starved), or queues
// behind a replay that runs. One engine replay at most waits in the queue:
// a further request joins it (that replay starts after the request, so it
// covers it) and answers with its outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "internal/usecase/usecase.h"

namespace corvane::usecase::recovery {

class Gate : public usecase::Gate {
 public:
  std::function<void()> Enter(const context::Context& ctx, const objects::Type& type) override;
  // Runs under this context pass uncounted (the replay's own runs).
  context::Context NewContext(const context::Context& ctx) override;

  // The running replay's outcome (no error: success), told by the replay
  // before it ends; requests that joined the queued replay answer with it.
  void ReplayOutcome(std::optional<errors::Error> err);
  // Whether the calling thread's replay request was answered by a queued
  // replay that ran after it: its own run has nothing left to do.
  bool Joined();

  uint64_t ActiveCases();
  bool RecoveryInProgress();
  bool ReplayPending();
  bool ReplayQueued();

 private:
  static bool isRecoveryStarted(const context::Context& ctx);
  std::function<void()> enterReplay(const context::Context& ctx, std::unique_lock<std::mutex>& lock);
  std::function<void()> admitReplay();

  std::mutex mu_;  // guards the fields below
  std::condition_variable released_;
  uint64_t activeCases_ = 0;
  bool recoveryInProgress_ = false;
  int pendingReplays_ = 0;      // engine replays waiting for the runs under way
  bool queued_ = false;         // an engine replay waits behind the running one
  uint64_t replaysStarted_ = 0;
  uint64_t replaysDone_ = 0;
  std::optional<errors::Error> outcome_;  // of the last replay that told it
  std::set<std::thread::id> joined_;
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
