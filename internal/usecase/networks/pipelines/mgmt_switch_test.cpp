// The management kind on a real switch: the mark comes from the bridge's
// UUID, applying twice starts afresh, and IPv4 is tracked and committed.
#include <gtest/gtest.h>

#include "internal/usecase/networks/pipelines/facade_test_util.h"
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines::mgmt {
namespace {

TEST(ManagementPipelineSwitch, MarkFromTheBridgeAndTracking) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure", "--",
              "add-port", "br0", "p1", "--", "set", "interface", "p1", "type=dummy", "ofport_request=1"});
  auto ctx = context::Context::Background();
  adapter::ovs::vswitchd::Client client(ovs->Dir());
  auto sw = testing::MemorySwitch("br0", "0a0b0c0d-0000-4000-8000-000000000001");

  auto p = NewManagement();
  p.Apply(ctx, *sw);
  p.Apply(ctx, *sw);  // a second apply starts from an empty layout
  EXPECT_EQ(p.CtMark(), 0x0a0b0c0du);
  auto s = client.NewSession(ctx, *sw);
  s->AddFlow(ctx, p.Flows());
  s->Close();
  auto r = tests::harness::RunCommand(
      {"ovs-ofctl", "-O", "OpenFlow15", "--no-stats", "dump-flows", "br0", "table=60"}, ovs->Env());
  EXPECT_NE(r.out.find("ct(commit,table=90,exec(set_field:0xa0b0c0d->ct_mark))"), std::string::npos) << r.out;
  auto trace = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,ip,nw_tos=192"});
  EXPECT_NE(trace.find("ct(table=60)"), std::string::npos) << trace;
  auto arp = ovs->Appctl({"ofproto/trace", "br0", "in_port=1,arp"});
  EXPECT_NE(arp.find("100. priority 0"), std::string::npos) << arp;
  EXPECT_NE(arp.find("set_queue:0"), std::string::npos) << arp;
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::mgmt
