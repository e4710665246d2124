/*
 * Tests the use-case base: staged runs whose undo steps replay last-added-first with a single log
 * record, the live, bounded context that undo steps get after a cancelled run, Transaction replay
 * edge cases, the four outcomes of EnsureNoDuplicate, and Runner's retry, logging and failure
 * paths. The Runner tests send the default logger at info level to a captured file and register
 * test use cases under existing types.
 */
#include "internal/usecase/entry.h"

#include <gtest/gtest.h>

#include "internal/usecase/testing.h"

namespace corvane::usecase {
namespace {

using testing::CapturedLog;
using testing::EnsureInit;

// Three stages; the second fails when asked to. Each stage registers two
// undo steps.
class StagedUseCase : public Entry {
 public:
  // Every test points this at its own vector; stages and undo steps append to it so the run order
  // can be compared.
  std::vector<std::string>* trail = nullptr;
  // RunWithRollback must throw this exact error back; the test checks that with SameAs.
  errors::Error failure = errors::New("stage two failed");
  bool fail_second = true;

  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    Transaction tx = NewTransaction();
    // The stages capture tx by reference so they can add undo steps while the body runs; each undo
    // step captures this so it writes to trail.
    return RunWithRollback(ctx, tx, [&]() -> std::shared_ptr<Message> {
      Exec(ctx, [&](const context::Context&) {
        trail->push_back("stage 1");
        // 1a is added before 1b, so the replay runs undo 1b first.
        tx.AddRollback([this](const context::Context&) { trail->push_back("undo 1a"); });
        tx.AddRollback([this](const context::Context&) { trail->push_back("undo 1b"); });
      });
      Exec(ctx, [&](const context::Context&) {
        trail->push_back("stage 2");
        // The throw comes before undo 2 is added, so a failed stage two leaves only the two steps
        // of stage one, and stage three never runs.
        if (fail_second) throw failure;
        tx.AddRollback([this](const context::Context&) { trail->push_back("undo 2"); });
      });
      Exec(ctx, [&](const context::Context&) { trail->push_back("stage 3"); });
      return nullptr;
    });
  }
  std::string Type() const override { return "staged"; }
};

TEST(StagesTest, FailingStageRollsBackLastAddedFirst) {
  CapturedLog captured;
  std::vector<std::string> trail;
  StagedUseCase uc;
  uc.trail = &trail;
  uc.SetLogger(captured.logger());
  try {
    uc.Run(context::Context::Background());
    FAIL() << "the failure was swallowed";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(e.SameAs(uc.failure)) << "the stage's own error comes back";
  }
  EXPECT_EQ(trail, (std::vector<std::string>{"stage 1", "stage 2", "undo 1b", "undo 1a"}));
  auto records = captured.Records();
  // Only Exec writes a record; no undo step throws, so Rollback adds nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["msg"], "Running use-case failed");
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_EQ(records[0]["error"], "stage two failed") << "text, not a trace";

  trail.clear();
  uc.fail_second = false;
  // This time the body returns normally, so the three steps that were added are never played.
  uc.Run(context::Context::Background());
  EXPECT_EQ(trail, (std::vector<std::string>{"stage 1", "stage 2", "stage 3"})) << "success runs no undo step";
}

// A client that hangs up mid-run cancels the run's context; the undo steps
// must still get a live context (with the run's values) to undo with.
TEST(StagesTest, RollbacksOfACancelledRunGetALiveBoundedContext) {
  // The context carries "held" = 7 and can be cancelled, so the test can check which properties
  // the undo context keeps.
  auto [ctx, cancel] = context::WithCancel(context::WithValue(context::Context::Background(), "held", 7));
  Transaction tx = NewTransaction();
  std::optional<bool> undo_done;
  std::optional<int> undo_value;
  bool undo_bounded = false;
  tx.AddRollback([&](const context::Context& undo) {
    undo_done = undo.Done();
    undo_value = undo.ValueAs<int>("held");
    undo_bounded = undo.Deadline().has_value();
  });
  EXPECT_THROW(RunWithRollback(ctx, tx,
                               [&]() -> std::shared_ptr<Message> {
                                 // The body cancels its own context and then fails because of that
                                 // cancellation, which is how a client that hangs up ends a run.
                                 cancel();
                                 ctx.ThrowIfDone();
                                 return nullptr;
                               }),
               errors::Error);
  ASSERT_TRUE(undo_done.has_value());
  // The undo context comes from WithoutCancel, so the parent's cancellation does not reach it.
  EXPECT_FALSE(*undo_done) << "the undo step saw the caller's cancellation";
  EXPECT_EQ(undo_value, 7) << "the run's values reach the undo steps";
  // The deadline comes from WithTimeout with kRollbackTimeout.
  EXPECT_TRUE(undo_bounded) << "the undo steps run under a limit of their own";
}

TEST(StagesTest, EntryWithoutLoggerAndPackageExecAreSilent) {
  StagedUseCase uc;
  // With no SetLogger call, Log() returns the disabled logger, which drops the record.
  EXPECT_NO_THROW(uc.Log().Info("dropped"));
  std::vector<std::string> trail;
  EXPECT_THROW(Exec(context::Context::Background(),
                    [&](const context::Context&) { throw errors::New("x"); }),
               errors::Error);
  // A non-error exception from a stage becomes an error with its text.
  try {
    // Entry::Exec turns a std::runtime_error into an errors::Error that carries its what() text.
    uc.Exec(context::Context::Background(), [](const context::Context&) { throw std::runtime_error("plain"); });
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "plain");
  }
}

