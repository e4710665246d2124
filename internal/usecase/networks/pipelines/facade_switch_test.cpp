// Each kind's bridge made through the switch facade, on the real switch:
// the switch holds exactly the built flows (table, priority, match, actions)
// but for the fixed few that the stock switch refuses, and a malformed
// stored setting fails the rebuild without touching the switch.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/facade_test_util.h"
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "internal/usecase/networks/pipelines/stock_switch_test_util.h"
#include "pkg/quarnel/openflow15/flowmod.h"

namespace corvane::usecase::networks::pipelines {
namespace {

namespace of = quarnel::openflow15;
using FlowPtr = std::shared_ptr<vswitchd::FlowTableEntry>;

class FacadeKinds : public testing::FacadeTest {
 protected:
  // (table, priority, cookie, match, actions) of each line of a dump.
  std::multiset<std::string> Dumped(const std::string& bridge) {
    std::multiset<std::string> out;
    std::istringstream in(Ofctl({"--no-stats", "dump-flows", bridge}));
    for (std::string line; std::getline(in, line);) {
      if (line.find("actions=") != std::string::npos) out.insert(testing::DumpLineIdentity(line));
    }
    return out;
  }
  // The same of each flow, as the switch's own tool prints its bytes.
  std::multiset<std::string> Built(const std::vector<FlowPtr>& flows) {
    std::multiset<std::string> out;
    for (const auto& f : flows) {
      auto bytes = f->genFlowModMessage(of::kFlowModAdd)->MarshalBinary();
      out.insert(testing::FlowModIdentity(Ofctl({"ofp-print", testing::Hex(bytes)})));
    }
    return out;
  }
};

const net::HardwareAddr kGateway({0x52, 0x54, 0x00, 0x12, 0x34, 0x56});

template <typename P>
adapter::ovs::PipelinePtr Made(P pipeline) {
  pipeline.SetID(uuid::UUID::New());
  return std::make_shared<P>(std::move(pipeline));
}

adapter::ovs::PipelinePtr Default(const std::function<void(defaults::Pipeline&)>& setup) {
  auto p = NewDefault();
  setup(p);
  return Made(std::move(p));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Identity(const vswitchd::FlowTableEntry& f) {
  return fmt::format("{}/{}", f.GetTable()->Index(), f.Priority());
}

// Per configuration: the flows ("table/priority") the stock switch cannot
// run. Everything else must be on the switch exactly as built.
TEST_F(FacadeKinds, BridgeHoldsTheBuiltFlows) {
  struct Case {
    std::string name;
    std::function<adapter::ovs::PipelinePtr()> make;
    std::multiset<std::string> left_out;
  };
  const std::vector<Case> cases = {
      {"default l2", [] { return Default([](defaults::Pipeline&) {}); }, {}},
      {"default l2 overlay",
       [] {
         return Default([](defaults::Pipeline& p) {
           p.SetVNI(common::utils::NewUint24(5000));
           p.SetCtZone(100);
           p.SetLearningAgingTime(std::chrono::seconds(120));
         });
       },
       {}},
      {"default l3",
       [] {
         return Default([](defaults::Pipeline& p) {
           p.SetGateway(kGateway);
           p.SetCtMark(42);
         });
       },
       {}},
      {"default l3 overlay",
       [] {
         return Default([](defaults::Pipeline& p) {
           p.SetGateway(kGateway);
           p.SetVNI(common::utils::NewUint24(5000));
         });
       },
       {"253/1", "253/5", "253/6", "253/7"}},
      {"datalink",
       [] {
         auto p = NewDatalink();
         p.SetVrf(1001);
         return Made(std::move(p));
       },
       {"0/2", "0/3", "40/4099", "40/4099", "253/0", "253/1", "253/2", "253/3"}},
      {"mgmt", [] { return Made(NewManagement()); }, {}},
      {"storage", [] { return Made(NewStorage()); }, {}},
      {"external", [] { return Made(NewExternal()); }, {}},
      {"blackhole", [] { return Made(NewBlackhole()); }, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bridge = fmt::format("br{}", n++);
    auto sw = MakeSwitch(bridge, c.make());
    EXPECT_EQ(sw->GetPipeline()->Type(), c.name.substr(0, c.name.find(' ')));

    std::vector<FlowPtr> kept, left_out;
    std::multiset<std::string> left_ids;
    sw->Tables([&](uint8_t, const adapter::ovs::TablePtr& t) {
      for (auto it = t->GetFlows().begin(); it != t->GetFlows().end();) {
        if (testing::HasRefusedPiece(*it->second)) {
          left_out.push_back(it->second);
          left_ids.insert(Identity(*it->second));
          it = t->GetFlows().erase(it);
        } else {
          kept.push_back(it->second);
          ++it;
        }
      }
      return true;
    });
    EXPECT_EQ(left_ids, c.left_out);

    // The switch takes all the rest in one create, and refuses each left-out
    // flow on its own.
    sw->Create(ctx_, false);
    EXPECT_EQ(Dumped(bridge), Built(kept));
    for (const auto& f : left_out) {
      const vswitchd::FlowList one{f};
      EXPECT_THROW(sw->AddFlows(ctx_, &one), errors::Error) << f->String();
    }
    EXPECT_EQ(Dumped(bridge).size(), kept.size());
  }
}

// A malformed stored setting fails the rebuild of the bridge with the
// setting's own error, and the switch keeps what it had (flows, table rows,
// snapshot).
TEST_F(FacadeKinds, MalformedOtherConfigFailsTheRebuild) {
  struct Case {
    std::string name;
    std::function<adapter::ovs::PipelinePtr()> make;
    std::string key, value, error;
  };
  const std::vector<Case> cases = {
      {"default ct_zone", [] { return Default([](defaults::Pipeline&) {}); }, "ct_zone", "70000",
       "pipelines: invalid ct_zone value \"70000\""},
      {"default learning_time", [] { return Default([](defaults::Pipeline&) {}); }, "learning_time", "5",
       "pipelines: invalid learning_time value \"5\" (time: missing unit in duration \"5\")"},
      {"default gateway_hw", [] { return Default([](defaults::Pipeline&) {}); }, "gateway_hw", "zz",
       "pipelines: invalid gateway_hw value \"zz\": address zz: invalid MAC address"},
      {"datalink vrf",
       [] {
         auto p = NewDatalink();
         p.SetVrf(7);
         return Made(std::move(p));
       },
       "vrf", "x", "pipelines: invalid vrf value \"x\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bridge = fmt::format("br{}", n++);
    auto sw = MakeSwitch(bridge, c.make());
    sw->Tables([&](uint8_t, const adapter::ovs::TablePtr& t) {
      std::erase_if(t->GetFlows(), [](const auto& kv) { return testing::HasRefusedPiece(*kv.second); });
      return true;
    });
    sw->Create(ctx_, false);
    // A good row rebuilds.
    adapter::ovs::Bridge named;
    named.SetName(bridge);
    auto good = adapter::ovs::NewSwitch(named);
    good->Get(ctx_);
    EXPECT_EQ(good->GetPipeline()->Type(), sw->GetPipeline()->Type());

    const uuid::UUID row = sw->GetPipeline()->ID();
    SetPipelineOtherConfig(row, c.key, c.value);
    const std::string flows = Ofctl({"--no-stats", "dump-flows", bridge});
    const std::string tables = ovs_->Vsctl({"get", "Bridge", bridge, "flow_tables"});
    const std::string snapshot = ReadFile(sw->runRuleFileName());
    ASSERT_FALSE(snapshot.empty());
    auto again = adapter::ovs::NewSwitch(named);
    try {
      again->Get(ctx_);
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(again->GetPipeline(), nullptr);
    EXPECT_EQ(Ofctl({"--no-stats", "dump-flows", bridge}), flows);
    EXPECT_EQ(ovs_->Vsctl({"get", "Bridge", bridge, "flow_tables"}), tables);
    EXPECT_EQ(ReadFile(sw->runRuleFileName()), snapshot);
    EXPECT_NE(PipelineOtherConfig(row).find(fmt::format(R"(["{}","{}"])", c.key, c.value)), std::string::npos);
  }
}

// The default kind's port hooks as the facade runs them: an access port
// added to the bridge gets its tagging flow, and deleting it takes the flow
// away again.
TEST_F(FacadeKinds, PortHooksRunThroughTheFacade) {
  auto sw = MakeSwitch("br0", Default([](defaults::Pipeline&) {}));
  sw->Create(ctx_, false);
  adapter::ovs::Port port;
  port.SetUUID(uuid::UUID::New().String()).SetName("p1");
  port.SetTag(100);
  port.SetVLANMode(std::string("access"));
  adapter::ovs::Interface iface;
  iface.SetUUID(uuid::UUID::New().String()).SetName("p1").SetType("dummy");
  std::vector<adapter::ovs::Interface> ifaces{iface};
  sw->AddPort(ctx_, false, port, ifaces);
  ASSERT_TRUE(ifaces[0].GetOfport());
  const std::string tagging = fmt::format("in_port={},vlan_tci=0x0000/0x0fff actions=push_vlan:0x8100,set_field:4196->vlan_vid",
                                          *ifaces[0].GetOfport());
  EXPECT_NE(Ofctl({"--no-stats", "--no-names", "dump-flows", "br0", "table=10"}).find(tagging), std::string::npos)
      << Ofctl({"--no-stats", "--no-names", "dump-flows", "br0", "table=10"});

  sw->DelPort(ctx_, port, ifaces);
  EXPECT_EQ(Ofctl({"--no-stats", "--no-names", "dump-flows", "br0", "table=10"}).find("in_port="), std::string::npos);
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines
