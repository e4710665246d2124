// The bridge object in memory: names, options, the Bridge row model, the
// rows of a port and their QoS columns, and the rule-index split.
#include <gtest/gtest.h>

#include "internal/objects/meter/meter.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/fakes_test.h"
#include "internal/objects/vrf/vrf.h"
#include "networks/common.pb.h"
#include "pkg/bytes/bytes.h"

namespace corvane::objects::switches {
namespace {

using testing::FakeInterface;
using testing::FakeNetwork;
using testing::RateLimitedInterface;
using testing::RateLimitedNetwork;
using Map = std::map<std::string, std::string>;
// One background context serves every test; nothing here reaches a database, so no test needs a
// harness.
const context::Context kCtx = context::Context::Background();

// Rates are given in bits; the port rows police in kbit, truncating, so Ingress(1999, 999) gives
// rate 1 and burst 0, and Ingress(8000000, 750000) gives 8000 and 750.
std::shared_ptr<qos::Ingress> Ingress(uint64_t cir, uint64_t cbs) {
  return qos::New<qos::Ingress>(kCtx, {qos::WithQoS(cir, cbs)});
}

TEST(Bridge, Names) {
  auto net = std::make_shared<FakeNetwork>();
  net->id = uuid::UUID::Parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  // Options apply in order, so WithNetwork after WithName replaces "mine" with "ovs-" and the
  // first six characters of the network's ID. The network is also handed its bridge, which the
  // check on net->sw shows.
  auto sw = New<OvS>(kCtx, {WithName("mine"), WithNetwork(net)});
  EXPECT_EQ(sw->GetName(), "ovs-1b4e28");
  EXPECT_EQ(net->sw, sw);

  // Without a network the name comes from the bridge's own ID. The row then carries no
  // external_ids and no hwaddr, takes the switch ID as its UUID, has an empty datapath type, and
  // has no fail mode unless one is set.
  auto bare = New<OvS>(kCtx, {});
  EXPECT_EQ(bare->GetName(), "ovs-" + bare->SwitchID().String().substr(0, 6));
  auto row = bare->NewBridge();
  EXPECT_TRUE(!row.GetExternalIDs() || row.GetExternalIDs()->empty());
  EXPECT_FALSE(row.GetOtherConfig() && row.GetOtherConfig()->contains("hwaddr"));
  EXPECT_EQ(row.GetUUID(), bare->SwitchID().String());
  EXPECT_EQ(*row.GetProtocols(), std::vector<std::string>{"OpenFlow15"});
  EXPECT_EQ(row.GetDatapathType(), "");
  EXPECT_FALSE(row.GetFailMode());
}

TEST(Bridge, OptionsOfTheOvSKindAndProto) {
  auto overlay = std::make_shared<FakeNetwork>();
  // On an Entry the OvS-only options (overlay, VRF, meter) leave nothing behind, while WithDPDK
  // works on any kind. The proto type tells the kinds apart: 0 for Entry, 1 for OvS.
  auto entry = New<Entry>(kCtx, {WithOverlayNetwork(overlay), WithVrf(vrf::New<vrf::OvS>(kCtx)),
                                 WithMeter(meter::NewMeter({meter::WithMeterID(0xfffffffd)})), WithDPDK()});
  EXPECT_FALSE(entry->OverlayNetwork());
  EXPECT_FALSE(entry->Vrf());
  EXPECT_TRUE(entry->IsDPDK());
  EXPECT_EQ(entry->Type(), "Switch");
  EXPECT_EQ(std::dynamic_pointer_cast<::common::Bridge>(entry->Proto())->type(), 0);

  // With two WithMeterID options the last one, 5, wins, so the meter is not the slow-path one and
  // is dropped. Applying the option by hand afterwards shows that an option works on an existing
  // bridge too.
  auto sw = New<OvS>(kCtx, {WithMeter(meter::NewMeter({meter::WithMeterID(0xfffffffd), meter::WithMeterID(5)}))});
  EXPECT_FALSE(sw->SlowPathMeter());
  WithMeter(meter::NewMeter({meter::WithMeterID(0xfffffffd)}))(*sw);
  EXPECT_TRUE(sw->SlowPathMeter());
  auto msg = std::dynamic_pointer_cast<::common::Bridge>(sw->Proto());
  EXPECT_EQ(msg->type(), 1);
  EXPECT_EQ(msg->name(), sw->GetName());
  EXPECT_EQ(sw->Type(), "ovs");
}

TEST(Bridge, RowModel) {
  auto net = std::make_shared<FakeNetwork>();
  net->egress = qos::New<qos::Egress>(kCtx);
  net->ingress = Ingress(1000, 1000);
  auto overlay = std::make_shared<FakeNetwork>();
  overlay->type = "l2c";
  auto v = vrf::New<vrf::OvS>(kCtx);
  // Every OvS option is set here so that each column of the row model can be checked at once.
  auto sw = New<OvS>(kCtx, {WithNetwork(net), WithOverlayNetwork(overlay), WithVrf(v), WithFailMode("secure"),
                            WithDPDK()});
  auto row = sw->GetBridge();
  // The overlay network's type goes under "overlay"; the other keys come from the bridge's own
  // network.
  EXPECT_EQ(*row.GetExternalIDs(), (Map{{"network", net->id.String()},
                                        {"type", "vlan"},
                                        {"overlay", "l2c"},
                                        {"mtu", "1500"},
                                        {"min_mtu", "1280"}}));
  const std::string hw = row.GetOtherConfig()->at("hwaddr");
  EXPECT_TRUE(net::ParseMAC(hw));
  EXPECT_EQ(hw.substr(0, 9), "00:23:20:");
  // hwaddr is drawn again on each call, so two row models never carry the same address. A port
  // built from one model must take its address from that model.
  EXPECT_NE(sw->GetBridge().GetOtherConfig()->at("hwaddr"), hw);
  EXPECT_EQ(*row.GetVrf(), v->VrfID().String());
  EXPECT_EQ(*row.GetQOS(), net->egress->QoSID().String());
  EXPECT_EQ(*row.GetQOSIngress(), net->ingress->QoSID().String());
  EXPECT_EQ(row.GetDatapathType(), "netdev");
  EXPECT_EQ(*row.GetFailMode(), "secure");
  // With no WithFirewallDirectory the rule file sits in the default directory and is named after
  // the network's ID.
  EXPECT_EQ(sw->FirewallStorage(), "/etc/corvane/firewall/" + net->id.String() + ".rules");
}

TEST(Bridge, SVIRule) {
  auto sw = New<OvS>(kCtx, {});
  auto svi = std::make_shared<FakeInterface>(sw->GetName(), "internal");
  auto port = std::make_shared<FakeInterface>("tap0", "tap");
  // The SVI is recognised by a name equal to the bridge's. It is kept apart from Interfaces, which
  // is why GetInterfaces counts only tap0.
  sw->AddInterface(svi);
  sw->AddInterface(port);
  EXPECT_EQ(sw->SVI(), svi);
  EXPECT_EQ(sw->GetInterfaces().size(), 1u);
  EXPECT_TRUE(sw->GetInterfaces().contains(port->InterfaceID()));
  // DelInterface touches only the Interfaces table, so the SVI survives its own removal. The test
  // keeps strong references because a bridge of no network only sees its ports.
  sw->DelInterface(svi);
  EXPECT_EQ(sw->SVI(), svi);
  sw->DelInterface(port);
  EXPECT_TRUE(sw->GetInterfaces().empty());
}

TEST(BridgePort, RowsOfAnInterface) {
  auto net = std::make_shared<RateLimitedNetwork>();
  auto sw = New<OvS>(kCtx, {WithNetwork(net)});
  // With no SVI, asking for the rows of a null interface yields none.
  EXPECT_FALSE(sw->Port(nullptr, sw->NewBridge()));

  auto iface = std::make_shared<RateLimitedInterface>("in-1", "internal");
  // Byte 15 is cleared so that the flip below has a known result.
  iface->iface_id.bytes()[15] = 0x00;
  auto rows = sw->Port(iface, sw->NewBridge());
  ASSERT_TRUE(rows);
  auto& [port, ir] = *rows;
  EXPECT_EQ(ir.GetUUID(), iface->iface_id.String());
  EXPECT_EQ(ir.GetType(), "internal");
  EXPECT_FALSE(ir.GetIpv4Address());
  EXPECT_FALSE(ir.GetMTURequest());
  EXPECT_EQ(*ir.GetExternalIDs(), (Map{{"type", "internal"}}));
  auto pid = uuid::UUID::Parse(port.GetUUID());
  // The port row's UUID is the interface ID flipped: byte 15 goes from 0x00 to 0x01, and flipping
  // again gives the interface ID back, so the two rows never share a UUID.
  EXPECT_EQ(pid.bytes()[15], 0x01);
  EXPECT_EQ(bytes::Flip(pid), iface->iface_id);
  EXPECT_EQ(*port.GetInterfaces(), std::vector<std::string>{ir.GetUUID()});
  EXPECT_EQ(port.GetName(), "in-1");

  // The address and the MTU request appear only once the interface has them. A "device" interface
  // becomes type "system" and gets no IPv4 address even when it has one.
  iface->address = net::IPNet{*net::ParseIP("10.0.0.1"), net::IPMask::CIDRMask(24, 32)};
  iface->mtu = 9000;
  rows = sw->Port(iface, sw->NewBridge());
  EXPECT_EQ(*rows->second.GetIpv4Address(), "10.0.0.1/24");
  EXPECT_EQ(*rows->second.GetMTURequest(), 9000);
  auto dev = std::make_shared<FakeInterface>("eth9", "device");
  dev->address = iface->address;
  EXPECT_EQ(sw->Port(dev, sw->NewBridge())->second.GetType(), "system");
  EXPECT_FALSE(sw->Port(dev, sw->NewBridge())->second.GetIpv4Address());
}

TEST(BridgePort, SVITakesTheRowsHardwareAddress) {
  auto net = std::make_shared<FakeNetwork>();
  auto sw = New<OvS>(kCtx, {WithNetwork(net)});
  auto svi = std::make_shared<FakeInterface>(sw->GetName(), "internal");
  sw->AddInterface(svi);
  auto model = sw->NewBridge();
  // A null interface means the SVI. Its rows are named like the bridge, and the SVI takes the
  // hwaddr of the model passed in, not a newly drawn one.
  auto rows = sw->Port(nullptr, model);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->second.GetName(), sw->GetName());
  EXPECT_EQ(svi->hwaddr.String(), model.GetOtherConfig()->at("hwaddr"));
}

TEST(BridgePort, QoSColumns) {
  auto net = std::make_shared<RateLimitedNetwork>();
  net->egress = qos::New<qos::Egress>(kCtx);
  net->ingress = Ingress(1999, 999);
  auto sw = New<OvS>(kCtx, {WithNetwork(net)});
  const auto model = sw->NewBridge();

  // A rate-limited port takes the bridge's policies, policing in kbit.
  auto tap = std::make_shared<RateLimitedInterface>("tap1", "tap");
  // The bridge's policies come from its network. Here the policing values of 1999 and 999 truncate
  // to 1 and 0 kbit.
  auto rows = sw->Port(tap, model);
  EXPECT_EQ(*rows->first.GetQOS(), net->egress->QoSID().String());
  EXPECT_EQ(*rows->first.GetQOSIngress(), net->ingress->QoSID().String());
  EXPECT_EQ(rows->second.GetIngressPolicingRate(), 1);
  EXPECT_EQ(rows->second.GetIngressPolicingBurst(), 0);
  // Its own policies win.
  tap->egress = qos::New<qos::Egress>(kCtx);
  tap->ingress = Ingress(8000000, 750000);
  rows = sw->Port(tap, model);
  EXPECT_EQ(*rows->first.GetQOS(), tap->egress->QoSID().String());
  EXPECT_EQ(*rows->first.GetQOSIngress(), tap->ingress->QoSID().String());
  EXPECT_EQ(rows->second.GetIngressPolicingRate(), 8000);
  EXPECT_EQ(rows->second.GetIngressPolicingBurst(), 750);
  // A veth without policies of its own takes none of the bridge's.
  auto veth = std::make_shared<RateLimitedInterface>("veth1", "veth");
  // Unlike ApplyQoS below, Port gives a veth without its own policies neither of the bridge's
  // columns.
  rows = sw->Port(veth, model);
  EXPECT_FALSE(rows->first.GetQOS());
  EXPECT_FALSE(rows->first.GetQOSIngress());
  // Patches and tunnels are not rate-limited.
  auto patch = std::make_shared<FakeInterface>("patch1", "patch");
  EXPECT_FALSE(sw->Port(patch, model)->first.GetQOS());

  // A row naming an ingress policy that the object does not hold: refused
  // rather than writing policing 0 (policing off).
  auto stranger = New<OvS>(kCtx, {});
  // The assignment swaps in a port with no policies of its own, so the model's qos_ingress
  // reference is the only one left, and the stranger bridge cannot resolve it.
  EXPECT_THROW(stranger->Port(tap = std::make_shared<RateLimitedInterface>("tap2", "tap"), model), errors::Error);
}

TEST(BridgePort, ApplyQoS) {
  auto net = std::make_shared<RateLimitedNetwork>();
  net->name = "blue";
  net->egress = qos::New<qos::Egress>(kCtx);
  net->ingress = Ingress(1999, 999);
  auto sw = New<OvS>(kCtx, {WithNetwork(net)});

  // A veth takes the bridge's egress policy here, but not its ingress one.
  auto veth = std::make_shared<RateLimitedInterface>("veth1", "veth");
  PortRow port;
  std::vector<InterfaceRow> ifaces(2);
  // The row vector has two entries so the test can show that policing is written to every
  // interface row of the port.
  sw->ApplyQoS(kCtx, veth, port, ifaces);
  EXPECT_EQ(*port.GetQOS(), net->egress->QoSID().String());
  EXPECT_FALSE(port.GetQOSIngress());
  auto dev = std::make_shared<RateLimitedInterface>("eth1", "device");
  port = PortRow{};
  sw->ApplyQoS(kCtx, dev, port, ifaces);
  EXPECT_EQ(*port.GetQOSIngress(), net->ingress->QoSID().String());
  for (const auto& r : ifaces) EXPECT_EQ(r.GetIngressPolicingRate(), 1);

  // Not rate-limited: the interface or the network.
  port = PortRow{};
  sw->ApplyQoS(kCtx, std::make_shared<FakeInterface>("p", "patch"), port, ifaces);
  EXPECT_FALSE(port.GetQOS());
  auto blackhole = std::make_shared<FakeNetwork>();
  // port is still empty after the patch call, so this checks that a network that is not
  // rate-limited adds nothing.
  New<OvS>(kCtx, {WithNetwork(blackhole)})->ApplyQoS(kCtx, dev, port, ifaces);
  EXPECT_FALSE(port.GetQOS());

  // No egress policy anywhere on a rate-limited network.
  auto bare_net = std::make_shared<RateLimitedNetwork>();
  bare_net->name = "red";
  auto bare = New<OvS>(kCtx, {WithNetwork(bare_net)});
  port = PortRow{};
  try {
    // The failure names the network and leaves the port row untouched.
    bare->ApplyQoS(kCtx, dev, port, ifaces);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "egress QoS is not configured for rate-limited network red");
  }
  EXPECT_FALSE(port.GetQOS());