TEST(TransactionTest, RollbackEdges) {
  std::vector<int> order;
  Transaction empty;
  empty.Rollback(context::Context::Background());

  Transaction tx;
  tx.AddRollback([&](const context::Context&) { order.push_back(1); });
  // The middle step throws; Rollback logs the failure and still runs steps 3 and 1.
  tx.AddRollback([&](const context::Context&) { throw errors::New("undo failed"); });
  tx.AddRollback([&](const context::Context&) { order.push_back(3); });
  tx.Rollback(context::Context::Background());
  // The step list is kept after a replay, so the second call gives 3, 1 again.
  tx.Rollback(context::Context::Background());
  EXPECT_EQ(order, (std::vector<int>{3, 1, 3, 1})) << "a throwing step stops nothing; a second call runs all again";
}

// EnsureNoDuplicate calls Type() on a fresh instance to name the kind, here "l2".
struct Network {
  std::string Type() const { return "l2"; }
};

TEST(EnsureNoDuplicateTest, Cases) {
  const auto id = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  int lookups = 0;
  objects::GetterByID<Network> missing = [&](const context::Context&, const uuid::UUID&) -> std::shared_ptr<Network> {
    ++lookups;
    // The not-found error is wrapped by Errorf, and errors::Is still finds it, so this lookup
    // counts as "absent".
    throw errors::Errorf("network {}", objects::ErrObjectNotFound());
  };
  objects::GetterByID<Network> found = [](const context::Context&, const uuid::UUID&) {
    return std::make_shared<Network>();
  };
  objects::GetterByID<Network> null_found = [](const context::Context&, const uuid::UUID&) {
    // IsNil treats an empty pointer as absent, so no duplicate is reported.
    return std::shared_ptr<Network>();
  };
  const errors::Error broken = errors::New("database gone");
  objects::GetterByID<Network> failing = [&](const context::Context&, const uuid::UUID&) -> std::shared_ptr<Network> {
    // Any error other than not-found becomes "failed to verify", and the cause is kept for
    // errors::Is.
    throw broken;
  };
  auto ctx = context::Context::Background();

  EnsureNoDuplicate(ctx, missing, uuid::UUID());
  EXPECT_EQ(lookups, 0) << "the nil UUID is not looked up";
  EXPECT_NO_THROW(EnsureNoDuplicate(ctx, missing, id));
  EXPECT_EQ(lookups, 1);
  EXPECT_NO_THROW(EnsureNoDuplicate(ctx, null_found, id));
  try {
    EnsureNoDuplicate(ctx, found, id);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrDuplicate()));
    // The ErrDuplicate text comes first, followed by the kind and the UUID.
    EXPECT_EQ(e.Message(), "already exists: l2 6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  }
  try {
    EnsureNoDuplicate(ctx, failing, id);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, broken));
    EXPECT_EQ(e.Message(), "failed to verify \"l2\" existence: database gone");
  }
}

