// The VRRP object through the real keepalived manager (keepalived's unit on
// the systemd stand-in of a private bus): the instance file it writes passes
// Debian's `keepalived -t`, creating an unchanged instance again leaves the
// file alone, and, with keepalived itself running as the unit, the object
// reads a running instance back.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/adapter/keepalived/check.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "internal/objects/vrrp/vrrp.h"
#include "pkg/dbus/standin_fixture_test.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::vrrp {
namespace {

namespace fs = std::filesystem;
namespace ka = adapter::keepalived;
constexpr const char* kKeepalived = "/usr/sbin/keepalived";

// Parses a literal and reduces it to the 4-byte form, so addresses compare and print as IPv4.
net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }

class VrrpKeepalived : public dbus::testing::StandinTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    // A stand-in daemon: the unit only has to start and reload.
    return {{"keepalived.service", "ExecStart=sleep 600\nExecReload=true\n"}};
  }
  void SetUp() override {
    if (!fs::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    StandinTest::SetUp();
    // A skip or fatal failure in the base SetUp ends this SetUp here, before a manager is made.
    if (IsSkipped() || HasFatalFailure()) return;
    ka::ManagerConfig cfg;
    cfg.ConfPath = tmp_ / "keepalived.conf";
    cfg.TmpDir = tmp_.path.string();
    cfg.KeepalivedPath = kKeepalived;  // probes what this keepalived accepts
    cfg.DumpOwner = ::geteuid();
    mgr_ = ka::New(cfg, dbus::NewServiceManager("keepalived.service"));
    mgr_->WriteConfiguration(ka::EngineConfiguration(cfg.ConfPath));
    ka::SetClient(mgr_);
  }
  void TearDown() override {
    ka::SetClient(nullptr);
    StandinTest::TearDown();
  }
  tests::harness::TmpDir tmp_{"corvane-vrrp"};
  std::shared_ptr<ka::Manager> mgr_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(VrrpKeepalived, WrittenInstancePassesTheCheckAndStaysUnchanged) {
  auto make = [&] {
    return New<Datalink>(ctx_, {WithInstanceName("vrrp1001"), WithInterfaceName("svi-0a1b2c"), WithPriority(120),
                                WithSourceAddress({Ip("192.0.2.2"), net::IPMask::CIDRMask(24, 32)}),
                                WithMasterAddress(Ip("192.0.2.1"), net::IPMask::CIDRMask(24, 32)),
                                WithPeers({Ip("192.0.2.3")})});
  };
  // Replace is asked for, so an existing unequal instance would be overwritten.
  make()->Create(ctx_, true);
  // The manager writes each instance as <instance name>.conf under a vrrp directory of TmpDir.
  const fs::path file = tmp_.path / "vrrp" / "vrrp1001.conf";
  ASSERT_TRUE(fs::exists(file));
  // The check runs keepalived on the engine configuration, not on the instance file, and prints
  // both on failure.
  auto r = ka::CheckConfigFile(kKeepalived, (tmp_.path / "keepalived.conf").string());
  EXPECT_EQ(r.status, 0) << r.output << tests::harness::Slurp(file);
  // The manager probes the binary at KeepalivedPath, so a keepalived that rejects
  // netlink_notify_msg must not find it in the file.
  if (!ka::AcceptsNetlinkNotifyMsg(kKeepalived)) {
    EXPECT_EQ(tests::harness::Slurp(file).find("netlink_notify_msg"), std::string::npos);
  }

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The pause gives a rewrite time to show up as a changed modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  make()->Create(ctx_, true);  // as every update and replay does
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A rewrite would show as either a new inode or a new modification time, so both are compared.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged instance is not rewritten";

  // Delete removes the instance file.
  make()->Delete(ctx_, false);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace corvane::objects::vrrp

#include <fmt/format.h>

#include "pkg/dbus/unit.h"
#include "pkg/ethtool/netns_test.h"

namespace corvane::objects::vrrp {
namespace {

// keepalived itself as the stand-in's unit, in a network namespace of the
// test's own with the link the instance runs on: Get reads the instance
// back from keepalived's own configuration and runtime dumps.
class VrrpRunningKeepalived : public dbus::testing::StandinTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    // Runs keepalived in the foreground (-n) with console logging (-l, -D), with pid files and the
    // configuration in the test's temporary directory, and with TMPDIR pointing there too. A
    // reload sends it SIGHUP.
    return {{"keepalived.service",
             fmt::format("ExecStart=env TMPDIR={0} {1} -n -l -D -p {0}/keepalived.pid -r {0}/vrrp.pid -c "
                         "{0}/checkers.pid -f {0}/keepalived.conf\nExecReload=kill -HUP $MAINPID\n",
                         tmp_.path.string(), kKeepalived)}};
  }
  void SetUp() override {
    if (!fs::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    // A broken namespace setup fails the test; a namespace that is merely unavailable skips it.
    if (netns_.broken()) FAIL() << netns_.reason();
    if (!netns_.ok()) GTEST_SKIP() << netns_.reason();
    ASSERT_TRUE(corvane::testing::Sh("ip link set lo up && ip link add v0 type veth peer name v1 && "
                                     "ip addr add 192.0.2.2/24 dev v0 && ip link set v0 up && ip link set v1 up"));
    StandinTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ka::ManagerConfig cfg;
    cfg.ConfPath = tmp_ / "keepalived.conf";
    cfg.TmpDir = tmp_.path.string();
    cfg.KeepalivedPath = kKeepalived;
    cfg.DumpOwner = ::geteuid();
    mgr_ = ka::New(cfg, dbus::NewServiceManager("keepalived.service"));
    mgr_->WriteConfiguration(ka::EngineConfiguration(cfg.ConfPath));
    ka::SetClient(mgr_);
    // keepalived starts only after the engine configuration has been written, so it loads that
    // file on start.
    dbus::ServiceAction(ctx_, "keepalived.service", dbus::ActionType::kStart);
  }
  void TearDown() override {
    // mgr_ is null when SetUp ended early; a failed stop is ignored so the base teardown still
    // runs.
    if (mgr_) {
      try {
        dbus::ServiceAction(ctx_, "keepalived.service", dbus::ActionType::kStop);
      } catch (const errors::Error&) {
      }
      ka::SetClient(nullptr);
    }
    StandinTest::TearDown();
  }

  corvane::testing::NetnsScope netns_;  // before the stand-in: its units start in here
  tests::harness::TmpDir tmp_{"corvane-vrrp-run"};
  std::shared_ptr<ka::Manager> mgr_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(VrrpRunningKeepalived, GetReadsTheRunningInstance) {
  // No replace this time; the instance file is new in this namespace.
  New<Datalink>(ctx_, {WithInstanceName("vrrp1001"), WithInterfaceName("v0"), WithPriority(120),
                       WithSourceAddress({Ip("192.0.2.2"), net::IPMask::CIDRMask(24, 32)}),
                       WithMasterAddress(Ip("192.0.2.1"), net::IPMask::CIDRMask(24, 32)), WithPeers({Ip("192.0.2.3")})})
      ->Create(ctx_, false);
  std::shared_ptr<Datalink> back;
  // Get returns null until keepalived has loaded the instance and answers; it is polled up to 100
  // times, 100 ms apart, about 10 s in all.
  for (int i = 0; i < 100 && !back; ++i) {
    back = Get<Datalink>(ctx_, {WithInstanceName("vrrp1001")});
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(back) << "keepalived never answered for the instance";
  EXPECT_EQ(back->GetPriority(), 120);
  ASSERT_TRUE(back->GetMasterIP());
  EXPECT_EQ(back->GetMasterIP()->String(), "192.0.2.1");
  EXPECT_EQ(back->Attrs().InterfaceName, "v0");
  ASSERT_EQ(back->Attrs().Peers.size(), 1u);
  EXPECT_EQ(back->Attrs().Peers[0].String(), "192.0.2.3");
  const auto state = static_cast<ka::State>(back->GetState());
  // Either state is accepted, since which one keepalived reports depends on timing.
  EXPECT_TRUE(state == ka::State::kBackup || state == ka::State::kMaster) << ka::String(state);

  // An instance name that was never created reads back as nothing.
  EXPECT_FALSE(Get<Datalink>(ctx_, {WithInstanceName("vrrp1002")}));
  back->Delete(ctx_, false);
  // Once deleted, the instance no longer reads back.
  EXPECT_FALSE(Get<Datalink>(ctx_, {WithInstanceName("vrrp1001")}));
}

}  // namespace
}  // namespace corvane::objects::vrrp
