// Two real keepalived daemons, each in a network namespace of its own,
// joined by a veth pair and speaking unicast VRRP; each is the unit of a
// manager (through the systemd stand-in). The runtime and statistics dumps
// read through the managers show one MASTER and one BACKUP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/adapter/keepalived/check.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "pkg/dbus/standin_fixture_test.h"

namespace corvane::adapter::keepalived {
namespace {
namespace fs = std::filesystem;

// A fixed path; SetUp skips the whole test when no file is there.
constexpr const char* kKeepalived = "/usr/sbin/keepalived";

// A file that cannot be opened yields an empty string, which lets log_ends poll a notify log that
// does not exist yet.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class VrrpPair : public dbus::testing::StandinTest {
 protected:
  // One daemon: its namespace, its veth end, its own and its peer's address, its unit name,
  // priority, working directory and manager.
  struct Side {
    std::string ns, dev, addr, peer, unit;
    int64_t priority = 0;
    fs::path dir;
    std::shared_ptr<Manager> mgr;
  };

  tests::harness::SystemdStandin::Units Units() override {
    char t[] = "/tmp/corvane-ka-pair.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    dir_ = mkdtemp(t);
    std::string id = std::to_string(getpid());
    // The pid keeps names apart across runs: pid 4242 gives namespace "corvkaA4242" and device
    // "kva4242". A's priority of 150 over B's 100 is why A is expected to become MASTER.
    a_ = {"corvkaA" + id, "kva" + id, "10.77.0.1", "10.77.0.2", "keepalived-a.service", 150, dir_ / "a", nullptr};
    b_ = {"corvkaB" + id, "kvb" + id, "10.77.0.2", "10.77.0.1", "keepalived-b.service", 100, dir_ / "b", nullptr};
    tests::harness::SystemdStandin::Units units;
    for (Side* s : {&a_, &b_}) {
      fs::create_directories(s->dir);
      // The daemon runs inside its side's namespace, with TMPDIR pointing at the dumps directory
      // and its pid files and configuration all under the side's directory; reload sends HUP to
      // the main process.
      units[s->unit] = fmt::format(
          "ExecStart=env TMPDIR={0}/dumps ip netns exec {1} {2} -n -l -D -p {0}/keepalived.pid -r {0}/vrrp.pid "
          "-c {0}/checkers.pid -f {0}/keepalived.conf\nExecReload=kill -HUP $MAINPID\n",
          s->dir.string(), s->ns, kKeepalived);
    }
    return units;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!fs::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    StandinTest::SetUp();
    if (IsSkipped()) return;
    auto run = [](const std::vector<std::string>& argv) {
      auto r = RunCommand(argv, std::chrono::seconds(10));
      ASSERT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ": " << r.output;
    };
    run({"ip", "netns", "add", a_.ns});
    run({"ip", "netns", "add", b_.ns});
    // Set only once both namespaces exist, so TearDown deletes namespaces only when there are some
    // to delete.
    made_ = true;
    // One veth pair with each end placed in a different namespace: the only link between the two
    // daemons.
    run({"ip", "link", "add", a_.dev, "netns", a_.ns, "type", "veth", "peer", "name", b_.dev, "netns", b_.ns});
    for (Side* s : {&a_, &b_}) {
      run({"ip", "-n", s->ns, "addr", "add", s->addr + "/24", "dev", s->dev});
      run({"ip", "-n", s->ns, "link", "set", s->dev, "up"});
      run({"ip", "-n", s->ns, "link", "set", "lo", "up"});
      ManagerConfig cfg;
      cfg.ConfPath = (s->dir / "keepalived.conf").string();
      cfg.TmpDir = (s->dir / "dumps").string();  // (the pid file is the one "-p" names)
      cfg.KeepalivedPath = kKeepalived;
      // A notify script run as root (script security wants its path
      // writable by root alone): it logs each state keepalived enters.
      auto notify = s->dir / "notify.sh";
      std::ofstream(notify) << "#!/bin/sh\necho \"$3\" >> " << (s->dir / "notify.log").string() << "\n";
      // Mode 0744: only the owner can write the script.
      fs::permissions(notify, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
      s->mgr = New(cfg, dbus::NewServiceManager(s->unit));
    }
  }

  // Units are stopped before the namespaces are deleted, and stop errors are ignored so cleanup
  // always reaches the namespace and directory removal.
  void TearDown() override {
    for (Side* s : {&a_, &b_}) {
      if (s->mgr) {
        try {
          dbus::ServiceAction(context::Context::Background(), s->unit, dbus::ActionType::kStop);
        } catch (const errors::Error&) {
        }
      }
    }
    StandinTest::TearDown();
    if (made_) {
      for (Side* s : {&a_, &b_}) RunCommand({"ip", "netns", "del", s->ns}, std::chrono::seconds(10));
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  static Instance InstanceOf(const Side& s) {
    Instance i = bare(s);
    NotifyConfig n;
    n.Notify = NotifyScript{(s.dir / "notify.sh").string(), "root", ""};
    i.Notify = n;
    return i;
  }
  // Both sides share VRID 51 and start in BACKUP with preemption on; unicast goes from the side's
  // own address to its peer's, and the advert interval is 0.5.
  static Instance bare(const Side& s) {
    Instance i;
    i.Name = "vi1";
    i.State = State::kBackup;
    i.Interface = s.dev;
    i.TrackSrcIP = true;
    i.Unicast = Unicast{*net::ParseIP(s.addr), {UnicastPeer{*net::ParseIP(s.peer), {}, {}}}};
    i.VirtualRouterID = 51;
    i.Priority = s.priority;
    i.AdvertInt = 0.5;
    i.Preempt = true;
    Address vip;
    vip.IP = {*net::ParseIP("10.77.0.100"), net::IPMask::CIDRMask(128, 128)};
    i.VirtualIPs = {vip};
    return i;
  }

  // Polls the runtime dump until the instance reaches `want` (10 s).
  InstanceRuntime WaitState(Side& s, State want) {
    InstanceRuntime rt;
    for (int i = 0; i < 50; ++i) {
      try {
        rt = s.mgr->GetInstanceRuntime(ctx_, "vi1");
        if (rt.State == want) return rt;
      } catch (const errors::Error& e) {
        last_error_ = e.Message();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return rt;
  }

  context::Context ctx_ = context::Context::Background();
  fs::path dir_;
  Side a_, b_;
  bool made_ = false;
  std::string last_error_;
};

TEST_F(VrrpPair, DumpsShowMasterAndBackup) {
  for (Side* s : {&a_, &b_}) {
    // Each side writes its engine configuration before creating the instance; both sides are set
    // up before either is polled.
    s->mgr->WriteConfiguration(EngineConfiguration(s->mgr->Config().ConfPath));
    s->mgr->CreateInstance(ctx_, InstanceOf(*s), true);
  }
  auto ra = WaitState(a_, State::kMaster);
  EXPECT_EQ(ra.State, State::kMaster) << last_error_;
  EXPECT_EQ(ra.VRID, 51u);
  EXPECT_EQ(ra.EffectivePriority, 150u);
  EXPECT_EQ(ra.AdvertInt, 0.5);
  EXPECT_TRUE(ra.VipSet);
  EXPECT_EQ(ra.IfpIfname, a_.dev);
  auto rb = WaitState(b_, State::kBackup);
  EXPECT_EQ(rb.State, State::kBackup) << last_error_;
  EXPECT_FALSE(rb.VipSet);

  auto sa = a_.mgr->GetInstanceStats(ctx_, "vi1", false);
  EXPECT_GT(sa.Advertisements.Sent, 0u);
  EXPECT_EQ(sa.BecameMaster, 1u);  // follows the advertisement counters in the text
  auto sb = b_.mgr->GetInstanceStats(ctx_, "vi1", true);
  EXPECT_GT(sb.Advertisements.Received, 0u);
  EXPECT_EQ(sb.BecameMaster, 0u);
  // The dumps were removed after reading.
  EXPECT_FALSE(fs::exists(a_.dir / "dumps" / "keepalived.json"));
  EXPECT_FALSE(fs::exists(a_.dir / "dumps" / "keepalived.stats"));

  // B reloads with a higher priority and takes over; A steps back.
  Instance higher = InstanceOf(b_);
  // 200 beats A's 150, and with preemption on, B takes MASTER from A.
  higher.Priority = 200;
  b_.mgr->CreateInstance(ctx_, higher, true);
  // The configuration read back from B matches the record written.
  EXPECT_TRUE(b_.mgr->GetInstanceConfig(ctx_, "vi1").Equals(higher));
  rb = WaitState(b_, State::kMaster);
  EXPECT_EQ(rb.State, State::kMaster) << last_error_;
  EXPECT_EQ(rb.BasePriority, 200u);
  EXPECT_EQ(WaitState(a_, State::kBackup).State, State::kBackup) << last_error_;
  // The notify scripts ran for each state entered (they run a moment
  // after the state changes).
  auto log_ends = [](const fs::path& p, const std::string& tail) {
    for (int i = 0; i < 50; ++i) {
      std::string t = Slurp(p);
      if (t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Slurp(p);
  };
  std::string la = log_ends(a_.dir / "notify.log", "MASTER\nBACKUP\n");
  // Both daemons start in BACKUP, so A's log opens with that state before its MASTER period.
  EXPECT_EQ(la.substr(0, 7), "BACKUP\n") << la;
  EXPECT_NE(la.find("MASTER\nBACKUP\n"), std::string::npos) << la;
  std::string lb = log_ends(b_.dir / "notify.log", "BACKUP\nMASTER\n");
  EXPECT_NE(lb.find("BACKUP\nMASTER\n"), std::string::npos) << lb;

  // The last instance goes: the unit stops.
  a_.mgr->DeleteInstance(ctx_, "vi1");
  // The unit is no longer active once its last instance is deleted, and B stays MASTER without its
  // peer.
  EXPECT_FALSE(dbus::ServiceActive(ctx_, a_.unit));
  EXPECT_EQ(WaitState(b_, State::kMaster).State, State::kMaster) << last_error_;
}

}  // namespace
}  // namespace corvane::adapter::keepalived