  // DPDK: devices, bonds and VM interfaces use the flipped (policer) row.
  auto dpdk = New<OvS>(kCtx, {WithNetwork(net), WithDPDK()});
  // On a DPDK bridge, device, bond and libvirt ports get the flipped ID (the policer row), while
  // veth and tap keep the plain one.
  for (const char* kind : {"device", "bond", "libvirt", "veth", "tap"}) {
    port = PortRow{};
    dpdk->ApplyQoS(kCtx, std::make_shared<RateLimitedInterface>("x", kind), port, ifaces);
    const bool flipped = std::string_view(kind) != "veth" && std::string_view(kind) != "tap";
    EXPECT_EQ(*port.GetQOS(), flipped ? bytes::Flip(net->egress->QoSID()).String() : net->egress->QoSID().String())
        << kind;
  }
  // Attach keeps the identifier that Port gives.
  EXPECT_EQ(*dpdk->Port(dev, dpdk->NewBridge())->first.GetQOS(), net->egress->QoSID().String());
  port = PortRow{};
  // With no egress policy on the interface or on the bridge, the port row's own reference is all
  // that is left. It must parse as a UUID, and the error quotes it.
  port.SetQOS("not-a-uuid");
  dev->egress = nullptr;
  auto odd_net = std::make_shared<RateLimitedNetwork>();
  auto odd = New<OvS>(kCtx, {WithNetwork(odd_net), WithDPDK()});
  odd->SetQoSEgress(nullptr);
  try {
    odd->ApplyQoS(kCtx, dev, port, ifaces);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid egress QoS UUID \"not-a-uuid\": ", 0), 0u) << e.what();
  }
}

