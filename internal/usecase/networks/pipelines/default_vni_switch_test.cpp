// Changing the VNI of a running overlay bridge: the VNI flows, the tunnel
// learning flow included, are exchanged in one bundle on the real switch and
// the row takes the new VNI; failures leave the record as it was.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/session_test_util.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

using tests::harness::RunCommand;

// The facade's two calls over a session of the test's client; counts them
// and can be told to fail.
class SessionFacade : public PipelineFacade {
 public:
  explicit SessionFacade(adapter::ovs::vswitchd::Client& client) : client_(client) {}
  void BundleFlows(const context::Context& ctx, vswitchd::Switch& sw, const vswitchd::FlowList& deletes,
                   const vswitchd::FlowList& modifies, const vswitchd::FlowList& adds) override {
    ++bundles;
    if (fail_bundle) throw errors::Error("bundle refused");
    auto s = client_.NewSession(ctx, sw);
    s->BundleFlows(ctx, deletes, modifies, adds);
    s->Close();
  }
  void SetPipeline(const context::Context&, vswitchd::Switch&,
                   const adapter::ovs::ovsdb::models::Pipeline& row) override {
    rows.push_back(row);
  }
  vswitchd::FlowList DumpFlows(const context::Context& ctx, vswitchd::Switch& sw,
                               const vswitchd::FlowList& filters) override {
    return client_.DumpFlows(ctx, sw, &filters);
  }
  int bundles = 0;
  bool fail_bundle = false;
  std::vector<adapter::ovs::ovsdb::models::Pipeline> rows;

 private:
  adapter::ovs::vswitchd::Client& client_;
};

TEST(DefaultPipelineVNI, UpdateExchangesTheTunnelFlows) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  auto ctx = context::Context::Background();
  adapter::ovs::vswitchd::Client client(ovs->Dir());
  adapter::ovs::vswitchd::TestSwitch sw("br0", &client);
  SessionFacade facade(client);

  auto p = NewDefault();
  EXPECT_THROW(p.UpdateVNI(ctx, common::utils::NewUint24(1), facade), errors::Error);
  try {
    p.UpdateVNI(ctx, common::utils::NewUint24(1), facade);
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrPipelineNotApplied()));
  }

  p.SetVNI(common::utils::NewUint24(5000));
  p.Apply(ctx, &sw);
  auto s = client.NewSession(ctx, sw);
  s->AddFlow(ctx, p.Flows());
  s->Close();

  // The same VNI: nothing at all.
  p.UpdateVNI(ctx, common::utils::NewUint24(5000), facade);
  EXPECT_EQ(facade.bundles, 0);
  EXPECT_TRUE(facade.rows.empty());

  // A refused bundle keeps the old VNI and writes no row.
  facade.fail_bundle = true;
  EXPECT_THROW(p.UpdateVNI(ctx, common::utils::NewUint24(6000), facade), errors::Error);
  EXPECT_EQ(p.VNI().Uint32(), 5000u);
  EXPECT_TRUE(facade.rows.empty());
  facade.fail_bundle = false;

  p.UpdateVNI(ctx, common::utils::NewUint24(6000), facade);
  EXPECT_EQ(p.VNI().Uint32(), 6000u);
  ASSERT_EQ(facade.rows.size(), 1u);
  EXPECT_EQ(facade.rows[0].GetOtherConfig()->at("vni"), "6000");
  auto r = RunCommand({"ovs-ofctl", "-O", "OpenFlow15", "--no-stats", "dump-flows", "br0", "table=30"}, ovs->Env());
  EXPECT_NE(r.out.find("priority=5,tun_id=0x1770"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tun_id=0x1388"), std::string::npos) << r.out;

  // Back to no VNI: the tunnel flow goes, and the row leaves "vni" out.
  p.UpdateVNI(ctx, common::utils::NewUint24(0), facade);
  r = RunCommand({"ovs-ofctl", "-O", "OpenFlow15", "--no-stats", "dump-flows", "br0", "table=30"}, ovs->Env());
  EXPECT_EQ(r.out.find("tun_id"), std::string::npos) << r.out;
  EXPECT_EQ(facade.rows.back().GetOtherConfig()->count("vni"), 0u);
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
