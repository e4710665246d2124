// The facade's switch: one bridge as the engine creates, reads, programs and
// deletes it. It holds the bridge's row (and its local port), 255 table
// slots (table numbers 0 to 254; 255 means "all tables" in OpenFlow and has
// no slot), the meters to put on the bridge, and serves the session layer's
// Switch interface so that sessions and snapshots find its tables and meters.
//
// A switch lives for one request and is used by one task: its slots and
// meters have no lock. Operations that reach Open vSwitch run in the facade
// frame (client.h); each change of flows, groups or meters is followed, in
// the same session, by a new snapshot of the bridge.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/pipeline.h"
#include "internal/adapter/ovs/vswitchd/client.h"
#include "internal/adapter/ovs/vswitchd/sequence.h"

namespace corvane::adapter::ovs {

namespace option {
struct AddGroup {
  bool MayExist = false;
};
struct AddMeter {
  bool MayExist = false;
};
}  // namespace option

using vswitchd::FlowList;
using vswitchd::FlowPredicate;
using vswitchd::GroupPtr;
using vswitchd::MeterPtr;
using TablePtr = std::shared_ptr<vswitchd::Table>;

class Switch;
using SwitchOption = std::function<void(Switch&)>;

SwitchOption WithLocalPort(Port port, Interface iface);
SwitchOption WithMeter(const std::vector<MeterPtr>& meters);

class Switch final : public vswitchd::Switch {
 public:
  static constexpr size_t kTableSlots = 255;

  explicit Switch(ovsdb::models::Bridge bridge) : bridge_(std::move(bridge)) {}

  // ---- in memory ----
  uuid::UUID ID() const override;
  std::string Name() const override { return bridge_.GetName(); }
  ovsdb::models::Bridge Bridge() const override { return bridge_; }
  ovsdb::models::Bridge& BridgeRecord() { return bridge_; }
  TablePtr NewTable(uint8_t number, const std::string& name) override;
  TablePtr GetTable(uint8_t number) override;
  void SetTable(const TablePtr& table);
  // Visits the tables in number order until the visitor returns false.
  void Tables(const std::function<bool(uint8_t, const TablePtr&)>& visit) const;
  vswitchd::Seq<TablePtr> IterTables() const;
  MeterPtr NewMeter(uint32_t id) override;
  MeterPtr GetMeter(uint32_t id) override;
  const vswitchd::MeterMap& Meters() const { return meters_; }
  // The bridge's snapshot: "<snapshot directory>/<bridge>.ofp"; the
  // directory is /var/run/openvswitch unless the client was told otherwise.
  std::string runRuleFileName() const;

  // ---- tables on the switch daemon and in the database ----
  void DumpTables(const context::Context& ctx);
  void DumpTableFeatures(const context::Context& ctx);
  void ModTables(const context::Context& ctx, const std::vector<TablePtr>& tables);
  void ResolveTables(const context::Context& ctx);

  // ---- flows, groups, meters: change, then snapshot in the same session ----
  // No list: every flow of every table.
  void AddFlows(const context::Context& ctx, const FlowList* flows);
  void ModFlows(const context::Context& ctx, const FlowList& flows);
  void ReplaceFlows(const context::Context& ctx, const std::string& path);
  void ReplaceFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate);
  void BundleFlows(const context::Context& ctx, const FlowList& deletes, const FlowList& modifies,
                   const FlowList& adds);
  void ReplaceFlow(const context::Context& ctx, const FlowList& flows, const FlowPredicate* predicate);
  void DelFlows(const context::Context& ctx, uint8_t command, const FlowList* flows) override;
  void AddGroup(const context::Context& ctx, option::AddGroup opt, const GroupPtr& group);
  void AddGroups(const context::Context& ctx, const vswitchd::Seq<GroupPtr>& groups);
  void DelGroups(const context::Context& ctx, const vswitchd::Seq<GroupPtr>& groups);
  void ModGroups(const context::Context& ctx, const vswitchd::Seq<GroupPtr>& groups);
  void AddMeter(const context::Context& ctx, option::AddMeter opt, const MeterPtr& meter);
  void AddMeters(const context::Context& ctx, option::AddMeter opt, const vswitchd::Seq<MeterPtr>& meters);

