// The NAT flows on a real ovs-vswitchd (netdev-dummy ports), followed with
// ofproto/trace. The stock switch refuses the set-UUID and routing vendor
// actions that every NAT flow carries, so the peer below installs each flow
// in a test mode: set-UUID removed, routing replaced by the actions nested
// in it (ct, nat). It counts exactly what it changed; the product sends the
// flows as built.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/vswitchd/action.h"
#include "internal/adapter/ovs/vswitchd/session_test_util.h"
#include "internal/objects/nat/nat.h"
#include "internal/objects/nat/nat_peer_test.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::nat {
namespace {

namespace of = quarnel::openflow15;
using testing::FakeBvi;

// Parses a literal that must be valid, since the optional is dereferenced without a check, and
// returns its four-byte form.
net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }

// Sends the NAT objects' flows and groups to a running switch over a real client. It rewrites each
// one first: set-UUID actions are dropped, and each routing action is replaced by the actions
// nested in it. The counters record how many of each were changed. Every write opens a session,
// makes one call and closes it.
class TestModeSwitch : public OfSwitch {
 public:
  TestModeSwitch(vswitchd::Client& client, adapter::ovs::Switch& sw) : client_(client), sw_(sw) {
    pipeline_ = pipelines::NewDatalink();
    pipeline_.SetVrf(1001);
    // The datalink pipeline is applied to the in-memory switch with VRF 1001 before any NAT flow
    // is built.
    pipeline_.Apply(context::Context::Background(), sw_);
  }

  // The flow as the stock switch takes it.
  FlowPtr TestMode(const FlowPtr& f) {
    // The flow is encoded to a flow modification, its action lists are edited there, and a new
    // entry is decoded from the result.
    auto mod = f->genFlowModMessage(0);
    for (auto& instr : mod->Instructions) {
      auto acts = std::dynamic_pointer_cast<of::InstrActions>(instr);
      if (!acts) continue;
      std::vector<of::ActionPtr> kept;
      for (auto& a : acts->Actions) {
        if (std::dynamic_pointer_cast<of::NXActionSetUUID>(a)) {
          ++removed_set_uuid;
        } else if (auto r = std::dynamic_pointer_cast<of::NXActionRouting>(a)) {
          ++replaced_routing;
          // The nested actions take the routing action's place in the same position, and the other
          // actions keep their order.
          kept.insert(kept.end(), r->Actions.begin(), r->Actions.end());
        } else {
          kept.push_back(a);
        }
      }
      acts->Actions = kept;
    }
    auto e = std::make_shared<vswitchd::FlowTableEntry>();
    e->applyFlowMod(*mod);
    // The new entry is given the original flow's table.
    e->SetTable(f->GetTable().get());
    return e;
  }
  FlowList TestMode(const FlowList& flows) {
    FlowList out;
    for (const auto& f : flows) out.push_back(TestMode(f));
    return out;
  }
  // Groups are rebuilt with the same identifier, type and bucket IDs. Only set-UUID actions are
  // removed from the buckets.
  std::vector<GroupPtr> TestMode(const std::vector<GroupPtr>& groups) {
    std::vector<GroupPtr> out;
    for (const auto& g : groups) {
      std::vector<vswitchd::GroupBucketPtr> buckets;
      for (const auto& b : g->Buckets()) {
        std::vector<vswitchd::FlowActionPtr> kept;
        for (const auto& a : b->Actions()) {
          if (std::dynamic_pointer_cast<vswitchd::ActionSetUUID>(a)) {
            ++removed_set_uuid;
          } else {
            kept.push_back(a);
          }
        }
        buckets.push_back(vswitchd::NewGroupBucket({vswitchd::WithBucketID(b->ID()), vswitchd::WithActions(kept)}));
      }
      out.push_back(vswitchd::NewGroup({vswitchd::WithID(g->ID()), vswitchd::WithType(g->Type()),
                                        vswitchd::WithBuckets(buckets)}));
    }
    return out;
  }

