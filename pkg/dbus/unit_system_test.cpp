#include <signal.h>

#include <gtest/gtest.h>

#include "pkg/dbus/standin_fixture_test.h"
#include "pkg/dbus/unit.h"

namespace corvane::dbus {
namespace {

using namespace std::chrono_literals;
using Ctx = context::Context;

class UnitActions : public testing::StandinTest {};

// Returns the message of an errors::Error thrown by fn, or "" when nothing is thrown; other
// exception types propagate and fail the test.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

TEST_F(UnitActions, StartStatusReloadRestartStop) {
  auto bg = Ctx::Background();
  ServiceManager m("sleeper.service");
  EXPECT_FALSE(m.Active(bg));
  m.Start(bg);
  EXPECT_TRUE(m.Active(bg));
  auto st = m.Status(bg);
  EXPECT_EQ(st->GetName(), "sleeper.service sleeper-alias.service");  // both names, in order
  EXPECT_EQ(st->GetDescription(), "a sleeper");
  EXPECT_EQ(st->GetLoadState(), "loaded");
  EXPECT_EQ(st->GetActiveState(), "active");
  // Empty because serviceStatusWithPool never fills SubState.
  EXPECT_EQ(st->GetSubState(), "");
  uint32_t pid = m.MainPID(bg);
  EXPECT_GT(pid, 0u);
  // Signal 0 sends nothing and only checks that the process exists.
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0);
  m.Reload(bg);
  m.Restart(bg);
  uint32_t pid2 = m.MainPID(bg);
  // Restart runs a new process, so MainPID changes.
  EXPECT_NE(pid, pid2);
  m.Stop(bg);
  EXPECT_EQ(standin_->ActiveState("sleeper.service"), "inactive");
  // The stopped unit reports MainPID 0.
  EXPECT_EQ(ErrorText([&] { m.MainPID(bg); }), "empty MainPID");
  // The connections all went back.
  EXPECT_EQ(pool_->Stats().InUse, 0);
}

TEST_F(UnitActions, StartOrReloadPicksByState) {
  auto bg = Ctx::Background();
  ServiceManager m("sleeper.service");
  m.StartOrReload(bg);  // inactive: started
  EXPECT_TRUE(m.Active(bg));
  uint32_t pid = m.MainPID(bg);
  // Makes the next job on this unit end with "failed" instead of "done".
  standin_->SetNextJobResult("sleeper.service", "failed");
  // Active: a reload, whose injected result shows which job ran.
  EXPECT_EQ(ErrorText([&] { m.StartOrReload(bg); }), "reload failed with status: failed");
  // Only the failed reload ran, so the process and its PID are unchanged.
  EXPECT_EQ(m.MainPID(bg), pid);
  m.Stop(bg);
}

TEST_F(UnitActions, Failures) {
  auto bg = Ctx::Background();
  // 4 is outside the enum, so String gives "unknown" in the message.
  EXPECT_EQ(ErrorText([&] { ServiceAction(bg, "sleeper.service", static_cast<ActionType>(4)); }),
            "invalid action type: unknown");
  // A refused request names the unit and the action, and keeps the cause.
  std::string refused = ErrorText([&] { ServiceAction(bg, "missing.service", ActionType::kStart); });
  EXPECT_EQ(refused, "missing.service start failed: Unit missing.service not found.");
  // Status of a unit the manager does not know: the LoadError text.
  EXPECT_EQ(ErrorText([&] { ServiceStatus(bg, "missing.service"); }),
            "org.freedesktop.systemd1.NoSuchUnit Unit missing.service not found.");
  // A job that ends with another word.
  standin_->SetNextJobResult("oneshot.service", "dependency");
  EXPECT_EQ(ErrorText([&] { ServiceAction(bg, "oneshot.service", ActionType::kStart); }),
            "start failed with status: dependency");
  // A job that outlasts the caller's time.
  standin_->SetJobDelay("sleeper.service", 2'000'000);
  // The 300 ms deadline ends before the delayed stop job does; the error keeps DeadlineExceeded as
  // its cause, which errors::Is finds.
  auto [ctx, cancel] = context::WithTimeout(bg, 300ms);
  std::string late;
  try {
    ServiceAction(ctx, "sleeper.service", ActionType::kStop);
  } catch (const errors::Error& e) {
    late = e.Message();
    EXPECT_TRUE(errors::Is(e, context::DeadlineExceeded()));
  }
  cancel();
  EXPECT_EQ(late, "sleeper.service stop cancelled: context deadline exceeded");
}

TEST_F(UnitActions, NoPoolInstalled) {
  // Removes the pool the fixture installed; TearDown still closes pool_ itself.
  InitConnectionPool(nullptr);
  auto bg = Ctx::Background();
  for (auto fn : std::vector<std::function<void()>>{
           [&] { ServiceAction(bg, "sleeper.service", ActionType::kStart); },
           [&] { ServiceStatus(bg, "sleeper.service"); }, [&] { ServiceActive(bg, "sleeper.service"); },
           [&] { ServiceMainPID(bg, "sleeper.service"); }}) {
    EXPECT_EQ(ErrorText(fn), "connection pool is not initialized");
  }
}

TEST_F(UnitActions, ClosedPool) {
  // The pool stays installed but closed; its GetConnection error "pool is closed" is wrapped with
  // the unit and action.
  pool_->Close();
  EXPECT_EQ(ErrorText([&] { ServiceAction(Ctx::Background(), "sleeper.service", ActionType::kStop); }),
            "sleeper.service stop failed: pool is closed");
}

}  // namespace
}  // namespace corvane::dbus
