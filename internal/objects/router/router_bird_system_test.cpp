// The router objects against Debian's BIRD: what they write parses
// (`bird -p`), and a BIRD running in a network namespace of the test's own,
// with the tree and control socket in a temporary directory, reloads it,
// refuses what is wrong without losing what was there, and answers the
// route and session queries.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "internal/adapter/bird/bird_netns_test.h"
#include "internal/objects/router/router.h"
#include "internal/objects/router/router_fakes_test.h"
#include "tests/harness/bird_main_config.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::router {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using adapter::bird::testing::Sh;
using testing::Cidr;
using testing::FakeDatalink;
using testing::FakeSvi;
using testing::Ip;
using tests::harness::Slurp;
using tests::harness::Spit;
using tests::harness::TmpDir;

class RouterBird : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test skips rather than fails when tools BIRD needs are missing. ns_ then stays empty, so
    // TearDown deletes no namespace.
    if (auto missing = adapter::bird::testing::MissingForBird()) GTEST_SKIP() << *missing;
    static std::atomic<int> seq{0};
    // The pid and a per-process counter keep namespace names apart between test processes and
    // between the tests of one process.
    ns_ = fmt::format("corvr{}x{}", ::getpid(), seq++);
    settings_.base_directory = tmp_ / "router";
    settings_.bird_socket = tmp_ / "bird.ctl";
    fs::create_directories(settings_.base_directory);
    Spit(tmp_ / "main.conf", tests::harness::BirdMainConfig(settings_.base_directory));
    // The 7 is the number the rendered names carry (Kernel7, Table7, vrf7), and v0's address
    // matches the one StartBird puts on the veth.
    auto net = std::make_shared<FakeDatalink>(datalink_, 7, std::make_shared<FakeSvi>("v0", Cidr("192.0.2.2/24")));
    vr_ = New<VirtualRouter>(ctx_, {WithSettings(settings_), WithDatalinkNetwork(net)});
  }
  void TearDown() override {
    // BIRD is stopped before its namespace is deleted. Both steps do nothing harmful when the test
    // never started it.
    StopBird();
    if (!ns_.empty()) Sh("ip netns del " + ns_);
  }

  void StartBird() {
    // Gives BIRD a namespace of its own, with loopback up and a veth pair whose v0 holds the SVI's
    // address, so the routes it installs stay inside the namespace.
    Must(fmt::format("ip netns add {0} && ip -n {0} link set lo up && "
                     "ip -n {0} link add v0 type veth peer name v1 && ip -n {0} addr add 192.0.2.2/24 dev v0 && "
                     "ip -n {0} link set v0 up && ip -n {0} link set v1 up",
                     ns_));
    Must(fmt::format("ip netns exec {} /usr/sbin/bird -c {} -s {} -P {}", ns_, tmp_ / "main.conf",
                     settings_.bird_socket, tmp_ / "bird.pid"));
    // Polls for at most 100 × 50 ms, about five seconds, before the test fails.
    for (int i = 0; i < 100; ++i) {
      if (Birdc("show status").find("Daemon is up") != std::string::npos) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "BIRD did not answer";
  }
  void StopBird() {
    std::ifstream pid(tmp_ / "bird.pid");
    int p = 0;
    if (pid >> p && p > 0) {
      ::kill(p, SIGTERM);
      // Signal 0 only probes whether the process exists; the loop waits up to 100 × 20 ms for it
      // to be gone.
      for (int i = 0; i < 100 && ::kill(p, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    }
    // Removing the pid file makes TearDown's call after a test's own StopBird find nothing to
    // stop.
    fs::remove(tmp_ / "bird.pid");
  }
  std::string Birdc(const std::string& cmd) { return Sh(fmt::format("/usr/sbin/birdc -s {} {}", settings_.bird_socket, cmd)); }
  void Must(const std::string& cmd) {
    int st = 0;
    std::string out = Sh(cmd, &st);
    ASSERT_EQ(st, 0) << cmd << ": " << out;
  }
  // The datalink's directory, which deleting the virtual router must remove.
  std::string Dir() const { return DatalinkDirectory(settings_, datalink_); }

  context::Context ctx_ = context::Context::Background();
  TmpDir tmp_{"corvane-router-bird"};
  Settings settings_;
  std::string ns_;
  uuid::UUID datalink_ = uuid::UUID::New();
  std::shared_ptr<VirtualRouter> vr_;
};

// Builds four peer groups, one of each type. Only the uplink gets a multihop line, since Render
// writes multihop for uplinks alone. The downlink is a route reflector, and Other has no peers.
// bfd only decides whether the BFD protocol and the bfd lines are written.
std::shared_ptr<BGP> NewBgp(const context::Context& ctx, const Settings& s, std::shared_ptr<VirtualRouter> vr,
                            bool bfd) {
  return New<BGP>(ctx, {WithSettings(s), WithVirtualRouter(vr), WithLocalASN(65010), WithPrefixLimit(1000),
                        WithMultihop(2), WithBFDEnabled(bfd), WithBFDMinRxInterval(300ms),
                        WithBFDMinTxInterval(300ms), WithBFDIdleTxInterval(2s), WithBFDMultiplier(3),
                        WithPeerGroup({{PeerGroupType::Uplink, 65020, 0, Ip("192.0.2.1"), {}, {Ip("192.0.2.254")}},
                                       {PeerGroupType::Downlink, 65010, 0, Ip("192.0.2.1"), {true, Ip("192.0.2.1")},
                                        {Ip("192.0.2.3")}},
                                       {PeerGroupType::Mesh, 65010, 0, Ip("192.0.2.2"), {}, {Ip("192.0.2.1")}},
                                       {PeerGroupType::Other, 65030, 0, Ip("192.0.2.2"), {}, {}}})});
}

TEST_F(RouterBird, WrittenFilesParse) {
  // The files are on disk once WriteConfig returns, since bird -p reads them with no commit and no
  // daemon.
  TreeChange change;
  vr_->WriteConfig(change);
  // The routes cover a next hop on the SVI's subnet, one off it, and two next hops for one prefix.
  auto st = New<Static>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr_),
                               WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("192.0.2.9")}),
                               WithStaticRoute(Cidr("10.1.0.0/16"), {Ip("10.9.9.9")}),
                               WithStaticRoute(Cidr("10.2.0.0/16"), {Ip("192.0.2.7"), Ip("192.0.2.8")})});
  st->WriteConfig(change);
  for (bool bfd : {true, false}) {
    auto b = NewBgp(ctx_, settings_, vr_, bfd);
    b->AddNetwork(Cidr("203.0.113.0/24"), uuid::UUID::New());
    b->WriteConfig(change);
    int status = 0;
    std::string out = Sh(fmt::format("/usr/sbin/bird -p -c {}", tmp_ / "main.conf"), &status);
    EXPECT_EQ(status, 0) << out;
    // Render names BGP protocols by VRF alone, so the first round's file is removed before the
    // second instance writes the same names.
    fs::remove(ObjectFile(settings_, datalink_, b->RouterID(), kBgpSuffix));
  }
}

TEST_F(RouterBird, RoutersAndStaticRoutesThroughBird) {
  StartBird();
  vr_->Create(ctx_, false);
  // Creating the virtual router must give BIRD a kernel protocol named after VRF 7.
  EXPECT_NE(Birdc("show protocols").find("Kernel7"), std::string::npos);

  auto st = New<Static>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr_),
                               WithStaticRoute(Cidr("10.1.0.0/16"), {Ip("10.9.9.9")}),
                               WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("192.0.2.9")})});
  st->Create(ctx_, false);
  // An announced prefix is a static route of preference 500: not the user's.
  auto bgp = NewBgp(ctx_, settings_, vr_, false);
  bgp->AddNetwork(Cidr("203.0.113.0/24"), datalink_);
  bgp->Create(ctx_, false);
  std::vector<std::string> seen;
  // GetRoute with no prefix lists the routes BIRD reports. On failure, the expectation prints the
  // whole table.
  for (const auto& r : st->GetRoute(ctx_, std::nullopt)) seen.push_back(r->Prefix.String());
  EXPECT_EQ(seen, std::vector<std::string>{"10.1.0.0/16"}) << Birdc("show route all table Table7");
  EXPECT_NE(Birdc("show route table Table7 where source = RTS_STATIC").find("203.0.113.0/24"), std::string::npos);
  EXPECT_TRUE(st->GetRoute(ctx_, Cidr("172.31.0.0/16")).empty()) << "\"Network not found\" is no route";

  // A route BIRD refuses leaves the previous file, and BIRD keeps the
  // routes it had.
  const std::string file = ObjectFile(settings_, datalink_, st->RouterID(), kStaticSuffix);
  const std::string before = Slurp(file);
  auto bad = New<Static>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr_), WithID(st->RouterID()),
                                WithStaticRoute(Cidr("10.1.0.0/16"), {Ip("10.9.9.9")}),
                                WithStaticRoute(net::IPNet{Ip("10.3.0.1"), net::IPMask::CIDRMask(8, 32)}, {Ip("10.9.9.9")})});
  try {
    bad->Create(ctx_, false);
    FAIL() << "BIRD took a prefix with host bits";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(e.Message().starts_with("create router: ")) << e.Message();
  }
  EXPECT_EQ(Slurp(file), before);
  EXPECT_EQ(st->GetRoute(ctx_, std::nullopt).size(), 1u);
  // A later configure still succeeds, so the refused file was not left in the tree.
  EXPECT_NE(Birdc("configure").find("Reconfigured"), std::string::npos) << "the next reload is not blocked";

  // A refused BGP update keeps the previous file too.
  const std::string bgp_file = ObjectFile(settings_, datalink_, bgp->RouterID(), kBgpSuffix);
  const std::string bgp_before = Slurp(bgp_file);
  auto changed = bgp->DeepCopy();
  changed->PeerGroup[0]->LocalAddress = net::IP();  // "local <nil>": refused
  // An empty local address is refused by the completeness check, before anything is written.
  EXPECT_THROW(changed->Update(ctx_), errors::Error);
  EXPECT_EQ(Slurp(bgp_file), bgp_before);

  // Read back through the router, then taken apart.
  auto back = GetByDatalinkID<VirtualRouter>(ctx_, datalink_, settings_);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->GetStatic());
  ASSERT_TRUE(back->GetBgp());
  EXPECT_EQ(back->GetStatic()->Routes().size(), 2u);
  // DeleteNetwork changes only the object. The Delete after it is expected to rewrite the file
  // with the route that is left, rather than remove the file.
  st->DeleteNetwork(Cidr("10.1.0.0/16"), {});
  st->Delete(ctx_, false);
  EXPECT_NE(Slurp(file).find("10.0.0.0/8"), std::string::npos);
  EXPECT_EQ(Slurp(file).find("10.1.0.0/16"), std::string::npos);
  EXPECT_TRUE(st->GetRoute(ctx_, std::nullopt).empty());
  vr_->Delete(ctx_, false);
  // Deleting the virtual router removes its whole datalink directory and BIRD's Kernel7 protocol.
  EXPECT_FALSE(fs::exists(Dir()));
  EXPECT_EQ(Birdc("show protocols").find("Kernel7"), std::string::npos);
  // Gone already: still a reload, still a success.
  EXPECT_NO_THROW(vr_->Delete(ctx_, false));
}

