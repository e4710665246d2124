/*
 * Tests the Scheduler against TestEntity, whose mode and state are single bytes where 255 means
 * running or wanted and 0 means stopped. Each test adds entities before or after wrapping the
 * scheduler in Running, which runs Start on its own thread. Because the scheduler acts
 * asynchronously, each test then polls with Eventually. Start is the only place TestEntity changes
 * state, and it only ever sets 255. So the tests that read state as 0 after a run expect the
 * scheduler to have reset it.
 */
#include "internal/common/parallel/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane::common::parallel {
namespace {

using namespace std::chrono_literals;
using Ctx = context::Context;

// An entity that wants to run while its mode is 255.
class TestEntity : public Entity {
 public:
  // kRun blocks until its context ends, kFail throws an errors::Error, kReturn ends at once
  // without error, and kCrash throws an exception that is not an errors::Error.
  enum class Behaviour { kRun, kFail, kReturn, kCrash };
  explicit TestEntity(Behaviour b = Behaviour::kRun, uuid::UUID id = uuid::UUID::New()) : b_(b), id_(id) {}

  // These are atomics because the test thread and the scheduler's tasks read and write them at the
  // same time.
  std::atomic<uint8_t> mode{255};
  std::atomic<uint8_t> state{0};
  std::atomic<int> starts{0};
  std::atomic<int> running{0};
  std::atomic<int> updates{0};
  std::atomic<bool> fail_update{false};
  std::mutex mu;
  // Guarded by mu; the restart test measures the pauses between failed starts from these times.
  std::vector<std::chrono::steady_clock::time_point> start_times;

  // An entity that never ran counts as completed, since state starts at 0.
  bool Completed() override { return state == 0; }
  uuid::UUID GetID() override { return id_; }
  bool MayStart() override { return mode == 255 && state == 0; }
  bool MayStop() override { return state == 255 && mode == 0; }
  // True when every bit of mode is also set in state. Mode 0 is always Ok, and mode 255 needs
  // state 255. Mode 1 with state 0 gives 0 != 1, and it can never reach state 255 because MayStart
  // wants mode 255.
  bool Ok() override { return (state & mode) == mode; }
  void SetMode(objects::Mode m) override { mode = m.value(); }
  void SetState(objects::Mode s) override { state = s.value(); }
  void Start(const Ctx& ctx) override {
    ++starts;
    {
      std::lock_guard lock(mu);
      start_times.push_back(std::chrono::steady_clock::now());
    }
    switch (b_) {
      case Behaviour::kFail: throw errors::New("start failed");
      case Behaviour::kReturn: return;
      case Behaviour::kCrash: throw std::runtime_error("crashed");
      case Behaviour::kRun: break;
    }
    // Only kRun reaches this point, so running counts live tasks that block until cancelled.
    ++running;
    state = 255;
    ctx.Wait();
    // Because of this delay, running reading 0 right after Stop shows that Start waited for the
    // task to finish.
    std::this_thread::sleep_for(50ms);  // stopping takes a moment
    --running;
  }
  void Update(const Ctx&) override {
    ++updates;
    if (fail_update) throw errors::New("update failed");
  }

