// The default kind's port hooks through a real session: an access port gets
// its tagging and untagging flows, a patch its forwarding flow, and a port deletion removes
// exactly what pointed at the port (dumps before and after).
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/usecase/networks/pipelines/facade_test_util.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

using tests::harness::OvsHarness;
using tests::harness::RunCommand;
namespace models = adapter::ovs::ovsdb::models;

std::string Dump(const OvsHarness& ovs, const std::string& table) {
  auto r = RunCommand({"ovs-ofctl", "-O", "OpenFlow15", "--no-stats", "dump-flows", "br0", "table=" + table},
                      ovs.Env());
  if (r.status != 0) throw errors::Error("ovs-ofctl failed: " + r.err);
  return r.out;
}

models::Interface Iface(int64_t ofport, std::optional<std::string> mac) {
  models::Interface i;
  i.SetOfport(ofport);
  i.SetMACInUse(std::move(mac));
  return i;
}

TEST(DefaultPipelineHooks, PortCreatePatchCreateAndPortDelete) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure", "--",
              "add-port", "br0", "p1", "--", "set", "interface", "p1", "type=dummy", "ofport_request=1", "--",
              "add-port", "br0", "p2", "--", "set", "interface", "p2", "type=dummy", "ofport_request=2"});
  auto ctx = context::Context::Background();
  adapter::ovs::vswitchd::Client client(ovs->Dir());
  auto sw = testing::MemorySwitch("br0");

  auto p = NewDefault();
  p.SetGateway(net::HardwareAddr({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
  p.Apply(ctx, *sw);
  auto session = client.NewSession(ctx, *sw);
  session->AddFlow(ctx, p.Flows());
  // Domain rules on ports 1 and 3 and a network rule.
  vswitchd::FlowMatch ip;
  ip.Ethertype = 0x0800;
  session->AddFlow(ctx, {p.NewDomainEgressFlow(p.DomainFlowTable(5, false, false), 5, ip, 1),
                         p.NewDomainIngressFlow(p.DomainFlowTable(6, false, false), 6, ip, 1),
                         p.NewDomainEgressFlow(p.DomainFlowTable(5, false, false), 5, ip, 3),
                         p.NewNetworkFlow(p.NetworkFlowTable(5, false, false), 5, ip)});

  // Access port 1 with tag 100; a trunk port and an interface without an
  // address in use get nothing.
  models::Port access;
  access.SetTag(100);
  access.SetVLANMode(std::string("access"));
  p.OnPortCreate(ctx, *session, access, {Iface(1, "02:00:00:00:00:01"), Iface(4, std::nullopt)});
  models::Port trunk;
  trunk.SetTag(100);
  trunk.SetVLANMode(std::string("trunk"));
  p.OnPortCreate(ctx, *session, trunk, {Iface(5, "02:00:00:00:00:05")});
  std::string t10 = Dump(*ovs, "10");
  EXPECT_NE(t10.find("in_port=1,vlan_tci=0x0000/0x0fff actions=push_vlan:0x8100,set_field:4196->vlan_vid,"
                     "move:OXM_OF_VLAN_VID[]->NXM_NX_REG2[0..11],goto_table:20"),
            std::string::npos)
      << t10;
  EXPECT_EQ(t10.find("in_port=5"), std::string::npos) << t10;
  // The access port's frames lose the pipeline's tag before normal
  // forwarding; the trunk's keep theirs.
  std::string t253 = Dump(*ovs, "253");
  EXPECT_NE(t253.find("priority=100,in_port=1,dl_vlan=100 actions=pop_vlan,resubmit(,253)"), std::string::npos)
      << t253;
  EXPECT_EQ(t253.find("in_port=5"), std::string::npos) << t253;

  // Patch end on port 2 with one trunk: forwarding to the gateway.
  models::Port patch;
  patch.SetTrunks(std::vector<int64_t>{10});
  auto patch_iface = Iface(2, "02:00:00:00:00:02");
  p.OnPatchCreate(ctx, *session, patch, &patch_iface, models::Port{}, nullptr);
  EXPECT_NE(Dump(*ovs, "243").find("priority=65535,dl_vlan=10,dl_dst=52:54:00:12:34:56 actions=set_field:0x2->reg0"),
            std::string::npos)
      << Dump(*ovs, "243");

  // The switch learns port 1's address.
  ovs->Appctl({"netdev-dummy/receive", "p1",
               "eth(src=02:00:00:00:00:01,dst=02:00:00:00:00:09),eth_type(0x0800),"
               "ipv4(src=10.0.0.1,dst=10.0.0.9,proto=17,tos=0,ttl=64,frag=no),udp(src=1,dst=2)"});
  std::string learned;
  for (int i = 0; i < 50 && learned.find("dl_dst=02:00:00:00:00:01") == std::string::npos; ++i) {
    if (i > 0) usleep(100000);
    learned = Dump(*ovs, "243");
  }
  ASSERT_NE(learned.find("dl_dst=02:00:00:00:00:01"), std::string::npos) << learned;

  session->Close();
  session = client.NewSession(ctx, *sw);
  p.OnPortDelete(ctx, *session, access, {Iface(1, "02:00:00:00:00:01")});
  EXPECT_EQ(Dump(*ovs, "10").find("in_port=1"), std::string::npos) << Dump(*ovs, "10");
  EXPECT_EQ(Dump(*ovs, "253").find("in_port=1"), std::string::npos) << Dump(*ovs, "253");
  std::string fwd = Dump(*ovs, "243");
  EXPECT_EQ(fwd.find("dl_dst=02:00:00:00:00:01"), std::string::npos) << fwd;
  EXPECT_NE(fwd.find("set_field:0x2->reg0"), std::string::npos) << fwd;  // the patch's stays
  std::string domain = Dump(*ovs, "80");
  EXPECT_EQ(domain.find("in_port=1"), std::string::npos) << domain;
  EXPECT_EQ(domain.find("reg0=0x1"), std::string::npos) << domain;
  EXPECT_NE(domain.find("in_port=3"), std::string::npos) << domain;
  EXPECT_NE(Dump(*ovs, "100").find("priority=5,ip"), std::string::npos) << Dump(*ovs, "100");
  // System flows stay: 59 tables' worth are still there.
  EXPECT_NE(Dump(*ovs, "60").find("priority=65535"), std::string::npos);

  // Deleting the patch end removes its forwarding flow; a second deletion
  // finds nothing and succeeds.
  p.OnPortDelete(ctx, *session, patch, {patch_iface});
  EXPECT_EQ(Dump(*ovs, "243").find("set_field:0x2->reg0"), std::string::npos) << Dump(*ovs, "243");
  EXPECT_NO_THROW(p.OnPortDelete(ctx, *session, patch, {patch_iface}));
  session->Close();
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::defaults
