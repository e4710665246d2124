// The management network against a real ovsdb-server and ovs-vswitchd on
// real links in the test's own network namespace, the DHCP client's unit on
// the systemd stand-in of a private bus, and the client's file in the
// test's directory: "mgmt0" on the bridge of its L2 part, patched to an
// external bridge; the default route with its metric seen by iproute2; the
// client entry and the unit's reloads; the routes through the port.
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "networks/mgmt.pb.h"
#include "pkg/dbus/pool.h"
#include "pkg/dbus/unit.h"
#include "pkg/dhcp/client/pkg/configuration/configuration.h"
#include "tests/harness/dbus_standin/dbus_harness.h"

namespace corvane::objects::networks {
namespace {

namespace pipelines = usecase::networks::pipelines;
namespace ifs = interfaces;

const uuid::UUID kExternalID = uuid::UUID::Parse("eeeeeeee-0000-4000-8000-000000000001");
const uuid::UUID kMgmtID = uuid::UUID::Parse("aaaaaaaa-0000-4000-8000-000000000002");
const std::string kUplink = "uplink-eeeeee-aaaaaa";
const std::string kBridge = "ovs-aaaaaa";

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <typename Fn>
std::string Failure(Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "no error";
}

class MgmtTest : public testing::NetworkSystemTest {
 protected:
  void SetUp() override {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    const std::string actions = ovs_->Dir() + "/unit-actions";
    standin_ = tests::harness::SystemdStandin::Start(
        {{std::string(kDhcpClientUnit),
          "ExecStart=sh -c 'echo start >> " + actions + "; exec sleep 600'\nExecReload=sh -c 'echo reload >> " +
              actions + "'\n"}},
        &why);
    if (!standin_) {
      if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    actions_ = actions;
    standin_->ExportAddress();
    pool_ = dbus::DBusPool::NewDBusPool(ctx_, 4, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx_), nullptr,
                                        std::chrono::seconds(5));
    dbus::InitConnectionPool(dbus::NewDBusPoolAdapter(pool_));
    client_file_ = ovs_->Dir() + "/client.yaml";
    SetDhcpClientConfigPath(client_file_);

    // The external network's bridge, which the patch pair joins.
    external_ = New<External>(ctx_, {WithID(kExternalID), WithMTU(1500)});
    auto pipeline = pipelines::NewExternal();
    pipeline.SetID(pipelines::PipelineID(kExternalID));
    external_switch_ = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(external_),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    external_switch_->Create(ctx_, false);
    // The ports of a management network are rate-limited by its policy.
    egress_ = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(1000000000)});
    egress_->Create(ctx_, false);
  }
  void TearDown() override {
    SetDhcpClientConfigPath(dhcp::client::configuration::kConfigPath);
    dbus::InitConnectionPool(nullptr);
    if (pool_) pool_->Close();
    pool_.reset();
    standin_.reset();
    NetworkSystemTest::TearDown();
  }

