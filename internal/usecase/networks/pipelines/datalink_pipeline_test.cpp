/*
 * Tests the datalink pipeline without a switch. The tests cover the model round-trip and vrf
 * validation, and the system flows define() leaves in each table with their VRF routing. They also
 * check the masquerade flow layout and reg4 encoding, and the priorities, cookies and tables of
 * the floating and load-balance builders. Every NAT builder is called on a pipeline that has
 * already been defined, so the tables exist.
 */
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"

#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/nx_action.h"

namespace corvane::usecase::networks::pipelines::datalink {
namespace {

net::IP IP(const char* text) { return *net::ParseIP(text); }
net::IPNet Net(const char* cidr) { return net::ParseCIDR(cidr)->second; }

// define() is called here, so tests get tables and system flows without a switch.
Pipeline Defined(uint32_t vrf = 1001) {
  auto p = NewDatalink();
  p.SetVrf(vrf);
  p.define();
  return p;
}

// A fixed UUID lets the tests compare the ID of every built flow.
const uuid::UUID kNat = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

TEST(DatalinkPipeline, ModelAndVrf) {
  auto p = NewDatalink();
  p.SetID(kNat);
  auto row = p.Model();
  EXPECT_EQ(row.GetType(), "datalink");
  EXPECT_EQ(row.GetVersion(), 1);
  // An unset vrf is serialised as "0".
  EXPECT_EQ(*row.GetOtherConfig(), (std::map<std::string, std::string>{{"vrf", "0"}}));
  row.GetOtherConfig()->at("vrf") = "1001";
  EXPECT_EQ(restorePipeline(row)->Vrf(), 1001u);
  // Each string fails a different check. "" fails the digit test, "-1" has a sign, "0x10" leaves
  // unparsed text, and "4294967296" is 2^32, which is out of range for uint32.
  for (const char* bad : {"", "-1", "0x10", "4294967296"}) {
    row.GetOtherConfig()->at("vrf") = bad;
    try {
      restorePipeline(row);
      ADD_FAILURE() << bad;
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("pipelines: invalid vrf value \"{}\"", bad));
    }
  }
  // The version still matches, so only the type mismatch triggers the throw.
  row.SetType("default");
  EXPECT_THROW(restorePipeline(row), errors::Error);
}

TEST(DatalinkPipeline, SystemFlows) {
  auto p = Defined(1001);
  std::map<int, std::vector<int>> inv;
  for (const auto& f : p.Flows()) {
    inv[f->GetTable()->Index()].push_back(f->Priority());
    EXPECT_TRUE(isSystemCookie(f->Cookie()));
  }
  // Priorities are compared in the order Flows() yields them. Table 40 holds the four est/rel
  // flows plus the 4101 drop, and table 253 holds the four DSCP classes.
  const std::map<int, std::vector<int>> want = {{0, {0, 1, 2, 3}},  {10, {0}}, {20, {0}}, {30, {0}},
                                                {40, {4099, 4099, 4100, 4100, 4101}}, {253, {0, 1, 2, 3}}};
  EXPECT_EQ(inv, want);
  int routed = 0;
  for (const auto& f : p.Flows()) {
    for (const auto& a : f->Actions()) {
      if (auto r = std::dynamic_pointer_cast<const vswitchd::ActionRouting>(a)) {
        ++routed;
        auto msg = std::dynamic_pointer_cast<quarnel::openflow15::NXActionRouting>(r->GetActionMessage());
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->Vrf, 1001u);
      }
    }
  }
  // Two 4099 flows plus four 253 flows make six; the 4100 flows resume in table 253 instead of
  // routing.
  EXPECT_EQ(routed, 6);  // 4099 twice, 253 four times
  // The second define() adds the same tables again, which throws.
  EXPECT_THROW(p.define(), errors::Error);
}

