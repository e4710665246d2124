// The NAT dumps of the datalink kind against a real switch: a dump finds the
// flows of one table by exact cookie, and a priority without flows is the
// flow kind's not-found error, not an empty answer.
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/facade_test_util.h"
#include "internal/usecase/networks/pipelines/stock_switch_test_util.h"

namespace corvane::usecase::networks::pipelines::datalink {
namespace {

class DatalinkPipelineSwitch : public testing::FacadeTest {};

TEST_F(DatalinkPipelineSwitch, DumpsByExactCookie) {
  auto p = std::make_shared<Pipeline>(NewDatalink());
  p->SetID(uuid::UUID::New());
  try {
    NewDatalink().DumpFloatingsFlows(ctx_, *testing::MemorySwitch("br0"), 0);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrPipelineNotApplied())) << e.what();
  }
  auto sw = MakeSwitch("br0", p);
  // The stock switch runs the flows without the vendor routing action or
  // the VNI match; the pass-through flows of the NAT tables are among them.
  sw->Tables([&](uint8_t, const adapter::ovs::TablePtr& t) {
    std::erase_if(t->GetFlows(), [](const auto& kv) { return testing::HasRefusedPiece(*kv.second); });
    return true;
  });
  sw->Create(ctx_, false);

  // As the NAT objects see the bridge: read back from the database, with
  // its pipeline rebuilt from the row.
  adapter::ovs::Bridge named;
  named.SetName("br0");
  auto read = adapter::ovs::NewSwitch(named);
  read->Get(ctx_);
  auto& dl = dynamic_cast<const Pipeline&>(*read->GetPipeline());

  // NAT priority 0 cannot be told from the tables' priority-0 system flows.
  using FacadeDump = std::vector<FlowPtr> (Pipeline::*)(const context::Context&, adapter::ovs::Switch&, uint16_t) const;
  for (FacadeDump dump : {static_cast<FacadeDump>(&Pipeline::DumpFloatingsFlows),
                          static_cast<FacadeDump>(&Pipeline::DumpLoadBalanceFlows),
                          static_cast<FacadeDump>(&Pipeline::DumpMasqueradeFlows)}) {
    auto flows = (dl.*dump)(ctx_, *read, 0);
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]->Cookie(), 0x0000FFFFFFFF0000ull);
  }
  try {
    dl.DumpFloatingsFlows(ctx_, *read, 100);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrFlowNotFound()));
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::datalink
