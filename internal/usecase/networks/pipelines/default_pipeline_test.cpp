/*
 * Checks the default pipeline record without a switch. On a fresh record, define() builds 59
 * tables and their system flows. The tests compare those flows, table by table, as sorted priority
 * lists for each mix of gateway and VNI; settings go in before define, and a second define fails.
 * Further tests cover the port and forwarding flow builders, the other_config text forms and their
 * parse errors, the round trip through Model and restorePipeline, and the clamping of the learning
 * aging time.
 */
#include "internal/usecase/networks/pipelines/default_pipeline.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

using namespace std::chrono;

// table -> priorities of its flows, ascending.
std::map<int, std::vector<int>> Inventory(const Pipeline& p) {
  std::map<int, std::vector<int>> out;
  for (const auto& f : p.Flows()) out[f->GetTable()->Index()].push_back(f->Priority());
  // Priorities are sorted so that a case's expected list does not depend on the order in which
  // Flows() yields the flows.
  for (auto& [t, prios] : out) std::sort(prios.begin(), prios.end());
  return out;
}

// Settings are applied before define() because the flows it builds depend on them, as
// SystemFlowsBySettings shows.
Pipeline Defined(std::function<void(Pipeline&)> setup) {
  Pipeline p = NewDefault();
  setup(p);
  p.define();
  return p;
}

const net::HardwareAddr kGateway({0x52, 0x54, 0x00, 0x12, 0x34, 0x56});

TEST(DefaultPipeline, TablesAndChains) {
  auto p = Defined([](Pipeline&) {});
  int n = 0;
  // Counts each table the callback is given; the count must come to 59.
  p.Tables([&](uint8_t, const auto&) { return ++n, true; });
  EXPECT_EQ(n, 59);
  EXPECT_EQ(p.TableNetworkAccessEgress()->Name(), "ACCESS(8)");
  EXPECT_EQ(p.TableDomainConnectionTrackingEgress()->Name(), "DOMAIN_CONNECTION_TRACKING(9)");
  EXPECT_EQ(p.TableEgressGlobal()->Name(), "EGRESS_GLOBAL");
  // Every member but the last links to the next under a priority-0 system flow.
  for (int t : {40, 46, 50, 70, 77, 80, 90, 97, 100, 106}) {
    SCOPED_TRACE(t);
    const auto& flows = p.Table(uint8_t(t))->GetFlows();
    bool linked = false;
    for (const auto& [key, f] : flows) {
      // If a table held more than one priority-0 flow, the last one seen would decide the result.
      if (f->Priority() == 0) {
        linked = f->GotoTable() == uint8_t(t + 1) && f->Cookie() == 0x0000FFFFFFFF0000ull;
      }
    }
    EXPECT_TRUE(linked);
  }
  for (const auto& f : p.Flows()) EXPECT_TRUE(p.IsSystemFlow(*f)) << f->String();
}

