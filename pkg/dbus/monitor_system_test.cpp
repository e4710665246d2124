#include <gtest/gtest.h>

#include "pkg/dbus/monitor.h"
#include "pkg/dbus/standin_fixture_test.h"

namespace corvane::dbus {
namespace {

using namespace std::chrono_literals;
using Ctx = context::Context;

class Watcher : public Handler {
 public:
  explicit Watcher(std::string unit) : unit_(std::move(unit)) {}
  void HandleEvent(const Ctx&, const ServiceState&) override {}
  ::corvane::dbus::Service Service() override { return unit_; }

 private:
  std::string unit_;
};

class MonitorSystem : public testing::StandinTest {};

// Waits for an event whose active state is `want`.
std::optional<ServiceState> WaitFor(const std::shared_ptr<EventChannel>& ch, const std::string& want,
                                    std::chrono::milliseconds within = 5000ms) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    ServiceState s;
    if (ch->RecvFor(Ctx::Background(), until - std::chrono::steady_clock::now(), s) != channel::RecvStatus::kValue) {
      break;
    }
    if (s.ActiveState == want) return s;
  }
  return std::nullopt;
}

TEST_F(MonitorSystem, FollowsRealUnitChangesAndRestarts) {
  Monitor m(10s, 3);
  m.SetBatchWindow(50ms);
  auto h = std::make_shared<Watcher>("restarter.service");
  m.RegisterWithChannel(h, 16);
  auto ch = m.EventChannel("restarter.service");
  m.Start(Ctx::Background());
  // Give the monitor its subscription before the first change.
  std::this_thread::sleep_for(300ms);
  ServiceAction(Ctx::Background(), "restarter.service", ActionType::kStart);
  auto first = WaitFor(ch, "active");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->IsRestarted);
  EXPECT_NE(first->LastStart, std::chrono::system_clock::time_point{});
  // Killed: the stand-in restarts it by its policy; the monitor sees the
  // new activation as a restart.
  standin_->Fail("restarter.service");
  auto again = WaitFor(ch, "active");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsRestarted);
  EXPECT_GT(again->LastStart, first->LastStart);
  ServiceAction(Ctx::Background(), "restarter.service", ActionType::kStop);
  EXPECT_TRUE(WaitFor(ch, "inactive"));
  m.Stop();
}

TEST_F(MonitorSystem, ReconnectsWhenTheBusComesBackLater) {
  // The monitor starts while nothing answers on the bus address; once the
  // bus is there it subscribes and delivers.
  Monitor m(10s, 3);
  m.SetBatchWindow(50ms);
  m.SetRetryPause(100ms);
  auto h = std::make_shared<Watcher>("sleeper.service");
  m.RegisterWithChannel(h, 16);
  auto ch = m.EventChannel("sleeper.service");
  std::string real = standin_->Address();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  m.Start(Ctx::Background());
  std::this_thread::sleep_for(300ms);
  standin_->ExportAddress();
  std::this_thread::sleep_for(500ms);
  ServiceAction(Ctx::Background(), "sleeper.service", ActionType::kStart);
  EXPECT_TRUE(WaitFor(ch, "active"));
  ServiceAction(Ctx::Background(), "sleeper.service", ActionType::kStop);
  m.Stop();
}

}  // namespace
}  // namespace corvane::dbus
