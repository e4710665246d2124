// The L3 network against a real ovsdb-server and ovs-vswitchd on real links
// in a network namespace of the test's own: the BVI on the datalink bridge
// (a tap the kernel sees), its MAC pinned on both bridges, strict ARP
// announcements, the BGP file rewritten only when the network's prefix is
// announced, and the relay's downlink with the relay unit reloaded or
// started through the service manager (the stand-in on a private bus).
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/router/router.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/networks/pipelines/stock_switch_test_util.h"
#include "networks/l3.pb.h"
#include "pkg/dbus/pool.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"
#include "tests/harness/dbus_standin/dbus_harness.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::networks {
namespace {

namespace fs = std::filesystem;
namespace pipelines = usecase::networks::pipelines;
namespace relay = dhcp::relay::configuration;

std::string Short(const uuid::UUID& id) { return id.String().substr(0, 6); }
net::IPNet Cidr(const std::string& text) { return net::ParseCIDR(text)->second; }
net::IPNet Address(const std::string& text) {
  auto [ip, n] = *net::ParseCIDR(text);
  n.ip = ip;
  return n;
}

// A pipeline of kind P without the flows that the stock switch refuses
// (its vendor actions and matches); the bridge row still names kind P.
template <typename P>
class Stock final : public P {
 public:
  explicit Stock(P p) : P(std::move(p)) {}
  void Apply(const Ctx& ctx, adapter::ovs::Switch& sw) override {
    P::Apply(ctx, sw);
    sw.Tables([](uint8_t, const adapter::ovs::TablePtr& t) {
      std::erase_if(t->GetFlows(), [](const auto& kv) { return pipelines::testing::HasRefusedPiece(*kv.second); });
      return true;
    });
  }
};

class L3Test : public testing::NetworkSystemTest {
 protected:
  void SetUp() override {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    relay_ = tmp_ / "relay.yaml";
    WriteRelay({});
    SetRelayConfigPath(relay_);
    SetRouterSettings(router::Settings{tmp_ / "router", tmp_ / "bird.ctl"});
    MakeDatalink();
  }
  void TearDown() override {
    SetRelayConfigPath("");
    SetRouterSettings(router::Settings{});
    if (pool_) {
      dbus::InitConnectionPool(nullptr);
      pool_->Close();
    }
    standin_.reset();
    NetworkSystemTest::TearDown();
  }

  // The datalink bridge with its VRF and the datalink pipeline, made by
  // its L2 part.
  void MakeDatalink() {
    qos_ = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(1000000000ull),
                                        qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, 1000000000ull)});
    qos_->Create(ctx_, false);
    datalink_ = New<Datalink>(ctx_, {WithID(datalink_id_), WithMTU(1500), WithQoSEgress(qos_)});
    vrf_ = vrf::New<vrf::OvS>(ctx_);
    vrf_->Generate(ctx_);
    auto pipeline = pipelines::NewDatalink();
    pipeline.SetID(pipelines::PipelineID(datalink_id_));
    pipeline.SetVrf(vrf_->Index());
    datalink_sw_ = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(datalink_->Base()), switches::WithOverlayNetwork(datalink_),
               switches::WithVrf(vrf_),
               switches::WithPipeline(std::make_shared<Stock<pipelines::datalink::Pipeline>>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    datalink_->Base()->Create(ctx_, false);
  }

  struct Made {
    std::shared_ptr<L3> l3;
    std::shared_ptr<switches::OvS> sw;
    std::shared_ptr<interfaces::Internal> bvi;
  };
  // An L3 network as its create use case builds it: its bridge on the
  // datalink's VRF, the uplink patch tagged with the BVI's VLAN (its peer on
  // the datalink bridge), the BVI. `vlan` 0: the patch and the BVI untagged.
  // The datalink as one request sees it: its network and bridge object.
  struct DatalinkSide {
    std::shared_ptr<Datalink> network;
    std::shared_ptr<switches::OvS> sw;
  };
  // The datalink read back for a request of its own (the bridge object
  // with its VRF, pipeline and policies from the rows).
  DatalinkSide ReadDatalink() {
    auto d = New<Datalink>(ctx_, {WithID(datalink_id_), WithMTU(1500), WithQoSEgress(qos_)});
    auto sw = switches::Get<switches::OvS>(
        ctx_, {switches::WithName(BridgeName(datalink_id_)), switches::WithNetwork(d->Base()),
               switches::WithOverlayNetwork(d), switches::WithFirewallDirectory(ovs_->Dir())});
    return {d, sw};
  }

  Made MakeL3(const uuid::UUID& id, uint16_t vlan, const std::string& gateway, bool with_patch = true,
              DatalinkSide side = {}) {
    if (!side.network) side = {datalink_, datalink_sw_};
    const auto datalink = side.network;
    const auto datalink_sw = side.sw;
    const auto vrf = datalink_sw->Vrf();
    Made m;
    m.l3 = New<L3>(ctx_, {WithID(id), WithMTU(1450), WithQoSEgress(qos_), WithVni(common::utils::NewUint24(5000)),
                          WithDatalink(datalink)});
    auto pipeline = pipelines::NewDefault();
    pipeline.SetID(pipelines::PipelineID(id));
    pipeline.SetVNI(m.l3->GetVni());
    m.sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(m.l3->Base()), switches::WithOverlayNetwork(m.l3), switches::WithVrf(vrf),
               switches::WithPipeline(std::make_shared<Stock<pipelines::defaults::Pipeline>>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    interfaces::VlanAttrs tags;
    if (vlan != 0) tags = interfaces::VlanAttrs(VlanMode::kAccess, {common::utils::NewUint12(vlan)});
    if (with_patch) {
      auto downlink = interfaces::New<interfaces::Patch>(
          ctx_, {interfaces::WithName("downlink-" + Short(datalink_id_) + "-" + Short(id)),
                 interfaces::WithSwitch(datalink_sw), interfaces::WithVlan(tags)});
      interfaces::New<interfaces::Patch>(
          ctx_, {interfaces::WithName("uplink-" + Short(datalink_id_) + "-" + Short(id)),
                 interfaces::WithSwitch(m.sw), interfaces::WithNetwork(m.l3), interfaces::WithVlan(tags),
                 interfaces::WithPeer(downlink)});
    }
    m.bvi = interfaces::New<interfaces::Internal>(
        ctx_, {interfaces::WithName("bvi-" + Short(id)), interfaces::WithSwitch(datalink_sw),
               interfaces::WithHardwareAddr(*net::ParseMAC(kMac)), interfaces::WithAddress(Address(gateway)),
               interfaces::WithVlan(tags)});
    m.l3->SetBVI(m.bvi);
    return m;
  }

  // fdb/show lines of a bridge that carry the MAC, as "<port name> <vlan>".
  std::set<std::string> MacEntries(const std::string& bridge) {
    std::set<std::string> out;
    std::istringstream lines(ovs_->Appctl({"fdb/show", bridge}));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string port, vlan, mac;
      if (!(words >> port >> vlan >> mac) || mac != kMac) continue;
      out.insert(PortName(bridge, port) + " " + vlan);
    }
    return out;
  }
  // The name of the bridge's port with that OpenFlow number.
  std::string PortName(const std::string& bridge, const std::string& ofport) {
    std::istringstream ports(Vsctl({"list-ports", bridge}));
    for (std::string name; std::getline(ports, name);) {
      if (Vsctl({"get", "Interface", name, "ofport"}) == ofport + "\n") return name;
    }
    return ofport;
  }

  void WriteRelay(const std::map<std::string, relay::DownlinkConfiguration, relay::NaturalLess>& downlinks) {
    relay::Configuration c;
    c.Server = *net::ParseIP("192.0.2.53");
    c.Uplink = "eth0";
    c.Giaddr = *net::ParseIP("192.0.2.1");
    c.Downlink = downlinks;
    std::ofstream(relay_) << relay::MarshalConfiguration(c);
  }

  // The relay unit on the stand-in: each start and reload appends its word
  // to a file.
  void StartServiceManager() {
    actions_ = tmp_ / "actions";
    const std::string unit = fmt::format(
        "ExecStart=sh -c 'echo start >> {0}; exec sleep 600'\nExecReload=sh -c 'echo reload >> {0}'\n", actions_);
    std::string why;
    standin_ = tests::harness::SystemdStandin::Start({{std::string(kRelayUnit), unit}}, &why);
    if (!standin_) {
      if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    standin_->ExportAddress();
    pool_ = dbus::DBusPool::NewDBusPool(ctx_, 2, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx_), nullptr,
                                        std::chrono::seconds(5));
    dbus::InitConnectionPool(dbus::NewDBusPoolAdapter(pool_));
  }
  std::string Actions() {
    std::ifstream in(actions_);
    std::string all, line;
    while (std::getline(in, line)) all += line + ";";
    return all;
  }

  // A virtual router with a BGP instance on the datalink, written into the
  // tree without BIRD; `announce` are this owner's prefixes.
  std::shared_ptr<router::BGP> WriteBgp(const uuid::UUID& owner, const std::vector<std::string>& announce) {
    router::Settings s{tmp_ / "router", tmp_ / "bird.ctl"};
    auto vr = router::New<router::VirtualRouter>(
        ctx_, {router::WithSettings(s), router::WithID(router_id_), router::WithDatalinkNetwork(datalink_)});
    auto bgp = router::New<router::BGP>(ctx_, {router::WithSettings(s), router::WithID(bgp_id_),
                                               router::WithVirtualRouter(vr), router::WithLocalASN(65010)});
    for (const auto& p : announce) bgp->AddNetwork(Cidr(p), owner);
    bgp->AddNetwork(Cidr("198.51.100.0/24"), uuid::UUID::New());  // another network's
    router::TreeChange change;
    vr->WriteConfig(change);
    bgp->WriteConfig(change);
    return bgp;
  }

  static constexpr const char* kMac = "02:00:00:00:0a:01";
  tests::harness::TmpDir tmp_{"corvane-l3"};
  std::string relay_;
  std::string actions_;
  uuid::UUID datalink_id_ = uuid::UUID::Parse("d1d1d1d1-0000-4000-8000-000000000001");
  std::shared_ptr<Datalink> datalink_;
  std::shared_ptr<vrf::OvS> vrf_;
  uuid::UUID router_id_ = uuid::UUID::New();
  uuid::UUID bgp_id_ = uuid::UUID::New();
  std::shared_ptr<qos::Egress> qos_;
  std::shared_ptr<switches::OvS> datalink_sw_;
  std::unique_ptr<tests::harness::SystemdStandin> standin_;
  std::shared_ptr<dbus::DBusPool> pool_;
};

TEST_F(L3Test, CreateMakesTheBviAndPinsItsMacOnBothBridges) {
  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-000000000001");
  auto m = MakeL3(id, 2, "10.10.0.1/24");
  m.l3->Create(ctx_, false);

  const std::string bvi = "bvi-a3a3a3";
  const std::string l3_bridge = "ovs-a3a3a3";
  const std::string dl_bridge = "ovs-d1d1d1";
  EXPECT_EQ(Vsctl({"port-to-br", bvi}), dl_bridge + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", bvi, "tag"}), "2\n");
  EXPECT_EQ(Vsctl({"get", "Interface", bvi, "mac"}), std::string("\"") + kMac + "\"\n");
  // The BVI is a link of its own, up, with strict ARP announcements.
  EXPECT_NE(Sh("ip -o link show " + bvi).find("UP"), std::string::npos) << Sh("ip -o link show " + bvi);
  EXPECT_EQ(Sh("cat /proc/sys/net/ipv4/conf/" + bvi + "/arp_announce"), "2\n");
  const std::string uplink = "uplink-d1d1d1-a3a3a3";
  EXPECT_EQ(MacEntries(l3_bridge), (std::set<std::string>{uplink + " 2"}));
  EXPECT_EQ(MacEntries(dl_bridge), (std::set<std::string>{bvi + " 2"}));
  // Without DhcpRelay the relay's file is left alone.
  EXPECT_TRUE(relay::GetConfigurationDeferredInterface(relay_).Downlink.empty());

  m.l3->Delete(ctx_, false);
  EXPECT_EQ(Vsctl({"list-br"}), dl_bridge + "\n");
  EXPECT_EQ(Vsctl({"list-ports", dl_bridge}), "");
  EXPECT_TRUE(MacEntries(dl_bridge).empty());
  // What is gone already: a forced delete still succeeds.
  EXPECT_NO_THROW(m.l3->Delete(ctx_, true));
}

// The MAC entries follow the BVI's first VLAN (0 for none), and a network
// without patch pins nothing.
TEST_F(L3Test, MacEntriesFollowTheBviVlan) {
  struct Case {
    uint16_t vlan;
    bool patch;
    std::set<std::string> here, there;
  } cases[] = {
      {7, true, {"uplink-d1d1d1-a3a3a3 7"}, {"bvi-a3a3a3 7"}},
      {0, true, {"uplink-d1d1d1-a3a3a3 0"}, {"bvi-a3a3a3 0"}},
      {7, false, {}, {}},
  };
  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-000000000002");
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("vlan {} patch {}", c.vlan, c.patch));
    auto m = MakeL3(id, c.vlan, "10.10.0.1/24", c.patch);
    m.sw->Create(ctx_, false);
    for (const auto& [pid, iface] : m.sw->GetInterfaces()) m.l3->CreateInterface(ctx_, *iface, false);
    m.bvi->Create(ctx_, false);
    m.l3->CreateFDBEntry(ctx_);
    EXPECT_EQ(MacEntries("ovs-a3a3a3"), c.here);
    EXPECT_EQ(MacEntries("ovs-d1d1d1"), c.there);
    m.l3->Delete(ctx_, true);
    EXPECT_TRUE(MacEntries("ovs-d1d1d1").empty());
  }
}

