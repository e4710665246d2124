// Changing the VNI of a running overlay bridge: the VNI flows, the tunnel
// learning flow included, are exchanged in one bundle on the real switch and
// the row takes the new VNI; failures leave the record as it was.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/facade_test_util.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

class DefaultPipelineVNIUpdate : public testing::FacadeTest {
 protected:
  std::string PipelineRowOf(const adapter::ovs::Switch& sw) { return PipelineOtherConfig(sw.GetPipeline()->ID()); }
};

TEST_F(DefaultPipelineVNIUpdate, ExchangesTheTunnelFlows) {
  auto unbound = NewDefault();
  try {
    unbound.UpdateVNI(ctx_, common::utils::NewUint24(1));
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrPipelineNotApplied())) << e.what();
  }

  auto p = std::make_shared<Pipeline>(NewDefault());
  p->SetID(uuid::UUID::New());
  p->SetVNI(common::utils::NewUint24(5000));
  auto sw = MakeSwitch("br0", p);
  sw->Create(ctx_, false);
  const std::string before = Ofctl({"--no-stats", "dump-flows", "br0"});
  EXPECT_NE(before.find("priority=5,tun_id=0x1388"), std::string::npos) << before;

  // The same VNI: nothing at all.
  p->UpdateVNI(ctx_, common::utils::NewUint24(5000));
  EXPECT_EQ(Ofctl({"--no-stats", "dump-flows", "br0"}), before);

  // A bridge that no longer speaks the facade's protocol refuses the
  // bundle: the record keeps its VNI and the row is not written.
  ovs_->Vsctl({"set", "bridge", "br0", "protocols=OpenFlow10"});
  EXPECT_THROW(p->UpdateVNI(ctx_, common::utils::NewUint24(6000)), errors::Error);
  ovs_->Vsctl({"set", "bridge", "br0", "protocols=OpenFlow15"});
  EXPECT_EQ(p->VNI().Uint32(), 5000u);
  EXPECT_NE(PipelineRowOf(*sw).find(R"(["vni","5000"])"), std::string::npos) << PipelineRowOf(*sw);
  EXPECT_EQ(Ofctl({"--no-stats", "dump-flows", "br0"}), before);

  // A row that cannot be written (gone from the database): the flows are
  // exchanged back and the record keeps its VNI.
  const std::string row = sw->GetPipeline()->ID().String();
  const std::string stored = PipelineOtherConfig(sw->GetPipeline()->ID());
  Transact(R"({"op":"update","table":"Bridge","where":[["name","==","br0"]],"row":{"pipeline":["set",[]]}},)"
           R"({"op":"delete","table":"Pipeline","where":[["_uuid","==",["uuid",")" + row + R"("]]]})");
  EXPECT_THROW(p->UpdateVNI(ctx_, common::utils::NewUint24(6000)), errors::Error);
  EXPECT_EQ(p->VNI().Uint32(), 5000u);
  EXPECT_EQ(Ofctl({"--no-stats", "dump-flows", "br0"}), before);
  // The row back as it was, under its own identifier.
  const size_t from = stored.find("[\"map\""), to = stored.rfind("}]}]");
  ASSERT_LT(from, to);
  Transact(R"({"op":"insert","table":"Pipeline","uuid":")" + row +
           R"(","row":{"type":"default","version":1,"other_config":)" + stored.substr(from, to - from) + "}}," +
           R"({"op":"update","table":"Bridge","where":[["name","==","br0"]],"row":{"pipeline":["uuid",")" + row +
           R"("]}})");
  ASSERT_EQ(PipelineOtherConfig(sw->GetPipeline()->ID()), stored);

  p->UpdateVNI(ctx_, common::utils::NewUint24(6000));
  EXPECT_EQ(p->VNI().Uint32(), 6000u);
  EXPECT_NE(PipelineRowOf(*sw).find(R"(["vni","6000"])"), std::string::npos) << PipelineRowOf(*sw);
  auto t30 = Ofctl({"--no-stats", "dump-flows", "br0", "table=30"});
  EXPECT_NE(t30.find("priority=5,tun_id=0x1770"), std::string::npos) << t30;
  EXPECT_EQ(t30.find("tun_id=0x1388"), std::string::npos) << t30;

  // Back to no VNI: the tunnel flow goes, and the row leaves "vni" out.
  p->UpdateVNI(ctx_, common::utils::NewUint24(0));
  t30 = Ofctl({"--no-stats", "dump-flows", "br0", "table=30"});
  EXPECT_EQ(t30.find("tun_id"), std::string::npos) << t30;
  EXPECT_EQ(PipelineRowOf(*sw).find(R"(["vni",)"), std::string::npos) << PipelineRowOf(*sw);
}

TEST(DefaultPipelineVNI, ListsOfAGatewayOverlay) {
  auto p = NewDefault();
  p.SetGateway(net::HardwareAddr({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
  p.SetVNI(common::utils::NewUint24(5000));
  p.define();
  auto vni = p.newVNISystemFlows(newDetachedSystemFlow, 6000);
  ASSERT_EQ(vni.size(), 5u);
  EXPECT_EQ(vni[0]->GetTable()->Index(), 5);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(vni[i]->GetTable()->Index(), 253);
  // Detached: the in-memory tables keep only what define made.
  EXPECT_EQ(p.TableEgressGlobal()->GetFlows().size(), 8u);
  EXPECT_EQ(p.newTunnelLearningFlow(newDetachedSystemFlow, 0).size(), 0u);
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::defaults
