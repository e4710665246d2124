// The datalink network against the real daemons, in a network namespace of
// the test's own: ovs-vswitchd on real links ("netdev" bridges, so the SVI is
// a tap that the kernel and keepalived see), keepalived as a unit of the
// systemd stand-in on a private bus. Built as its create use case builds it
// (VRF, bridge, SVI with its VRRP instance, uplink patch to an external
// bridge), created, checked in the rows, the kernel, the switch daemon's
// forwarding and route tables and keepalived, and deleted with force.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/adapter/keepalived/keepalived.h"
#include "internal/adapter/ovs/client.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/meter/meter.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/router/router_types.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "pkg/dbus/pool.h"
#include "tests/harness/dbus_standin/dbus_harness.h"
#include "tests/harness/tempdir.h"

namespace corvane::objects::networks {
namespace {

namespace fs = std::filesystem;
namespace ka = adapter::keepalived;
namespace pipelines = usecase::networks::pipelines;
namespace ifs = interfaces;

constexpr const char* kKeepalived = "/usr/sbin/keepalived";
constexpr uint16_t kVid = 100;
constexpr uint32_t kVrf = 1001;

net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }
net::IPNet Cidr(const char* t) { return net::ParseCIDR(t)->second; }

class DatalinkTest : public testing::NetworkSystemTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    // keepalived runs in this namespace: the stand-in starts it from here.
    std::string why;
    standin_ = tests::harness::SystemdStandin::Start(
        {{"keepalived.service",
          fmt::format("ExecStart=env TMPDIR={0} {1} -n -l -D -p {0}/keepalived.pid -r {0}/vrrp.pid -c "
                      "{0}/checkers.pid -f {0}/keepalived.conf\nExecReload=kill -HUP $MAINPID\n",
                      tmp_.path.string(), kKeepalived)}},
        &why);
    if (!standin_) {
      if (!tests::harness::SystemdStandin::DbusDaemonInstalled()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    standin_->ExportAddress();
    pool_ = dbus::DBusPool::NewDBusPool(ctx_, 4, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx_), nullptr,
                                        std::chrono::seconds(5));
    dbus::InitConnectionPool(dbus::NewDBusPoolAdapter(pool_));
    ka::ManagerConfig cfg;
    cfg.ConfPath = (tmp_.path / "keepalived.conf").string();
    cfg.TmpDir = tmp_.path.string();
    cfg.KeepalivedPath = kKeepalived;
    cfg.DumpOwner = ::geteuid();
    mgr_ = ka::New(cfg, dbus::NewServiceManager("keepalived.service"));
    mgr_->WriteConfiguration(ka::EngineConfiguration(cfg.ConfPath));
    ka::SetClient(mgr_);
    router::Settings rs;
    rs.base_directory = (tmp_.path / "bird").string();
    rs.bird_socket = (tmp_.path / "bird.ctl").string();
    SetRouterSettings(rs);

    // The external network's bridge with its default egress policy, which
    // a datalink network on it takes.
    ext_id_ = uuid::UUID::New();
    egress_ = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(1000000000ull),
                                           qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, 1000000000ull)});
    egress_->Create(ctx_, false);
    auto pipeline = pipelines::NewExternal();
    pipeline.SetID(pipelines::PipelineID(ext_id_));
    auto ext = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(New<External>(ctx_, {WithID(ext_id_), WithMTU(1500)})),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    ext->Create(ctx_, false);
    ext_bridge_ = ext->GetName();
  }
  void TearDown() override {
    if (mgr_) {
      try {
        dbus::ServiceAction(ctx_, "keepalived.service", dbus::ActionType::kStop);
      } catch (const errors::Error&) {
      }
      ka::SetClient(nullptr);
    }
    dbus::InitConnectionPool(nullptr);
    if (pool_) pool_->Close();
    pool_.reset();
    standin_.reset();
    NetworkSystemTest::TearDown();
  }

  struct Made {
    std::shared_ptr<Datalink> dl;
    std::shared_ptr<switches::OvS> sw;
    std::shared_ptr<ifs::Internal> svi;
  };
  // The datalink network as its create use case builds it.
  Made Make(const uuid::UUID& id) {
    Made m;
    auto v = vrf::New<vrf::OvS>(ctx_, {vrf::WithVrfID(kVrf), vrf::WithName(fmt::format("vrf{}", kVrf))});
    m.dl = New<Datalink>(ctx_, {WithID(id), WithMTU(1500), WithQoSEgress(egress_)});
    auto pipeline = pipelines::NewExternal();  // the datalink kind's flows are not all the stock switch's
    pipeline.SetID(pipelines::PipelineID(id));
    auto slow = meter::NewMeter({meter::WithMeterID(0xfffffffd), meter::WithPktps(),
                                 meter::WithBand(meter::NewBand({meter::WithRate(1000)}))});
    m.sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(m.dl->Base()), switches::WithVrf(v), switches::WithOverlayNetwork(m.dl),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)), switches::WithMeter(slow),
               switches::WithFirewallDirectory(ovs_->Dir())});
    v->SetSwitch(m.sw);
    const auto address = Cidr("192.0.2.2/24");
    auto vr = vrrp::New<vrrp::Datalink>(
        ctx_, {vrrp::WithPriority(120), vrrp::WithInstanceName(fmt::format("vrrp{}", kVrf)),
               vrrp::WithSourceAddress({Ip("192.0.2.2"), address.mask}),
               vrrp::WithMasterAddress(Ip("192.0.2.1"), address.mask), vrrp::WithInterfaceName(m.sw->GetName()),
               vrrp::WithPeers({Ip("192.0.2.3")})});
    const auto vlan = ifs::NewVlan(VlanMode::kTrunk, {common::utils::NewUint12(kVid)});
    m.svi = ifs::New<ifs::Internal>(
        ctx_, {ifs::WithID(uuid::UUID::New()), ifs::WithName(m.sw->GetName()), ifs::WithSwitch(m.sw),
               ifs::WithVlan(ifs::NewVlan(VlanMode::kNativeUntagged, {common::utils::NewUint12(kVid)})),
               ifs::WithLinkState(ifs::kAdminUp), ifs::WithMTU(1500), ifs::WithAddress({Ip("192.0.2.2"), address.mask}),
               ifs::WithVrrp(vr)});
    auto ext = switches::Get<switches::OvS>(ctx_, {switches::WithName(ext_bridge_)});
    EXPECT_TRUE(ext);
    auto down = ifs::New<ifs::Patch>(ctx_, {ifs::WithName(Downlink(id)), ifs::WithVlan(vlan), ifs::WithSwitch(ext)});
    ifs::New<ifs::Patch>(ctx_, {ifs::WithName(Uplink(id)), ifs::WithVlan(vlan), ifs::WithSwitch(m.sw), ifs::WithPeer(down)});
    return m;
  }
  std::string Uplink(const uuid::UUID& id) const {
    return "uplink-" + ext_id_.String().substr(0, 6) + "-" + id.String().substr(0, 6);
  }
  std::string Downlink(const uuid::UUID& id) const {
    return "downlink-" + ext_id_.String().substr(0, 6) + "-" + id.String().substr(0, 6);
  }
  std::string Vrfs() { return ovs_->OvsdbClient({"dump", ovs_->DbEndpoint(), "Open_vSwitch", "Vrf", "table_id"}); }
  std::string Proc(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
  }
  fs::path InstanceFile() const { return tmp_.path / "vrrp" / fmt::format("vrrp{}.conf", kVrf); }
  // keepalived's runtime dump of the instance, once it answers (10 s).
  std::optional<ka::InstanceRuntime> Runtime() {
    for (int i = 0; i < 50; ++i) {
      try {
        return ka::GetInstanceRuntime(ctx_, fmt::format("vrrp{}", kVrf));
      } catch (const errors::Error& e) {
        last_error_ = e.Message();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

  tests::harness::TmpDir tmp_{"corvane-datalink"};
  std::unique_ptr<tests::harness::SystemdStandin> standin_;
  std::shared_ptr<dbus::DBusPool> pool_;
  std::shared_ptr<ka::Manager> mgr_;
  uuid::UUID ext_id_;
  std::string ext_bridge_;
  std::shared_ptr<qos::Egress> egress_;
  std::string last_error_;
};

TEST_F(DatalinkTest, CreateRoutesUpdateAndForcedDelete) {
  const auto id = uuid::UUID::New();
  auto m = Make(id);
  m.dl->Create(ctx_, false);
  m.svi->Enable(ctx_);  // as the create use case does
  const std::string br = m.sw->GetName();

  // Rows: the bridge's keys, its VRF, the SVI's VLAN, the patch pair.
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:network"}), "\"" + id.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:type"}), "l2\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:overlay"}), "datalink\n");
  EXPECT_NE(Vrfs().find(std::to_string(kVrf)), std::string::npos) << Vrfs();
  EXPECT_EQ(Vsctl({"get", "Port", br, "tag"}), std::to_string(kVid) + "\n");
  EXPECT_EQ(Vsctl({"get", "Port", br, "vlan_mode"}), "native-untagged\n");
  EXPECT_EQ(Vsctl({"get", "Interface", Uplink(id), "options:peer"}), Downlink(id) + "\n");
  EXPECT_EQ(Vsctl({"port-to-br", Downlink(id)}), ext_bridge_ + "\n");

  // The SVI's kernel settings.
  EXPECT_EQ(Proc("/proc/sys/net/ipv4/conf/" + br + "/arp_announce"), "2");
  EXPECT_EQ(Proc("/proc/sys/net/ipv6/conf/" + br + "/disable_ipv6"), "1");

  // The SVI's static MAC entry, in its VLAN on the bridge's own port.
  const std::string mac = m.svi->GetHwAddress().String();
  ASSERT_FALSE(mac.empty());
  const std::string fdb = ovs_->Appctl({"fdb/show", br});
  EXPECT_TRUE(std::regex_search(fdb, std::regex(fmt::format("LOCAL +{} +{} +static", kVid, mac)))) << fdb;

  // keepalived holds the instance on the SVI.
  ASSERT_TRUE(fs::exists(InstanceFile()));
  const std::string instance = tests::harness::Slurp(InstanceFile());
  EXPECT_NE(instance.find("interface " + br), std::string::npos) << instance;
  EXPECT_NE(instance.find("priority 120"), std::string::npos) << instance;
  auto rt = Runtime();
  ASSERT_TRUE(rt) << last_error_;
  EXPECT_EQ(rt->VRID, 100u);

  // Routes of the VRF, through the SVI's address, under its packet mark.
  ASSERT_EQ(Sh("ip addr add 192.0.2.2/24 dev " + br + " && echo ok"), "ok\n");
  const auto dst = Cidr("198.51.100.0/24");
  m.dl->AddRoute(ctx_, dst);
  const std::string shown = ovs_->Appctl({"ovs/route/show"});
  EXPECT_NE(shown.find(fmt::format("198.51.100.0/24 MARK {} dev {} GW 192.0.2.2", kVrf, br)), std::string::npos)
      << shown;
  auto routes = m.dl->ShowRoutes(ctx_);
  auto it = std::find_if(routes.begin(), routes.end(), [](const auto& r) { return r.Dst && r.Dst->String() == "198.51.100.0/24"; });
  ASSERT_NE(it, routes.end());
  EXPECT_EQ(it->Mark, kVrf);
  EXPECT_EQ(it->Dev, br);
  auto found = m.dl->LookupRoute(ctx_, Cidr("198.51.100.7/32"));
  EXPECT_EQ(found.Dev, br);
  ASSERT_TRUE(found.Gateway);
  EXPECT_EQ(found.Gateway->String(), "192.0.2.2");
  m.dl->DelRoute(ctx_, dst);
  m.dl->DelRoute(ctx_, dst);  // gone already: success
  EXPECT_EQ(ovs_->Appctl({"ovs/route/show"}).find("198.51.100.0/24"), std::string::npos);

  // The MTU: the SVI's row and the bridge's key.
  m.dl->UpdateMTU(ctx_, 9000);
  EXPECT_EQ(Vsctl({"get", "Interface", br, "mtu_request"}), "9000\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(m.dl->MTU(), 9000);

  // An update rewrites the instance from the VRRP object.
  ASSERT_TRUE(m.dl->Vrrp());
  m.dl->Vrrp()->Attrs().Priority = 130;
  m.dl->Update(ctx_);
  EXPECT_NE(tests::harness::Slurp(InstanceFile()).find("priority 130"), std::string::npos);

  // Deleted with force: nothing of it is left.
  m.dl->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), ext_bridge_ + "\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_bridge_}), "");
  EXPECT_EQ(Vrfs().find(std::to_string(kVrf)), std::string::npos) << Vrfs();
  EXPECT_FALSE(fs::exists(InstanceFile()));
  EXPECT_TRUE(ka::ListInstances(ctx_).empty());
}

// A create that fails half way (keepalived cannot take the instance) is
// undone by the forced delete that its use case registers.
TEST_F(DatalinkTest, ForcedDeleteAfterAFailedCreate) {
  ka::SetClient(nullptr);
  const auto id = uuid::UUID::New();
  auto m = Make(id);
  try {
    m.dl->Create(ctx_, false);
    ADD_FAILURE() << "no error";
  } catch (const CreateError& e) {
    EXPECT_EQ(e.Message(), "create network: create vrrp: keepalived: manager not initialized");
  }
  EXPECT_NE(Vsctl({"list-br"}).find(BridgeName(id)), std::string::npos);
  m.dl->Delete(ctx_, true);
  EXPECT_EQ(Vsctl({"list-br"}), ext_bridge_ + "\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_bridge_}), "");
  EXPECT_EQ(Vrfs().find(std::to_string(kVrf)), std::string::npos) << Vrfs();
  ka::SetClient(mgr_);
}

}  // namespace
}  // namespace corvane::objects::networks
