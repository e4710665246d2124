// What every network pipeline kind shares: the kind records (type word,
// version, table layout) described once as data, the pipeline identifier of
// a network, the system cookie, and the table frame (`Topology`) that a
// kind's record embeds.
//
// `Topology` here is the least the kinds need of the switch facade's frame:
// 254 table slots and the bound switch. It is the one place that stands in
// for the facade; when the facade's own frame lands, the kinds embed that one
// instead and this class goes, with no change to the kinds' flow builders.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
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

// The tables of one pipeline and the switch it is bound to.
class Topology {
 public:
  static constexpr int kTableCount = 254;

  // A declared number keeps its table and takes the new name. Throws for a
  // number above 253.
  std::shared_ptr<vswitchd::Table> AddTable(uint8_t number, const std::string& name);
  vswitchd::Switch* Switch() const { return switch_; }
  // The table declared under this number, or nullptr.
  std::shared_ptr<vswitchd::Table> Table(uint8_t number) const;
  // Every declared table, ascending, until visit returns false.
  void Tables(const std::function<bool(uint8_t, const std::shared_ptr<vswitchd::Table>&)>& visit) const;
  // Binds the switch and every declared table to it. Throws the not-found
  // error without a switch.
  void Apply(const context::Context& ctx, vswitchd::Switch* sw);
  // Every flow of every table, in table, priority and key order.
  std::vector<std::shared_ptr<vswitchd::FlowTableEntry>> Flows() const;
  // Empties every slot and unbinds the switch.
  void Reset();

 private:
  std::array<std::shared_ptr<vswitchd::Table>, kTableCount> tables_{};
  vswitchd::Switch* switch_ = nullptr;
};

// What a pipeline asks of the switch facade once its bridge is running:
// one ordered, atomic bundle of flow changes (after which the facade saves
// the bridge's flow snapshot) and the update of the pipeline's row.
class PipelineFacade {
 public:
  virtual ~PipelineFacade() = default;
  virtual void BundleFlows(const context::Context& ctx, vswitchd::Switch& sw,
                           const std::vector<std::shared_ptr<vswitchd::FlowTableEntry>>& deletes,
                           const std::vector<std::shared_ptr<vswitchd::FlowTableEntry>>& modifies,
                           const std::vector<std::shared_ptr<vswitchd::FlowTableEntry>>& adds) = 0;
  virtual void SetPipeline(const context::Context& ctx, vswitchd::Switch& sw,
                           const adapter::ovs::ovsdb::models::Pipeline& row) = 0;
  // The bridge's flows that match any of the filters (table, cookie under
  // its mask), in the order of the switch's reply.
  virtual std::vector<std::shared_ptr<vswitchd::FlowTableEntry>> DumpFlows(
      const context::Context& ctx, vswitchd::Switch& sw,
      const std::vector<std::shared_ptr<vswitchd::FlowTableEntry>>& filters) = 0;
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
