#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <set>
#include <future>
#include <thread>

#include "internal/adapter/dumper/fake_daemon.h"
#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/usecase/recovery/flush.h"
#include "internal/usecase/recovery/register.h"
#include "internal/usecase/testing.h"
#include "tests/harness/ovs_harness.h"
#include "internal/engine/application/app_service.h"
#include "internal/engine/application/units.h"
#include "pkg/dbus/standin_fixture_test.h"

namespace corvane::engine::application {
namespace {

using namespace std::chrono_literals;
using Ctx = context::Context;

template <typename Pred>
bool Eventually(Pred p, std::chrono::milliseconds within = 5000ms) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return p();
}

class UnitApp : public dbus::testing::StandinTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    return {{"sleeper.service", "ExecStart=sleep 600\n"},
            {"reloader.service", "ExecStart=sleep 600\nExecReload=sleep 0.3\n"},
            {"dumper.service", "ExecStart=sleep 600\n"},
            {"bird.service", "ExecStart=sleep 600\n"},
            {"dead.service", "Type=oneshot\nExecStart=true\n"},
            {"openvswitch-switch.service",
             "Type=oneshot\nRemainAfterExit=yes\nRequires=ovs-vswitchd.service\n"},
            {"ovs-vswitchd.service", "ExecStart=sleep 600\nPartOf=openvswitch-switch.service\n"}};
  }
  void SetUp() override {
    StandinTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterTypes();
    monitor_ = std::make_shared<dbus::Monitor>(10s, 3);
    monitor_->SetBatchWindow(50ms);
    monitor_->Start(Ctx::Background());
    std::this_thread::sleep_for(200ms);  // subscribed before the first change
  }
  void TearDown() override {
    if (monitor_) monitor_->Stop();
    StandinTest::TearDown();
  }
  std::shared_ptr<AppService> App(const std::string& unit) {
    auto app = AppService::NewAppService(TypeQuillon(), unit, {});
    app->SetPauses(50ms, 5000ms);
    app->SetMonitor(monitor_);
    return app;
  }
  // Runs Start in a task; the future holds its error text ("" for none).
  struct Run {
    context::CancelFunc cancel;
    std::future<std::string> done;
    Run() = default;
    Run(Run&&) = default;
    ~Run() {
      if (cancel) cancel();  // an assertion that returned early still ends the app
    }
  };
  Run Launch(const std::shared_ptr<AppService>& app) {
    auto [ctx, cancel] = context::WithCancel(Ctx::Background());
    Run r;
    r.cancel = cancel;
    r.done = std::async(std::launch::async, [app, ctx = ctx]() -> std::string {
      try {
        app->Start(ctx);
        return "";
      } catch (const errors::Error& e) {
        return e.Message();
      }
    });
    return r;
  }
  std::shared_ptr<dbus::Monitor> monitor_;
};

TEST_F(UnitApp, StartsFollowsAndStopsItsUnit) {
  auto app = App("sleeper.service");
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "active");
  r.cancel();
  EXPECT_EQ(r.done.get(), "");
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "inactive");
  EXPECT_EQ(monitor_->EventChannel("sleeper.service"), nullptr);  // unregistered
}

TEST_F(UnitApp, UnitThatNeverBecomesActive) {
  auto app = App("dead.service");
  auto r = Launch(app);
  EXPECT_EQ(r.done.get(), "service dead.service: service unhealthy");
  EXPECT_NE(standin_->ActiveState("dead.service"), "active");
  EXPECT_EQ(app->GetState(), objects::kModeDisabled);
}

TEST_F(UnitApp, FailedUnitIsRestartedAndHooksRun) {
  auto app = App("sleeper.service");
  std::atomic<int> after_restart{0}, on_active{0};
  // A hook that throws what a library throws: logged, and the event thread
  // (and the process) goes on.
  app->ActiveStateAfterRestart = [&](const Ctx&) {
    ++after_restart;
    throw std::runtime_error("[json.exception.type_error.316] invalid UTF-8 byte");
  };
  app->ActiveStateAction = [&](const Ctx&) { ++on_active; };
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  uint32_t pid = standin_->MainPID("sleeper.service");
  standin_->Fail("sleeper.service");
  ASSERT_TRUE(Eventually([&] { return after_restart.load() == 1; }));
  EXPECT_FALSE(app->restarting());
  EXPECT_GE(on_active.load(), 1);
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "active");
  EXPECT_NE(standin_->MainPID("sleeper.service"), pid);
  r.cancel();
  EXPECT_EQ(r.done.get(), "");
}

TEST_F(UnitApp, FailedRestartRequestIsTriedAgainOnTheNextFailure) {
  auto app = App("sleeper.service");
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  standin_->SetNextJobResult("sleeper.service", "failed");
  standin_->Fail("sleeper.service");
  // The application's restart job ends "failed" (the stand-in says so in its
  // log): the flag is cleared, the unit stays down.
  std::string standin_log = standin_->Dir() + "/log/standin.log";
  ASSERT_TRUE(Eventually(
      [&] {
        std::ifstream in(standin_log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("restart sleeper.service: failed") != std::string::npos;
      },
      20000ms));
  ASSERT_TRUE(Eventually([&] { return !app->restarting(); }, 10000ms));
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "failed");
  // The next failure event makes a new, successful attempt.
  standin_->Fail("sleeper.service");
  EXPECT_TRUE(Eventually([&] { return standin_->ActiveState("sleeper.service") == "active"; }, 10000ms));
  r.cancel();
  EXPECT_EQ(r.done.get(), "");
}

TEST_F(UnitApp, BeforeStopErrorIsReturnedAndTheUnitStillStops) {
  auto app = App("sleeper.service");
  app->BeforeStop = [](const Ctx&) { throw errors::New("before stop broke"); };
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  r.cancel();
  EXPECT_EQ(r.done.get(), "before stop broke");
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "inactive");
}

TEST_F(UnitApp, FailedHookAfterStartStopsTheUnitAgain) {
  auto app = App("sleeper.service");
  app->AfterWaitForReady = [](const Ctx&) { throw errors::New("not healthy enough"); };
  auto r = Launch(app);
  EXPECT_EQ(r.done.get(), "not healthy enough");
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "inactive");
}

// The switch application against a real switch: the harness's database,
// and ovs-vswitchd as the unit's main process, so that its control socket
// ("ovs-vswitchd.<pid>.ctl", the daemon's default) carries the process id
// that the application reads from the unit.
class OvsUnitApp : public UnitApp {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    tests::harness::OvsHarness::Options options;
    options.switch_daemon = false;
    ovs_ = std::make_unique<tests::harness::OvsHarness>(options);
    UnitApp::SetUp();
  }
  void TearDown() override {
    try {
      adapter::ovs::Del(Ctx::Background());  // a test that failed half way
    } catch (const errors::Error&) {
    }
    usecase::recovery::SetFlushSource(nullptr);
    InstallSeams({});
    UnitApp::TearDown();
    ovs_.reset();
  }
  tests::harness::SystemdStandin::Units Units() override {
    auto units = UnitApp::Units();
    std::string exec = "ExecStart=env";
    for (const auto& kv : ovs_->Env()) exec += " " + kv;
    for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
      std::string path = std::string(d) + "/ovs-vswitchd";
      if (std::filesystem::exists(path)) {
        exec += " " + path;
        break;
      }
    }
    exec += " " + ovs_->DbEndpoint() + " --enable-dummy=override --no-chdir --log-file=" + ovs_->Dir() +
            "/ovs-vswitchd.log -vconsole:off\n";
    units["ovs-vswitchd.service"] = exec + "PartOf=openvswitch-switch.service\n";
    return units;
  }
  std::shared_ptr<Ovs> OvsApp() {
    auto app = New<Ovs>(Ctx::Background(), {WithSwitchPaths(ovs_->DbEndpoint(), ovs_->Dir())});
    app->SetPauses(50ms, 5000ms);
    app->SetMonitor(monitor_);
    return app;
  }
  // A control-socket command through the process-wide client: it reaches
  // the daemon only under the daemon's current process id.
  bool SwitchAnswers() {
    try {
      adapter::ovs::FlushFDB(Ctx::Background(), "br0");
      return true;
    } catch (const errors::Error&) {
      return false;
    }
  }
  std::unique_ptr<tests::harness::OvsHarness> ovs_;
};