TEST_F(RouterBird, BgpReadBackWithAndWithoutBird) {
  StartBird();
  vr_->Create(ctx_, false);
  auto bgp = NewBgp(ctx_, settings_, vr_, true);
  bgp->Create(ctx_, false);
  // A replay of an existing instance writes nothing.
  const std::string file = ObjectFile(settings_, datalink_, bgp->RouterID(), kBgpSuffix);
  // The appended marker shows whether the replay below rewrites the file.
  Spit(file, Slurp(file) + "# kept\n");
  // This object has no peer groups, so a write would render a different file. A replay finds the
  // ID already in the tree and writes nothing.
  New<BGP>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr_), WithID(bgp->RouterID())})->Create(ctx_, true);
  EXPECT_TRUE(Slurp(file).ends_with("# kept\n"));

  auto back = GetByDatalinkID<VirtualRouter>(ctx_, datalink_, settings_);
  ASSERT_TRUE(back && back->GetBgp());
  auto b = back->GetBgp();
  EXPECT_EQ(b->VirtualRouterID(), vr_->RouterID());
  ASSERT_EQ(b->PeerGroup.size(), 4u);
  const auto& uplink = *b->PeerGroup[0]->Peer[0];
  // State comes from BIRD's answer for the peer's protocol. It is empty when BIRD does not answer,
  // as it is below.
  ASSERT_TRUE(uplink.State) << "BIRD answers for the peer's protocol";
  // The session is bound to vrf7, which this kernel may not have: it waits.
  EXPECT_EQ(uplink.State->VrfID, 7u);
  EXPECT_NE(adapter::bird::bgp::String(uplink.State->State), "Established");
  EXPECT_EQ(Birdc("show protocols all " + uplink.name).find("Established"), std::string::npos);

  // BIRD stopped: the file still says the instance is there.
  StopBird();
  auto offline = GetByDatalinkID<VirtualRouter>(ctx_, datalink_, settings_);
  ASSERT_TRUE(offline);
  ASSERT_TRUE(offline->GetBgp()) << "the BGP instance is read from its file";
  // With BIRD down, the router still counts as used because of its BGP file.
  EXPECT_TRUE(offline->IsUsed());
  EXPECT_FALSE(offline->GetBgp()->PeerGroup[0]->Peer[0]->State);
  EXPECT_EQ(List<BGP>(ctx_, settings_).size(), 1u);
  // Delete with false needs BIRD to confirm the reload, so it throws here. With true, the file is
  // removed without that confirmation.
  EXPECT_THROW(offline->GetBgp()->Delete(ctx_, false), errors::Error);
  EXPECT_TRUE(fs::exists(file)) << "a delete BIRD did not confirm leaves the file";
  EXPECT_NO_THROW(offline->GetBgp()->Delete(ctx_, true));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace corvane::objects::router

