// The ten commands against Debian's ovs-vswitchd (userspace datapath, through
// the test harness), each compared with what ovs-appctl gets for the same
// command.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/application/client.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::application {
namespace {

using tests::harness::RunCommand;

// Each test gets its own harness daemon; SetUp skips the test when the harness reports it cannot
// run, so ovs_ and client_ exist only in tests that proceed.
class ControlSocketSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
    // Two dummy ports with requested OpenFlow numbers 1 and 2, so later flows and packets can name
    // in_port=1 and output:2, and FDB entries can name p1.
    ovs_->Vsctl({"add-br", "br0", "--", "add-port", "br0", "p1", "--", "set", "interface", "p1", "type=dummy",
                 "ofport_request=1", "--", "add-port", "br0", "p2", "--", "set", "interface", "p2", "type=dummy",
                 "ofport_request=2"});
    // With no pid source, the client looks for the control socket under the harness directory with
    // no pid in its name.
    client_ = Client::NewClient(std::make_shared<const std::string>(ovs_->Dir()), nullptr);
  }

  // Runs ovs-ofctl with OpenFlow 1.5 in the harness environment. A non-zero exit is a non-fatal
  // failure that shows stderr, and stdout is still returned.
  std::string Ofctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ovs-ofctl", "-O", "OpenFlow15"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv, ovs_->Env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  std::unique_ptr<Client> client_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(ControlSocketSwitchTest, ForwardingTable) {
  auto mac = net::ParseMAC("52:54:00:aa:bb:cc");
  FDBEntry entry{"br0", "p1", 10, mac};
  // The second entry names the bridge itself as port; the kLocalPort lookup below finds it on the
  // LOCAL port.
  client_->CreateFDBEntry(ctx_, &entry);
  FDBEntry local{"br0", "br0", 0, net::ParseMAC("52:54:00:aa:bb:01")};
  client_->CreateFDBEntry(ctx_, &local);

  // Any port and any VLAN select every entry. The reference comes from the same parser run over
  // ovs-appctl's text, so the comparison checks the client's exchange, entry by entry and in
  // order.
  Mac any;
  any.Bridge = "br0";
  any.OfPort = Mac::kAnyPort;
  any.Vlan = Mac::kAnyVlan;
  auto all = client_->LookupFDB(ctx_, &any);
  auto [expected, err] = parseLookupFDB("br0", ovs_->Appctl({"fdb/show", "br0"}));
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(expected.size(), 2u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Mac, expected[i].Mac);
    EXPECT_EQ(all[i].OfPort, expected[i].OfPort);
  }
  // An entry added through CreateFDBEntry comes back static.
  EXPECT_TRUE(all[0].Static());

  Mac by_port = any;
  by_port.OfPort = Mac::kLocalPort;
  auto locals = client_->LookupFDB(ctx_, &by_port);
  ASSERT_EQ(locals.size(), 1u);
  EXPECT_EQ(locals[0].Mac->String(), "52:54:00:aa:bb:01");

  // The daemon's "not found" answers.
  try {
    // A raw Call reports the daemon's answer for an absent MAC as ErrNotFound. DeleteFDBEntry
    // turns that same answer into success.
    client_->Call(ctx_, "fdb/del", {"br0", "10", "52:54:00:aa:bb:dd"});
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovs::errors::ErrNotFound())) << e.what();
  }
  FDBEntryKey key{"br0", 10, mac};
  client_->DeleteFDBEntry(ctx_, &key);
  client_->DeleteFDBEntry(ctx_, &key);  // gone already: still success
  EXPECT_EQ(ovs_->Appctl({"fdb/show", "br0"}).find("52:54:00:aa:bb:cc"), std::string::npos);

  client_->FlushFDB(ctx_, "br0");
  EXPECT_THROW(client_->FlushFDB(ctx_, "nosuch"), errors::Error);
}