TEST(DatalinkPipeline, MasqueradeRangeToPrefixes) {
  auto p = Defined();
  struct Case {
    const char *first, *last;
    std::vector<std::string> prefixes;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", "10.0.0.1", {"10.0.0.1/32"}},
      {"10.0.0.0", "10.0.0.255", {"10.0.0.0/24"}},
      {"10.0.0.1", "10.0.0.6", {"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    auto flows = p.NewMasqueradeFlow(kNat, Net("192.168.1.0/24"), 100, 7, IP(c.first), IP(c.last));
    // Three extra flows besides one per prefix: the source flow, the intra pass and the commit
    // flow.
    ASSERT_EQ(flows.size(), c.prefixes.size() + 3);
    for (size_t i = 0; i < c.prefixes.size(); ++i) {
      // Index 0 is the direction-1 source flow, so the prefix flows start at 1.
      const auto& m = *flows[i + 1]->Match;
      net::IPNet got{*m.IpDa, net::IPMask(m.IpDaMask->bytes())};
      EXPECT_EQ(got.String(), c.prefixes[i]);
    }
    EXPECT_EQ(flows.front()->GetTable()->Index(), 30);
    // The intra pass sits at 100 | 0x2000 = 8292.
    EXPECT_EQ(flows[flows.size() - 2]->Priority(), 8292);
    EXPECT_EQ(flows.back()->GetTable()->Index(), 40);
    for (const auto& f : flows) EXPECT_EQ(f->ID(), kNat);
  }
}

TEST(DatalinkPipeline, MasqueradeZoneAndSameFlowsTwice) {
  auto p = Defined();
  auto a = p.NewMasqueradeFlow(kNat, Net("192.168.1.0/24"), 100, 7, IP("10.0.0.1"), IP("10.0.0.6"));
  auto b = p.NewMasqueradeFlow(kNat, Net("192.168.1.0/24"), 100, 7, IP("10.0.0.1"), IP("10.0.0.6"));
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(a[i]->Equals(b[i].get())) << i;
    EXPECT_EQ(a[i]->Cookie(), b[i]->Cookie());
  }
  // zone 7 -> 4103 in reg4[2..17] (shifted by 2: 0x401c), direction 1 in reg4[0..1].
  EXPECT_NE(a[0]->String().find("0x401c/0x3fffc->reg4"), std::string::npos) << a[0]->String();
  EXPECT_NE(a[0]->String().find("0x1/0x3->reg4"), std::string::npos) << a[0]->String();
  // Zone 4096 already has bit 12 set, so it stays 0x1000, shifted to 0x4000, the same value that
  // zone 0 would give.
  auto z4096 = p.NewMasqueradeFlow(kNat, Net("192.168.1.0/24"), 100, 4096, IP("10.0.0.1"), IP("10.0.0.1"));
  EXPECT_NE(z4096[0]->String().find("0x4000/0x3fffc->reg4"), std::string::npos) << z4096[0]->String();
}

TEST(DatalinkPipeline, FloatingAndLoadBalance) {
  auto p = Defined();
  auto general = p.NewGeneralFloatingFlow(kNat, Net("192.168.1.0/24"), 100);
  // 100 | 0x1000 = 4196 (0x1064), which also appears in the cookie's low 16 bits.
  EXPECT_EQ(general->Priority(), 4196);
  EXPECT_EQ(general->Cookie(), 0x0000FFFFFFFF1064ull);
  EXPECT_EQ(general->GetTable()->Index(), 10);
  // 0x2 is OpenFlow's check-overlap flag, which NAT flows never set.
  EXPECT_EQ(general->Flags() & 0x2, 0);
  auto pairs = p.NewPairsFloatingFLow(kNat, IP("203.0.113.5"), IP("192.168.1.5"), 100);
  ASSERT_EQ(pairs.size(), 2u);
  // A pair flow keeps priority 100 (0x64), so its cookie differs from the general flow's.
  EXPECT_EQ(pairs[0]->Cookie(), 0x0000FFFFFFFF0064ull);
  EXPECT_EQ(pairs[0]->Match->IpDa, IP("203.0.113.5"));
  EXPECT_EQ(pairs[1]->Match->IpSa, IP("192.168.1.5"));
  // Built free-standing: the table keeps only its system flow.
  EXPECT_EQ(p.TableFloating()->GetFlows().size(), 1u);  // only its system flow

  EXPECT_EQ(p.NewGeneralLoadBalanceFlow(kNat, Net("192.168.1.0/24"), 100)->GetTable()->Index(), 20);
  auto lb = p.NewPairsLoadBalanceFlow(kNat, 0xCB007107, IP("203.0.113.7"),
                                      {IP("192.168.1.10"), IP("192.168.1.11"), IP("192.168.1.12")}, 100);
  ASSERT_EQ(lb.size(), 4u);
  EXPECT_EQ(lb[0]->Match->IpDa, IP("203.0.113.7"));
  // With no downstreams, only the flow to the group remains.
  EXPECT_EQ(p.NewPairsLoadBalanceFlow(kNat, 1, IP("203.0.113.7"), {}, 100).size(), 1u);
  auto actions = p.NewLoadBalanceActions(kNat, IP("192.168.1.10"));
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_NE(dynamic_cast<const vswitchd::ActionSetUUID*>(actions.front().get()), nullptr);
  EXPECT_NE(dynamic_cast<const vswitchd::ActionResubmit*>(actions.back().get()), nullptr);
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::datalink
