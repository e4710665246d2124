// The L2 overlay network against a real ovsdb-server and ovs-vswitchd on
// "netdev" bridges in a namespace of the test's own: created as its create
// use case creates it (bridge on the datalink network's VRF, patch pair, two
// VXLAN ports), read back every way with its datalink network (whose VRRP
// instance a real keepalived holds), changed (MTU, VNI), deleted with force;
// an overlay on a bridge of another kind, read-backs that must fail, ports
// that are not VTEPs, and IPv6 switched off on the kernel VXLAN device.
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/datalink_fixture_test.h"
#include "internal/objects/switches/switches.h"
#include "internal/objects/vrf/vrf.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "networks/datalink.pb.h"
#include "networks/l2c.pb.h"

namespace corvane::objects::networks {
namespace {

namespace ifaces = objects::interfaces;
namespace ovs = adapter::ovs;
namespace pipelines = usecase::networks::pipelines;
using common::utils::NewUint24;

std::string Short(const uuid::UUID& id) { return id.String().substr(0, 6); }

class L2CTest : public testing::DatalinkSystemTest {
 protected:
  void SetUp() override { Start(true); }

  // The network an overlay sits on, with its VRF and its bridge.
  struct Lower {
    std::shared_ptr<Network> network;
    std::shared_ptr<switches::OvS> sw;
    std::shared_ptr<vrf::OvS> vrf;
  };
  // A network of another kind than datalink, made directly.
  Lower MakeLower(std::shared_ptr<Network> network) {
    Lower l{std::move(network), nullptr, vrf::New<vrf::OvS>(ctx_)};
    l.vrf->Generate(ctx_);
    l.vrf->Create(ctx_, false);
    // The stock switch refuses the datalink program's vendor actions; the
    // overlay does not look at the lower bridge's flows.
    auto p = pipelines::NewExternal();
    p.SetID(pipelines::PipelineID(l.network->NetworkID()));
    l.sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(l.network), switches::WithVrf(l.vrf),
               switches::WithPipeline(std::make_shared<pipelines::SmallPipeline>(p)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    l.sw->Create(ctx_, false);
    return l;
  }

  // An overlay network as its create use case makes it: a bridge on the
  // lower network's VRF with the default pipeline holding the VNI, the
  // patch pair, and one VXLAN port per VTEP on the VRF's destination port.
  std::shared_ptr<L2C> MakeOverlay(const uuid::UUID& id, const Lower& lower, uint32_t vni,
                                   const std::vector<std::string>& vteps) {
    auto n = New<L2C>(ctx_, {WithID(id), WithMTU(1450), WithVni(NewUint24(vni)), WithDatalink(lower.network)});
    auto p = pipelines::NewDefault();
    p.SetID(pipelines::PipelineID(id));
    p.SetVNI(NewUint24(vni));
    // The switch runs "netdev" bridges here, as on a DPDK host.
    auto sw = switches::New<switches::OvS>(
        ctx_, {switches::WithNetwork(n), switches::WithVrf(lower.vrf), switches::WithDPDK(),
               switches::WithPipeline(std::make_shared<pipelines::defaults::Pipeline>(p)),
               switches::WithFirewallDirectory(ovs_->Dir())});
    const std::string pair = Short(lower.network->NetworkID()) + "-" + Short(id);
    auto down = ifaces::New<ifaces::Patch>(ctx_, {ifaces::WithName("downlink-" + pair), ifaces::WithSwitch(lower.sw)});
    ifaces::New<ifaces::Patch>(ctx_, {ifaces::WithName("uplink-" + pair), ifaces::WithSwitch(sw), ifaces::WithPeer(down)});
    auto lock = n->LockVxlanDstPorts();
    const uint16_t port = n->GenerateVxlanDstPort(ctx_);
    for (const auto& vtep : vteps) {
      ifaces::New<ifaces::VxLAN>(ctx_, {ifaces::WithName("vxlan-" + Short(id) + "-" + vtep), ifaces::WithSwitch(sw),
                                        ifaces::WithVxlanSrc(*net::ParseIP("192.0.2.1")),
                                        ifaces::WithVxlanDst(*net::ParseIP(vtep)), ifaces::WithVxlanVni(NewUint24(vni)),
                                        ifaces::WithVxlanDstPort(port), ifaces::WithVrf(lower.vrf)});
    }
    n->Create(ctx_, false);
    return n;
  }

  std::set<std::string> Ports(const std::string& bridge) {
    std::set<std::string> out;
    std::istringstream in(Vsctl({"list-ports", bridge}));
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
  }
  std::string Brs() { return Vsctl({"list-br"}); }
  // The extended "vrf" column of a Bridge row, which ovs-vsctl does not know.
  std::string BridgeVrf(const std::string& bridge) {
    return ovs_->OvsdbClient({"query", ovs_->DbEndpoint(),
                              R"(["Open_vSwitch",{"op":"select","table":"Bridge","where":[["name","==",")" + bridge +
                                  R"("]],"columns":["vrf"]}])"});
  }
  // Waits until the engine's cache sees what a tool wrote.
  void SeePorts(const std::string& bridge, size_t n) {
    Eventually([&] {
      ovs::Bridge b;
      b.SetName(bridge);
      return ovs::ListPorts(ctx_, b).size() == n;
    });
  }
};

const uuid::UUID kLowerID = uuid::UUID::Parse("d1d1d1d1-0000-4000-8000-000000000001");
const uuid::UUID kOverlayID = uuid::UUID::Parse("c2c2c2c2-0000-4000-8000-000000000002");

// An overlay network on a datalink network that reads back whole.
class L2COnDatalinkTest : public L2CTest {
 protected:
  void SetUp() override { StartWithKeepalived(); }
  Lower MakeDatalinkLower() {
    auto d = MakeDatalink(kLowerID);
    return {d.network, d.sw, d.vrf};
  }
};

TEST_F(L2COnDatalinkTest, TwoVtepsCreatedReadBackChangedAndDeleted) {
  auto lower = MakeDatalinkLower();
  ASSERT_FALSE(HasFailure());
  const std::string br = "ovs-c2c2c2", lower_br = lower.sw->GetName();
  const std::string uplink = "uplink-d1d1d1-c2c2c2", downlink = "downlink-d1d1d1-c2c2c2";
  const std::string vx2 = "vxlan-c2c2c2-10.0.0.2", vx3 = "vxlan-c2c2c2-10.0.0.3";
  {
    auto created = MakeOverlay(kOverlayID, lower, 5001, {"10.0.0.2", "10.0.0.3"});
  }

  // The rows as the use case's peers and operators see them.
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:network"}), "\"" + kOverlayID.String() + "\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:type"}), "l2c\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:overlay"}), "l2c\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"1450\"\n");
  EXPECT_NE(BridgeVrf(br).find(lower.vrf->VrfID().String()), std::string::npos) << BridgeVrf(br);
  EXPECT_EQ(BridgeVrf(br), BridgeVrf(lower_br));
  EXPECT_EQ(Ports(br), (std::set<std::string>{uplink, vx2, vx3}));
  EXPECT_TRUE(Ports(lower_br).contains(downlink));
  EXPECT_EQ(Vsctl({"get", "Interface", uplink, "options:peer"}), downlink + "\n");
  for (const auto& vx : {vx2, vx3}) {
    EXPECT_EQ(Vsctl({"get", "Interface", vx, "type"}), "vxlan\n");
    EXPECT_EQ(Vsctl({"get", "Interface", vx, "options:key"}), "\"5001\"\n");
    EXPECT_EQ(Vsctl({"get", "Interface", vx, "options:dst_port"}), "\"2000\"\n");
    EXPECT_EQ(Vsctl({"get", "Interface", vx, "options:egress_pkt_mark"}), "\"1001\"\n");
  }
  EXPECT_EQ(Vsctl({"get", "Interface", vx3, "options:remote_ip"}), "\"10.0.0.3\"\n");

  // Read back every way.
  auto got = Get<L2C>(ctx_, {WithID(kOverlayID)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetName(), "vnet-c2c2");
  EXPECT_EQ(got->MTU(), 1450);
  EXPECT_EQ(got->GetVni().Uint32(), 5001u);
  std::set<std::string> vteps;
  for (const auto& ip : got->GetVteps()) vteps.insert(ip.String());
  EXPECT_EQ(vteps, (std::set<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(got->GetInterfaces().size(), 3u);  // the uplink and the two tunnels
  EXPECT_EQ(GetSwitchByType<switches::OvS>(*got)->GetName(), br);
  ASSERT_TRUE(got->GetDatalink());
  EXPECT_EQ(got->GetDatalink()->NetworkID(), kLowerID);
  EXPECT_EQ(got->GetDatalink()->Type(), "datalink");
  auto msg = std::dynamic_pointer_cast<::l2c::L2CNet>(got->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->summary().network_uuid(), kOverlayID.String());
  EXPECT_EQ(msg->summary().type(), ::common::L2C);
  EXPECT_FALSE(msg->summary().dpdk()) << "a test-datapath bridge without dpdk-init";
  EXPECT_EQ(msg->bridge().name(), br);
  EXPECT_EQ(msg->vni(), 5001u);
  EXPECT_EQ(msg->mtu(), 1450u);
  ASSERT_EQ(msg->vteps_size(), 2);
  EXPECT_EQ(msg->vteps(0), got->GetVteps()[0].String());  // in the bridge's port order
  std::set<std::string> names;
  for (const auto& i : msg->interface()) names.insert(i.name());
  EXPECT_EQ(names, (std::set<std::string>{uplink, vx2, vx3}));
  // The datalink network's message carries the VRRP data, the overlay's
  // own fields for it stay unset.
  EXPECT_EQ(msg->datalink().summary().network_uuid(), kLowerID.String());
  EXPECT_EQ(msg->datalink().master_address(), "192.0.2.1");
  EXPECT_EQ(msg->uplink_priority(), 0u);
  EXPECT_EQ(msg->datalink_master_address(), "");

  EXPECT_EQ(GetNetworkByID<L2C>(ctx_, kOverlayID)->GetVteps().size(), 2u);
  auto resolved = ResolveNetworkByID(ctx_, kOverlayID);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Type(), "l2c");
  auto listed = List<L2C>(ctx_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->NetworkID(), kOverlayID);
  bool in_all = false;
  for (const auto& n : ListAll(ctx_)) in_all |= n->NetworkID() == kOverlayID && n->Type() == "l2c";
  EXPECT_TRUE(in_all);

  // The MTU and the VNI move on the network read back.
  got->UpdateMTU(ctx_, 1400);
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"1400\"\n");
  got->UpdateVNI(ctx_, NewUint24(7007));
  EXPECT_EQ(got->GetVni().Uint32(), 7007u);
  for (const auto& vx : {vx2, vx3}) EXPECT_EQ(Vsctl({"get", "Interface", vx, "options:key"}), "\"7007\"\n");
  Eventually([&] {
    auto again = Get<L2C>(ctx_, {WithID(kOverlayID)});
    return again && again->GetVni().Uint32() == 7007 && again->MTU() == 1400;
  });

  // Neither its bridge, its ports nor its datalink network keep a network
  // read back alive.
  std::weak_ptr<L2C> dropped = got;
  got.reset();
  EXPECT_TRUE(dropped.expired());

  // A forced delete of the network read back: its ports, the downlink on
  // the datalink bridge and its bridge go; the VRF (the datalink's) stays.
  Get<L2C>(ctx_, {WithID(kOverlayID)})->Delete(ctx_, true);
  EXPECT_EQ(Brs().find(br), std::string::npos) << Brs();
  EXPECT_FALSE(Ports(lower_br).contains(downlink));
  EXPECT_EQ(Vsctl({"--columns=name", "find", "Interface", "type=vxlan"}), "");
  EXPECT_NE(BridgeVrf(lower_br).find(lower.vrf->VrfID().String()), std::string::npos);
  Eventually([&] { return ResolveNetworkByID(ctx_, kOverlayID) == nullptr; });
  EXPECT_TRUE(List<L2C>(ctx_).empty());
}

