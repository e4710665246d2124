/*
 * Checks the shared pipeline pieces: the cookie layout and its recognition, a stable pipeline ID
 * per network, each kind's layout and table count, Frame's table slots and system flows, and
 * Quote's escaping. The last test rebuilds every kind from its stored row through the registry. It
 * calls RegisterPipelines first, because buildPipeline only knows the type and version pairs that
 * were registered.
 */
#include "internal/usecase/networks/pipelines/frame.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"
#include "internal/usecase/networks/pipelines/register.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"

namespace corvane::usecase::networks::pipelines {
namespace {

TEST(Frame, SystemCookie) {
  EXPECT_EQ(newSystemCookie(0), 0x0000FFFFFFFF0000ull);
  EXPECT_EQ(newSystemCookie(65535), 0x0000FFFFFFFFFFFFull);
  // Each pair is a cookie and whether it counts as system; set top or low bits still pass, and any
  // clear bit among 16 to 47 fails.
  const std::vector<std::pair<uint64_t, bool>> cases = {
      {0x0000FFFFFFFF0000ull, true}, {0x0000FFFFFFFF8000ull, true}, {0x1234FFFFFFFF0005ull, true},
      {0x0000FFFF7FFF0000ull, false}, {0, false}, {0x0000FFFEFFFF0000ull, false},
  };
  for (const auto& [cookie, system] : cases) EXPECT_EQ(isSystemCookie(cookie), system) << std::hex << cookie;
}

TEST(Frame, PipelineIDIsStablePerNetwork) {
  auto a = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  auto b = uuid::UUID::Parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(PipelineID(a), PipelineID(a));
  EXPECT_NE(PipelineID(a), PipelineID(b));
  EXPECT_EQ(PipelineID(a), uuid::UUID::NewMD5(a, std::string_view("pipeline")));
  // The UUID version sits in the high nibble of byte 6.
  EXPECT_EQ(PipelineID(a).bytes()[6] >> 4, 3);  // version 3
}

TEST(Frame, KindsAndLayouts) {
  const std::vector<std::pair<std::string, int>> table_counts = {
      {"default", 59}, {"datalink", 6}, {"mgmt", 7}, {"storage", 3}, {"external", 2}, {"blackhole", 1}};
  ASSERT_EQ(Kinds().size(), table_counts.size());
  for (size_t i = 0; i < table_counts.size(); ++i) {
    const auto& kind = Kinds()[i];
    EXPECT_EQ(kind.type, table_counts[i].first);
    EXPECT_EQ(kind.version, 1);
    // last holds the highest number used so far, so each spec must start above the end of the
    // previous table or chain; n sums the expanded table count.
    int n = 0, last = -1;
    for (const auto& t : kind.tables) {
      EXPECT_GT(int(t.first), last) << kind.type;
      last = t.first + t.count - 1;
      n += t.count;
    }
    EXPECT_LE(last, 253);
    EXPECT_EQ(n, table_counts[i].second) << kind.type;
  }
  EXPECT_EQ(FindKind("nope"), nullptr);
  EXPECT_EQ(stageName("ACCESS", 8), "ACCESS(8)");
}

TEST(Frame, TopologyAndSystemFlows) {
  Frame t;
  auto t5 = t.AddTable(5, "A");
  // Re-adding number 5 keeps the existing table object and only changes its name.
  EXPECT_EQ(t.AddTable(5, "B"), t5);  // kept, renamed
  EXPECT_EQ(t5->Name(), "B");
  EXPECT_EQ(t.Table(6), nullptr);
  // 254 is above the highest allowed number, 253, so AddTable throws.
  EXPECT_THROW(t.AddTable(254, "X"), errors::Error);

  auto f = newSystemFlow(t5.get(), nullptr);
  EXPECT_EQ(f->Priority(), 0x8000);
  EXPECT_EQ(f->Cookie(), 0x0000FFFFFFFF8000ull);
  try {
    // The same empty match gives the same key again, and the table already holds that key.
    newSystemFlow(t5.get(), nullptr);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrFlowAlreadyExists()));
  }
  // A detached flow shares the key but is not added, so the table still has one flow.
  auto d = newDetachedSystemFlow(t5.get(), nullptr);
  EXPECT_EQ(d->Key(), f->Key());
  EXPECT_EQ(t5->GetFlows().size(), 1u);

  try {
    // Applying without a switch fails with the not-found error.
    t.Apply(context::Context::Background(), nullptr);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::errors::ErrNotFound()));
  }
}

TEST(Frame, Quote) {
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

// The registry gives back each kind from its stored row, settings and all;
// a version nobody registered stays an error.
TEST(Frame, RegisteredKindsRebuildFromTheirRows) {
  RegisterPipelines();
  const uuid::UUID id = PipelineID(uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  // Takes the pipeline by value so each kind's copy gets the shared ID before its row is made.
  auto with_id = [&](auto p) {
    p.SetID(id);
    return p.Model();
  };
  auto def = NewDefault();
  def.SetGateway(net::HardwareAddr({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
  def.SetVNI(common::utils::NewUint24(5000));
  def.SetCtZone(100);
  auto dl = NewDatalink();
  dl.SetVrf(1001);
  auto mg = NewManagement();
  mg.SetCtMark(7);
  const std::vector<adapter::ovs::PipelineRow> rows = {with_id(def),           with_id(dl),
                                                       with_id(mg),            with_id(NewStorage()),
                                                       with_id(NewExternal()), with_id(NewBlackhole())};
  std::vector<std::string> types;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.GetType());
    auto p = adapter::ovs::buildPipeline(row);
    types.push_back(p->Type());
    EXPECT_EQ(p->Version(), 1);
    EXPECT_EQ(p->ID(), id);
    // The rebuilt pipeline must reproduce the row exactly, so every setting made above has to
    // survive the round trip through the row.
    EXPECT_EQ(p->Model().ToRow(), row.ToRow());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"default", "datalink", "mgmt", "storage", "external", "blackhole"}));
  // Hooks are offered by the kind that keeps port flows, and only there.
  EXPECT_NE(dynamic_cast<adapter::ovs::HookOnPortCreate*>(adapter::ovs::buildPipeline(rows[0]).get()), nullptr);
  EXPECT_EQ(dynamic_cast<adapter::ovs::HookOnPortCreate*>(adapter::ovs::buildPipeline(rows[1]).get()), nullptr);
  // Customer flows: the default and the management kinds, no other.
  for (size_t i = 0; i < rows.size(); ++i) {
    auto p = adapter::ovs::buildPipeline(rows[i]);
    // Only rows 0 (default) and 2 (mgmt) may expose CustomerFlows.
    EXPECT_EQ(dynamic_cast<const CustomerFlows*>(p.get()) != nullptr, i == 0 || i == 2) << rows[i].GetType();
  }

  auto later = rows[0];
  // A registered type at version 2 has no builder, and the error names both the type and the
  // version.
  later.SetVersion(2);
  try {
    adapter::ovs::buildPipeline(later);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "ovs: pipeline \"default\" version 2 is not registered");
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines
