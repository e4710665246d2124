/*
 * Holds one OpenFlow table's identifier, name, number, flow limit, feature flags and counters, and
 * converts them to and from the database row and the table-features and table-statistics messages.
 * Flows made in the table are indexed by flow key, and a lookup by cookie scans that index. The
 * switch is held only as a weak reference, so GetSwitch returns null once the switch is destroyed.
 */
#include "internal/adapter/ovs/vswitchd/table.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"

namespace corvane::adapter::ovs::vswitchd {

std::shared_ptr<FlowStats> NewFlowStats() { return std::make_shared<FlowStats>(); }

Table::Table(uint8_t index, std::string name, Switch* sw)
    : id_(uuid::UUID::New()), name_(std::move(name)), index_(index) {
  SetSwitch(sw);
}

// A null switch leaves an empty weak pointer, so GetSwitch returns null rather than a dangling
// pointer.
void Table::SetSwitch(Switch* sw) { sw_ = sw ? sw->WeakRef() : std::weak_ptr<Switch>(); }

std::shared_ptr<Table> NewTable(uint8_t index, const std::string& name, Switch* sw) {
  return std::make_shared<Table>(index, name, sw);
}

// For example, an unnamed table number 3 prints as "3".
std::string Table::String() const { return name_.empty() ? fmt::format("{}", index_) : name_; }

ovsdb::models::FlowTable Table::FlowTable() const {
  ovsdb::models::FlowTable row;
  row.SetUUID(id_.String());
  row.SetName(name_);
  row.SetFlowLimit(int64_t(flow_limit_));
  // The overflow policy is fixed at "refuse"; the table's own state never changes it.
  row.SetOverflowPolicy(std::string("refuse"));
  return row;
}

void Table::ApplyModel(const ovsdb::models::FlowTable& row) {
  uuid::UUID id = uuid::UUID::Parse(row.GetUUID());
  id_ = id;
  // A row without a name keeps the current name.
  if (row.GetName()) name_ = *row.GetName();
}

void Table::setName(const std::vector<uint8_t>& bytes) {
  // The name stops at the first zero byte, or takes the whole vector when there is none; for
  // example, "classifier" followed by zero padding gives "classifier".
  auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  name_.assign(bytes.begin(), end);
}

std::shared_ptr<quarnel::openflow15::TableFeatures> Table::TableFeatures() const {
  auto features = quarnel::openflow15::NewTableFeatures(index_);
  features->Features = flag_;
  // The name field is a C string: at most 31 bytes and its terminating zero.
  std::fill(features->Name.begin(), features->Name.end(), uint8_t{0});
  // Guards the size() - 1 below, which would wrap around for an empty array.
  if (!features->Name.empty()) {
    // At most size() - 1 bytes are copied, so the last byte stays zero; a 40-character name in 32
    // bytes keeps its first 31.
    std::copy_n(name_.begin(), std::min<size_t>(name_.size(), features->Name.size() - 1), features->Name.begin());
  }
  features->MaxEntries = flow_limit_;
  return features;
}

Table& Table::WithFeatures(const quarnel::openflow15::TableFeatures& features) {
  index_ = features.TableID;
  flag_ = features.Features;
  setName(features.Name);
  flow_limit_ = features.MaxEntries;
  return *this;
}

Table& Table::WithStats(const quarnel::openflow15::TableStats& stats) {
  index_ = stats.TableId;
  active_count_ = stats.ActiveCount;
  lookup_count_ = stats.LookupCount;
  matched_count_ = stats.MatchedCount;
  return *this;
}

std::shared_ptr<FlowTableEntry> Table::NewFlow(const FlowMatch* match) {
  auto entry = vswitchd::NewFlow(match, this);
  std::string key = entry->Key();
  // A duplicate key throws before insertion, so the entry already stored stays in place.
  if (flows_.count(key)) throw ovs::errors::ErrFlowAlreadyExists();
  flows_.emplace(key, entry);
  return entry;
}

std::shared_ptr<FlowTableEntry> Table::GetFlow(uint64_t cookie) const {
  // A linear scan in key order; if several flows share a cookie, the one with the smallest key is
  // returned.
  for (const auto& [key, entry] : flows_) {
    if (entry->Cookie() == cookie) return entry;
  }
  throw ovs::errors::ErrFlowNotFound();
}

}  // namespace corvane::adapter::ovs::vswitchd