  // ---- reads and flow files: no snapshot ----
  FlowList DumpFlows(const context::Context& ctx, const FlowList* templates);
  std::vector<GroupPtr> DumpGroups(const context::Context& ctx, uint32_t group_id);
  std::vector<MeterPtr> DumpMeters(const context::Context& ctx, uint32_t meter_id);
  void SaveFlows(const context::Context& ctx, const std::string& path);
  void SaveFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate);

  // ---- ports and patches (ports.cpp) ----
  // The switch's `error` column of an interface it could not create fails
  // the call with its lines joined by "; "; the rows stay.
  void AddPort(const context::Context& ctx, bool may_exist, Port& port, std::vector<Interface>& interfaces);
  void AddPatch(const context::Context& ctx, bool may_exist, Port& port, Interface& iface, Switch& peer,
                Port& peer_port, Interface& peer_iface);
  void DelPort(const context::Context& ctx, Port& port, std::vector<Interface>& interfaces);
  void DelPatch(const context::Context& ctx, Port& port, Switch& peer, Port& peer_port);
  std::vector<Port> ListPorts(const context::Context& ctx);
  std::vector<Port> FindPort(const context::Context& ctx, const Port& pattern);
  std::vector<quarnel::openflow15::Port> DumpPortsDesc(const context::Context& ctx);
  void ModPort(const context::Context& ctx, Interface& iface, uint32_t config, uint32_t mask);
  void ModPortForward(const context::Context& ctx, Interface& iface);
  void ModPortNoForward(const context::Context& ctx, Interface& iface);

  // ---- pipeline (pipeline.cpp) ----
  const PipelinePtr& GetPipeline() const { return pipeline_; }
  // Binds the pipeline (none unbinds) and applies it.
  void ApplyPipeline(const context::Context& ctx, PipelinePtr pipeline);
  // Rebuilds the pipeline from the bridge's Pipeline row and applies it.
  void ResolvePipeline(const context::Context& ctx);
  void resolvePipelineLocked(Client& c, const context::Context& ctx);

  // ---- lifecycle ----
  // Writes the bridge with its local port and table rows, puts the meters
  // on it, then replays its snapshot (may-exist) or installs every flow and
  // writes a new snapshot.
  void Create(const context::Context& ctx, bool may_exist);
  // Rebuilds the switch from the database: bridge row, tables, pipeline.
  void Get(const context::Context& ctx);
  // Deletes the bridge row, then its snapshot file.
  void Delete(const context::Context& ctx);

  // Internal forms for work that already runs in a frame.
  void dumpTablesLocked(Client& c, const context::Context& ctx);
  void resolveTablesLocked(Client& c, const context::Context& ctx);
  void getLocked(Client& c, const context::Context& ctx);

 private:
  friend SwitchOption WithLocalPort(Port port, Interface iface);
  friend SwitchOption WithMeter(const std::vector<MeterPtr>& meters);
  // The facade frame, a session on this bridge, `change`, then the snapshot
  // in the same session.
  void changeAndSave(const context::Context& ctx, const std::function<void(vswitchd::Session&, const context::Context&)>& change);
  FlowList allFlows() const;
  // A session for a change. When the client cannot vouch for the bridge's
  // state (the switch daemon restarted since it last did), the snapshot is
  // replayed first, or the pipeline's flows installed when there is no
  // usable snapshot, so the snapshot saved after the change is never taken
  // of a forgotten bridge.
  std::unique_ptr<vswitchd::Session> sessionForChange(Client& c, const context::Context& ctx);
  // Replays the bridge's snapshot. True when the bridge now holds it; false
  // when there is none, or when it was corrupt or implausible (it is then
  // moved aside as "<path>.corrupt" and logged): the caller installs the
  // pipeline's flows.
  bool restoreSnapshot(Client& c, vswitchd::Session& session, const context::Context& ctx);

  ovsdb::models::Bridge bridge_;
  std::optional<Port> port_;
  std::optional<Interface> iface_;
  std::array<TablePtr, kTableSlots> tables_{};
  vswitchd::MeterMap meters_;
  PipelinePtr pipeline_;
};

std::unique_ptr<Switch> NewSwitch(Bridge bridge, const std::vector<SwitchOption>& options = {});

std::vector<Port> ListPorts(const context::Context& ctx, Bridge& bridge);
void GetPort(const context::Context& ctx, Port& port);
std::vector<Port> FindPort(const context::Context& ctx, const Port& pattern);
void SetPort(const context::Context& ctx, const Port& port, const std::vector<std::string>& columns = {});
Bridge PortToBridge(const context::Context& ctx, Port& port);

// A new empty flow match.
vswitchd::FlowMatch NewMatch();

}  // namespace corvane::adapter::ovs
