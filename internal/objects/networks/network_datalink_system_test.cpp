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
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/adapter/keepalived/keepalived.h"
#include "internal/adapter/ovs/client.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/meter/meter.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/datalink_fixture_test.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/router/router.h"
#include "networks/datalink.pb.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/objects/vrrp/vrrp.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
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

constexpr uint16_t kVid = 100;
constexpr uint32_t kVrf = 1001;

net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }
net::IPNet Cidr(const char* t) { return net::ParseCIDR(t)->second; }

class DatalinkTest : public testing::DatalinkSystemTest {
 protected:
  void SetUp() override {
    StartWithKeepalived();
    if (IsSkipped() || HasFatalFailure()) return;

    // The external network's bridge with its default egress policy, which
    // a datalink network on it takes.
    ext_id_ = uuid::UUID::New();
    egress_ = qos::New<qos::Egress>(ctx_, {qos::WithMaxRate(1000000000ull),
                                           qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, 1000000000ull)});
    egress_->Create(ctx_, false);
    auto pipeline = pipelines::NewExternal();
    pipeline.SetID(pipelines::PipelineID(ext_id_));
    auto external = New<External>(ctx_, {WithID(ext_id_), WithMTU(1500)});  // the bridge holds it weakly
    auto ext = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(external),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(pipeline)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    ext->Create(ctx_, false);
    ext_bridge_ = ext->GetName();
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

  uuid::UUID ext_id_;
  std::string ext_bridge_;
  std::shared_ptr<qos::Egress> egress_;
  std::string last_error_;
};

TEST_F(DatalinkTest, CreateReadBackEveryWayAndForcedDelete) {
  const auto id = uuid::UUID::New();
  const std::string br = BridgeName(id);
  {
    auto m = Make(id);
    m.dl->Create(ctx_, false);
    m.svi->Enable(ctx_);  // as the create use case does
  }
  // The address the extended switch gives the SVI from its row; the stock
  // one leaves that to us.
  ASSERT_EQ(Sh("ip addr add 192.0.2.2/24 dev " + br + " && echo ok"), "ok\n");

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
  const std::string mac = Vsctl({"get", "Bridge", br, "other_config:hwaddr"});
  ASSERT_GT(mac.size(), 4u);
  const std::string fdb = ovs_->Appctl({"fdb/show", br});
  EXPECT_TRUE(std::regex_search(fdb, std::regex(fmt::format("LOCAL +{} +{} +static", kVid, mac.substr(1, 17)))))
      << fdb << mac;

  // keepalived holds the instance on the SVI.
  ASSERT_TRUE(fs::exists(InstanceFile()));
  const std::string instance = tests::harness::Slurp(InstanceFile());
  EXPECT_NE(instance.find("interface " + br), std::string::npos) << instance;
  EXPECT_NE(instance.find("priority 120"), std::string::npos) << instance;
  auto rt = Runtime();
  ASSERT_TRUE(rt) << last_error_;
  EXPECT_EQ(rt->VRID, 100u);

  // What others hang on it: two BVIs (the second cannot be read as an
  // internal port, its VLAN still counts), an overlay network's downlink
  // patch, the virtual router's file.
  Vsctl({"add-port", br, "bvi-aaaaaa", "tag=2", "--", "set", "Interface", "bvi-aaaaaa", "type=internal"});
  Vsctl({"add-port", br, "bvi-bbbbbb", "tag=3", "--", "set", "Interface", "bvi-bbbbbb", "type=vxlan",
         "options:remote_ip=203.0.113.9"});
  const auto overlay = uuid::UUID::New();
  const std::string down = "downlink-" + id.String().substr(0, 6) + "-" + overlay.String().substr(0, 6);
  const std::string up = "uplink-" + id.String().substr(0, 6) + "-" + overlay.String().substr(0, 6);
  Vsctl({"add-br", BridgeName(overlay), "--", "set", "Bridge", BridgeName(overlay), "datapath_type=netdev",
         "external_ids:network=" + overlay.String(), "--", "add-port", br, down, "--", "set", "Interface", down,
         "type=patch", "options:peer=" + up, "--", "add-port", BridgeName(overlay), up, "--", "set", "Interface", up,
         "type=patch", "options:peer=" + down});
  const auto router_id = uuid::UUID::New();
  const fs::path router_file = router::ObjectFile(RouterSettings(), id, router_id, router::kRouterSuffix);
  fs::create_directories(fs::path(router_file).parent_path());
  std::ofstream(router_file) << "\nipv4 table Table1001;\n";
  Eventually([&] { return Vsctl({"list-ports", br}).find(down) != std::string::npos; });

  // Read back every way.
  EXPECT_EQ(GetNetworkByID<Datalink>(ctx_, id)->NetworkID(), id);
  auto resolved = ResolveNetworkByID(ctx_, id);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "datalink");
  auto listed = List<Datalink>(ctx_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->NetworkID(), id);
  auto all = ListAll(ctx_);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const auto& n) { return n->NetworkID() == id; }), 1);

  auto got = std::dynamic_pointer_cast<Datalink>(resolved);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetName(), "vnet-" + id.String().substr(0, 4));
  EXPECT_EQ(got->MTU(), 1500);
  EXPECT_EQ(got->ExternalNetworkID(), ext_id_);
  ASSERT_TRUE(got->SVI());
  EXPECT_EQ(got->SVI()->GetName(), br);
  ASSERT_TRUE(got->Vrf());
  EXPECT_EQ(got->Vrf()->Index(), kVrf);
  ASSERT_TRUE(got->Vrrp());
  EXPECT_EQ(got->Vrrp()->GetPriority(), 120);
  EXPECT_EQ(got->Vrrp()->GetMasterIP()->String(), "192.0.2.1");
  auto used = got->GetUsedVlans();
  std::vector<uint16_t> vlans;
  for (auto v : used) vlans.push_back(v.Uint16());
  std::sort(vlans.begin(), vlans.end());
  EXPECT_EQ(vlans, (std::vector<uint16_t>{2, 3}));
  EXPECT_EQ(got->GenerateVlan(ctx_).Uint16(), 4);
  auto bvis = got->BVIInterfaces();
  ASSERT_EQ(bvis.size(), 1u);
  EXPECT_EQ(bvis.begin()->second->GetName(), "bvi-aaaaaa");
  EXPECT_EQ(got->AttachedVirtualNetworks(), std::vector<uuid::UUID>{overlay});
  ASSERT_TRUE(got->VirtualRouter());
  EXPECT_EQ(got->VirtualRouter()->RouterID(), router_id);
  EXPECT_EQ(got->VirtualRouter()->VrfId(), kVrf);  // it sees its network

  auto msg = std::dynamic_pointer_cast<::datalinkNetwork::DatalinkNet>(got->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().network_uuid(), id.String());
  EXPECT_EQ(msg->summary().type(), ::common::Datalink);
  EXPECT_EQ(msg->vrf_id(), kVrf);
  EXPECT_EQ(msg->external_uuid(), ext_id_.String());
  ASSERT_GE(msg->interface_size(), 1);
  EXPECT_EQ(msg->interface(0).name(), br);
  for (const auto& i : msg->interface()) EXPECT_FALSE(i.name().starts_with("bvi-")) << i.name();
  ASSERT_EQ(msg->vlan_size(), 1);
  EXPECT_EQ(msg->vlan(0).vlan_id(), kVid);
  EXPECT_EQ(msg->vlan(0).device(), Uplink(id));
  EXPECT_EQ(msg->qos_egress_uuid(), egress_->QoSID().String());
  EXPECT_EQ(msg->router_uuid(), router_id.String());
  EXPECT_EQ(msg->master_address(), "192.0.2.1");
  EXPECT_EQ(std::vector<std::string>(msg->peers().begin(), msg->peers().end()), std::vector<std::string>{"192.0.2.3"});
  EXPECT_EQ(msg->uplink_priority(), 120u);

  // Dropped, a network read back frees itself, its bridge, its ports (the
  // SVI, the BVIs, the uplink patch and the peer end) and its router.
  {
    std::vector<std::weak_ptr<void>> parts;
    {
      auto again = Get<Datalink>(ctx_, {WithID(id)});
      ASSERT_TRUE(again);
      ASSERT_TRUE(again->SVI());
      parts = {again, again->Attrs().Switch, again->SVI(), again->VirtualRouter()};
      for (const auto& [_, bvi] : again->BVIInterfaces()) parts.push_back(bvi);
      for (const auto& [_, port] : again->Attrs().Switch->GetInterfaces()) parts.push_back(port);
      auto patch = GetInterfaceByType<interfaces::Patch>(*again);
      ASSERT_TRUE(patch && patch->Peer());
      parts.push_back(patch->Peer());
    }
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(parts[i].expired()) << "part " << i;
  }

  // Routes of the VRF, through the SVI's address, under its packet mark.
  const auto dst = Cidr("198.51.100.0/24");
  got->AddRoute(ctx_, dst);
  const std::string shown = ovs_->Appctl({"ovs/route/show"});
  EXPECT_NE(shown.find(fmt::format("198.51.100.0/24 MARK {} dev {} GW 192.0.2.2", kVrf, br)), std::string::npos)
      << shown;
  auto routes = got->ShowRoutes(ctx_);
  auto it = std::find_if(routes.begin(), routes.end(),
                         [](const auto& r) { return r.Dst && r.Dst->String() == "198.51.100.0/24"; });
  ASSERT_NE(it, routes.end());
  EXPECT_EQ(it->Mark, kVrf);
  EXPECT_EQ(it->Dev, br);
  auto found = got->LookupRoute(ctx_, Cidr("198.51.100.7/32"));
  EXPECT_EQ(found.Dev, br);
  ASSERT_TRUE(found.Gateway);
  EXPECT_EQ(found.Gateway->String(), "192.0.2.2");
  got->DelRoute(ctx_, dst);
  got->DelRoute(ctx_, dst);  // gone already: success
  EXPECT_EQ(ovs_->Appctl({"ovs/route/show"}).find("198.51.100.0/24"), std::string::npos);

  // The MTU: the SVI's row and the bridge's key.
  got->UpdateMTU(ctx_, 9000);
  EXPECT_EQ(Vsctl({"get", "Interface", br, "mtu_request"}), "9000\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"9000\"\n");
  EXPECT_EQ(got->MTU(), 9000);

  // An update rewrites the instance from the VRRP object.
  got->Vrrp()->Attrs().Priority = 130;
  got->Update(ctx_);
  EXPECT_NE(tests::harness::Slurp(InstanceFile()).find("priority 130"), std::string::npos);

  // Without its keepalived instance the network cannot be read.
  ka::DeleteInstance(ctx_, fmt::format("vrrp{}", kVrf));
  EXPECT_EQ(Get<Datalink>(ctx_, {WithID(id)}), nullptr);
  try {
    New<Datalink>(ctx_, {WithID(id)})->Get(ctx_);
    ADD_FAILURE() << "no error";
  } catch (const GetError& e) {
    EXPECT_EQ(e.Message(), fmt::format("get network: vrrp vrrp{} not found", kVrf));
  }

  // Deleted with force: nothing of it is left but the router's file, which
  // its own use case removes.
  got->Delete(ctx_, true);
  const std::string bridges = Vsctl({"list-br"});
  EXPECT_EQ(bridges.find(br), std::string::npos) << bridges;
  EXPECT_EQ(Vsctl({"list-ports", ext_bridge_}), "");
  // The overlay network's end of its patch is its own delete's to remove.
  EXPECT_EQ(Vsctl({"list-ports", BridgeName(overlay)}), up + "\n");
  EXPECT_EQ(Vsctl({"--bare", "--columns=name", "find", "Interface", "name=bvi-aaaaaa"}), "");
  EXPECT_EQ(Vrfs().find(std::to_string(kVrf)), std::string::npos) << Vrfs();
  EXPECT_FALSE(fs::exists(InstanceFile()));
  EXPECT_TRUE(fs::exists(router_file));
  EXPECT_EQ(ResolveNetworkByID(ctx_, id), nullptr);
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
  ka::SetClient(keepalived_);
}