// An uplink whose peer lies on a bridge that is not a datalink network's
// leaves the overlay without datalink network; it still reads.
TEST_F(L2CTest, OnAnotherKindOfBridgeThereIsNoDatalink) {
  auto lower = MakeLower(New<L2>(ctx_, {WithID(kLowerID), WithMTU(1500)}));
  MakeOverlay(kOverlayID, lower, 5001, {"10.0.0.2"});
  auto got = Get<L2C>(ctx_, {WithID(kOverlayID)});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetDatalink(), nullptr);
  ASSERT_EQ(got->GetVteps().size(), 1u);
  auto msg = std::dynamic_pointer_cast<::l2c::L2CNet>(got->Proto(ctx_));
  ASSERT_TRUE(msg);
  EXPECT_FALSE(msg->has_datalink());
  EXPECT_EQ(msg->vni(), 5001u);
}

// Ports whose names begin with "vxlan-" but hold no address are no VTEPs:
// they are passed over, and the network still reads.
TEST_F(L2CTest, VxlanNamesWithoutAnAddressAreSkipped) {
  auto lower = MakeLower(New<L2>(ctx_, {WithID(kLowerID), WithMTU(1500)}));
  MakeOverlay(kOverlayID, lower, 5001, {"10.0.0.2"});
  const std::string br = "ovs-c2c2c2";
  for (const std::string stray : {"vxlan-x", "vxlan-", "vxlan-c2c2c2-nonsense"}) {
    Vsctl({"add-port", br, stray, "--", "set", "Interface", stray, "type=internal"});
  }
  SeePorts(br, 5);
  auto got = Get<L2C>(ctx_, {WithID(kOverlayID)});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->GetVteps().size(), 1u);
  EXPECT_EQ(got->GetVteps()[0].String(), "10.0.0.2");
  EXPECT_EQ(GetInterfacesByType<ifaces::VxLAN>(*got).size(), 1u);
}

// Of two ports that both look like the uplink, the later one in the bridge
// row's port list (kept in the order of the Port rows' ids) is the uplink,
// even when it cannot be read.
TEST_F(L2CTest, TheLastMatchingUplinkIsTheOne) {
  auto lower = MakeLower(New<L2>(ctx_, {WithID(kLowerID), WithMTU(1500)}));
  MakeOverlay(kOverlayID, lower, 5001, {"10.0.0.2"});
  const std::string br = "ovs-c2c2c2";
  struct Case {
    std::string port_id;
    bool reads;
  } cases[] = {
      {"00000000-0000-4000-8000-000000000001", true},   // before the real uplink
      {"ffffffff-ffff-4fff-8fff-ffffffffffff", false},  // after it
  };
  for (const auto& c : cases) {
    // A port named like an uplink that is no patch.
    ovs_->OvsdbClient({"transact", ovs_->DbEndpoint(),
                       R"(["Open_vSwitch",)"
                       R"({"op":"insert","table":"Interface","row":{"name":"uplink-zz-c2c2c2","type":"internal"},"uuid-name":"i"},)"
                       R"({"op":"insert","table":"Port","uuid":")" + c.port_id +
                           R"(","row":{"name":"uplink-zz-c2c2c2","interfaces":["named-uuid","i"]}},)"
                           R"({"op":"mutate","table":"Bridge","where":[["name","==",")" + br +
                           R"("]],"mutations":[["ports","insert",["uuid",")" + c.port_id + R"("]]]}])"});
    SeePorts(br, 3);
    auto got = Get<L2C>(ctx_, {WithID(kOverlayID)});
    EXPECT_EQ(got != nullptr, c.reads) << c.port_id;
    Vsctl({"del-port", br, "uplink-zz-c2c2c2"});
    SeePorts(br, 2);
  }
}