// Every reference of the row is checked before anything is read, so these
// fail without a database.
TEST(BridgeRead, ReferenceThatIsNotAUUIDFailsTheRead) {
  // Each column is tried on a fresh bridge. The check runs before any read, so a failure leaves no
  // VRF set, and the error prefix names both the bridge and the column.
  for (const char* column : {"vrf", "qos", "qos_ingress"}) {
    auto sw = New<OvS>(kCtx, {});
    BridgeRow row = sw->NewBridge();
    if (std::string_view(column) == "vrf") row.SetVrf("not-a-uuid");
    if (std::string_view(column) == "qos") row.SetQOS("not-a-uuid");
    if (std::string_view(column) == "qos_ingress") row.SetQOSIngress("not-a-uuid");
    try {
      sw->applyModel(kCtx, row);
      ADD_FAILURE() << column << ": no error";
    } catch (const GetSwitchError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("get switch: bridge " + sw->GetName() + " column " + column + ": ", 0), 0u)
          << e.what();
    }
    EXPECT_FALSE(sw->Vrf());
  }
}

TEST(Bridge, OpenflowPriorityWithOffset) {
  struct Case {
    uint32_t index;
    uint16_t priority;
    uint8_t offset;
  } cases[] = {{0x00030064, 100, 3}, {0xFFFF0005, 5, 7}, {0, 0, 0}, {0x0008ffff, 0xffff, 0}, {0x00070001, 1, 7}};
  for (const auto& c : cases) {
    auto [p, o] = GetOpenflowPriorityWithOffset(c.index);
    EXPECT_EQ(p, c.priority) << std::hex << c.index;
    EXPECT_EQ(o, c.offset) << std::hex << c.index;
  }
}

}  // namespace
}  // namespace corvane::objects::switches
