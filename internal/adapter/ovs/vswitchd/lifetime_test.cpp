// Entries outliving their table, tables and entries outliving their switch,
// and a switch keeping what a deletion gave it. Built with the address
// sanitizer over this package's own sources, so a dangling reference fails
// the run rather than reading freed memory quietly.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "pkg/quarnel/openflow15/flowmod.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// Keeps every entry it is asked to delete, as a bundle in flight would.
class KeepingSwitch : public Switch {
 public:
  void DelFlows(const context::Context&, uint8_t, const std::vector<std::shared_ptr<FlowTableEntry>>* entries) override {
    kept.insert(kept.end(), entries->begin(), entries->end());
  }
  ovsdb::models::Bridge Bridge() const override { return {}; }
  std::shared_ptr<Meter> GetMeter(uint32_t) override { throw ovs::errors::ErrMeterNotFound(); }
  std::string Name() const override { return ""; }
  std::shared_ptr<Meter> NewMeter(uint32_t) override { throw ovs::errors::ErrMeterAlreadyExists(); }
  std::shared_ptr<Table> GetTable(uint8_t) override { throw ovs::errors::ErrTableNotFound(); }
  uuid::UUID ID() const override { return uuid::UUID(); }
  std::shared_ptr<Table> NewTable(uint8_t number, const std::string& name) override {
    return vswitchd::NewTable(number, name, this);
  }
  std::vector<std::shared_ptr<FlowTableEntry>> kept;
};

// Owns its tables, as the facade's switch does.
class OwningSwitch : public KeepingSwitch {
 public:
  std::shared_ptr<Table> GetTable(uint8_t number) override {
    auto it = tables.find(number);
    if (it == tables.end()) throw ovs::errors::ErrTableNotFound();
    return it->second;
  }
  std::shared_ptr<Table> NewTable(uint8_t number, const std::string& name) override {
    if (tables.count(number)) throw ovs::errors::ErrTableAlreadyExists();
    return tables[number] = vswitchd::NewTable(number, name, this);
  }
  std::map<uint8_t, std::shared_ptr<Table>> tables;
};

bool FailsWith(const std::function<void()>& call, const errors::Error& want) {
  try {
    call();
  } catch (const errors::Error& e) {
    return errors::Is(e, want);
  }
  return false;
}

FlowMatch Tcp(uint16_t port) {
  FlowMatch m;
  m.Parse("tcp,tcp_dst=" + std::to_string(port));
  return m;
}

TEST(FlowEntryLifetime, DeletedEntriesOutliveTheirTable) {
  KeepingSwitch sw;
  auto ctx = context::Context::Background();
  std::string key;
  {
    auto table = vswitchd::NewTable(4, "acl", &sw);
    FlowMatch m = Tcp(22);
    auto entry = table->NewFlow(&m);
    key = entry->Key();
    entry->Delete(ctx);
    // The table's map and this scope let go of the entry; only the switch
    // holds it now.
  }
  ASSERT_EQ(sw.kept.size(), 1u);
  const auto& kept = sw.kept[0];
  EXPECT_EQ(kept->GetTable(), nullptr);
  EXPECT_EQ(kept->TableIndex(), 4);
  EXPECT_EQ(kept->Key(), key);
  EXPECT_NE(kept->String().find("table=4"), std::string::npos);
  EXPECT_EQ(kept->genFlowModMessage(4)->TableId, 4);
  // Without its table the entry has no bridge to delete it from.
  EXPECT_THROW(kept->Delete(ctx), errors::Error);
}

TEST(FlowEntryLifetime, EntriesHeldByCallersOutliveTheirTable) {
  KeepingSwitch sw;
  std::vector<std::shared_ptr<FlowTableEntry>> held;
  {
    auto table = vswitchd::NewTable(2, "", &sw);
    for (uint16_t port : {80, 443}) {
      FlowMatch m = Tcp(port);
      held.push_back(table->NewFlow(&m));
    }
  }
  EXPECT_FALSE(held[0]->Equals(held[1].get()));
  std::vector<std::string> order;
  std::map<std::string, std::shared_ptr<FlowTableEntry>> flows;
  for (const auto& e : held) flows.emplace(e->Key(), e);
  SortedFlowEntries(flows, [&](const std::string& k, const std::shared_ptr<FlowTableEntry>&) {
    order.push_back(k);
    return true;
  });
  EXPECT_EQ(order.size(), 2u);
  EXPECT_EQ(held[0]->GetGoToTable(), nullptr);
}

TEST(FlowEntryLifetime, AnEntryNoSharedPointerOwnsIsHandedOverAsACopy) {
  KeepingSwitch sw;
  auto table = vswitchd::NewTable(1, "", &sw);
  {
    FlowTableEntry local;
    local.SetTable(table.get());
    local.SetCookie(9);
    local.Delete(context::Context::Background());
  }
  ASSERT_EQ(sw.kept.size(), 1u);
  EXPECT_EQ(sw.kept[0]->Cookie(), 9u);
  EXPECT_EQ(sw.kept[0]->GetTable(), table);
}

TEST(FlowEntryLifetime, TablesAndEntriesOutliveTheirSwitch) {
  auto ctx = context::Context::Background();
  auto sw = std::make_unique<OwningSwitch>();
  auto table = sw->NewTable(3, "classify");
  FlowMatch m = Tcp(22);
  auto entry = table->NewFlow(&m);
  entry->GotoID(7);
  ASSERT_NE(entry->GetGoToTable(), nullptr);  // made on the switch while it lives
  entry->LogTimestamp();
  ASSERT_EQ(table->GetSwitch(), sw.get());

  sw.reset();  // the switch and its own references to the tables are gone

  EXPECT_EQ(table->GetSwitch(), nullptr);
  EXPECT_EQ(entry->GetTable(), table);
  EXPECT_EQ(entry->GetGoToTable(), nullptr);
  EXPECT_TRUE(FailsWith([&] { entry->LogTimestamp(); }, ovs::errors::ErrBridgeNotFound()));
  EXPECT_TRUE(FailsWith([&] { entry->Delete(ctx); }, ovs::errors::ErrBridgeNotFound()));
  // What does not need the switch still works.
  EXPECT_EQ(entry->genFlowModMessage(0)->TableId, 3);
  EXPECT_NE(entry->String().find("table=classify"), std::string::npos);
  EXPECT_EQ(table->GetFlows().size(), 1u);
}

TEST(FlowEntryLifetime, TablesReferToTheSwitchThatMadeThemNotItsCopy) {
  auto sw = std::make_unique<OwningSwitch>();
  auto table = sw->NewTable(5, "");
  OwningSwitch copy = *sw;  // shares the table, which still names the original
  sw.reset();
  EXPECT_EQ(table->GetSwitch(), nullptr);
  table->SetSwitch(&copy);
  EXPECT_EQ(table->GetSwitch(), &copy);
  table->SetSwitch(nullptr);
  EXPECT_EQ(table->GetSwitch(), nullptr);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
