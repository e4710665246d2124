/*
 * Tests the use-case registry and runner with a recording use case and a recording gate.
 * ProbeUseCase appends to a shared Probe whatever Set and Run did, ProbeConstructor counts builds,
 * and RecordingGate logs entries and leaves and can refuse. Registering a type twice stops the
 * process, so each test registers a type that no earlier test in this process has used. Death
 * tests make their registrations in a child process.
 */
#include "internal/usecase/usecase.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "internal/usecase/entry.h"
#include "internal/usecase/testing.h"

namespace corvane::usecase {
namespace {

using testing::CapturedLog;
using testing::EnsureInit;

// Records what the runner did to it.
struct Probe {
  int built = 0;
  std::vector<std::string> events;
};

class ProbeUseCase : public Entry, public HasSet {
 public:
  static inline Probe* probe = nullptr;
  static inline std::mutex* mu = nullptr;  // set by tests that run in parallel
  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    {
      // A default unique_lock owns nothing, so the events are locked only when a test has set mu.
      std::unique_lock<std::mutex> lock;
      if (mu != nullptr) lock = std::unique_lock<std::mutex>(*mu);
      probe->events.push_back("run");
    }
    Log().Info("inside", {{"k", "v"}});
    // The log line is written before the failure, so a failing run still logs "inside".
    if (fail_) throw errors::New("boom");
    if (!log::FromContext(ctx)) probe->events.push_back("no context logger");
    return nullptr;
  }
  std::string Type() const override { return "probe"; }
  void Set(std::any value) override {
    probe->events.push_back("set");
    // Only a bool works here; any other type makes std::any_cast throw std::bad_any_cast.
    fail_ = std::any_cast<bool>(value);
  }

 private:
  bool fail_ = false;
};

Constructor ProbeConstructor(Probe* p) {
  ProbeUseCase::probe = p;
  // Counting builds in the constructor lets tests tell a refused run, where nothing is built, from
  // one that ran.
  return [p](const context::Context& ctx, const std::vector<Option>& options) {
    p->built++;
    return Make<ProbeUseCase>()(ctx, options);
  };
}

class RecordingGate : public Gate {
 public:
  std::vector<std::string> events;
  bool refuse = false;
  std::function<void()> Enter(const context::Context&, const objects::Type& type) override {
    events.push_back("enter " + type.GetName());
    if (refuse) throw ErrRecoveryInProgress();
    // The leave function captures the gate itself; the test's own shared_ptr keeps it alive until
    // leave runs.
    return [this] { events.push_back("leave"); };
  }
  context::Context NewContext(const context::Context& ctx) override { return ctx; }
};

TEST(TypesTest, AllNamesDeclaredOnceInPackageUsecase) {
  const auto& all = types::All();
  // The set's size matching the list's size proves that no name repeats.
  EXPECT_EQ(all.size(), 158u);
  std::set<std::string> names;
  for (const auto* t : all) {
    EXPECT_EQ(t->GetPackage(), "usecase") << t->GetName();
    names.insert(t->GetName());
  }
  EXPECT_EQ(names.size(), 158u);
  EXPECT_EQ(types::CreateNetworkL2().GetName(), "create-network-l2");
  EXPECT_EQ(types::Marker().String(), "/usecase");
  EXPECT_EQ(&types::DumperMergeGet(), &types::DumperMergeGet()) << "one Type per name";
}

TEST(RunTest, UnknownUseCaseIsPlainAndSilent) {
  EnsureInit();
  CapturedLog captured;
  SetLogger(captured.logger());
  auto gate = std::make_shared<RecordingGate>();
  SetRecoveryGate(gate);
  try {
    usecase::Run(context::Context::Background(), types::RecoverySave());
    FAIL() << "ran an unregistered use case";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "usecase: unknown use-case `recovery-save`");
    EXPECT_FALSE(e.HasFrames());
  }
  SetRecoveryGate(nullptr);
  // The type look-up fails before the gate is asked or a logger is derived, so neither sees
  // anything.
  EXPECT_TRUE(gate->events.empty()) << "the gate is not asked";
  EXPECT_TRUE(captured.Records().empty());
}

TEST(RunTest, DuplicateRegistrationStopsStartUp) {
  // The "threadsafe" style re-runs the test binary for the death statement, so these registrations
  // happen only in that child and leave this process's registry untouched; the child is expected
  // to exit with code 2.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EnsureInit();
        Register(types::GetFdb(), Make<InvalidUseCase>());
        Register(types::GetFdb(), Make<InvalidUseCase>());
      },
      ::testing::ExitedWithCode(2), "usecase: Register called twice for use-case \"get-fdb\"");
}

class RecoveryHookUseCase : public InvalidUseCase, public HasRegisterRecovery {
 public:
  static inline int calls = 0;
  static inline bool fail = false;
  void RegisterRecovery() override {
    ++calls;
    if (fail) throw errors::New("journal kind refused");
  }
};

TEST(RunTest, RegisterCallsTheRecoveryHookOnceAndItsFailureStops) {
  EnsureInit();
  Register(types::CreateNetworkL3(), Make<RecoveryHookUseCase>());
  // One call, from the probe use case that Register builds; Run never calls the hook.
  EXPECT_EQ(RecoveryHookUseCase::calls, 1);
  EXPECT_TRUE(IsRegistered(types::CreateNetworkL3()));
  EXPECT_GT(types::CreateNetworkL3().GetID(), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // As in the duplicate test, the failing flag is set inside the death-test child, so it stays
  // false in this process.
  EXPECT_EXIT(
      {
        EnsureInit();
        RecoveryHookUseCase::fail = true;
        Register(types::CreateNetworkL2c(), Make<RecoveryHookUseCase>());
      },
      ::testing::ExitedWithCode(2), "journal kind refused");
}

TEST(RunTest, GateIsAskedFirstAndLeftAfterwards) {
  EnsureInit();
  Probe probe;
  Register(types::CreateNetworkL2(), ProbeConstructor(&probe));
  auto gate = std::make_shared<RecordingGate>();
  SetRecoveryGate(gate);

  // "set" comes before "run" because options are applied while the constructor builds the use
  // case.
  usecase::Run(context::Context::Background(), types::CreateNetworkL2(), {WithValue(false)});
  EXPECT_EQ(gate->events, (std::vector<std::string>{"enter create-network-l2", "leave"}));
  EXPECT_EQ(probe.events, (std::vector<std::string>{"set", "run"}));

  // A failing run still leaves the gate, and its error comes back unchanged.
  gate->events.clear();
  // The failure is "boom" from ProbeUseCase::Run, thrown after the gate's leave function was
  // armed.
  EXPECT_THROW(usecase::Run(context::Context::Background(), types::CreateNetworkL2(), {WithValue(true)}), errors::Error);
  EXPECT_EQ(gate->events, (std::vector<std::string>{"enter create-network-l2", "leave"}));

  // A refusal builds nothing and applies no option.
  gate->refuse = true;
  gate->events.clear();
  probe = Probe{};
  bool option_called = false;
  try {
    usecase::Run(context::Context::Background(), types::CreateNetworkL2(), {[&](UseCase&) { option_called = true; }});
    FAIL() << "the gate's refusal was ignored";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrRecoveryInProgress()));
  }
  EXPECT_EQ(probe.built, 0);
  EXPECT_FALSE(option_called);
  // No "leave", because Enter threw before it returned a leave function.
  EXPECT_EQ(gate->events, (std::vector<std::string>{"enter create-network-l2"}));
  SetRecoveryGate(nullptr);
}

TEST(RunTest, EachRunGetsItsOwnLoggerNestedInTheCallers) {
  EnsureInit();
  Probe probe;
  Register(types::GetNetworkL2(), ProbeConstructor(&probe));
  CapturedLog captured;
  SetLogger(captured.logger());
  usecase::Run(context::Context::Background(), types::GetNetworkL2());
  usecase::Run(context::Context::Background(), types::GetNetworkL2());
  auto engine = captured.logger().WithGroup("application").With({{"type", "engine"}});
  // The third run's context carries a logger already grouped under "application", so its use-case
  // group nests inside that group.
  usecase::Run(engine.NewContext(context::Context::Background()), types::GetNetworkL2());

  auto records = captured.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["use-case"]["type"], "get-network-l2");
  EXPECT_EQ(records[0]["use-case"]["k"], "v") << records[0].dump();
  EXPECT_EQ(records[0]["use-case"]["id"].get<std::string>().size(), 36u);
  EXPECT_NE(records[0]["use-case"]["id"], records[1]["use-case"]["id"]);
  EXPECT_EQ(records[2]["application"]["type"], "engine");
  EXPECT_EQ(records[2]["application"]["use-case"]["type"], "get-network-l2") << records[2].dump();

  // Without a parent and without a context logger nothing is written.
  SetLogger(log::Disabled());
  // Background carries no logger and the parent is disabled, so this run's "inside" line goes
  // nowhere.
  usecase::Run(context::Context::Background(), types::GetNetworkL2());
  EXPECT_EQ(captured.Records().size(), 3u);
}

TEST(RunTest, ConcurrentRunsGetDifferentIds) {
  EnsureInit();
  Probe probe;
  Register(types::GetNetworkL3(), ProbeConstructor(&probe));
  CapturedLog captured;
  // All eight threads share one context logger, so distinct ids can come only from the per-run
  // UUID.
  auto ctx = captured.logger().NewContext(context::Context::Background());
  std::vector<std::thread> threads;
  std::mutex mu;  // guards probe.events, which the runs append to
  // A static pointer read by every ProbeUseCase::Run; it is cleared after the joins so later tests
  // run unlocked.
  ProbeUseCase::mu = &mu;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { usecase::Run(ctx, types::GetNetworkL3()); });
  }
  for (auto& t : threads) t.join();
  ProbeUseCase::mu = nullptr;
  std::set<std::string> ids;
  for (const auto& r : captured.Records()) ids.insert(r["use-case"]["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 8u);
}

TEST(RunTest, OptionsWithoutHooksAreIgnored) {
  EnsureInit();
  // get-fdb was registered earlier only inside a death-test child, so this is its first
  // registration in this process.
  Register(types::GetFdb(), Make<InvalidUseCase>());
  // "invalid"-like use case: has Load and Set but no recovery hooks.
  try {
    // Neither option has a hook on InvalidUseCase, so the run reaches its Run, which fails with
    // ErrInvalidUseCase.
    usecase::Run(context::Context::Background(), types::GetFdb(), {WithRecoverable(), WithoutSave()});
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, objects::ErrInvalidUseCase()));
  }
  Probe probe;
  Register(types::GetNetworks(), ProbeConstructor(&probe));
  // ProbeUseCase implements neither HasLoad nor HasSkipSave, so both options do nothing; with no
  // WithValue, fail_ stays false.
  EXPECT_NO_THROW(usecase::Run(context::Context::Background(), types::GetNetworks(), {WithPayload({1, 2}), WithoutSave()}));
}

TEST(InvalidTest, KeepsThePayloadAndFails) {
  EnsureInit();
  auto uc = NewInvalid(context::Context::Background(), {WithPayload({0, 1, 255})});
  auto* invalid = dynamic_cast<InvalidUseCase*>(uc.get());
  ASSERT_NE(invalid, nullptr);
  ASSERT_TRUE(invalid->Config());
  EXPECT_EQ(invalid->Config()->Encode(), (std::vector<uint8_t>{0, 1, 255}));
  try {
    usecase::Run(context::Context::Background(), types::Invalid(), {WithPayload({7})});
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "received invalid usecase");
  }
  EXPECT_THROW(invalid->Set(1), errors::Error);
}

}  // namespace
}  // namespace corvane::usecase