// Bridges of the overlay's id that are not an overlay network's, an uplink
// towards a datalink bridge that cannot be read, and operations on a
// network without its bridge.
TEST_F(L2CTest, ReadBackAndChangesRefuseWhatIsNotAnOverlay) {
  auto lower = MakeLower(New<L2>(ctx_, {WithID(kLowerID), WithMTU(1500)}));
  MakeOverlay(kOverlayID, lower, 5001, {"10.0.0.2"});
  const std::string br = "ovs-c2c2c2", uplink = "uplink-d1d1d1-c2c2c2", lower_br = lower.sw->GetName();
  auto reads = [&] {
    try {
      New<L2C>(ctx_, {WithID(kOverlayID)})->Get(ctx_);
      return std::string();
    } catch (const errors::Error& e) {
      return e.Message();
    }
  };
  struct Case {
    std::vector<std::string> change, undo;
    std::string error;
  } cases[] = {
      {{"set", "Bridge", br, "external_ids:type=l2"},
       {"set", "Bridge", br, "external_ids:type=l2c"},
       "get network: ovs bridge not found for l2c network vnet-c2c2"},
      {{"set", "Bridge", br, "external_ids:mtu=\"x\""},
       {"set", "Bridge", br, "external_ids:mtu=\"1450\""},
       "get network: ovs bridge not found"},
      // The uplink's peer on a bridge that says it is a datalink network's.
      {{"set", "Bridge", lower_br, "external_ids:overlay=datalink"},
       {"set", "Bridge", lower_br, "external_ids:overlay=l2"},
       "datalink with ID " + kLowerID.String() + " not found"},
      {{"set", "Bridge", lower_br, "external_ids:overlay=datalink", "external_ids:network=nonsense"},
       {"set", "Bridge", lower_br, "external_ids:overlay=l2", "external_ids:network=" + kLowerID.String()},
       "get network: invalid UUID: length 8 of \"nonsense\""},
      {{"set", "Bridge", lower_br, "external_ids:overlay=datalink", "--", "remove", "Bridge", lower_br, "external_ids",
        "network"},
       {"set", "Bridge", lower_br, "external_ids:overlay=l2", "external_ids:network=" + kLowerID.String()},
       "bridge does not contain network information"},
      {{"del-port", br, uplink}, {}, "get network: ovs patch not found for l2c network vnet-c2c2"},
  };
  for (const auto& c : cases) {
    Vsctl(c.change);
    Eventually([&] { return reads() == c.error; });
    EXPECT_EQ(Get<L2C>(ctx_, {WithID(kOverlayID)}), nullptr) << c.error;
    if (!c.undo.empty()) Vsctl(c.undo);
    Eventually([&] { return reads() == (c.undo.empty() ? c.error : ""); });
  }

  auto bare = New<L2C>(ctx_, {WithID(kOverlayID)});
  auto message = [](auto&& fn) {
    try {
      fn();
      return std::string();
    } catch (const errors::Error& e) {
      return e.Message();
    }
  };
  EXPECT_EQ(message([&] { bare->Create(ctx_, false); }), "create network: failed to resolve VxLAN dst port");
  const std::string no_bridge = "ovs bridge not found for l2c network " + kOverlayID.String();
  EXPECT_EQ(message([&] { bare->UpdateMTU(ctx_, 1400); }), no_bridge);
  EXPECT_EQ(message([&] { bare->UpdateVNI(ctx_, NewUint24(1)); }), no_bridge);
  EXPECT_THROW(bare->Delete(ctx_, false), DeleteError);
  EXPECT_NO_THROW(bare->Delete(ctx_, true));
  EXPECT_EQ(bare->MTU(), 0);
  EXPECT_EQ(bare->GetVni().Uint32(), 0u);
}

// On a bridge of the kernel datapath the VRF's VXLAN port has a kernel
// device "vxlan_sys_<port>"; IPv6 goes off on it, and only once the VRF has
// a port.
TEST_F(L2CTest, IPv6OffOnTheVrfsKernelVxlanDevice) {
  auto v = vrf::New<vrf::OvS>(ctx_, {vrf::WithVrfID(1042)});
  auto n = New<L2C>(ctx_);
  n->AddSwitch(switches::New<switches::OvS>(ctx_, {switches::WithVrf(v)}));
  ASSERT_FALSE(n->Attrs().Switch->IsDPDK());
  EXPECT_NO_THROW(n->DisableIPv6VxlanSys(ctx_));  // no port of the VRF yet

  ASSERT_EQ(Sh("ip link add vxlan_sys_2300 type veth peer name vxlan-peer && echo ok"), "ok\n");
  const std::string file = "/proc/sys/net/ipv6/conf/vxlan_sys_2300/disable_ipv6";
  ASSERT_EQ(Sh("cat " + file), "0\n");
  Vsctl({"add-br", "br-x"});
  Vsctl({"add-port", "br-x", "vxlan-aaaaaa-10.0.0.2", "--", "set", "Interface", "vxlan-aaaaaa-10.0.0.2", "type=vxlan",
         "options:remote_ip=10.0.0.2", "options:dst_port=2300", "options:egress_pkt_mark=1042"});
  Eventually([&] { return FindUsedDstPort(ctx_).contains(1042); });
  n->DisableIPv6VxlanSys(ctx_);
  EXPECT_EQ(Sh("cat " + file), "1\n");

  // A netdev bridge has no such device to change.
  Sh("echo 0 > " + file);
  n->Attrs().Switch = switches::New<switches::OvS>(ctx_, {switches::WithVrf(v), switches::WithDPDK()});
  n->DisableIPv6VxlanSys(ctx_);
  EXPECT_EQ(Sh("cat " + file), "0\n");
}

}  // namespace
}  // namespace corvane::objects::networks
