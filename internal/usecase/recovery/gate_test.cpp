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

template <typename F>
bool Refused(F&& f, const errors::Error& kind) {
  try {
    f();
  } catch (const errors::Error& e) {
    return errors::Is(e, kind);
  }
  return false;
}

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
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryBlocked()));
  EXPECT_EQ(g.ActiveCases(), 1u);
  leave();

  auto replay = g.Enter(Ctx::Background(), Replay());
  EXPECT_TRUE(g.RecoveryInProgress());
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Other()); }, ErrRecoveryInProgress()));
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryInProgress()));
  EXPECT_TRUE(Refused([&] { g.Enter(WithReplayWait(Ctx::Background()), Replay()); }, ErrRecoveryInProgress()));
  // The replay's own runs pass uncounted.
  auto marked = g.NewContext(Ctx::Background());
  auto pass = g.Enter(marked, Other());
  EXPECT_FALSE(pass);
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
  for (int i = 0; i < 200 && !g.ReplayPending(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(g.ReplayPending());
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Other()); }, ErrRecoveryInProgress()));
  // An API replay is still refused at once.
  EXPECT_TRUE(Refused([&] { g.Enter(Ctx::Background(), Replay()); }, ErrRecoveryBlocked()));
  auto nested = g.Enter(WithNestedRuns(Ctx::Background()), Other());
  EXPECT_EQ(g.ActiveCases(), 2u);
  running();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(admitted);
  nested();
  auto leave = replay.get();
  EXPECT_TRUE(admitted);
  EXPECT_TRUE(g.RecoveryInProgress());
  EXPECT_FALSE(g.ReplayPending());
  leave();
  EXPECT_FALSE(g.RecoveryInProgress());
}

TEST(Gate, WaitingReplayGivesUpWithItsContext) {
  Gate g;
  auto running = g.Enter(Ctx::Background(), Other());
  auto [ctx, cancel] = context::WithTimeout(WithReplayWait(Ctx::Background()), 100ms);
  EXPECT_TRUE(Refused([&] { g.Enter(ctx, Replay()); }, ErrRecoveryBlocked()));
  EXPECT_FALSE(g.ReplayPending());
  auto next = g.Enter(Ctx::Background(), Other());  // no longer refused
  next();
  running();
  cancel();
  EXPECT_EQ(g.ActiveCases(), 0u);
}

}  // namespace
}  // namespace corvane::usecase::recovery