TEST_F(L3Test, RelayDownlinkReloadsOrStartsTheRelay) {
  StartServiceManager();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string unit(kRelayUnit);
  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-000000000003");
  // A stopped relay is started.
  {
    auto m = MakeL3(id, 2, "10.10.0.1/24");
    m.l3->DhcpRelay = true;
    m.l3->Create(ctx_, false);
    const auto got = relay::GetConfigurationDeferredInterface(relay_);
    ASSERT_TRUE(got.Downlink.contains("bvi-a3a3a3"));
    EXPECT_EQ(got.Downlink.at("bvi-a3a3a3").Uuid, id);
    EXPECT_EQ(got.Downlink.at("bvi-a3a3a3").Gateway, *net::ParseIP("10.10.0.1"));
    EXPECT_EQ(standin_->ActiveState(unit), "active");
    Eventually([&] { return Actions() == "start;"; });
    // A running one is reloaded when the entry goes.
    m.l3->Delete(ctx_, false);
    EXPECT_TRUE(relay::GetConfigurationDeferredInterface(relay_).Downlink.empty());
    Eventually([&] { return Actions() == "start;reload;"; });
  }
  // A running relay is reloaded when an entry comes.
  {
    auto m = MakeL3(id, 3, "10.20.0.1/24");
    m.l3->DhcpRelay = true;
    m.l3->Create(ctx_, false);
    Eventually([&] { return Actions() == "start;reload;reload;"; });
    m.l3->Delete(ctx_, false);
  }
  // A relay configuration that cannot be changed fails the create, after
  // the switch side was made (the use case deletes with force).
  fs::remove(relay_);
  auto m = MakeL3(id, 4, "10.30.0.1/24");
  m.l3->DhcpRelay = true;
  EXPECT_THROW(m.l3->Create(ctx_, false), CreateError);
  EXPECT_EQ(Vsctl({"port-to-br", "bvi-a3a3a3"}), "ovs-d1d1d1\n");
  EXPECT_NO_THROW(m.l3->Delete(ctx_, true));
  EXPECT_EQ(Vsctl({"list-ports", "ovs-d1d1d1"}), "");
}

// A forced delete whose question to the service manager fails restarts the
// relay and goes on; an unforced one stops there.
TEST_F(L3Test, ForcedDeleteRestartsTheRelayWhenItCannotAsk) {
  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-000000000004");
  WriteRelay({{"bvi-a3a3a3", {id, *net::ParseIP("10.10.0.1")}}});
  auto m = MakeL3(id, 2, "10.10.0.1/24");
  m.l3->DhcpRelay = true;
  // No connection pool: every question fails.
  try {
    m.l3->Delete(ctx_, false);
    ADD_FAILURE() << "no error";
  } catch (const DeleteError& e) {
    EXPECT_EQ(e.Message(), "delete network: connection pool is not initialized");
  }
  EXPECT_TRUE(relay::GetConfigurationDeferredInterface(relay_).Downlink.empty());
  EXPECT_NO_THROW(m.l3->Delete(ctx_, true));

  StartServiceManager();
  if (IsSkipped() || HasFatalFailure()) return;
  standin_->SetNextJobResult(std::string(kRelayUnit), "failed");
  WriteRelay({{"bvi-a3a3a3", {id, *net::ParseIP("10.10.0.1")}}});
  EXPECT_THROW(m.l3->Delete(ctx_, false), DeleteError);
}

