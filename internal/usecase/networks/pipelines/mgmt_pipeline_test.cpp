/*
 * Checks the management kind without a switch. Running define directly must give the expected
 * system flows per table. NetworkFlowTable and the customer-flow helpers must agree with what
 * NewNetworkFlow makes. A row must hold only ID, type and version, and is rejected under another
 * version.
 */
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"

#include <gtest/gtest.h>

namespace corvane::usecase::networks::pipelines::mgmt {
namespace {

TEST(ManagementPipeline, TablesFlowsAndCustomerFlows) {
  auto p = NewManagement();
  p.SetCtMark(42);
  p.define();
  // Maps each table number to the priorities of its flows, in the order Flows returns them.
  std::map<int, std::vector<int>> inv;
  for (const auto& f : p.Flows()) {
    inv[f->GetTable()->Index()].push_back(f->Priority());
    EXPECT_TRUE(p.IsSystemFlow(*f));
  }
  // Every table has a priority-0 fallback; table 253 adds the three DSCP classes.
  const std::map<int, std::vector<int>> want = {{0, {0, 100}},  {50, {0}},        {60, {0, 65533, 65534, 65535}},
                                                {90, {0}},      {95, {0, 32768}}, {100, {0}},
                                                {253, {0, 1, 2, 3}}};
  EXPECT_EQ(inv, want);

  EXPECT_EQ(p.NetworkFlowTable(true, true)->Index(), 90);
  EXPECT_EQ(p.NetworkFlowTable(false, true)->Index(), 50);
  EXPECT_EQ(p.NetworkFlowTable(false, false)->Index(), 100);
  vswitchd::FlowMatch ip;
  ip.Ethertype = 0x0800;
  auto f = p.NewNetworkFlow(p.TableAccess(), 700, ip, 4);
  EXPECT_EQ(f->Match->InputPort, 4u);
  // The caller's match is untouched because NewNetworkFlow works on a copy.
  EXPECT_EQ(ip.InputPort, 0u);
  EXPECT_TRUE(p.IsCustomerFlow(f.get()));
  EXPECT_EQ(p.CountRuleIndex(f.get()), 700u);
  EXPECT_EQ(p.TableNameOf(f.get()), "ACCESS");
  EXPECT_FALSE(p.IsCustomerFlow(p.TableAccess()->GetFlows().begin()->second.get()) &&
               p.IsSystemFlow(*p.TableAccess()->GetFlows().begin()->second));
  EXPECT_EQ(p.CountRuleIndex(nullptr), 0u);
}

TEST(ManagementPipeline, RowsCarryNoSettings) {
  auto p = NewManagement();
  p.SetID(uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  auto row = p.Model();
  EXPECT_EQ(row.GetType(), "mgmt");
  // The row carries no other_config, so the mark is not persisted.
  EXPECT_FALSE(row.GetOtherConfig().has_value());
  EXPECT_EQ(restorePipeline(row)->ID(), p.ID());
  row.SetVersion(2);
  // Version 2 fails the type and version check in applyModel.
  EXPECT_THROW(restorePipeline(row), errors::Error);
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::mgmt
