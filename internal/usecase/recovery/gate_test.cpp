/*
 * Unit tests of the recovery gate using a bare Gate and no use cases: plain runs stand against
 * "recovery-restore", API replays are refused at once, engine replays (WithReplayWait) wait, queue
 * and join, and nested runs pass. Each test reads the gate's counters through its accessors and
 * uses short sleeps and polling to let other threads reach their wait.
 */
#include "internal/usecase/recovery/gate.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::usecase::recovery {
namespace {

using Ctx = context::Context;
using namespace std::chrono_literals;

const objects::Type& Other() { return types::CreateNetworkL2(); }
const objects::Type& Replay() { return types::RecoveryRestore(); }

// True only when f throws an errors::Error of the given kind; no throw, or another kind, gives
// false.
template <typename F>
bool Refused(F&& f, const errors::Error& kind) {
  try {
    f();
  } catch (const errors::Error& e) {
    return errors::Is(e, kind);
  }
  return false;
}

// Eight threads each enter and release 2000 times; any lost update under contention would leave
// the count above zero.
TEST(Gate, ConcurrentRunsLeaveTheCountAtZero) {
  Gate g;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto leave = g.Enter(Ctx::Background(), Other());
        leave();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g.ActiveCases(), 0u);
}

TEST(Gate, ReplayAndOtherRunsExcludeEachOther) {
  Gate g;
  auto leave = g.Enter(Ctx::Background(), Other());
  EXPECT_EQ(g.ActiveCases(), 1u);
  // A refused replay must not touch the count: it stays at the one run that holds it.
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryBlocked()));
  EXPECT_EQ(g.ActiveCases(), 1u);
  leave();

  auto replay = g.Enter(Ctx::Background(), Replay());
  EXPECT_TRUE(g.RecoveryInProgress());
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Other()); }, ErrRecoveryInProgress()));
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryInProgress()));
  {
    // The engine's replay queues instead; this one gives up with its context.
    auto [ctx, cancel] = context::WithTimeout(WithReplayWait(Ctx::Background()), 50ms);
    // The engine's replay queues behind the running API replay, and its 50 ms timeout turns the
    // wait into "in progress".
    EXPECT_TRUE(Refused([&] { g.Enter(ctx, Replay()); }, ErrRecoveryInProgress()));
    // Giving up frees the queue slot, so a later engine replay can queue again.
    EXPECT_FALSE(g.ReplayQueued());
    cancel();
  }
  // The replay's own runs pass uncounted.
  auto marked = g.NewContext(Ctx::Background());
  // Under the gate's mark Enter hands back an empty function and counts nothing.
  auto pass = g.Enter(marked, Other());
  EXPECT_FALSE(pass);
  // The mark survives another value layered over the context, and even a replay passes under it.
  EXPECT_FALSE(g.Enter(context::WithValue(marked, "x", 1), Replay()));
  EXPECT_EQ(g.ActiveCases(), 0u);
  replay();
  EXPECT_FALSE(g.RecoveryInProgress());
  auto after = g.Enter(Ctx::Background(), Other());
  EXPECT_EQ(g.ActiveCases(), 1u);
  after();
}

// The engine's replay waits for the runs under way instead of being skipped;
// meanwhile new runs are refused, runs nested in a running one are not.
TEST(Gate, EngineReplayWaitsAndIsNeverSkipped) {
  Gate g;
  auto running = g.Enter(Ctx::Background(), Other());
  std::atomic<bool> admitted{false};
  auto replay = std::async(std::launch::async, [&] {
    auto leave = g.Enter(WithReplayWait(Ctx::Background()), Replay());
    admitted = true;
    return leave;
  });
  // Polls up to 200 times 5 ms until the async replay has registered itself as pending.
  for (int i = 0; i < 200 && !g.ReplayPending(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(g.ReplayPending());
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Other()); }, ErrRecoveryInProgress()));
  // An API replay is still refused at once.
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryBlocked()));
  // The nested run is let through although a replay waits, and it is counted: two runs now hold
  // the gate.
  auto nested = g.Enter(WithNestedRuns(Ctx::Background()), Other());
  EXPECT_EQ(g.ActiveCases(), 2u);
  running();
  std::this_thread::sleep_for(30ms);
  // After the first run ended the nested one still holds the count at one, so the replay keeps
  // waiting.
  EXPECT_FALSE(admitted);
  nested();
  auto leave = replay.get();
  EXPECT_TRUE(admitted);
  EXPECT_TRUE(g.RecoveryInProgress());
  EXPECT_FALSE(g.ReplayPending());
  leave();
  EXPECT_FALSE(g.RecoveryInProgress());
}