// The BGP file is rewritten (and BIRD asked to reload) on create only when
// this network's prefix is announced, and always on delete; without BIRD
// that request fails, which shows whether it was made.
TEST_F(L3Test, BgpUpdateOnlyForAnAnnouncedPrefix) {
  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-000000000005");
  WriteBgp(id, {});
  {
    auto m = MakeL3(id, 2, "10.10.0.1/24");
    EXPECT_NO_THROW(m.l3->Create(ctx_, false));
    EXPECT_FALSE(m.l3->IsBGPEnabled(ctx_));
    auto msg = std::dynamic_pointer_cast<::l3::L3Net>(m.l3->Proto(ctx_));
    ASSERT_TRUE(msg);
    EXPECT_FALSE(msg->enable_bgp());
    EXPECT_EQ(msg->bgp_prefix_size(), 0);
    EXPECT_THROW(m.l3->Delete(ctx_, false), DeleteError);  // the update always runs
    EXPECT_NO_THROW(m.l3->Delete(ctx_, true));
  }
  WriteBgp(id, {"10.10.0.0/24"});
  auto m = MakeL3(id, 2, "10.10.0.1/24");
  EXPECT_TRUE(m.l3->IsBGPEnabled(ctx_));
  auto msg = std::dynamic_pointer_cast<::l3::L3Net>(m.l3->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->enable_bgp());
  EXPECT_EQ(std::vector<std::string>(msg->bgp_prefix().begin(), msg->bgp_prefix().end()),
            std::vector<std::string>{"10.10.0.0/24"});
  EXPECT_EQ(msg->internal_address(), "10.10.0.1/24");
  EXPECT_THROW(m.l3->Create(ctx_, false), CreateError);
  EXPECT_NO_THROW(m.l3->Delete(ctx_, true));
}

// Sixteen L3 networks created at once on one datalink, each request with
// its own objects, each holding the datalink's allocation lock from its
// VLAN's choice to the end of its create: sixteen BVIs on sixteen VLANs.
TEST_F(L3Test, ConcurrentCreatesOnOneDatalinkTakeDistinctVlans) {
  constexpr int kNetworks = 16;
  std::vector<uuid::UUID> ids;
  for (int i = 0; i < kNetworks; ++i) ids.push_back(uuid::UUID::Parse(fmt::format("{:02x}b3b3b3-0000-4000-8000-000000000000", i)));
  std::vector<std::string> failures(kNetworks);
  std::vector<uint16_t> vlans(kNetworks);
  {
    std::vector<std::jthread> requests;
    for (int i = 0; i < kNetworks; ++i) {
      requests.emplace_back([&, i] {
        try {
          const auto side = ReadDatalink();
          auto lock = side.network->LockVlans();
          vlans[i] = side.network->GenerateVlan(ctx_).Uint16();
          auto m = MakeL3(ids[i], vlans[i], fmt::format("10.{}.0.1/24", i), true, side);
          m.l3->Create(ctx_, false);
        } catch (const errors::Error& e) {
          failures[i] = e.what();
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_EQ(f, "");
  std::set<std::string> tags;
  for (const auto& id : ids) tags.insert(Vsctl({"get", "Port", "bvi-" + Short(id), "tag"}));
  EXPECT_EQ(tags.size(), static_cast<size_t>(kNetworks));
  EXPECT_EQ(std::set<uint16_t>(vlans.begin(), vlans.end()).size(), static_cast<size_t>(kNetworks));
  for (int i = 0; i < kNetworks; ++i) MakeL3(ids[i], vlans[i], "10.0.0.1/24").l3->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), "ovs-d1d1d1\n");
}

}  // namespace
}  // namespace corvane::objects::networks