  std::optional<std::string> PipelineType() const override { return "datalink"; }
  const pipelines::datalink::Pipeline* Datalink() const override { return &pipeline_; }
  void AddFlows(const context::Context& ctx, const FlowList& flows) override {
    auto s = client_.NewSession(ctx, sw_);
    s->AddFlow(ctx, TestMode(flows));
    s->Close();
  }
  void DelFlows(const context::Context& ctx, uint8_t command, const FlowList& flows) override {
    auto s = client_.NewSession(ctx, sw_);
    auto fl = TestMode(flows);
    s->DelFlows(ctx, command, &fl);
    s->Close();
  }
  void BundleFlows(const context::Context& ctx, const FlowList& d, const FlowList& m, const FlowList& a) override {
    auto s = client_.NewSession(ctx, sw_);
    s->BundleFlows(ctx, TestMode(d), TestMode(m), TestMode(a));
    s->Close();
  }
  std::vector<GroupPtr> DumpGroups(const context::Context& ctx, uint32_t id) override {
    // Dumps go straight through the client without a session. Dumped flows and groups carry the
    // rewritten actions, not those the objects built.
    return client_.DumpGroups(ctx, sw_, id);
  }
  void AddGroups(const context::Context& ctx, const std::vector<GroupPtr>& g) override {
    auto s = client_.NewSession(ctx, sw_);
    s->AddGroups(ctx, vswitchd::SeqOf(TestMode(g)));
    s->Close();
  }
  void DelGroups(const context::Context& ctx, const std::vector<GroupPtr>& g) override {
    auto s = client_.NewSession(ctx, sw_);
    s->DelGroups(ctx, vswitchd::SeqOf(TestMode(g)));
    s->Close();
  }
  void ModGroups(const context::Context& ctx, const std::vector<GroupPtr>& g) override {
    auto s = client_.NewSession(ctx, sw_);
    s->ModGroups(ctx, vswitchd::SeqOf(TestMode(g)));
    s->Close();
  }
  FlowList DumpFlows(const context::Context& ctx, const FlowList& filters) override {
    return client_.DumpFlows(ctx, sw_, &filters);
  }

  // The datalink pipeline's flows of the NAT tables, as the stock switch
  // takes them.
  void InstallSystemFlows(const context::Context& ctx) {
    FlowList fl;
    // These are the pipeline's own flows in tables 10, 20, 30 and 40, sent through the same
    // rewrite in one AddFlows call.
    for (uint8_t t : {10, 20, 30, 40})
      for (const auto& [key, f] : pipeline_.Table(t)->GetFlows()) fl.push_back(f);
    AddFlows(ctx, fl);
  }

  int removed_set_uuid = 0;
  int replaced_routing = 0;

 private:
  vswitchd::Client& client_;
  adapter::ovs::Switch& sw_;
  pipelines::datalink::Pipeline pipeline_;
};