template <typename F>
void Until(F&& f) {
  // Polls f up to 400 times 5 ms, about two seconds, and returns either way; callers assert
  // afterwards.
  for (int i = 0; i < 400 && !f(); ++i) std::this_thread::sleep_for(5ms);
}

// A switch restart's replay that comes while a replay runs is queued behind
// it, never dropped; one more joins the queued one and answers with its
// outcome.
TEST(Gate, EngineReplayQueuesBehindTheRunningOne) {
  // The same sequence runs twice, so a joined request is seen answering both with success and with
  // the queued replay's error.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the queued replay fails" : "the queued replay succeeds");
    Gate g;
    auto running = g.Enter(Ctx::Background(), Replay());  // say, through the API
    auto queued = std::async(std::launch::async, [&] { return g.Enter(WithReplayWait(Ctx::Background()), Replay()); });
    Until([&] { return g.ReplayQueued(); });
    ASSERT_TRUE(g.ReplayQueued());
    // A third replay request arrives while one is queued; it reports "joined" when answered by the
    // queued replay, or the error text it was thrown.
    auto joining = std::async(std::launch::async, [&]() -> std::string {
      try {
        auto leave = g.Enter(WithReplayWait(Ctx::Background()), Replay());
        const bool joined = g.Joined();
        if (leave) leave();
        return joined ? "joined" : "ran on its own";
      } catch (const errors::Error& e) {
        return e.Message();
      }
    });
    // Gives the joining thread time to reach its wait before the refusals below are checked.
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Other()); }, ErrRecoveryInProgress()));
    EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryInProgress()));
    EXPECT_EQ(queued.wait_for(0ms), std::future_status::timeout);
    running();
    auto leave = queued.get();  // admitted once the running replay ended
    EXPECT_TRUE(g.RecoveryInProgress());
    EXPECT_FALSE(g.ReplayQueued());
    // Joined is false here: the queued replay ran on its own thread and this thread never joined.
    EXPECT_FALSE(g.Joined());
    EXPECT_EQ(joining.wait_for(30ms), std::future_status::timeout);  // waits for the queued replay's end
    // The outcome is told before release, since the joiner reads it only once the queued replay's
    // end raises the done count.
    g.ReplayOutcome(fails ? std::optional<errors::Error>(errors::New("item failed")) : std::nullopt);
    leave();
    EXPECT_EQ(joining.get(), fails ? "item failed" : "joined");
    EXPECT_FALSE(g.RecoveryInProgress());
    auto after = g.Enter(Ctx::Background(), Other());
    after();
    EXPECT_EQ(g.ActiveCases(), 0u);
  }
}

TEST(Gate, WaitingReplayGivesUpWithItsContext) {
  Gate g;
  auto running = g.Enter(Ctx::Background(), Other());
  auto [ctx, cancel] = context::WithTimeout(WithReplayWait(Ctx::Background()), 100ms);
  // A plain run, not a replay, holds the gate, so the timed-out wait reports "blocked".
  EXPECT_TRUE(Refused([&] { g.Enter(ctx, Replay()); }, ErrRecoveryBlocked()));
  EXPECT_FALSE(g.ReplayPending());
  // The give-up also dropped the pending count, so new runs are no longer refused.
  auto next = g.Enter(Ctx::Background(), Other());  // no longer refused
  next();
  running();
  cancel();
  EXPECT_EQ(g.ActiveCases(), 0u);
}

}  // namespace
}  // namespace corvane::usecase::recovery
