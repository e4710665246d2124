#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <future>
#include <thread>

#include "internal/adapter/dumper/fake_daemon.h"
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
  app->ActiveStateAfterRestart = [&](const Ctx&) { ++after_restart; };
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

// The switch daemon restarting faster than the restart window allows: the
// Open vSwitch application still follows every new process id and asks for
// the replay each time.
TEST_F(UnitApp, OvsFollowsTheSwitchDaemonPastTheRestartWindow) {
  std::atomic<int> replays{0};
  Seams seams;
  seams.RecoveryRestore = [&](const Ctx&) { ++replays; };
  InstallSeams(seams);
  auto ovs = New<Ovs>(Ctx::Background(), {});
  ovs->SetPauses(50ms, 5000ms);
  ovs->SetMonitor(monitor_);
  auto r = Launch(ovs);
  ASSERT_TRUE(Eventually([&] { return ovs->GetState() == objects::kModeEnabled; }));
  EXPECT_EQ(ovs->VswitchdPID(), static_cast<int64_t>(standin_->MainPID("ovs-vswitchd.service")));
  for (int i = 1; i <= 4; ++i) {
    dbus::ServiceAction(Ctx::Background(), "openvswitch-switch.service", dbus::ActionType::kRestart);
    ASSERT_TRUE(Eventually([&] { return replays.load() >= i; })) << "restart " << i;
    // A restart seen half way (inactive first) makes the application restart
    // the unit itself once more: wait for the daemon to settle.
    EXPECT_TRUE(Eventually([&] {
      return ovs->VswitchdPID() == static_cast<int64_t>(standin_->MainPID("ovs-vswitchd.service"));
    })) << "restart " << i;
  }
  r.cancel();
  EXPECT_EQ(r.done.get(), "");
  EXPECT_EQ(standin_->ActiveState("ovs-vswitchd.service"), "inactive");
  InstallSeams({});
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
