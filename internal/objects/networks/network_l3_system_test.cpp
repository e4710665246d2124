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

#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/adapter/keepalived/keepalived.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/meter/meter.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/router/router.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/networks/pipelines/stock_switch_test_util.h"
#include "networks/datalink.pb.h"
#include "networks/l3.pb.h"
#include "pkg/dbus/pool.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"
#include "tests/harness/bird_main_config.h"
#include "tests/harness/dbus_standin/dbus_harness.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::networks {
namespace {

namespace fs = std::filesystem;
namespace pipelines = usecase::networks::pipelines;
namespace relay = dhcp::relay::configuration;
namespace ka = adapter::keepalived;

constexpr const char* kKeepalived = "/usr/sbin/keepalived";

std::string Short(const uuid::UUID& id) { return id.String().substr(0, 6); }
net::IPNet Cidr(const std::string& text) { return net::ParseCIDR(text)->second; }
net::IP Ip(const std::string& text) { return net::ParseIP(text)->To4(); }
// An address with its prefix length, as an interface holds it.
net::IPNet Address(const std::string& text) {
  auto [ip, n] = *net::ParseCIDR(text);
  n.ip = ip.To4();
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
    if (FullDatalink() && !fs::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    relay_ = tmp_ / "relay.yaml";
    WriteRelay({});
    SetRelayConfigPath(relay_);
    SetRouterSettings(router::Settings{tmp_ / "router", tmp_ / "bird.ctl"});
    qos_ = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(1000000000ull),
                                        qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, 1000000000ull)});
    qos_->Create(ctx_, false);
    if (FullDatalink()) {
      StartServiceManager();
      if (IsSkipped() || HasFatalFailure()) return;
      StartKeepalived();
    }
    MakeDatalink();
  }
  void TearDown() override {
    SetRelayConfigPath("");
    SetRouterSettings(router::Settings{});
    if (keepalived_) {
      try {
        dbus::ServiceAction(ctx_, "keepalived.service", dbus::ActionType::kStop);
      } catch (const errors::Error&) {
      }
      ka::SetClient(nullptr);
    }
    if (pool_) {
      dbus::InitConnectionPool(nullptr);
      pool_->Close();
    }
    standin_.reset();
    NetworkSystemTest::TearDown();
  }

  // A datalink network that reads back whole (its SVI with the VRRP
  // instance in a running keepalived, its uplink to an external bridge),
  // rather than its bridge alone.
  virtual bool FullDatalink() const { return false; }

  void StartKeepalived() {
    ka::ManagerConfig cfg;
    cfg.ConfPath = tmp_ / "keepalived.conf";
    cfg.TmpDir = tmp_.path.string();
    cfg.KeepalivedPath = kKeepalived;
    cfg.DumpOwner = ::geteuid();
    keepalived_ = ka::New(cfg, dbus::NewServiceManager("keepalived.service"));
    keepalived_->WriteConfiguration(ka::EngineConfiguration(cfg.ConfPath));
    ka::SetClient(keepalived_);
  }

  // The datalink bridge with its VRF and the datalink pipeline; with
  // FullDatalink also its SVI, VRRP instance, slow-path meter and uplink,
  // and made by the datalink's own create, else by its L2 part's.
  void MakeDatalink() {
    datalink_ = New<Datalink>(ctx_, {WithID(datalink_id_), WithMTU(1500), WithQoSEgress(qos_)});
    vrf_ = vrf::New<vrf::OvS>(ctx_);
    vrf_->Generate(ctx_);
    auto pipeline = pipelines::NewDatalink();
    pipeline.SetID(pipelines::PipelineID(datalink_id_));
    pipeline.SetVrf(vrf_->Index());
    std::vector<switches::Option> options{
        switches::WithNetwork(datalink_->Base()), switches::WithOverlayNetwork(datalink_), switches::WithVrf(vrf_),
        switches::WithPipeline(std::make_shared<Stock<pipelines::datalink::Pipeline>>(pipeline)),
        switches::WithFirewallDirectory(ovs_->Dir())};
    if (!FullDatalink()) {
      datalink_sw_ = switches::New<switches::OvS>(ctx_, options);
      datalink_->Base()->Create(ctx_, false);
      return;
    }
    options.push_back(switches::WithMeter(meter::NewMeter(
        {meter::WithMeterID(0xfffffffd), meter::WithPktps(), meter::WithBand(meter::NewBand({meter::WithRate(1000)}))})));
    datalink_sw_ = switches::New<switches::OvS>(ctx_, options);
    vrf_->SetSwitch(datalink_sw_);
    const std::string instance = fmt::format("vrrp{}", vrf_->Index());
    auto vr = vrrp::New<vrrp::Datalink>(
        ctx_, {vrrp::WithPriority(120), vrrp::WithInstanceName(instance),
               vrrp::WithSourceAddress(Address("192.0.2.2/24")),
               vrrp::WithMasterAddress(Ip("192.0.2.1"), Cidr("192.0.2.0/24").mask),
               vrrp::WithInterfaceName(datalink_sw_->GetName()), vrrp::WithPeers({Ip("192.0.2.3")})});
    interfaces::New<interfaces::Internal>(
        ctx_, {interfaces::WithName(datalink_sw_->GetName()), interfaces::WithSwitch(datalink_sw_),
               interfaces::WithVlan(interfaces::NewVlan(VlanMode::kNativeUntagged, {common::utils::NewUint12(100)})),
               interfaces::WithAddress(Address("192.0.2.2/24")), interfaces::WithLinkState(interfaces::kAdminUp),
               interfaces::WithMTU(1500), interfaces::WithVrrp(vr)});
    // The external network's bridge, which the datalink hangs off.
    const auto ext_id = uuid::UUID::Parse("e1e1e1e1-0000-4000-8000-000000000001");
    auto ext_pipeline = pipelines::NewExternal();
    ext_pipeline.SetID(pipelines::PipelineID(ext_id));
    auto ext = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(New<External>(ctx_, {WithID(ext_id), WithMTU(1500)})),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(ext_pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    ext->Create(ctx_, false);
    const auto vlan = interfaces::NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(100)});
    auto down = interfaces::New<interfaces::Patch>(
        ctx_, {interfaces::WithName("downlink-e1e1e1-d1d1d1"), interfaces::WithVlan(vlan), interfaces::WithSwitch(ext)});
    interfaces::New<interfaces::Patch>(
        ctx_, {interfaces::WithName("uplink-e1e1e1-d1d1d1"), interfaces::WithVlan(vlan),
               interfaces::WithSwitch(datalink_sw_), interfaces::WithPeer(down)});
    datalink_->Create(ctx_, false);
    datalink_->SVI()->Enable(ctx_);
    // keepalived has taken the instance up once its VMAC link is there; a
    // dump asked for before it set up its signals would end it.
    for (int i = 0; i < 100 && Sh("ip -o link show " + instance + " 2>/dev/null").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string last;
    for (int i = 0; i < 50; ++i) {
      try {
        ka::GetInstanceRuntime(ctx_, instance);
        return;
      } catch (const errors::Error& e) {
        last = e.Message();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    FAIL() << "keepalived does not answer for " << instance << ": " << last;
  }

  struct Made {
    std::shared_ptr<L3> l3;
    std::shared_ptr<switches::OvS> sw;
    std::shared_ptr<interfaces::Internal> bvi;
  };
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

  // An L3 network as its create use case builds it: its bridge on the
  // datalink's VRF, the uplink patch tagged with the BVI's VLAN (its peer on
  // the datalink bridge), the BVI. `vlan` 0: the patch and the BVI untagged.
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
    tests::harness::SystemdStandin::Units units{
        {std::string(kRelayUnit),
         fmt::format("ExecStart=sh -c 'echo start >> {0}; exec sleep 600'\nExecReload=sh -c 'echo reload >> {0}'\n",
                     actions_)}};
    if (FullDatalink()) {
      // keepalived runs in this namespace: the stand-in starts it from here.
      units["keepalived.service"] =
          fmt::format("ExecStart=env TMPDIR={0} {1} -n -l -D -p {0}/keepalived.pid -r {0}/vrrp.pid -c "
                      "{0}/checkers.pid -f {0}/keepalived.conf\nExecReload=kill -HUP $MAINPID\n",
                      tmp_.path.string(), kKeepalived);
    }
    std::string why;
    standin_ = tests::harness::SystemdStandin::Start(units, &why);
    if (!standin_) {
      if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    standin_->ExportAddress();
    pool_ = dbus::DBusPool::NewDBusPool(ctx_, 4, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx_), nullptr,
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
  std::shared_ptr<ka::Manager> keepalived_;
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

// A relay unit that cannot be asked about, or whose action fails, fails an
// unforced delete; a forced one goes on.
TEST_F(L3Test, RelayUnitFailuresStopOnlyAnUnforcedDelete) {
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
  standin_->SetNextJobResult(std::string(kRelayUnit), "failed");
  WriteRelay({{"bvi-a3a3a3", {id, *net::ParseIP("10.10.0.1")}}});
  EXPECT_NO_THROW(m.l3->Delete(ctx_, true));
  EXPECT_TRUE(relay::GetConfigurationDeferredInterface(relay_).Downlink.empty());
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

// With BIRD running on the router tree: the create's BGP update has BIRD
// take this network's prefix (in the datalink's VRF table), and the delete
// takes it off again.
TEST_F(L3Test, AnnouncedPrefixReachesBird) {
  for (const char* p : {"/usr/sbin/bird", "/usr/sbin/birdc"}) {
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  }
  const std::string base = tmp_ / "router";
  fs::create_directories(base);
  tests::harness::Spit(tmp_ / "bird.conf", tests::harness::BirdMainConfig(base));
  const std::string socket = tmp_ / "bird.ctl";
  const std::string pid = tmp_ / "bird.pid";
  ASSERT_EQ(Sh(fmt::format("/usr/sbin/bird -c {} -s {} -P {} && echo ok", tmp_ / "bird.conf", socket, pid)), "ok\n");
  struct StopBird {
    std::string pid;
    ~StopBird() { Sh("kill $(cat " + pid + ") 2>/dev/null"); }
  } stop{pid};
  auto birdc = [&](const std::string& cmd) { return Sh(fmt::format("/usr/sbin/birdc -s {} {}", socket, cmd)); };
  Eventually([&] { return birdc("show status").find("Daemon is up") != std::string::npos; });

  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-000000000006");
  WriteBgp(id, {"10.10.0.0/24"});
  const std::string table = fmt::format("show route table Table{}", vrf_->Index());
  EXPECT_EQ(birdc(table).find("10.10.0.0/24"), std::string::npos);  // not read yet

  auto m = MakeL3(id, 2, "10.10.0.1/24");
  m.l3->Create(ctx_, false);
  EXPECT_NE(birdc(table).find("10.10.0.0/24"), std::string::npos) << birdc(table);
  EXPECT_NE(birdc(table).find("198.51.100.0/24"), std::string::npos);  // another network's stays

  m.l3->Delete(ctx_, false);
  EXPECT_EQ(birdc(table).find("10.10.0.0/24"), std::string::npos) << birdc(table);
  EXPECT_NE(birdc(table).find("198.51.100.0/24"), std::string::npos);
}

// On a datalink that reads back whole: created as the create use case does
// it (datalink read back, VLAN allocated under its lock), read back every
// way with its BVI, relay entry and message, its MTU changed, and deleted
// with force from the read-back, leaving nothing behind.
class L3RoundTripTest : public L3Test {
 protected:
  bool FullDatalink() const override { return true; }
};

TEST_F(L3RoundTripTest, CreatedReadBackEveryWayAndDeleted) {
  const auto id = uuid::UUID::Parse("a3a3a3a3-0000-4000-8000-00000000000a");
  const std::string bvi = "bvi-a3a3a3";
  {
    auto datalink = Get<Datalink>(ctx_, {WithID(datalink_id_)});
    ASSERT_TRUE(datalink);
    auto lock = datalink->LockVlans();
    const uint16_t vlan = datalink->GenerateVlan(ctx_).Uint16();
    EXPECT_EQ(vlan, 2);  // the SVI holds 100
    auto m = MakeL3(id, vlan, "10.10.0.1/24", true, {datalink, GetSwitchByType<switches::OvS>(*datalink)});
    m.l3->DhcpRelay = true;
    m.l3->Create(ctx_, false);
  }
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-a3a3a3", "external_ids:type"}), "l2c\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-a3a3a3", "external_ids:overlay"}), "l3\n");
  EXPECT_EQ(Vsctl({"get", "Port", bvi, "tag"}), "2\n");
  Eventually([&] { return Actions() == "start;"; });
  // The gateway's address on the BVI's link, as the host has it.
  ASSERT_EQ(Sh("ip addr add 10.10.0.1/24 dev " + bvi + " && echo ok"), "ok\n");

  auto got = Get<L3>(ctx_, {WithID(id)});
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->BVI());
  EXPECT_EQ(got->BVI()->GetName(), bvi);
  EXPECT_TRUE(got->DhcpRelay);
  EXPECT_EQ(got->GetVni().Uint32(), 5000u);
  EXPECT_EQ(got->MTU(), 1450);
  ASSERT_TRUE(got->GetDatalink());
  EXPECT_EQ(got->GetDatalink()->NetworkID(), datalink_id_);
  EXPECT_FALSE(got->IsBGPEnabled(ctx_));
  // No NAT flows on the datalink bridge: no NAT objects.
  EXPECT_FALSE(got->Floating());
  EXPECT_FALSE(got->Masquerade());
  EXPECT_FALSE(got->LoadBalance());

  auto msg = std::dynamic_pointer_cast<::l3::L3Net>(got->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().network_uuid(), id.String());
  EXPECT_EQ(msg->summary().name(), "vnet-a3a3");
  EXPECT_EQ(msg->summary().type(), ::common::L3);
  EXPECT_EQ(msg->vni(), 5000u);
  ASSERT_GE(msg->interface_size(), 2);
  EXPECT_EQ(msg->interface(0).name(), bvi);
  EXPECT_EQ(msg->internal_address(), "10.10.0.1/24");
  EXPECT_EQ(msg->bridge().name(), "ovs-a3a3a3");
  EXPECT_TRUE(msg->dhcp_relay());
  EXPECT_FALSE(msg->enable_bgp());
  EXPECT_EQ(msg->datalink().summary().network_uuid(), datalink_id_.String());
  EXPECT_EQ(msg->qos_egress_uuid(), qos_->QoSID().String());
  EXPECT_EQ(msg->mtu(), 1450u);
  EXPECT_FALSE(msg->has_floating());
  EXPECT_TRUE(msg->datalink_master_address().empty());

  // A network read back, with its datalink, BVI and router, is freed once
  // dropped: nothing it holds holds it back.
  std::weak_ptr<L3> gone;
  std::weak_ptr<objects::Network> gone_datalink;
  {
    auto again = Get<L3>(ctx_, {WithID(id)});
    ASSERT_TRUE(again);
    gone = again;
    gone_datalink = again->GetDatalink();
  }
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(gone_datalink.expired());

  EXPECT_EQ(GetNetworkByID<L3>(ctx_, id)->NetworkID(), id);
  auto resolved = ResolveNetworkByID(ctx_, id);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "l3");
  ASSERT_EQ(List<L3>(ctx_).size(), 1u);
  EXPECT_TRUE(List<L2C>(ctx_).empty());
  // A network of another kind is no L3 network.
  EXPECT_FALSE(Get<L3>(ctx_, {WithID(datalink_id_)}));

  // A relay configuration that cannot be read is no downlink, not a
  // failed read-back.
  const std::string relay_text = tests::harness::Slurp(relay_);
  tests::harness::Spit(relay_, "server: [");
  auto unreadable = Get<L3>(ctx_, {WithID(id)});
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->DhcpRelay);
  tests::harness::Spit(relay_, relay_text);

  got->UpdateMTU(ctx_, 1400);
  EXPECT_EQ(Vsctl({"get", "Interface", bvi, "mtu_request"}), "1400\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-a3a3a3", "external_ids:mtu"}), "\"1400\"\n");
  EXPECT_EQ(got->MTU(), 1400);
  try {
    New<L3>(ctx_, {WithID(id)})->UpdateMTU(ctx_, 1400);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "ovs bridge not found for l3 network " + id.String());
  }

  got->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), "ovs-d1d1d1\novs-e1e1e1\n");
  EXPECT_EQ(Vsctl({"list-ports", "ovs-d1d1d1"}), "uplink-e1e1e1-d1d1d1\n");
  EXPECT_TRUE(MacEntries("ovs-d1d1d1").empty());
  EXPECT_TRUE(relay::GetConfigurationDeferredInterface(relay_).Downlink.empty());
  Eventually([&] { return Actions() == "start;reload;"; });
  EXPECT_EQ(ResolveNetworkByID(ctx_, id), nullptr);
  EXPECT_TRUE(List<L3>(ctx_).empty());
}

}  // namespace
}  // namespace corvane::objects::networks
