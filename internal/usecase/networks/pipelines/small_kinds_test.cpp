/*
 * Checks each small kind in turn. It looks at the tables and priorities define() produces, and
 * checks that every flow carries a system cookie. It also checks that the model row keeps type,
 * version 1, no other_config and the ID through a restore, and that a row of another type is
 * refused.
 */
#include "internal/usecase/networks/pipelines/small_kinds.h"

#include <gtest/gtest.h>

namespace corvane::usecase::networks::pipelines {
namespace {

std::map<int, std::vector<int>> Inventory(const SmallPipeline& p) {
  std::map<int, std::vector<int>> out;
  // Flows are grouped by table index. Priorities are compared as listed in Flows(), so each
  // expected vector also fixes the order Flows() yields.
  for (const auto& f : p.Flows()) out[f->GetTable()->Index()].push_back(f->Priority());
  return out;
}

TEST(SmallKinds, TablesFlowsAndRows) {
  struct Case {
    SmallPipeline pipeline;
    std::string type;
    std::map<int, std::vector<int>> flows;
  };
  // Storage has the IPv4 copy and catch-all in table 0, a QoS pass-through and four egress
  // classes. External lacks the QoS table. Blackhole has only the drop flow.
  std::vector<Case> cases = {
      {NewStorage(), "storage", {{0, {0, 100}}, {50, {0}}, {253, {0, 1, 2, 3}}}},
      {NewExternal(), "external", {{0, {0, 100}}, {253, {0, 1, 2, 3}}}},
      {NewBlackhole(), "blackhole", {{0, {0}}}},
  };
  const auto id = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    c.pipeline.SetID(id);
    c.pipeline.define();
    EXPECT_EQ(Inventory(c.pipeline), c.flows);
    for (const auto& f : c.pipeline.Flows()) EXPECT_TRUE(isSystemCookie(f->Cookie()));
    auto row = c.pipeline.Model();
    EXPECT_EQ(row.GetType(), c.type);
    EXPECT_EQ(row.GetVersion(), 1);
    EXPECT_FALSE(row.GetOtherConfig().has_value());
    // Extra other_config on the row must not stop a restore, since applyModel reads only type,
    // version and UUID.
    row.SetOtherConfig(std::map<std::string, std::string>{{"anything", "x"}});
    const SmallKind& kind = c.type == "storage" ? StorageKind() : c.type == "external" ? ExternalKind() : BlackholeKind();
    EXPECT_EQ(restoreSmallPipeline(kind, row)->ID(), id);
    row.SetType("default");
    EXPECT_THROW(restoreSmallPipeline(kind, row), errors::Error);
    EXPECT_THROW(c.pipeline.define(), errors::Error);  // a record is applied once
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines
