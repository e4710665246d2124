// One OpenFlow table of a bridge, the bridge as the flow model sees it, and
// the statistics the switch reports for one flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/context/context.h"
#include "pkg/uuid/uuid.h"

namespace corvane::quarnel::openflow15 {
class Stats;
}

namespace corvane::adapter::ovs::vswitchd {

class FlowTableEntry;
class Table;

class Meter;

// A bridge as the flow model and the session operations see it; the
// switch facade's object implements it.
//
// A switch owns its tables, but a table (and through it an entry) may be
// kept past the switch: by a pipeline, a caller, a deletion in flight. So a
// table refers to its switch only through WeakRef(), which expires when the
// switch is destroyed, however the switch itself is owned (on the stack, in
// a unique or a shared pointer). A switch is used by one task at a time: what
// a table hands out is for use within that task, not to keep.
class Switch {
 public:
  Switch() = default;
  // A copy is another switch: references to the original do not follow it.
  Switch(const Switch&) {}
  Switch& operator=(const Switch&) { return *this; }
  virtual ~Switch() = default;

  // A reference to this switch that expires with it.
  std::weak_ptr<Switch> WeakRef() { return std::shared_ptr<Switch>(alive_, this); }

  // The bridge's row; its name keys the bridge's connection and names its
  // management socket.
  virtual ovsdb::models::Bridge Bridge() const = 0;
  // Deletes the flows with command 3 or 4 in one bundle.
  virtual void DelFlows(const context::Context& ctx, uint8_t command,
                        const std::vector<std::shared_ptr<FlowTableEntry>>* entries) = 0;
  // Throws ErrMeterNotFound for an id without a meter record.
  virtual std::shared_ptr<Meter> GetMeter(uint32_t id) = 0;
  // Throws ErrTableNotFound for a number without a table.
  virtual std::shared_ptr<Table> GetTable(uint8_t number) = 0;
  virtual uuid::UUID ID() const = 0;
  virtual std::string Name() const = 0;
  // Registers a new meter record; throws ErrMeterAlreadyExists.
  virtual std::shared_ptr<Meter> NewMeter(uint32_t id) = 0;
  // Throws ErrTableAlreadyExists for a number that has a table.
  virtual std::shared_ptr<Table> NewTable(uint8_t number, const std::string& name) = 0;

 private:
  // Owned by this object alone; references alias it.
  std::shared_ptr<const char> alive_ = std::make_shared<const char>('\0');
};

struct FlowStats {
  std::chrono::nanoseconds Duration{0};
  std::chrono::nanoseconds IdleTimeout{0};  // time since the flow last matched
  uint32_t FlowCount = 0;
  uint64_t PacketCount = 0;
  uint64_t ByteCount = 0;

  // Takes the statistics the switch reports; others are skipped.
  void UnmarshalMessage(const quarnel::openflow15::Stats& stats);
};
std::shared_ptr<FlowStats> NewFlowStats();

class Table : public std::enable_shared_from_this<Table> {
 public:
  Table(uint8_t index, std::string name, Switch* sw);

  const uuid::UUID& ID() const { return id_; }
  void SetID(const uuid::UUID& id) { id_ = id; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  uint8_t Index() const { return index_; }
  // The switch while it lives; null once it is gone or when there is none.
  Switch* GetSwitch() const { return sw_.lock().get(); }
  void SetSwitch(Switch* sw);
  // The flows made in this table, by flow key (the map itself).
  std::map<std::string, std::shared_ptr<FlowTableEntry>>& GetFlows() { return flows_; }
  uint32_t FlowLimit() const { return flow_limit_; }
  uint32_t Flag() const { return flag_; }
  void SetEgressFirst() { flag_ |= 0x10; }
  uint32_t ActiveCount() const { return active_count_; }
  uint64_t LookupCount() const { return lookup_count_; }
  uint64_t MatchedCount() const { return matched_count_; }

  // This table as a table-features entry (command 0; the session sets it):
  // its number, flags, the first 32 bytes of its name and its flow limit.
  std::shared_ptr<quarnel::openflow15::TableFeatures> TableFeatures() const;
  // Takes number, flags, name and flow limit from a table-features reply.
  Table& WithFeatures(const quarnel::openflow15::TableFeatures& features);
  // Takes number and counters from a table-statistics reply.
  Table& WithStats(const quarnel::openflow15::TableStats& stats);

  // The name, or the number when there is none.
  std::string String() const;
  ovsdb::models::FlowTable FlowTable() const;
  // Adopts the row's identifier and, when it has one, its name.
  void ApplyModel(const ovsdb::models::FlowTable& row);

  // Makes a flow in this table; throws ErrFlowAlreadyExists for a flow key
  // the table holds already.
  std::shared_ptr<FlowTableEntry> NewFlow(const FlowMatch* match);
  // A flow with this cookie; throws ErrFlowNotFound.
  std::shared_ptr<FlowTableEntry> GetFlow(uint64_t cookie) const;

  void setName(const std::vector<uint8_t>& bytes);

 private:
  uuid::UUID id_;
  std::string name_;
  uint8_t index_;
  std::weak_ptr<Switch> sw_;
  std::map<std::string, std::shared_ptr<FlowTableEntry>> flows_;
  uint32_t flow_limit_ = 1000000;
  uint32_t flag_ = 0;
  uint32_t active_count_ = 0;
  uint64_t lookup_count_ = 0;
  uint64_t matched_count_ = 0;
};

std::shared_ptr<Table> NewTable(uint8_t index, const std::string& name, Switch* sw);

}  // namespace corvane::adapter::ovs::vswitchd