// The application makes the process-wide switch client, which the facade
// and the flush then use; the daemon restarting (faster than the restart
// window allows) is followed by its new process id in the same client and
// a replay each time; the stop drops the client.
TEST_F(OvsUnitApp, MakesTheSwitchClientAndFollowsTheDaemon) {
  std::atomic<int> replays{0};
  Seams seams;
  // Every other replay throws a library's exception: the restart hook logs
  // it and the next restart replays again.
  seams.RecoveryRestore = [&](const Ctx&) {
    if (++replays % 2 == 1) throw std::runtime_error("[json.exception.type_error.316] invalid UTF-8 byte");
  };
  InstallSeams(seams);
  usecase::testing::EnsureInit();
  usecase::recovery::Register();
  ovs_->Vsctl({"--no-wait", "add-br", "br0", "--", "set", "Bridge", "br0", "external_ids:network=n1",
               "external_ids:overlay=l2"});

  auto app = OvsApp();
  // The database was reachable: the client exists from construction on.
  auto client = adapter::ovs::GetClient(Ctx::Background());
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }, 10000ms));
  EXPECT_EQ(app->VswitchdPID(), static_cast<int64_t>(standin_->MainPID("ovs-vswitchd.service")));
  ASSERT_TRUE(Eventually([&] { return SwitchAnswers(); }, 10000ms));
  EXPECT_EQ(adapter::ovs::GetClient(Ctx::Background()), client);
  ASSERT_TRUE(Eventually([&] { return adapter::ovs::ListBridges(Ctx::Background()).size() == 1; }));

  // The engine's flush reads the switch through the same client.
  usecase::recovery::FlushResolved found;
  usecase::recovery::CurrentFlushSource()->Resolve(Ctx::Background(), log::Disabled(), found);
  EXPECT_EQ(found.networks["l2"], std::vector<std::string>{"n1"});
  std::vector<std::string> plan;
  for (const auto& step : usecase::recovery::Flush::Plan(found, false)) {
    plan.push_back(step.useCase->GetName() + (step.request ? " " + step.request->ShortDebugString() : ""));
  }
  EXPECT_NE(std::find(plan.begin(), plan.end(), "delete-network-l2 network_uuid: \"n1\""), plan.end())
      << ::testing::PrintToString(plan);

  for (int i = 1; i <= 4; ++i) {
    const int64_t before = app->VswitchdPID();
    dbus::ServiceAction(Ctx::Background(), "openvswitch-switch.service", dbus::ActionType::kRestart);
    ASSERT_TRUE(Eventually([&] { return replays.load() >= i; }, 10000ms)) << "restart " << i;
    // A restart seen half way (inactive first) makes the application restart
    // the unit itself once more: wait for the daemon to settle.
    EXPECT_TRUE(Eventually([&] {
      auto pid = static_cast<int64_t>(standin_->MainPID("ovs-vswitchd.service"));
      return pid != 0 && app->VswitchdPID() == pid;
    })) << "restart " << i;
    EXPECT_NE(app->VswitchdPID(), before) << "restart " << i;
    EXPECT_TRUE(Eventually([&] { return SwitchAnswers(); }, 10000ms)) << "restart " << i;
  }
  EXPECT_EQ(adapter::ovs::GetClient(Ctx::Background()), client) << "the client was made again";

  r.cancel();
  EXPECT_EQ(r.done.get(), "");
  EXPECT_EQ(standin_->ActiveState("ovs-vswitchd.service"), "inactive");
  EXPECT_THROW(adapter::ovs::GetClient(Ctx::Background()), errors::Error);
  try {
    usecase::recovery::CurrentFlushSource()->Resolve(Ctx::Background(), log::Disabled(), found);
    ADD_FAILURE() << "a flush read a switch that is gone";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, usecase::recovery::ErrNoFlushSource())) << e.Message();
  }
  client.reset();
}

// Without a reachable database the client is made once the unit is up; a
// start that cannot reach the database fails and stops the unit again.
TEST_F(OvsUnitApp, ClientThatCannotBeMadeFailsTheStart) {
  auto app = New<Ovs>(Ctx::Background(), {WithSwitchPaths("unix:" + ovs_->Dir() + "/none.sock", ovs_->Dir())});
  app->SetPauses(50ms, 5000ms);
  app->SetMonitor(monitor_);
  EXPECT_THROW(adapter::ovs::GetClient(Ctx::Background()), errors::Error);
  auto r = Launch(app);
  ASSERT_EQ(r.done.wait_for(15s), std::future_status::ready);
  EXPECT_NE(r.done.get(), "");
  EXPECT_EQ(standin_->ActiveState("ovs-vswitchd.service"), "inactive");
  EXPECT_THROW(adapter::ovs::GetClient(Ctx::Background()), errors::Error);
}