// keepalived's client as the objects reach it, counting the runtime dumps
// (one per datalink read-back).
class CountingKeepalived final : public ka::Client {
 public:
  explicit CountingKeepalived(std::shared_ptr<ka::Client> inner) : inner_(std::move(inner)) {}
  void CreateInstance(const context::Context& ctx, const ka::Instance& i, bool replace) override {
    inner_->CreateInstance(ctx, i, replace);
  }
  void DeleteInstance(const context::Context& ctx, const std::string& name) override { inner_->DeleteInstance(ctx, name); }
  ka::Instance GetInstanceConfig(const context::Context& ctx, const std::string& name) override {
    return inner_->GetInstanceConfig(ctx, name);
  }
  ka::InstanceRuntime GetInstanceRuntime(const context::Context& ctx, const std::string& name) override {
    ++dumps;
    return inner_->GetInstanceRuntime(ctx, name);
  }
  ka::InstanceStats GetInstanceStats(const context::Context& ctx, const std::string& name, bool clear) override {
    return inner_->GetInstanceStats(ctx, name, clear);
  }
  std::vector<std::shared_ptr<ka::Instance>> ListInstances(const context::Context& ctx) override {
    return inner_->ListInstances(ctx);
  }
  std::atomic<int> dumps{0};

 private:
  std::shared_ptr<ka::Client> inner_;
};