class NatSwitch : public ::testing::Test {
 protected:
  void Start(tests::harness::OvsHarness& ovs) {
    // Builds bridge br0 for OpenFlow 1.5 in secure fail mode, with ports p1 and p2 on OpenFlow
    // ports 1 and 2, so traces can name in_port=1 and the final output is port 2.
    ovs.Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure", "--",
               "add-port", "br0", "p1", "--", "set", "interface", "p1", "ofport_request=1", "--", "add-port", "br0",
               "p2", "--", "set", "interface", "p2", "ofport_request=2"});
    client_ = std::make_unique<vswitchd::Client>(ovs.Dir());
    // The bridge as the facade holds it, in memory: the peer sends the
    // flows itself, rewritten for the stock switch.
    adapter::ovs::Bridge row;
    row.SetName("br0");
    row.SetUUID(uuid::UUID::New().String());
    sw_ = adapter::ovs::NewSwitch(row);
    // The peer's constructor applies the pipeline, so InstallSystemFlows sends its flows before
    // any NAT object exists.
    peer_ = std::make_shared<TestModeSwitch>(*client_, *sw_);
    peer_->InstallSystemFlows(ctx_);
    // The ends of the NAT stages: IPv4 in, everything out of p2.
    Ofctl(ovs, {"add-flow", "br0", "table=0,priority=1,ip,actions=goto_table:10"});
    Ofctl(ovs, {"add-flow", "br0", "table=253,priority=0,actions=output:2"});
    base_ = {WithBvi(std::make_shared<FakeBvi>(net::IPNet{Ip("10.0.1.254"), net::IPMask::CIDRMask(24, 32)},
                                               std::vector<uint16_t>{7})),
             WithOfSwitch(peer_)};
  }
  static std::string Ofctl(tests::harness::OvsHarness& ovs, std::vector<std::string> args) {
    args.insert(args.begin(), {"ovs-ofctl", "-O", "OpenFlow15"});
    auto r = tests::harness::RunCommand(args, ovs.Env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::vector<Option> With(std::vector<Option> extra) {
    auto o = base_;
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }
  // Returns the "Final flow:" line of a trace without its newline, or an empty string when the
  // trace has none. Without a following newline the rest of the trace is kept.
  static std::string Final(const std::string& trace) {
    auto at = trace.find("Final flow:");
    return at == std::string::npos ? "" : trace.substr(at, trace.find('\n', at) - at);
  }

  context::Context ctx_ = context::Context::Background();
  std::unique_ptr<vswitchd::Client> client_;
  std::unique_ptr<adapter::ovs::Switch> sw_;
  std::shared_ptr<TestModeSwitch> peer_;
  std::vector<Option> base_;
};

TEST_F(NatSwitch, FloatingTranslatesBothWays) {
  CORVANE_REQUIRE_OVS(ovs);
  Start(*ovs);
  // Counts are taken as differences, because InstallSystemFlows has already changed the pipeline's
  // own flows.
  const int uuid_before = peer_->removed_set_uuid, routing_before = peer_->replaced_routing;
  auto f = New<Floating>(ctx_, With({WithMapping({{Ip("203.0.113.5"), {Ip("10.0.1.5")}}}), WithGeneralFlow()}));
  f->Create(ctx_, false);
  EXPECT_EQ(peer_->removed_set_uuid - uuid_before, 3) << "one set-UUID a flow";
  EXPECT_EQ(peer_->replaced_routing - routing_before, 0);

  // Traffic to the floating address reaches the inside host: its destination becomes 10.0.1.5.
  auto in = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,ip,nw_src=198.51.100.1,nw_dst=203.0.113.5"});
  EXPECT_NE(Final(in).find("nw_dst=10.0.1.5"), std::string::npos) << in;
  // The inside host's traffic out has its source rewritten to the floating address.
  auto out = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,ip,nw_src=10.0.1.5,nw_dst=198.51.100.1"});
  EXPECT_NE(Final(out).find("nw_src=203.0.113.5"), std::string::npos) << out;
  // Traffic between two inside hosts stays untranslated, because the general flow lets it pass.
  auto inside = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,ip,nw_src=10.0.1.5,nw_dst=10.0.1.9"});
  EXPECT_EQ(Final(inside).find("nw_src=203.0.113.5"), std::string::npos) << "the general flow passes it" << inside;

  auto back = Get<Floating>(ctx_, base_);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Pairs().size(), 1u);
  EXPECT_EQ(back->Pairs()[0].GetFrom().String(), "203.0.113.5");
  // After the delete, read-back finds no floating pair, so Get gives a false result.
  f->Delete(ctx_, false);
  EXPECT_FALSE(Get<Floating>(ctx_, base_));
}

