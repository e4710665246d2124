// Flows built by the model, installed through our connection and read back
// from the switch's own flow descriptions are the flows we built; tables
// take the switch's statistics and features.
#include <map>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/table.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/table.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

using controller::Controller;
using tests::harness::OvsHarness;

struct Case {
  std::string match;
  std::function<void(FlowTableEntry&)> build;
  // Where reading back cannot give the model we built: the actions as the
  // read-back entry prints them.
  std::string read_back = "";
};

TEST(FlowEntrySwitch, FlowsReadBackFromTheSwitchAreTheFlowsWeBuilt) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  auto t0 = NewTable(0, "", nullptr);
  auto t5 = NewTable(5, "", nullptr);

  LearnField eth_dst{"NXM_OF_ETH_DST", 0}, eth_src{"NXM_OF_ETH_SRC", 0};
  LearnField in_port{"NXM_OF_IN_PORT", 0}, reg5{"NXM_NX_REG5", 0};
  const std::vector<Case> cases = {
      {"tcp,nw_src=10.0.0.0/24,tcp_dst=443", [](FlowTableEntry& e) { e.Output(3); e.OutputNormal(); }},
      {"udp6,ipv6_dst=2001:db8::1,udp_src=53", [](FlowTableEntry& e) { e.OutputFlood(); }},
      {"in_port=1,dl_vlan=10", [](FlowTableEntry& e) { e.SetQueue(2); e.PushVlan(0x8100); }},
      {"arp,arp_tpa=10.0.0.2", [&](FlowTableEntry& e) { e.Resubmit(t5.get()); }},
      {"ip,reg3=0xff00/0xff00", [](FlowTableEntry& e) { e.GotoID(5); }},
      {"ip,ct_mark=0x1/0xff",
       [](FlowTableEntry& e) {
         auto zone = NewConnectionTrackingZone();
         zone->SetID(7);
         e.ConnectionTracking(true, false, nullptr, zone);
       }},
      {"ipv6",
       [&](FlowTableEntry& e) {
         auto zone = NewConnectionTrackingZone();
         zone->SetSrcField(of::newNXRegHeader(6, false)).SetSrcRange(of::NewNXRange(0, 15));
         e.ConnectionTracking(false, false, t5.get(), zone);
       }},
      {"in_port=2", [](FlowTableEntry& e) { e.Move("NXM_NX_REG0", "NXM_NX_REG1", 8, 0, 8); }},
      // A load travels as a set-field of the register and comes back as one.
      {"in_port=6", [](FlowTableEntry& e) { e.Load(0x2a, 3); }, "set_field:0x2a->reg3"},
      {"icmp,icmp_type=8",
       [](FlowTableEntry& e) {
         FlowMatch m;
         m.MacSa = *net::ParseMAC("02:00:00:00:00:01");
         e.SetFieldByMatch(m);
         e.SetFieldDscp(46);
       }},
      {"in_port=3", [](FlowTableEntry& e) { e.Controller(3, PacketInReason{0}, 128); }},
      {"in_port=4",
       [&](FlowTableEntry& e) {
         auto learn = NewLearnAction(10, 0x8000, 300, 0, 0, 0, 0, 0x1234);
         learn->AddMatch(eth_dst, 48, &eth_src, nullptr);
         learn->AddLoadAction(reg5, 16, &in_port, nullptr);
         e.Learn(learn);
       }},
      {"tun_id=0x7,tun_dst=192.0.2.1", [](FlowTableEntry& e) { e.Note({0x01, 0xab, 0, 0, 0, 0}); }},
      // A shorter note comes back with the zero bytes that pad its action.
      {"in_port=7", [](FlowTableEntry& e) { e.Note({0x01, 0xab}); }, "note(01ab00000000)"},
      {"in_port=5", [](FlowTableEntry&) {}},  // drop
  };
  std::map<uint64_t, std::shared_ptr<FlowTableEntry>> built;
  std::map<uint64_t, std::string> read_back;
  auto bundle = controller::NewBundle();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].match);
    FlowMatch m;
    m.Parse(cases[i].match);
    m.Priority = uint16_t(100 + i);
    auto e = t0->NewFlow(&m);
    e->SetCookie(0x1000 + i);
    e->IdleTimeout = std::chrono::seconds(600);
    e->HardTimeout = std::chrono::seconds(900);
    cases[i].build(*e);
    built[e->Cookie()] = e;
    read_back[e->Cookie()] = cases[i].read_back;
    bundle.AddFlow(e->genFlowModMessage(of::kFlowModAdd));
  }

  auto ctx = context::Context::Background();
  auto ctrl = Controller::NewController(ctx, 6, ovs->Dir() + "/br0.mgmt");
  ctrl->IsReady(ctx);
  ctrl->BundleTransact(ctx, bundle);

  // Every flow of the bridge, selected by a zeroed entry.
  auto dump = [&](const FlowTableEntry& selector) {
    auto request = of::NewMpRequest(of::kMultipartFlowDesc);
    request->Body.push_back(std::make_shared<of::FlowStatsRequest>(selector.genFlowStatsRequest()));
    return ctrl->SendMultipartMessage(ctx, request);
  };
  auto bodies = dump(FlowTableEntry{});
  ASSERT_EQ(bodies.size(), cases.size());
  for (const auto& body : bodies) {
    const auto& desc = dynamic_cast<const of::FlowDesc&>(*body);
    FlowTableEntry back;
    back.SetTable(t0.get());
    back.applyDesc(desc);
    ASSERT_NE(back.Stats, nullptr);
    EXPECT_EQ(back.Stats->PacketCount, 0u);
    ASSERT_TRUE(built.count(back.Cookie())) << back.String();
    const auto& ours = built[back.Cookie()];
    SCOPED_TRACE(ours->String());
    EXPECT_EQ(back.Key(), ours->Key());
    if (const auto& text = read_back[back.Cookie()]; !text.empty()) {
      EXPECT_FALSE(back.Equals(ours.get()));
      EXPECT_EQ(back.String().substr(back.String().find(" actions=") + 9), text);
      continue;
    }
    EXPECT_TRUE(back.Equals(ours.get())) << back.String();
  }

  // One entry selects its own flow only: by cookie under the full mask.
  const auto& one = built.begin()->second;
  auto selected = dump(*one);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(dynamic_cast<const of::FlowDesc&>(*selected[0]).Cookie, one->Cookie());

  // Table statistics count the flows of table 0; the table takes them.
  auto stats = ctrl->SendMultipartMessage(ctx, of::NewMpRequest(of::kMultipartTableStats));
  ASSERT_FALSE(stats.empty());
  t0->WithStats(dynamic_cast<const of::TableStats&>(*stats[0]));
  EXPECT_EQ(t0->Index(), 0);
  EXPECT_EQ(t0->ActiveCount(), cases.size());

  // Table features: the switch's flow limit for each table replaces ours.
  auto features = ctrl->SendMultipartMessage(ctx, of::NewMpRequest(of::kMultipartTableFeatures));
  ASSERT_FALSE(features.empty());
  const auto& f5 = dynamic_cast<const of::TableFeatures&>(*features[5]);
  t5->WithFeatures(f5);
  EXPECT_EQ(t5->Index(), 5);
  EXPECT_EQ(t5->FlowLimit(), f5.MaxEntries);
  EXPECT_GT(t5->FlowLimit(), 0u);
  ctrl->Release(ctx);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