// A listing reads a datalink once, however many overlay networks hang on
// it: they share the listing's read, and the datalink it lists stays as its
// own read-back has it (its downlink patches still its own objects).
TEST_F(DatalinkTest, AListingReadsEachDatalinkOnce) {
  const auto id = uuid::UUID::New();
  auto m = Make(id);
  m.dl->Create(ctx_, false);
  m.svi->Enable(ctx_);
  ASSERT_EQ(Sh("ip addr add 192.0.2.2/24 dev " + BridgeName(id) + " && echo ok"), "ok\n");
  // Two overlay networks on it, as their create use case makes them.
  const std::vector<uuid::UUID> overlays = {uuid::UUID::New(), uuid::UUID::New()};
  for (size_t k = 0; k < overlays.size(); ++k) {
    const auto vni = common::utils::NewUint24(static_cast<uint32_t>(5001 + k));
    auto n = New<L2C>(ctx_, {WithID(overlays[k]), WithMTU(1450), WithVni(vni), WithDatalink(m.dl)});
    auto p = pipelines::NewDefault();
    p.SetID(pipelines::PipelineID(overlays[k]));
    p.SetVNI(vni);
    auto sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(n), switches::WithVrf(m.sw->Vrf()),
               switches::WithPipeline(std::make_shared<pipelines::defaults::Pipeline>(p)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    const std::string pair = id.String().substr(0, 6) + "-" + overlays[k].String().substr(0, 6);
    auto down = ifs::New<ifs::Patch>(ctx_, {ifs::WithName("downlink-" + pair), ifs::WithSwitch(m.sw)});
    ifs::New<ifs::Patch>(ctx_, {ifs::WithName("uplink-" + pair), ifs::WithSwitch(sw), ifs::WithPeer(down)});
    n->Create(ctx_, false);
  }
  ASSERT_TRUE(Runtime()) << last_error_;
  auto counting = std::make_shared<CountingKeepalived>(keepalived_);
  ka::SetClient(nullptr);
  ka::SetClient(counting);
  // The names of a datalink message's interfaces.
  auto interfaces = [&](const Datalink& d) {
    std::multiset<std::string> out;
    auto msg = std::dynamic_pointer_cast<::datalinkNetwork::DatalinkNet>(d.Proto(ctx_));
    for (const auto& i : msg->interface()) out.insert(i.name());
    return out;
  };

  auto all = ListAll(ctx_);
  EXPECT_EQ(counting->dumps, 1);
  std::shared_ptr<Datalink> listed;
  std::vector<std::shared_ptr<Network>> listed_overlays;
  for (const auto& n : all) {
    if (n->NetworkID() == id) listed = std::dynamic_pointer_cast<Datalink>(n);
    if (std::find(overlays.begin(), overlays.end(), n->NetworkID()) != overlays.end()) listed_overlays.push_back(n);
  }
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed_overlays.size(), 2u);
  // Each overlay's downlink is on the datalink's bridge, and the datalink
  // keeps its own object for it.
  const auto ports = listed->Attrs().Switch->GetInterfaces();
  for (const auto& o : listed_overlays) {
    EXPECT_EQ(o->GetDatalink(), listed);
    auto uplink = GetInterfaceByType<ifs::Patch>(*o);
    ASSERT_TRUE(uplink && uplink->Peer());
    auto down = uplink->Peer();
    EXPECT_EQ(down->Attrs().Switch, listed->Attrs().Switch);
    std::vector<std::shared_ptr<objects::Interface>> held;
    for (const auto& [pid, iface] : ports) {
      if (iface->GetName() == down->GetName()) held.push_back(iface);
    }
    ASSERT_EQ(held.size(), 1u) << down->GetName();
    EXPECT_NE(held[0], down) << down->GetName();
  }
  auto fresh = Get<Datalink>(ctx_, {WithID(id)});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(interfaces(*listed), interfaces(*fresh));

  // A listing of one kind shares it too; a read outside a listing reads anew.
  counting->dumps = 0;
  auto l2c = List<L2C>(ctx_);
  ASSERT_EQ(l2c.size(), 2u);
  EXPECT_EQ(l2c[0]->GetDatalink(), l2c[1]->GetDatalink());
  EXPECT_EQ(counting->dumps, 1);
  EXPECT_NE(GetNetworkByID<L2C>(ctx_, overlays[0])->GetDatalink(), l2c[0]->GetDatalink());
  EXPECT_EQ(counting->dumps, 2);
}

}  // namespace
}  // namespace corvane::objects::networks