TEST_F(NatSwitch, LoadBalanceSpreadsOverItsBuckets) {
  CORVANE_REQUIRE_OVS(ovs);
  Start(*ovs);
  auto lb = New<LoadBalance>(ctx_, With({WithMapping({{Ip("10.0.0.5"), {Ip("10.0.1.1"), Ip("10.0.1.2")}}})}));
  lb->Create(ctx_, false);
  auto groups = Ofctl(*ovs, {"dump-groups", "br0"});
  EXPECT_NE(groups.find("group_id=167772165,type=select"), std::string::npos) << groups;
  // The select group hashes in the datapath and recirculates, which a trace
  // does not follow: packets of 32 connections go in, and the group's
  // statistics show both buckets taken.
  for (int port = 1000; port < 1032; ++port) {
    ovs->Appctl({"netdev-dummy/receive", "p1",
                 fmt::format("in_port(1),eth(src=50:54:00:00:00:01,dst=50:54:00:00:00:02),eth_type(0x0800),"
                             "ipv4(src=198.51.100.1,dst=10.0.0.5,proto=6,tos=0,ttl=64,frag=no),tcp(src={},dst=80)",
                             port)});
  }
  std::string stats;
  std::vector<std::string> buckets;
  // Statistics arrive from the datapath with a delay, so they are polled up to 50 times, 100 ms
  // apart, until both buckets show packets.
  for (int i = 0; i < 50; ++i) {
    stats = Ofctl(*ovs, {"dump-group-stats", "br0"});
    buckets.clear();
    // Each bucket's text runs from "bucket" to the first comma or newline after its packet_count,
    // so a count of zero shows as "packet_count=0".
    for (size_t at = stats.find("bucket"); at != std::string::npos; at = stats.find("bucket", at + 1)) {
      auto end = stats.find_first_of(",\n", stats.find("packet_count=", at));
      buckets.push_back(stats.substr(at, end - at));
    }
    if (buckets.size() == 2 && buckets[0].find("packet_count=0") == std::string::npos &&
        buckets[1].find("packet_count=0") == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(buckets.size(), 2u) << stats;
  for (const auto& b : buckets) EXPECT_EQ(b.find("packet_count=0"), std::string::npos) << stats;
  auto reply = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,ip,nw_src=10.0.1.2,nw_dst=198.51.100.1"});
  EXPECT_NE(Final(reply).find("nw_src=10.0.0.5"), std::string::npos) << reply;
  // Read-back finds the pair only when both the group jump and the two reply rewrites are on the
  // switch.
  auto back = Get<LoadBalance>(ctx_, base_);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Pairs().size(), 1u);
  EXPECT_EQ(back->Pairs()[0].GetDownstream().size(), 2u);
  lb->Delete(ctx_, false);
  // After the delete, the group with identifier 167772165 is no longer on the bridge.
  EXPECT_EQ(Ofctl(*ovs, {"dump-groups", "br0"}).find("group_id=167772165"), std::string::npos);
}

TEST_F(NatSwitch, MasqueradeZoneAndRange) {
  CORVANE_REQUIRE_OVS(ovs);
  Start(*ovs);
  const int routing_before = peer_->replaced_routing;
  auto m = New<Masquerade>(ctx_, With({WithMapping({{Ip("203.0.113.7"), {Ip("203.0.113.8")}}}),
                                       WithDatalinkVlan(common::utils::NewUint12(100))}));
  m->Create(ctx_, false);
  // Only one masquerade flow carries a routing action, and that is the one that translates.
  EXPECT_EQ(peer_->replaced_routing - routing_before, 1) << "only the translating flow routes";
  auto t = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,tcp,nw_src=10.0.1.5,nw_dst=198.51.100.1,tp_dst=80"});
  // The trace must show this value loaded into reg4 under the mask 0x3fffc, derived from the
  // datalink VLAN 100.
  EXPECT_NE(t.find(fmt::format("{:#x}/0x3fffc->reg4", 4196 << 2)), std::string::npos) << t;
  // The translation range in the trace runs from the pair's first address to its second.
  EXPECT_NE(t.find("nat(src=203.0.113.7-203.0.113.8"), std::string::npos) << t;
  auto back = Get<Masquerade>(ctx_, base_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Pair().GetTo().String(), "203.0.113.8");
  // The delete is done on the read-back object, so that object's flows must match the installed
  // ones for the second Get to find nothing.
  back->Delete(ctx_, false);
  EXPECT_FALSE(Get<Masquerade>(ctx_, base_));
}

}  // namespace
}  // namespace corvane::objects::nat