TEST_F(ControlSocketSwitchTest, RoutesWithPacketMark) {
  ovs_->Appctl({"netdev-dummy/ip4addr", "br0", "10.1.0.1/24"});
  Route route;
  route.Dst = net::ParseCIDR("10.2.0.0/24")->second;
  route.Gateway = net::ParseIP("10.1.0.254");
  route.Dev = "br0";
  route.Mark = 1001;
  client_->AddRoute(ctx_, &route);
  Route other = route;
  other.Dst = net::ParseCIDR("10.3.0.0/24")->second;
  other.Mark = 1002;
  client_->AddRoute(ctx_, &other);

  auto [routes, err] = client_->ShowRoutes(ctx_, 1001);
  ASSERT_FALSE(err);
  auto [expected, err2] = parseShowRoutes(ovs_->Appctl({"ovs/route/show"}), 1001);
  // ShowRoutes with mark 1001 also keeps lines that have no MARK. The count is therefore taken
  // from the reference, and the route is found by its mark rather than by position.
  ASSERT_EQ(routes.size(), expected.size());
  auto it = std::find_if(routes.begin(), routes.end(), [](const Route& r) { return r.Mark == 1001; });
  ASSERT_NE(it, routes.end());
  EXPECT_EQ(it->Source, "User");
  EXPECT_EQ(it->Dst->String(), "10.2.0.0/24");
  EXPECT_EQ(it->Gateway->String(), "10.1.0.254");
  EXPECT_EQ(it->Src->String(), "10.1.0.1");
  EXPECT_EQ(it->Dev, "br0");
  EXPECT_TRUE(std::none_of(routes.begin(), routes.end(), [](const Route& r) { return r.Mark == 1002; }));

  Route lookup;
  lookup.Dst = net::ParseCIDR("10.2.0.5/32")->second;
  lookup.Mark = 1001;
  // Fills Dev, Gateway and Src into the given record, from the /32 destination and the mark.
  client_->LookupRoute(ctx_, &lookup);
  EXPECT_EQ(lookup.Dev, "br0");
  EXPECT_EQ(lookup.Gateway->String(), "10.1.0.254");
  EXPECT_EQ(lookup.Src->String(), "10.1.0.1");

  client_->DelRoute(ctx_, &route);
  client_->DelRoute(ctx_, &route);  // "Not found": success
  try {
    // Lookup, unlike delete, keeps the daemon's not-found answer as an error.
    client_->LookupRoute(ctx_, &lookup);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovs::errors::ErrNotFound())) << e.what();
  }
  EXPECT_EQ(ovs_->Appctl({"ovs/route/show"}).find("10.2.0.0/24"), std::string::npos);
}

TEST_F(ControlSocketSwitchTest, ConntrackAndTrace) {
  // Commits each matching UDP packet from port 1 into conntrack zone 5 and sends it to port 2. The
  // one injected packet leaves a single connection in that zone.
  Ofctl({"add-flow", "br0", "table=0,priority=10,udp,in_port=1,actions=ct(commit,zone=5),output:2"});
  ovs_->Appctl({"netdev-dummy/receive", "p1",
                "in_port(1),eth(src=52:54:00:00:00:01,dst=52:54:00:00:00:02),eth_type(0x0800),"
                "ipv4(src=10.0.0.1,dst=10.0.0.2,proto=17,tos=0,ttl=64,frag=no),udp(src=1000,dst=2000)"});
  std::string ours = client_->DumpConntrack(ctx_, false, 5);
  EXPECT_NE(ours.find("udp,orig=(src=10.0.0.1,dst=10.0.0.2,sport=1000,dport=2000)"), std::string::npos) << ours;
  // The client's text equals ovs-appctl's byte for byte. Zone 6 holds nothing, and verbose with no
  // zone matches --more --statistics over all zones.
  EXPECT_EQ(ours, ovs_->Appctl({"dpctl/dump-conntrack", "zone=5"}));
  EXPECT_EQ(client_->DumpConntrack(ctx_, false, 6), "");
  std::string verbose = client_->DumpConntrack(ctx_, true, std::nullopt);
  EXPECT_EQ(verbose, ovs_->Appctl({"dpctl/dump-conntrack", "--more", "--statistics"}));

  const std::string flow = "in_port=1,udp,nw_src=10.0.0.1,nw_dst=10.0.0.2";
  // The bridge is trimmed before sending. Without generate the request carries --names, so the
  // text equals the plain ovs-appctl trace of br0.
  std::string trace = client_->TraceOpenFlow(ctx_, " br0 ", flow, false);
  EXPECT_EQ(trace, ovs_->Appctl({"ofproto/trace", "--names", "br0", flow}));
  EXPECT_NE(trace.find("ct(commit,zone=5)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Datapath actions:"), std::string::npos);
  // An unknown bridge is an error, with generate set as well.
  EXPECT_THROW(client_->TraceOpenFlow(ctx_, "nosuch", flow, true), errors::Error);
}

}  // namespace
}  // namespace corvane::adapter::ovs::application