 private:
  Behaviour b_;
  uuid::UUID id_;
};

// Checks every 5 ms until the deadline, then checks once more so that a late success still counts.
template <typename Pred>
bool Eventually(Pred p, std::chrono::milliseconds within = 3000ms) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (p()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return p();
}

// The thread's lambda captures this, so a Running must stay where it is built. errs is written by
// the thread and may be read only after the join in Stop.
struct Running {
  std::shared_ptr<Scheduler> s;
  context::CancelFunc cancel;
  std::thread t;
  std::vector<errors::Error> errs;
  explicit Running(std::shared_ptr<Scheduler> sched) : s(std::move(sched)) {
    auto [ctx, c] = context::WithCancel(Ctx::Background());
    cancel = c;
    t = std::thread([this, ctx = ctx] { errs = s->Start(ctx); });
  }
  std::vector<errors::Error> Stop() {
    cancel();
    t.join();
    return errs;
  }
};

// A 10 ms first pause, an 80 ms cap and 16 kept errors keep the restart tests short.
RestartPolicy Fast() { return RestartPolicy{10ms, 80ms, 16}; }

TEST(Scheduler, EmptyIsOkAndCompleted) {
  auto s = Scheduler::New();
  EXPECT_TRUE(s->Ok());
  EXPECT_TRUE(s->Completed());
}

TEST(Scheduler, AddBeforeStartAndDuplicates) {
  auto s = Scheduler::New(Fast());
  auto id = uuid::UUID::New();
  auto a = std::make_shared<TestEntity>(TestEntity::Behaviour::kRun, id);
  auto b = std::make_shared<TestEntity>(TestEntity::Behaviour::kRun, id);
  s->Add(Ctx::Background(), a);  // returns at once: nothing listens
  // b has the same ID as a, so it is not stored: Get returns a, and b is never started.
  s->Add(Ctx::Background(), b);
  EXPECT_EQ(s->Get(id), a);
  Running r(s);
  EXPECT_TRUE(Eventually([&] { return a->running == 1; }));
  EXPECT_TRUE(s->Ok());
  EXPECT_EQ(b->starts, 0);
  auto errs = r.Stop();
  EXPECT_TRUE(errs.empty());
  // Start returned only after the entity's Start did.
  EXPECT_EQ(a->running, 0);
  // State is back at 0 after Stop even though TestEntity never resets it.
  EXPECT_EQ(a->state, 0);
}

TEST(Scheduler, AddWhileRunningStartsAndWaits) {
  auto s = Scheduler::New(Fast());
  Running r(s);
  std::this_thread::sleep_for(20ms);
  auto a = std::make_shared<TestEntity>();
  s->Add(Ctx::Background(), a);
  EXPECT_TRUE(Eventually([&] { return a->running == 1; }));
  r.Stop();
}

TEST(Scheduler, StartAndStopInOneCheck) {
  auto s = Scheduler::New(Fast());
  auto a = std::make_shared<TestEntity>();
  // Both questions answer true: started, then its context is cancelled.
  struct Both : TestEntity {
    bool MayStop() override { return true; }
  };
  auto both = std::make_shared<Both>();
  s->Add(Ctx::Background(), both);
  Running r(s);
  EXPECT_TRUE(Eventually([&] { return both->starts >= 1; }));
  EXPECT_TRUE(Eventually([&] { return both->running == 0; }));
  both->mode = 0;  // stop it from being started over and over
  r.Stop();
}

TEST(Scheduler, ModeChangeAndUpdateStartAndStop) {
  auto s = Scheduler::New(Fast());
  auto a = std::make_shared<TestEntity>();
  // With mode 0, MayStart is false, so nothing starts until an Update triggers a re-check.
  a->mode = 0;
  s->Add(Ctx::Background(), a);
  Running r(s);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(a->starts, 0);
  a->mode = 255;
  // An Update with no errors is followed by a re-check, which now finds MayStart true.
  EXPECT_TRUE(s->Update(Ctx::Background()).empty());
  EXPECT_TRUE(Eventually([&] { return a->running == 1; }));
  a->mode = 0;
  EXPECT_TRUE(s->Update(Ctx::Background()).empty());
  EXPECT_TRUE(Eventually([&] { return a->running == 0 && a->state == 0; }));
  // One start covers the whole cycle: the stop path does not start it again.
  EXPECT_EQ(a->starts, 1);
  EXPECT_TRUE(r.Stop().empty());
}

TEST(Scheduler, UpdateErrorsAreReturnedWithoutCheck) {
  auto s = Scheduler::New(Fast());
  auto a = std::make_shared<TestEntity>();
  auto b = std::make_shared<TestEntity>();
  a->mode = 0;
  b->mode = 0;
  a->fail_update = true;
  s->Add(Ctx::Background(), a);
  s->Add(Ctx::Background(), b);
  Running r(s);
  std::this_thread::sleep_for(20ms);
  b->mode = 255;
  // Only a fails its Update. Both entities are still updated, and the single error comes back.
  auto errs = s->Update(Ctx::Background());
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "update failed");
  EXPECT_EQ(a->updates, 1);
  EXPECT_EQ(b->updates, 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(b->starts, 0);  // no re-check after a failed update
  r.Stop();
}

TEST(Scheduler, FailingStartIsRestartedWithGrowingPauseAndBoundedErrors) {
  // The pauses are expected to be 0, 50, 100, 200 and then 400 ms at the cap. Only 5 of the 8 or
  // more errors are kept.
  auto s = Scheduler::New(RestartPolicy{50ms, 400ms, 5});
  auto a = std::make_shared<TestEntity>(TestEntity::Behaviour::kFail);
  s->Add(Ctx::Background(), a);
  Running r(s);
  EXPECT_TRUE(Eventually([&] { return a->starts >= 8; }, 5000ms));
  auto errs = r.Stop();
  EXPECT_EQ(errs.size(), 5u);  // bounded
  for (auto& e : errs) EXPECT_EQ(e.Message(), "start failed");
  std::lock_guard lock(a->mu);
  auto& t = a->start_times;
  ASSERT_GE(t.size(), 6u);
  // A slack of a few milliseconds below the nominal 100 and 400 ms pauses allows for timer
  // granularity.
  EXPECT_LT(t[1] - t[0], 100ms);  // the first retry is fast (no pause)
  EXPECT_GE(t[3] - t[2], 95ms);   // then the pause grows
  EXPECT_GE(t[5] - t[4], 390ms);  // up to its cap
}

TEST(Scheduler, CrashIsLoggedAndBecomesTheError) {
  // One-second pauses mean only the first crash falls inside the 30 ms window.
  auto s = Scheduler::New(RestartPolicy{1s, 1s, 16});
  auto a = std::make_shared<TestEntity>(TestEntity::Behaviour::kCrash);
  s->Add(Ctx::Background(), a);
  Running r(s);
  EXPECT_TRUE(Eventually([&] { return a->starts >= 1; }));
  std::this_thread::sleep_for(30ms);
  auto errs = r.Stop();
  ASSERT_GE(errs.size(), 1u);
  EXPECT_NE(errs[0].Message().find("crashed"), std::string::npos);
  EXPECT_EQ(a->state, 0);
}

TEST(Scheduler, ReturningEntityIsStartedAgain) {
  auto s = Scheduler::New(Fast());
  auto a = std::make_shared<TestEntity>(TestEntity::Behaviour::kReturn);
  s->Add(Ctx::Background(), a);
  Running r(s);
  // Each run ends without error, which resets the pacing, so restarts come fast. Mode 0 then ends
  // the restarting so that Stop returns no errors.
  EXPECT_TRUE(Eventually([&] { return a->starts >= 5; }));
  a->mode = 0;
  EXPECT_TRUE(r.Stop().empty());
}

TEST(Scheduler, DeleteLeavesTheTaskRunning) {
  auto s = Scheduler::New(Fast());
  auto a = std::make_shared<TestEntity>();
  auto b = std::make_shared<TestEntity>();
  b->mode = 1;  // never Ok: it cannot start (MayStart wants 255)
  s->Add(Ctx::Background(), a);
  s->Add(Ctx::Background(), b);
  Running r(s);
  EXPECT_TRUE(Eventually([&] { return a->running == 1; }));
  // One entity that is not Ok makes the whole scheduler not Ok.
  EXPECT_FALSE(s->Ok());
  s->Delete(Ctx::Background(), b->GetID());
  EXPECT_TRUE(s->Ok());
  s->Delete(Ctx::Background(), a->GetID());
  EXPECT_EQ(s->Get(a->GetID()), nullptr);
  std::this_thread::sleep_for(30ms);
  // The deleted entity's task is still running, and the Stop that follows still waits for it.
  EXPECT_EQ(a->running, 1);
  r.Stop();
  EXPECT_EQ(a->running, 0);
}

TEST(Scheduler, StartCanRunAgain) {
  auto s = Scheduler::New(Fast());
  auto a = std::make_shared<TestEntity>();
  s->Add(Ctx::Background(), a);
  {
    Running r(s);
    EXPECT_TRUE(Eventually([&] { return a->running == 1; }));
    r.Stop();
  }
  {
    Running r(s);
    EXPECT_TRUE(Eventually([&] { return a->running == 1; }));
    r.Stop();
  }
  // Two starts show that the second Start of the same scheduler started the entity again.
  EXPECT_EQ(a->starts, 2);
}

}  // namespace
}  // namespace corvane::common::parallel
