// What every network pipeline kind shares: the kind records (type word,
// version, table layout) described once as data, the pipeline identifier of
// a network, the system cookie, and the table frame that a kind's record
// embeds (the switch facade's `Topology`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/adapter/ovs/pipeline.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/table.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/uuid/uuid.h"

namespace corvane::usecase::networks::pipelines {

namespace vswitchd = adapter::ovs::vswitchd;

// "invalid model": a row of another kind or version.
const errors::Error& ErrInvalidModel();

// One table, or one chain of tables, of a kind's layout. A chain of
// `count` members occupies numbers first .. first+count-1, named
// "NAME(1)" .. "NAME(count)".
struct TableSpec {
  uint8_t first;
  std::string_view name;
  uint8_t count = 1;  // 1: a plain table
};

struct KindInfo {
  std::string_view type;
  int64_t version;
  std::vector<TableSpec> tables;  // ascending by number
};

// The six kinds, in the order "default", "datalink", "mgmt", "storage",
// "external", "blackhole".
const std::vector<KindInfo>& Kinds();
// The kind of this type word, or nullptr.
const KindInfo* FindKind(std::string_view type);

// The member name of a chain: "%s(%d)".
std::string stageName(std::string_view name, int stage);

// The pipeline row identifier of a network: the version 3 UUID of the
// network's UUID and the 8 bytes "pipeline".
uuid::UUID PipelineID(const uuid::UUID& network);

// (0x0000, 0xFFFF, 0xFFFF, priority).
uint64_t newSystemCookie(uint16_t priority);
// Bits 16 to 47 all ones; learned flows of system learn actions count too.
bool isSystemCookie(uint64_t cookie);

// The tables of one pipeline and the switch it is bound to: the facade's
// table frame, with what the kinds add to it.
class Frame : public adapter::ovs::Topology {
 public:
  // A declared number keeps its table and takes the new name. Throws for a
  // number above 253.
  std::shared_ptr<vswitchd::Table> AddTable(uint8_t number, const std::string& name);
  // Every flow of every table, in table, priority and key order.
  std::vector<std::shared_ptr<vswitchd::FlowTableEntry>> Flows() const;
  // Empties every slot and unbinds the switch.
  void Reset() { static_cast<adapter::ovs::Topology&>(*this) = adapter::ovs::Topology(); }
};

// What the firewall asks of a pipeline that carries customer flows (rules of
// networks and virtual machines). Only the default and the management kinds
// offer it; the firewall finds it on a bridge's pipeline by a cast.
class CustomerFlows {
 public:
  virtual ~CustomerFlows() = default;
  // A flow with a table and a match, no system cookie, in one of the kind's
  // rule tables.
  virtual bool IsCustomerFlow(const vswitchd::FlowTableEntry* flow) const = 0;
  // The rule index the flow was made from.
  virtual uint32_t CountRuleIndex(const vswitchd::FlowTableEntry* flow) const = 0;
  // The name the firewall reports for the flow's table; empty without one.
  virtual std::string TableNameOf(const vswitchd::FlowTableEntry* flow) const = 0;
  virtual vswitchd::Table* TableEgressProcessing() const = 0;
  virtual vswitchd::Table* TableEgressGlobal() const = 0;
};

// A flow made in the table under its system cookie; throws the flow kind's
// "already exists" error for a key the table holds. An absent match is the
// empty match of priority 32768.
std::shared_ptr<vswitchd::FlowTableEntry> newSystemFlow(vswitchd::Table* table, const vswitchd::FlowMatch* match);
// The same flow, bound to the table's number but not added to its set.
std::shared_ptr<vswitchd::FlowTableEntry> newDetachedSystemFlow(vswitchd::Table* table,
                                                                const vswitchd::FlowMatch* match);

// Go's %q of a string: double quotes, with \" \\ and control bytes escaped.
std::string Quote(std::string_view text);

}  // namespace corvane::usecase::networks::pipelines