// Fails until its attempt count reaches `succeed_on`.
class FlakyUseCase : public Entry, public HasLoad {
 public:
  // These are static so the count runs across every instance built from the registered type.
  static inline int attempts = 0;
  static inline int succeed_on = 2;
  std::shared_ptr<Message> Run(const context::Context&) override {
    // With succeed_on = 2, the first call throws "not yet" and the second returns.
    if (++attempts < succeed_on) throw errors::New("not yet");
    return nullptr;
  }
  std::string Type() const override { return "flaky"; }
  void Load(std::vector<uint8_t> payload) override {
    // An empty payload makes Load throw an exception that is not an errors::Error, so the run
    // fails before Run is ever called.
    if (payload.empty()) throw std::runtime_error("not implemented");
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureInit();
    // EnsureInit runs before the default logger is pointed at the captured file; TearDown sends it
    // to /dev/null again.
    log::Default().Update({log::WithSeverity(log::kLevelInfo), log::WithOutput({captured_.path()})});
  }
  void TearDown() override { log::Default().Update({log::WithOutput({"/dev/null"})}); }
  CapturedLog captured_;
};

TEST_F(RunnerTest, RetriesUntilSuccessAndLogsEachFailure) {
  Register(types::Flush(), Make<FlakyUseCase>());
  const auto task = uuid::UUID::New();
  Runner r = NewRunner("reply", {1}, types::Flush(), task);
  // Type() is "runner-", then the type's String() ("flush/usecase"), a dash and the task UUID.
  EXPECT_EQ(r.Type(), "runner-flush/usecase-" + task.String());
  auto resp = r.Run(context::Context::Background(), 3, std::chrono::milliseconds(1));
  EXPECT_FALSE(resp.err);
  auto records = captured_.Records();
  // Attempt 1 fails and is logged, attempt 2 succeeds, and then the info record "finished" is
  // written: 2 records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["msg"], "Attempt 1: not yet");
  EXPECT_EQ(records[0]["owner"], r.Type());
  EXPECT_EQ(records[1]["level"], "INFO");
  EXPECT_EQ(records[1]["msg"], fmt::format("Received task [{}] with usecase {}[flush] finished", task.String(),
                                           types::Flush().GetID()));
}

TEST_F(RunnerTest, UnknownTypeUsesEveryAttempt) {
  // Nothing is registered for InitEngine, so every attempt fails with unknown use-case.
  Runner r = NewRunner("reply", {1}, types::InitEngine(), uuid::UUID::New());
  auto resp = r.Run(context::Context::Background(), 3, std::chrono::milliseconds(1));
  ASSERT_TRUE(resp.err);
  EXPECT_EQ(resp.err->Message(), "attempt exceeds maximum allowed number of attempts");
  auto records = captured_.Records();
  // There are three attempt records; after the third, attempt >= attempts replaces the error, and
  // a fourth record reports it.
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i]["msg"], fmt::format("Attempt {}: usecase: unknown use-case `init-engine`", i + 1));
  }
  EXPECT_NE(records[3]["msg"].get<std::string>().find("finished with error"), std::string::npos);
  EXPECT_EQ(records[3]["error"], "attempt exceeds maximum allowed number of attempts");

  // Zero attempts still makes one.
  Runner once = NewRunner("reply", {1}, types::InitEngine(), uuid::UUID::New());
  // Zero attempts: attempt 1 runs, fails, and 1 >= 0 stops the loop, which adds two records: 4 + 2
  // = 6.
  EXPECT_TRUE(once.Run(context::Context::Background(), 0, std::chrono::milliseconds(0)).err);
  EXPECT_EQ(captured_.Records().size(), 6u);
}

TEST_F(RunnerTest, AnExceptionWhileBuildingEndsTheTask) {
  // Reset the count, because RetriesUntilSuccess left it raised.
  FlakyUseCase::attempts = 0;
  Register(types::RecoveryRestore(), Make<FlakyUseCase>());
  Runner r = NewRunner("reply", {}, types::RecoveryRestore(), uuid::UUID::New());
  // The runtime_error is not caught by the inner catch, which takes only errors::Error; the outer
  // catch ends the task, so no "Attempt" record is written and there is no retry.
  auto resp = r.Run(context::Context::Background(), 3, std::chrono::milliseconds(1));
  ASSERT_TRUE(resp.err);
  EXPECT_EQ(resp.err->Message(), "not implemented");
  EXPECT_EQ(FlakyUseCase::attempts, 0) << "no attempt ran";
  auto records = captured_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0]["msg"].get<std::string>().find("finished with error"), std::string::npos);
}

}  // namespace
}  // namespace corvane::usecase