  // A management network as its create use case builds it: the bridge,
  // the uplink patch to the external bridge on VLAN 10, and "mgmt0" with
  // `address` (0.0.0.0/0 asks for DHCP).
  std::shared_ptr<Mgmt> Make(const std::string& address, const std::string& gateway = "") {
    std::vector<Option> options{WithID(kMgmtID), WithMTU(1500), WithVirtualization(true), WithQoSEgress(egress_)};
    if (!gateway.empty()) options.push_back(WithGateway(*net::ParseIP(gateway)));
    auto mgmt = New<Mgmt>(ctx_, options);
    auto pipeline = pipelines::NewManagement();
    pipeline.SetID(pipelines::PipelineID(kMgmtID));
    auto sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(mgmt), switches::WithPipeline(std::make_shared<pipelines::mgmt::Pipeline>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    const auto vlan10 = ifs::NewVlan(VlanMode::kAccess, {common::utils::NewUint12(10)});
    auto down = ifs::New<ifs::Patch>(
        ctx_, {ifs::WithName(ifs::PatchSwapName(kUplink)), ifs::WithSwitch(external_switch_), ifs::WithVlan(vlan10)});
    ifs::New<ifs::Patch>(ctx_, {ifs::WithName(kUplink), ifs::WithSwitch(sw), ifs::WithPeer(down), ifs::WithVlan(vlan10)});
    auto [ip, net] = *net::ParseCIDR(address);
    ifs::New<ifs::Internal>(ctx_, {ifs::WithName("mgmt0"), ifs::WithAddress(net::IPNet{ip, net.mask}),
                                   ifs::WithVlan(vlan10), ifs::WithSwitch(sw), ifs::WithNetwork(mgmt)});
    return mgmt;
  }

  // The unit's actions so far, once they reach `want`.
  std::string Actions(const std::string& want = "") {
    for (int i = 0; i < 100 && Slurp(actions_) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Slurp(actions_);
  }
  std::string DefaultRoutes() { return Sh("ip -4 route show default"); }
  // What the host is left with once a network is gone.
  void ExpectNothingLeft() {
    EXPECT_EQ(Vsctl({"list-br"}), BridgeName(kExternalID) + "\n");
    EXPECT_EQ(Vsctl({"list-ports", BridgeName(kExternalID)}), "");
    EXPECT_EQ(Sh("ip -o link show mgmt0 2>/dev/null"), "");
  }

  std::unique_ptr<tests::harness::SystemdStandin> standin_;
  std::shared_ptr<dbus::DBusPool> pool_;
  std::string actions_;
  std::string client_file_;
  std::shared_ptr<External> external_;
  std::shared_ptr<switches::OvS> external_switch_;
  std::shared_ptr<qos::Egress> egress_;
};

// A static address with a gateway: the default route through the port takes
// the lowest metric the host's own default routes leave free; a replayed
// create finds it and adds no second one; the delete leaves nothing.
TEST_F(MgmtTest, StaticCreateTakesAFreeMetricAndDeleteLeavesNothing) {
  ASSERT_EQ(Sh("ip link add hostup0 type veth peer name hostup1 && ip link set hostup1 up && ip link set hostup0 up && "
               "ip addr add 192.0.2.1/24 dev hostup0 && "
               "ip route add default via 192.0.2.254 dev hostup0 metric 0 && "
               "ip route add default via 192.0.2.253 dev hostup0 metric 100 && echo ok"),
            "ok\n");
  auto mgmt = Make("10.10.0.5/24", "10.10.0.1");
  mgmt->Create(ctx_, false);

  EXPECT_EQ(Vsctl({"get", "Bridge", kBridge, "external_ids:overlay"}), "mgmt\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", kBridge, "external_ids:type"}), "l2\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", kBridge, "external_ids:network"}), "\"" + kMgmtID.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Port", "mgmt0", "tag"}), "10\n");
  EXPECT_EQ(Vsctl({"get", "Interface", "mgmt0", "type"}), "internal\n");
  EXPECT_EQ(Vsctl({"port-to-br", "mgmt0"}), kBridge + "\n");
  EXPECT_EQ(Vsctl({"port-to-br", ifs::PatchSwapName(kUplink)}), BridgeName(kExternalID) + "\n");
  EXPECT_EQ(Sh("ip -o link show mgmt0 up | wc -l"), "1\n");
  const std::string mine = "default via 10.10.0.1 dev mgmt0 metric 200 onlink \n";
  EXPECT_NE(DefaultRoutes().find(mine), std::string::npos) << DefaultRoutes();
  EXPECT_EQ(Slurp(client_file_), "");  // a static port asks nothing of the DHCP client
  EXPECT_EQ(Actions(), "");

  // Replayed from the journal: everything may exist, the route is found.
  auto again = Make("10.10.0.5/24", "10.10.0.1");
  again->Create(ctx_, true);
  EXPECT_EQ(Sh("ip -4 route show default dev mgmt0 | wc -l"), "1\n") << DefaultRoutes();

  // Read back every way.
  auto got = Get<Mgmt>(ctx_, {WithID(kMgmtID)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetName(), "vnet-aaaa");
  EXPECT_TRUE(got->Virtualization());
  EXPECT_FALSE(got->IsDHCP());
  ASSERT_TRUE(got->GetMgmtInterface());
  EXPECT_EQ(got->GetMgmtInterface()->GetName(), "mgmt0");
  ASSERT_TRUE(got->GetVlanId());
  EXPECT_EQ(got->GetVlanId()->Uint16(), 10);
  EXPECT_EQ(got->GetGateway().String(), "10.10.0.1");
  EXPECT_EQ(got->GetMetric(), 200u);
  EXPECT_EQ(got->MTU(), 1500);
  EXPECT_EQ(got->ExternalNetworkID(), kExternalID);
  auto msg = std::dynamic_pointer_cast<::mgmt::MgmtNet>(got->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().network_uuid(), kMgmtID.String());
  EXPECT_EQ(msg->summary().type(), ::common::Mgmt);
  EXPECT_EQ(msg->external_uuid(), kExternalID.String());
  ASSERT_EQ(msg->vlan_size(), 1);
  EXPECT_EQ(msg->vlan(0).vlan_id(), 10u);
  EXPECT_EQ(msg->vlan(0).device(), kUplink);
  EXPECT_EQ(msg->bridge().name(), kBridge);
  std::set<std::string> ports;
  for (const auto& i : msg->interface()) ports.insert(i.name());
  EXPECT_EQ(ports, (std::set<std::string>{"mgmt0", kUplink}));
  EXPECT_EQ(msg->qos_egress_uuid(), egress_->QoSID().String());
  EXPECT_EQ(msg->gateway(), "10.10.0.1");
  EXPECT_EQ(msg->metric(), 200u);
  EXPECT_FALSE(msg->is_dhcp());
  EXPECT_TRUE(msg->virtualization());
  EXPECT_EQ(msg->mtu(), 1500u);
  EXPECT_EQ(GetNetworkByID<Mgmt>(ctx_, kMgmtID)->GetMetric(), 200u);
  auto resolved = ResolveNetworkByID(ctx_, kMgmtID);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "mgmt");
  ASSERT_EQ(List<Mgmt>(ctx_).size(), 1u);
  EXPECT_EQ(List<Mgmt>(ctx_)[0]->NetworkID(), kMgmtID);
  int listed = 0;
  for (const auto& n : ListAll(ctx_)) listed += n->NetworkID() == kMgmtID;
  EXPECT_EQ(listed, 1);

  // Deleted with force through a network read back.
  got->Delete(ctx_, true);
  ExpectNothingLeft();
  EXPECT_EQ(ResolveNetworkByID(ctx_, kMgmtID), nullptr);
  EXPECT_TRUE(List<Mgmt>(ctx_).empty());
  // The host's own default routes are untouched.
  EXPECT_EQ(Sh("ip -4 route show default dev hostup0 | wc -l"), "2\n");
}

// Every metric a management default route may take is taken: the create
// fails with its reason, and a forced delete still clears the host.
TEST_F(MgmtTest, NoFreeMetricFailsTheCreate) {
  std::string batch = "link add hostup0 type veth peer name hostup1\nlink set hostup1 up\nlink set hostup0 up\n";
  for (int m = 0; m <= 65500; m += 100) batch += fmt::format("route add default via 192.0.2.254 dev hostup0 metric {} onlink\n", m);
  {
    std::ofstream f(ovs_->Dir() + "/routes.batch");
    f << batch;
  }
  ASSERT_EQ(Sh("ip -batch " + ovs_->Dir() + "/routes.batch && echo ok"), "ok\n");
  auto mgmt = Make("10.10.0.5/24", "10.10.0.1");
  EXPECT_EQ(Failure([&] { mgmt->Create(ctx_, false); }), "create network: system has no available priority");
  EXPECT_EQ(Sh("ip -4 route show default dev mgmt0"), "");
  mgmt->Delete(ctx_, true);
  ExpectNothingLeft();
}

// DHCP: the client's entry with all six options and a reload of the running
// client; a stopped client is left stopped; the delete removes the entry
// and reloads again. No default route is added whatever the gateway.
TEST_F(MgmtTest, DhcpEntryAndClientReloads) {
  // Stopped client: the entry is written, nothing is started.
  auto mgmt = Make("0.0.0.0/0", "10.10.0.1");
  mgmt->Create(ctx_, false);
  EXPECT_EQ(Slurp(client_file_),
            "mgmt0:\n"
            "    ParameterRequestList:\n"
            "        OptionSubnetMask: true\n"
            "        OptionRouter: true\n"
            "        OptionBroadcastAddress: true\n"
            "        OptionDomainServer: true\n"
            "        OptionInterfaceMTU: true\n"
            "        OptionClasslessStaticRoute: true\n");
  EXPECT_EQ(standin_->ActiveState(std::string(kDhcpClientUnit)), "inactive");
  EXPECT_EQ(Actions(), "");
  EXPECT_EQ(DefaultRoutes(), "");
  {
    auto got = GetNetworkByID<Mgmt>(ctx_, kMgmtID);
    EXPECT_TRUE(got->IsDHCP());
    auto msg = std::dynamic_pointer_cast<::mgmt::MgmtNet>(got->Proto(ctx_));
    EXPECT_TRUE(msg->is_dhcp());
    EXPECT_EQ(msg->gateway(), "<nil>");  // no default route through the port
  }

  // Running client: each change reloads it.
  dbus::ServiceAction(ctx_, std::string(kDhcpClientUnit), dbus::ActionType::kStart);
  EXPECT_EQ(Actions("start\n"), "start\n");
  mgmt->EnableDHCP(ctx_);  // the entry stays as it is
  EXPECT_EQ(Actions("start\nreload\n"), "start\nreload\n");
  mgmt->Delete(ctx_, false);
  EXPECT_EQ(Actions("start\nreload\nreload\n"), "start\nreload\nreload\n");
  EXPECT_EQ(Slurp(client_file_), "{}\n");
  ExpectNothingLeft();

  // No entry to remove: still a reload and no failure.
  auto other = Make("0.0.0.0/0");
  other->Create(ctx_, false);
  EXPECT_EQ(Actions("start\nreload\nreload\nreload\n"), "start\nreload\nreload\nreload\n");
  std::ofstream(client_file_) << "{}\n";
  other->DisableDHCP(ctx_, false);
  EXPECT_EQ(Actions("start\nreload\nreload\nreload\nreload\n"), "start\nreload\nreload\nreload\nreload\n");

  // A reload that fails is the create's failure.
  standin_->SetNextJobResult(std::string(kDhcpClientUnit), "failed");
  EXPECT_EQ(Failure([&] { other->EnableDHCP(ctx_); }), "reload failed with status: failed");
  other->Delete(ctx_, true);
  ExpectNothingLeft();
}