// An activation held by the restart window is followed once: the unit's
// later changes (a reload, which repeats the activation's timestamp) do not
// run the follow-up work again.
TEST_F(UnitApp, HeldActivationIsFollowedOnce) {
  auto monitor = std::make_shared<dbus::Monitor>(10s, 1);
  monitor->SetBatchWindow(50ms);
  monitor->Start(Ctx::Background());
  std::this_thread::sleep_for(200ms);
  auto app = App("reloader.service");
  app->SetMonitor(monitor);
  std::mutex mu;
  std::vector<uint64_t> followed;  // the activation each follow-up ran for
  app->ActiveStateAfterRestart = [&](const Ctx&) {
    std::lock_guard lock(mu);
    followed.push_back(standin_->ActiveEnterTimestamp("reloader.service"));
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return followed.size();
  };
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  for (size_t i = 1; i <= 2; ++i) {  // the second is past the window of one
    dbus::ServiceAction(Ctx::Background(), "reloader.service", dbus::ActionType::kRestart);
    ASSERT_TRUE(Eventually([&] { return count() >= i; })) << "restart " << i;
    ASSERT_TRUE(Eventually([&] { return standin_->ActiveState("reloader.service") == "active"; }));
  }
  for (int i = 0; i < 2; ++i) {
    dbus::ServiceAction(Ctx::Background(), "reloader.service", dbus::ActionType::kReload);
    std::this_thread::sleep_for(300ms);
  }
  {
    std::lock_guard lock(mu);
    std::set<uint64_t> distinct(followed.begin(), followed.end());
    EXPECT_EQ(distinct.size(), followed.size()) << "an activation was followed twice";
  }
  r.cancel();
  EXPECT_EQ(r.done.get(), "");
  monitor->Stop();
}

// The dumper application asks the daemon's health service on its socket:
// a serving daemon keeps its unit, any other answer (or none) stops it.
TEST_F(UnitApp, DumperIsCheckedThroughItsHealthService) {
  using adapter::dumper::testing::FakeDaemon;
  struct Case {
    const char* name;
    std::optional<FakeDaemon::Health> health;
    bool healthy;
  } cases[] = {
      {"serving", FakeDaemon::Health::kServing, true},
      {"not serving", FakeDaemon::Health::kNotServing, false},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string socket = standin_->Dir() + "/dumper.sock";
    std::unique_ptr<FakeDaemon> daemon;
    if (c.health) daemon = std::make_unique<FakeDaemon>(socket, *c.health);
    auto app = New<Dumper>(Ctx::Background(), {});
    ASSERT_NE(app, nullptr);
    app->SetPauses(50ms, 5000ms);
    app->SetMonitor(monitor_);
    app->SetServerSocket(socket);
    auto r = Launch(app);
    if (c.healthy) {
      ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; })) << c.name;
      EXPECT_EQ(standin_->ActiveState("dumper.service"), "active") << c.name;
      r.cancel();
      EXPECT_EQ(r.done.get(), "") << c.name;
    } else {
      EXPECT_EQ(r.done.get(), "service dumper.service: service unhealthy") << c.name;
    }
    EXPECT_EQ(standin_->ActiveState("dumper.service"), "inactive") << c.name;
    daemon.reset();
    std::filesystem::remove(socket);
  }
}

// A BIRD unit whose control socket does not answer is started, found
// unhealthy after three tries, and stopped again: never left running
// unchecked, and the failed start is left to the scheduler.
TEST_F(UnitApp, BirdThatDoesNotAnswerIsStoppedAgain) {
  auto app = New<Bird>(Ctx::Background(), {});
  ASSERT_NE(app, nullptr);
  app->SetPauses(50ms, 5000ms);
  app->SetMonitor(monitor_);
  app->SetControlSocket(standin_->Dir() + "/no-bird.ctl");
  auto r = Launch(app);
  ASSERT_EQ(r.done.wait_for(10s), std::future_status::ready) << "BIRD's unit was kept without an answer";
  EXPECT_EQ(r.done.get(), "service bird.service: service unhealthy");
  EXPECT_NE(standin_->ActiveEnterTimestamp("bird.service"), 0u);  // it was started
  EXPECT_EQ(standin_->ActiveState("bird.service"), "inactive");
  EXPECT_EQ(app->GetState(), objects::kModeDisabled);
}

// The same with a real BIRD as the unit's daemon, its control socket in a
// directory of the test's own.
class BirdUnitApp : public UnitApp {
 protected:
  BirdUnitApp() {
    char tmpl[] = "/tmp/corvane-birdapp.XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~BirdUnitApp() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  tests::harness::SystemdStandin::Units Units() override {
    auto units = UnitApp::Units();
    std::ofstream(dir_ + "/bird.conf") << "router id 192.0.2.1;\nlog \"" << dir_ << "/bird.log\" all;\nprotocol device {}\n";
    units["bird.service"] = "ExecStart=" + std::string(kBird) + " -f -c " + dir_ + "/bird.conf -s " + Socket() +
                            " -P " + dir_ + "/bird.pid\n";
    return units;
  }
  void SetUp() override {
    if (!std::filesystem::exists(kBird)) GTEST_SKIP() << kBird << " is not installed";
    ASSERT_FALSE(dir_.empty());
    UnitApp::SetUp();
  }
  std::string Socket() const { return dir_ + "/bird.ctl"; }
  std::shared_ptr<Bird> BirdApp() {
    auto app = New<Bird>(Ctx::Background(), {});
    app->SetPauses(300ms, 5000ms);  // BIRD opens its socket a moment after it started
    app->SetMonitor(monitor_);
    app->SetControlSocket(Socket());
    return app;
  }
  static constexpr const char* kBird = "/usr/sbin/bird";
  std::string dir_;
};

TEST_F(BirdUnitApp, AnsweringBirdKeepsItsUnit) {
  auto app = BirdApp();
  auto r = Launch(app);
  // Enabled only once the check has passed, which needs BIRD's own answer.
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }, 10000ms))
      << "bird log: " << std::ifstream(dir_ + "/bird.log").rdbuf();
  EXPECT_EQ(standin_->ActiveState("bird.service"), "active");
  EXPECT_TRUE(std::filesystem::exists(Socket()));
  // The check at the end of an Enable follows BIRD: it answers now ...
  EXPECT_NO_THROW(app->WaitForEnable(Ctx::Background()));
  // ... and a hung BIRD (its socket still accepting) is reported within
  // the caller's deadline.
  const auto pid = static_cast<pid_t>(standin_->MainPID("bird.service"));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto [ctx, cancel] = context::WithTimeout(Ctx::Background(), 1s);
  context::CancelGuard guard(cancel);
  auto began = std::chrono::steady_clock::now();
  try {
    app->WaitForEnable(ctx);
    ADD_FAILURE() << "a stopped BIRD passed the check";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "service bird.service: service unhealthy");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  ::kill(pid, SIGCONT);
  r.cancel();
  EXPECT_EQ(r.done.get(), "");
  EXPECT_EQ(standin_->ActiveState("bird.service"), "inactive");
}

TEST_F(BirdUnitApp, BirdAnsweringElsewhereIsStoppedAgain) {
  auto app = BirdApp();
  app->SetControlSocket(dir_ + "/other.ctl");
  auto r = Launch(app);
  ASSERT_EQ(r.done.wait_for(10s), std::future_status::ready) << "BIRD's unit was kept without an answer";
  EXPECT_EQ(r.done.get(), "service bird.service: service unhealthy");
  EXPECT_NE(standin_->ActiveEnterTimestamp("bird.service"), 0u);
  EXPECT_EQ(standin_->ActiveState("bird.service"), "inactive");
}

TEST_F(UnitApp, EnableWithoutAgent) {
  ResetRegistry();
  auto app = App("sleeper.service");
  try {
    app->Enable(Ctx::Background());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound()));
    EXPECT_NE(e.Message().find("application: agent"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(app->GetMode(), objects::kModeEnabled);
}

}  // namespace
}  // namespace corvane::engine::application