TEST(DefaultPipeline, SystemFlowsBySettings) {
  struct Case {
    std::string name;
    std::function<void(Pipeline&)> setup;
    std::vector<int> t5, t30, t253;
  };
  // A gateway alone adds priority 200 to table 5. A VNI alone adds the priority-5 learning flow to
  // table 30. Only both together add priority 100 to table 5 and priorities 1, 5, 6 and 7 to table
  // 253.
  const std::vector<Case> cases = {
      {"plain", [](Pipeline&) {}, {0}, {0, 10}, {0, 2, 3, 4}},
      {"gateway", [](Pipeline& p) { p.SetGateway(kGateway); }, {0, 200}, {0, 10}, {0, 2, 3, 4}},
      {"overlay", [](Pipeline& p) { p.SetVNI(common::utils::NewUint24(5000)); }, {0}, {0, 5, 10}, {0, 2, 3, 4}},
      {"l3 overlay",
       [](Pipeline& p) {
         p.SetGateway(kGateway);
         p.SetVNI(common::utils::NewUint24(5000));
       },
       {0, 100, 200},
       {0, 5, 10},
       {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Defined(c.setup);
    auto inv = Inventory(p);
    EXPECT_EQ(inv[5], c.t5);
    EXPECT_EQ(inv[30], c.t30);
    EXPECT_EQ(inv[253], c.t253);
    EXPECT_EQ(inv[0], (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(inv[60], (std::vector<int>{0, 65532, 65533, 65534, 65535}));
    EXPECT_EQ(inv[90], (std::vector<int>{0, 65535}));
    // Table 243 starts empty; its flows come only from learning and from newForwardingFlow.
    EXPECT_EQ(inv[243], std::vector<int>{});
    auto vni_flows = p.newVNISystemFlows(newDetachedSystemFlow, p.VNI().Uint32());
    // An eight-entry table 253 marks the l3 overlay case, the only case in which newVNISystemFlows
    // returns its five flows; the detached maker builds them without adding them to the tables.
    EXPECT_EQ(vni_flows.size(), c.t253.size() == 8 ? 5u : 0u);
  }
}

TEST(DefaultPipeline, FlowContent) {
  auto p = Defined([](Pipeline& p) {
    p.SetGateway(kGateway);
    p.SetCtMark(42);
    p.SetCtZone(100);
    p.SetVNI(common::utils::NewUint24(5000));
  });
  std::map<std::string, std::string> text;  // "table/priority" -> flow text
  for (const auto& f : p.Flows()) {
    text[fmt::format("{}/{}", f->GetTable()->Index(), f->Priority())] = f->String();
  }
  // A few shapes worth pinning: the zone load, the learn and the unknown
  // destination's path through the firewall chains.
  EXPECT_NE(text["10/0"].find("set_field:0x64/0xffff->reg2"), std::string::npos) << text["10/0"];
  EXPECT_NE(text["30/5"].find("learn"), std::string::npos) << text["30/5"];
  auto flows = p.Table(60)->GetFlows();
  for (const auto& [key, f] : flows) {
    // Table 60's priority-65535 flow must continue at table 80, the start of the firewall chains.
    if (f->Priority() == 65535) {
      EXPECT_EQ(f->GotoTable(), uint8_t(80));
    }
  }
}

TEST(DefaultPipeline, ApplyTwiceFailsAndApplyNeedsNothingSent) {
  auto p = NewDefault();
  // The second define() throws ErrFlowAlreadyExists, the error the header gives for applying
  // twice.
  p.define();
  try {
    p.define();
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrFlowAlreadyExists()));
  }
}

TEST(DefaultPipeline, PortAndPatchFlows) {
  auto p = Defined([](Pipeline&) {});
  // For port 7 and VLAN 42, the flow sits in table 10 at priority 0x8000 (32768) and matches
  // untagged frames. Repeating the call throws because that flow is already in the table.
  auto vlan = p.newVlanProcessingFlow(7, 42);
  EXPECT_EQ(vlan->GetTable()->Index(), 10);
  EXPECT_EQ(vlan->Priority(), 0x8000);
  EXPECT_TRUE(vlan->Match->NonVlan);
  EXPECT_THROW(p.newVlanProcessingFlow(7, 42), errors::Error);
  // A forwarding flow lands in table 243 with cookie 0x0000FFFFFFFFFFFF and no goto, so it ends
  // the walk through tables.
  auto fwd = p.newForwardingFlow(65535, 42, kGateway, 9);
  EXPECT_EQ(fwd->GetTable()->Index(), 243);
  EXPECT_EQ(fwd->Cookie(), 0x0000FFFFFFFFFFFFull);
  EXPECT_FALSE(fwd->GotoTable());
}

TEST(DefaultPipeline, OtherConfigRoundTrip) {
  auto fresh = NewDefault();
  // A fresh record writes only ct_mark and learning_time; the five-key map below appears once
  // gateway, ct_zone and vni are set.
  auto m = fresh.otherConfig();
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["ct_mark"], std::to_string(fresh.CtMark()));
  EXPECT_EQ(m["learning_time"], "5m0s");

  auto p = NewDefault();
  p.SetGateway(kGateway);
  p.SetCtMark(42);
  p.SetCtZone(100);
  p.SetVNI(common::utils::NewUint24(5000));
  const OtherConfig want = {{"gateway_hw", "52:54:00:12:34:56"},
                            {"ct_mark", "42"},
                            {"ct_zone", "100"},
                            {"learning_time", "5m0s"},
                            {"vni", "5000"}};
  EXPECT_EQ(p.otherConfig(), want);

  // The row carries the id, type "default" and version 1, with no external IDs; restorePipeline
  // must rebuild an equal record from it.
  p.SetID(uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  auto row = p.Model();
  EXPECT_EQ(row.GetType(), "default");
  EXPECT_EQ(row.GetVersion(), 1);
  EXPECT_EQ(row.GetUUID(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_FALSE(row.HasExternalIDs());
  auto back = restorePipeline(row);
  EXPECT_EQ(back->otherConfig(), want);
  EXPECT_EQ(back->ID(), p.ID());
  EXPECT_EQ(back->Model().Equals(row), true);

  // A row of another type yields ErrInvalidModel's text, and version 2 is refused as well.
  row.SetType("mgmt");
  try {
    restorePipeline(row);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "invalid model");
  }
  row.SetType("default").SetVersion(2);
  EXPECT_THROW(restorePipeline(row), errors::Error);
}

TEST(DefaultPipeline, OtherConfigValues) {
  struct Case {
    OtherConfig config;
    std::string error;  // empty: accepted
    std::function<void(const Pipeline&)> check = {};
  };
  // ct_zone above 65535 fails, and so does ct_mark at 2^32 (4294967296). vni 20000000 is clamped
  // to 16777215, the largest 24-bit value. An empty gateway_hw or vni clears that setting.
  // learning_time needs a unit, and 100000s is kept as given, although the setter would turn it
  // into 0.
  const std::vector<Case> cases = {
      {{{"ct_zone", "70000"}}, "pipelines: invalid ct_zone value \"70000\""},
      {{{"ct_mark", ""}}, "pipelines: invalid ct_mark value \"\""},
      {{{"ct_mark", "4294967296"}}, "pipelines: invalid ct_mark value \"4294967296\""},
      {{{"ct_mark", "+1"}}, "pipelines: invalid ct_mark value \"+1\""},
      {{{"gateway_hw", ""}}, "", [](const Pipeline& p) { EXPECT_FALSE(p.Gateway()); }},
      {{{"gateway_hw", "zz"}}, "pipelines: invalid gateway_hw value \"zz\": address zz: invalid MAC address"},
      {{{"gateway_hw", "52-54-00-12-34-56"}}, "", [](const Pipeline& p) { EXPECT_EQ(*p.Gateway(), kGateway); }},
      {{{"vni", "20000000"}}, "", [](const Pipeline& p) { EXPECT_EQ(p.VNI().Uint32(), 16777215u); }},
      {{{"vni", "-1"}}, "pipelines: invalid vni value \"-1\""},
      {{{"vni", ""}}, "", [](const Pipeline& p) { EXPECT_EQ(p.VNI().Uint32(), 0u); }},
      {{{"learning_time", "1h30m"}}, "", [](const Pipeline& p) { EXPECT_EQ(p.LearningAgingTime(), minutes(90)); }},
      {{{"learning_time", "100000s"}}, "",
       [](const Pipeline& p) { EXPECT_EQ(p.LearningAgingTime(), seconds(100000)); }},
      {{{"learning_time", "5"}},
       "pipelines: invalid learning_time value \"5\" (time: missing unit in duration \"5\")"},
      // The first failure stops; keys read before it keep their values.
      {{{"ct_mark", "7"}, {"ct_zone", "x"}}, "pipelines: invalid ct_zone value \"x\"",
       [](const Pipeline& p) { EXPECT_EQ(p.CtMark(), 7u); }},
      {{{"unknown", "x"}}, ""},
  };
  for (const auto& c : cases) {
    // The trace label names only the case's first key.
    SCOPED_TRACE(c.config.begin()->first + "=" + c.config.begin()->second);
    auto p = NewDefault();
    try {
      p.applyOtherConfig(&c.config);
      EXPECT_EQ(c.error, "");
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // The check runs even after an error, which lets the two-key case confirm that ct_mark 7 was
    // kept.
    if (c.check) c.check(p);
  }
  auto p = NewDefault();
  auto mark = p.CtMark();
  // A null config leaves every setting as it was.
  p.applyOtherConfig(nullptr);
  EXPECT_EQ(p.CtMark(), mark);
}

TEST(DefaultPipeline, LearningAgingTimeSetter) {
  // 100000 s exceeds 65535 s and becomes 0; 65535 s stays as given; 90.7 s is truncated to 90 s.
  const std::vector<std::pair<nanoseconds, nanoseconds>> cases = {
      {seconds(100000), seconds(0)}, {seconds(65535), seconds(65535)}, {milliseconds(90700), seconds(90)}};
  for (const auto& [in, out] : cases) {
    auto p = NewDefault();
    p.SetLearningAgingTime(in);
    EXPECT_EQ(p.LearningAgingTime(), out);
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::defaults