// The routes through the port: list, look up, add (twice), delete (twice),
// and the default gateway replaced with and without a metric.
TEST_F(MgmtTest, RoutesThroughThePort) {
  auto mgmt = Make("10.10.0.5/24");  // no gateway: no default route
  mgmt->Create(ctx_, false);
  EXPECT_EQ(DefaultRoutes(), "");
  // The switch this test runs does not put the port's address on the link
  // (the host's does); the kernel needs it to reach a gateway.
  ASSERT_EQ(Sh("ip addr add 10.10.0.5/24 dev mgmt0 && echo ok"), "ok\n");

  const auto prefix = net::ParseCIDR("198.51.100.0/24")->second;
  const auto gw = *net::ParseIP("10.10.0.1");
  EXPECT_FALSE(mgmt->GetRoute(prefix));
  ASSERT_TRUE(mgmt->GetRoute(net::ParseCIDR("10.10.0.0/24")->second));  // the link's own
  mgmt->AddRoute(prefix, 10, false, gw);
  EXPECT_EQ(Sh("ip -4 route show 198.51.100.0/24"), "198.51.100.0/24 via 10.10.0.1 dev mgmt0 metric 10 \n");
  auto found = mgmt->GetRoute(prefix);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->gw.String(), "10.10.0.1");
  EXPECT_EQ(found->priority, 10u);
  EXPECT_EQ(mgmt->ListRoutes().size(), 2u);
  EXPECT_EQ(Failure([&] { mgmt->AddRoute(prefix, 20, false, gw); }), "route already exists 198.51.100.0/24 via 10.10.0.1");
  mgmt->AddRoute(prefix, 20, true, gw);
  EXPECT_EQ(Sh("ip -4 route show 198.51.100.0/24"), "198.51.100.0/24 via 10.10.0.1 dev mgmt0 metric 10 \n");
  mgmt->DeleteRoute(prefix);
  EXPECT_EQ(Sh("ip -4 route show 198.51.100.0/24"), "");
  mgmt->DeleteRoute(prefix);  // nothing to delete
  EXPECT_EQ(Failure([&] { mgmt->AddRoute(prefix, 10, false, *net::ParseIP("203.0.113.1")); }),
            "failed to add route 198.51.100.0/24 via 203.0.113.1: add route: Network is unreachable");

  mgmt->UpdateDefaultGateway(gw, std::nullopt);
  EXPECT_EQ(DefaultRoutes(), "default via 10.10.0.1 dev mgmt0 onlink \n");
  mgmt->UpdateDefaultGateway(*net::ParseIP("10.10.0.2"), 300);
  EXPECT_EQ(DefaultRoutes(), "default via 10.10.0.2 dev mgmt0 metric 300 onlink \n");
  mgmt->UpdateDefaultGateway(gw, std::nullopt);  // the old metric stays
  EXPECT_EQ(DefaultRoutes(), "default via 10.10.0.1 dev mgmt0 metric 300 onlink \n");
  EXPECT_EQ(mgmt->GetGateway().String(), "10.10.0.1");
  EXPECT_EQ(mgmt->GetMetric(), 300u);

  // The MTU change: the port's request, the bridge's key, the object.
  mgmt->UpdateMTU(ctx_, 9000);
  EXPECT_EQ(Vsctl({"get", "Interface", "mgmt0", "mtu_request"}), "9000\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", kBridge, "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(mgmt->MTU(), 9000);

  // Without its port the bridge is no management network.
  ASSERT_TRUE(Get<Mgmt>(ctx_, {WithID(kMgmtID)}));
  Vsctl({"del-port", "mgmt0"});
  Eventually([&] { return Get<Mgmt>(ctx_, {WithID(kMgmtID)}) == nullptr; });
  EXPECT_EQ(Failure([&] { ResolveNetworkByID(ctx_, kMgmtID); }), "network not found");
  EXPECT_EQ(Failure([&] { mgmt->ListRoutes(); }), "failed to lookup interface mgmt0: Link not found");

  EXPECT_EQ(Failure([&] { mgmt->Delete(ctx_, false); }).rfind("delete network: ", 0), 0u);
  mgmt->Delete(ctx_, true);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace corvane::objects::networks