namespace corvane::objects::router {
namespace {

// Requests that each read the instance before either writes: every change
// goes into the file, none is lost to the other's whole-file write.
TEST_F(RouterBird, ConcurrentRouteAndPrefixChangesKeepEachOther) {
  StartBird();
  vr_->Create(ctx_, false);
  auto st = New<Static>(ctx_, {WithSettings(settings_), WithVirtualRouter(vr_),
                               WithStaticRoute(Cidr("10.0.0.0/8"), {Ip("192.0.2.9")})});
  st->Create(ctx_, false);
  auto bgp = NewBgp(ctx_, settings_, vr_, false);
  bgp->Create(ctx_, false);

  auto read_static = [&] {
    auto s = Get<Static>(ctx_, {WithSettings(settings_), WithID(st->RouterID())});
    s->SetVirtualRouter(vr_);
    return s;
  };
  auto read_bgp = [&] {
    auto b = Get<BGP>(ctx_, {WithSettings(settings_), WithID(bgp->RouterID())});
    b->SetVirtualRouter(vr_);
    return b;
  };
  const uuid::UUID first = uuid::UUID::New(), second = uuid::UUID::New();
  // Both copies of each object are read before either thread writes, so each holds a stale view.
  // The writes must merge with the file as it stands.
  auto s1 = read_static(), s2 = read_static();
  auto b1 = read_bgp(), b2 = read_bgp();
  {
    // The jthreads join at the end of the block, before the checks run.
    std::jthread one([&] {
      s1->ChangeRoutes(ctx_, {{Cidr("10.1.0.0/16"), {Ip("192.0.2.7")}}}, {});
      b1->SetNetworks(ctx_, first, {Cidr("203.0.113.0/24")});
    });
    std::jthread two([&] {
      s2->ChangeRoutes(ctx_, {{Cidr("10.2.0.0/16"), {Ip("192.0.2.8")}}}, {});
      b2->SetNetworks(ctx_, second, {Cidr("198.51.100.0/24")});
    });
  }
  auto routes = read_static()->Routes();
  EXPECT_EQ(routes.size(), 3u);
  for (const char* prefix : {"10.0.0.0/8", "10.1.0.0/16", "10.2.0.0/16"}) EXPECT_TRUE(routes.contains(prefix)) << prefix;
  auto back = read_bgp();
  EXPECT_EQ(back->GetNetwork(first).size(), 1u);
  EXPECT_EQ(back->GetNetwork(second).size(), 1u);

  // One owner's prefixes go; the other's stay. The last route gone takes
  // the file with it.
  b1->SetNetworks(ctx_, first, {});
  back = read_bgp();
  EXPECT_TRUE(back->GetNetwork(first).empty());
  EXPECT_EQ(back->GetNetwork(second).size(), 1u);
  // Removing all three routes, including ones s1 never saw added, leaves no route, so the file
  // itself is removed.
  s1->ChangeRoutes(ctx_, {}, {Cidr("10.0.0.0/8"), Cidr("10.1.0.0/16"), Cidr("10.2.0.0/16")});
  EXPECT_FALSE(fs::exists(ObjectFile(settings_, datalink_, st->RouterID(), kStaticSuffix)));
}

// A value the file would print as "<nil>" refuses the instance before
// anything is written, naming the value; BIRD is not asked.
TEST_F(RouterBird, BgpWithoutAValueItNamesIsRefusedBeforeWriting) {
  StartBird();
  vr_->Create(ctx_, false);
  auto good = NewBgp(ctx_, settings_, vr_, false);
  good->Create(ctx_, false);
  const std::string file = ObjectFile(settings_, datalink_, good->RouterID(), kBgpSuffix);
  const std::string before = Slurp(file);

  // Same datalink, but its SVI has no address, so uplink and downlink have no next hop to export.
  auto no_svi_address =
      New<VirtualRouter>(ctx_, {WithSettings(settings_),
                                WithDatalinkNetwork(std::make_shared<FakeDatalink>(
                                    datalink_, 7, std::make_shared<FakeSvi>("v0", std::nullopt)))});
  struct Case {
    std::string name;
    std::function<void(BGP&)> spoil;
    std::string says;
  } cases[] = {
      {"cluster id", [](BGP& b) { b.PeerGroup[1]->RouteReflector.ClusterID.reset(); },
       "peer group Downlink: route reflector without a cluster id"},
      {"svi address", [&](BGP& b) { b.SetVirtualRouter(no_svi_address); },
       "peer group Uplink: the datalink's SVI has no address to export as next hop"},
      {"local address", [](BGP& b) { b.PeerGroup[2]->LocalAddress = net::IP(); }, "peer group Mesh: no local address"},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh deep copy of the good instance, so one spoil does not carry into
    // the next case.
    auto b = good->DeepCopy();
    c.spoil(*b);
    try {
      b->Update(ctx_);
      ADD_FAILURE() << c.name << ": written";
    } catch (const errors::Error& e) {
      // The message is the completeness check's text under the "create router: " prefix, and the
      // good file stays as it was.
      EXPECT_EQ(e.Message(), "create router: " + c.says) << c.name;
    }
    EXPECT_EQ(Slurp(file), before) << c.name;
  }
  // A first create refused the same way leaves no file at all.
  auto fresh = NewBgp(ctx_, settings_, vr_, false);
  fresh->PeerGroup[1]->RouteReflector.ClusterID.reset();
  EXPECT_THROW(fresh->Create(ctx_, false), errors::Error);
  EXPECT_FALSE(fs::exists(ObjectFile(settings_, datalink_, fresh->RouterID(), kBgpSuffix)));
}

// BIRD refuses the reload after a delete: the tree comes back as it was,
// the notify script still BIRD's user's, so keepalived can still run it.
TEST_F(RouterBird, RefusedDeleteGivesFilesBackToTheirOwners) {
  struct passwd* pw = ::getpwnam("bird");
  if (::geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and the user bird";
  StartBird();
  vr_->Create(ctx_, false);
  auto bgp = NewBgp(ctx_, settings_, vr_, false);
  bgp->Create(ctx_, false);
  const std::string script = bgp->GenerateVrrpNotifyScript();
  const std::string text = Slurp(script);

  // Another datalink's file that BIRD cannot read makes every reload fail.
  const std::string broken = settings_.base_directory + "/" + TreeName(uuid::UUID::New()) + "/" +
                             TreeName(uuid::UUID::New()) + kStaticSuffix;
  fs::create_directories(fs::path(broken).parent_path());
  Spit(broken, "protocol static Broken {\n");
  EXPECT_THROW(vr_->Delete(ctx_, false), errors::Error);
  struct stat sb {};
  ASSERT_EQ(::stat(script.c_str(), &sb), 0);
  EXPECT_EQ(Slurp(script), text);
  // The notify script keeps mode 0550 and BIRD's user and group after the tree is put back.
  EXPECT_EQ(sb.st_mode & 07777, 0550u);
  EXPECT_EQ(sb.st_uid, pw->pw_uid);
  EXPECT_EQ(sb.st_gid, pw->pw_gid);
  fs::remove_all(fs::path(broken).parent_path());
}

}  // namespace
}  // namespace corvane::objects::router
