// A private bus with the stand-in, and the process-wide pool pointed at it.
#pragma once

#include <gtest/gtest.h>

#include "pkg/dbus/pool.h"
#include "tests/harness/dbus_standin/dbus_harness.h"

namespace corvane::dbus::testing {

// Names gives the unit a second name, which Status reports after its own; ExecReload lets the
// long-running process accept a reload.
inline const char* kSleeper =
    "Description=a sleeper\n"
    "Names=sleeper-alias.service\n"
    "ExecStart=sleep 600\n"
    "ExecReload=kill -HUP $MAINPID\n";

class StandinTest : public ::testing::Test {
 protected:
  // Virtual so a derived fixture can serve other units; these cover a long runner, one exiting
  // with status 3 after 0.2 s, a oneshot that stays active, and one restarted on failure.
  virtual tests::harness::SystemdStandin::Units Units() {
    return {{"sleeper.service", kSleeper},
            {"crasher.service", "ExecStart=sh -c 'sleep 0.2; exit 3'\n"},
            {"oneshot.service", "Type=oneshot\nRemainAfterExit=yes\nExecStart=true\n"},
            {"restarter.service", "ExecStart=sleep 600\nRestart=on-failure\nRestartSec=0.1\n"}};
  }
  void SetUp() override {
    std::string why;
    standin_ = tests::harness::SystemdStandin::Start(Units(), &why);
    if (!standin_) {
      // A missing dbus-daemon skips the test; any other start failure fails it with the reason.
      if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    // Exported before the pool and its default factory are built, so their connections reach this
    // private bus.
    standin_->ExportAddress();
    pool_ = DBusPool::NewDBusPool(context::Context::Background(), 4, 1, std::chrono::seconds(5),
                                  DefaultFactory(context::Context::Background()), nullptr, std::chrono::seconds(5));
    InitConnectionPool(NewDBusPoolAdapter(pool_));
  }
  void TearDown() override {
    // The process-wide pool is uninstalled before it is closed, and the bus goes last, after the
    // pool no longer uses it.
    InitConnectionPool(nullptr);
    if (pool_) pool_->Close();
    pool_.reset();
    standin_.reset();
  }
  std::unique_ptr<tests::harness::SystemdStandin> standin_;
  std::shared_ptr<DBusPool> pool_;
};

}  // namespace corvane::dbus::testing
