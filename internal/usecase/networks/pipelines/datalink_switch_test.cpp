// The NAT dumps of the datalink kind against a real switch: a dump finds the
// flows of one table by exact cookie, and a priority without flows is the
// flow kind's not-found error, not an empty answer.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/session_test_util.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines::datalink {
namespace {

class DumpOnly : public PipelineFacade {
 public:
  explicit DumpOnly(adapter::ovs::vswitchd::Client& client) : client_(client) {}
  void BundleFlows(const context::Context&, vswitchd::Switch&, const vswitchd::FlowList&, const vswitchd::FlowList&,
                   const vswitchd::FlowList&) override {}
  void SetPipeline(const context::Context&, vswitchd::Switch&, const adapter::ovs::ovsdb::models::Pipeline&) override {}
  vswitchd::FlowList DumpFlows(const context::Context& ctx, vswitchd::Switch& sw,
                               const vswitchd::FlowList& filters) override {
    return client_.DumpFlows(ctx, sw, &filters);
  }

 private:
  adapter::ovs::vswitchd::Client& client_;
};

TEST(DatalinkPipelineSwitch, DumpsByExactCookie) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  auto ctx = context::Context::Background();
  adapter::ovs::vswitchd::Client client(ovs->Dir());
  adapter::ovs::vswitchd::TestSwitch sw("br0", &client);
  DumpOnly facade(client);

  auto p = NewDatalink();
  p.Apply(ctx, &sw);
  // The stock switch runs the pass-through flows of the NAT tables (the
  // others carry the vendor routing action or the VNI match).
  vswitchd::FlowList stock;
  for (uint8_t t : {10, 20, 30})
    for (const auto& [key, f] : p.Table(t)->GetFlows()) stock.push_back(f);
  auto s = client.NewSession(ctx, sw);
  s->AddFlow(ctx, stock);
  s->Close();

  // NAT priority 0 cannot be told from the tables' priority-0 system flows.
  for (auto dump : {&Pipeline::DumpFloatingsFlows, &Pipeline::DumpLoadBalanceFlows, &Pipeline::DumpMasqueradeFlows}) {
    auto flows = (p.*dump)(ctx, facade, sw, 0);
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]->Cookie(), 0x0000FFFFFFFF0000ull);
  }
  try {
    p.DumpFloatingsFlows(ctx, facade, sw, 100);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrFlowNotFound()));
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::datalink
