// The facade's bridge as a NAT switch: its pipeline decides before anything
// is sent.
#include <gtest/gtest.h>

#include "internal/objects/nat/nat.h"
#include "internal/objects/nat/nat_facade.h"
#include "internal/objects/nat/nat_peer_test.h"

namespace corvane::objects::nat {
namespace {

// A pipeline of another kind that does nothing; only its type word "default" matters to the NAT
// validation.
class OtherPipeline : public adapter::ovs::Pipeline {
 public:
  void Apply(const context::Context&, adapter::ovs::Switch&) override {}
  uuid::UUID ID() const override { return {}; }
  adapter::ovs::PipelineRow Model() const override { return {}; }
  std::string Type() const override { return "default"; }
  int64_t Version() const override { return 1; }
};

// The same bridge is checked three times: with no pipeline, with another kind, and with the
// datalink kind.
TEST(NatFacade, ThePipelineOfTheBridgeDecides) {
  auto ctx = context::Context::Background();
  adapter::ovs::ovsdb::models::Bridge row;
  row.SetName("ovs-0a1b2c");
  auto sw = std::make_shared<adapter::ovs::Switch>(row);
  auto bvi = std::make_shared<testing::FakeBvi>(net::IPNet{*net::ParseIP("10.0.1.254"), net::IPMask::CIDRMask(24, 32)},
                                               std::vector<uint16_t>{7});
  auto f = New<Floating>(ctx, {WithBvi(bvi), WithOfSwitch(FromFacade(sw))});
  try {
    f->Create(ctx, false);
    // Create must throw; reaching FAIL means the missing pipeline was not refused.
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "create NAT: failed to resolve pipeline");
  }
  sw->ApplyPipeline(ctx, std::make_shared<OtherPipeline>());
  try {
    f->Create(ctx, false);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "create NAT: invalid pipeline type: default");
  }
  // Read-back against a pipeline of another kind finds nothing and gives a false result.
  EXPECT_FALSE(Get<Floating>(ctx, {WithBvi(bvi), WithOfSwitch(FromFacade(sw))}));

  // The registered datalink kind, as a bridge read back carries it.
  auto datalink = std::make_shared<pipelines::datalink::Pipeline>(pipelines::NewDatalink());
  datalink->SetVrf(1001);
  sw->ApplyPipeline(ctx, datalink);
  // A new adapter made after the datalink pipeline is applied reports that pipeline object itself,
  // not a copy.
  auto bound = FromFacade(sw);
  EXPECT_EQ(bound->PipelineType(), "datalink");
  EXPECT_EQ(bound->Datalink(), datalink.get());
}

}  // namespace
}  // namespace corvane::objects::nat
