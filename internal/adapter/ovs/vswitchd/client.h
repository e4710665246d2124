// The switch client and its sessions: at most one OpenFlow connection per
// bridge, lent to one session at a time in arrival order, and every
// operation a session runs on that connection (flows, groups, meters,
// ports, tables, snapshots and flow files).
//
// Use: NewSession, any number of operations, then Close exactly once (the
// destructor closes a session that was not closed).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/adapter/ovs/ovsdb/models/records.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/group.h"
#include "internal/adapter/ovs/vswitchd/meter.h"
#include "internal/adapter/ovs/vswitchd/port.h"
#include "internal/adapter/ovs/vswitchd/snapshot.h"
#include "internal/adapter/ovs/vswitchd/table.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/quarnel/openflow15/multipart.h"

namespace corvane::adapter::ovs::vswitchd {

namespace controller {
class Controller;
}

inline constexpr const char* kDefaultRunDirectory = "/var/run/openvswitch";
// The directory of bridge snapshots, whatever run directory is configured.
inline constexpr const char* kSnapshotDirectory = "/var/run/openvswitch";

using FlowList = std::vector<std::shared_ptr<FlowTableEntry>>;

class Session;

class Client {
 public:
  // Without a run directory, sockets are looked up in /var/run/openvswitch.
  // The shared form is the owner's variable, read at every connection.
  explicit Client(std::shared_ptr<const std::string> run_directory);
  explicit Client(std::optional<std::string> run_directory = std::nullopt);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The context's logger (or the process default) with module.type.
  log::Logger Log(const context::Context& ctx) const;
  // Log's logger with switch.name, and a context that carries it.
  std::pair<context::Context, log::Logger> WithLogger(const context::Context& ctx, const Switch& sw) const;

  // Waits until the session holds the bridge's connection; throws the
  // context's error when it ends first.
  std::unique_ptr<Session> NewSession(const context::Context& ctx, Switch& sw);

  // Each opens a session on the switch, runs the session operation of the
  // same name and closes the session.
  FlowList DumpFlows(const context::Context& ctx, Switch& sw, const FlowList* templates);
  std::vector<GroupPtr> DumpGroups(const context::Context& ctx, Switch& sw, uint32_t group_id);
  std::vector<quarnel::openflow15::Port> DumpPortsDesc(const context::Context& ctx, Switch& sw);
  void DumpTables(const context::Context& ctx, Switch& sw);
  void DumpTableFeatures(const context::Context& ctx, Switch& sw);
  void ModTables(const context::Context& ctx, Switch& sw, const std::vector<std::shared_ptr<Table>>& tables);
  void SaveFlows(const context::Context& ctx, Switch& sw, const std::string& path);
  void SaveFlowsScoped(const context::Context& ctx, Switch& sw, const std::string& path,
                       const FlowPredicate* predicate);

  // The management socket of a bridge.
  std::string socketPath(const std::string& bridge) const;
  std::shared_ptr<controller::Controller> getController(const context::Context& ctx,
                                                        const ovsdb::models::Bridge& bridge);
  std::shared_ptr<controller::Controller> newController(const context::Context& ctx,
                                                        const ovsdb::models::Bridge& bridge);
  // Hands the connection to the next waiter, or takes it out of the table
  // and closes it (after the table's lock is let go).
  std::optional<errors::Error> releaseController(const context::Context& ctx, const ovsdb::models::Bridge& bridge);
  // How many bridges have a connection (for tests).
  size_t connections() const;

 private:
  template <typename F>
  auto withSession(const context::Context& ctx, Switch& sw, F&& f);

  std::shared_ptr<const std::string> runningDirectory_;
  mutable std::mutex mu_;  // guards controllers_
  std::unordered_map<std::string, std::shared_ptr<controller::Controller>> controllers_;
};

class Session {
 public:
  Session(Switch& sw, std::shared_ptr<controller::Controller> ctrl, log::Logger logger, context::Context ctx,
          Client& client);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Gives the connection up (to the next waiter, or closes it); logs and
  // throws a failure. A second call does nothing.
  void Close();

  Switch& GetSwitch() const { return *sw_; }
  const log::Logger& Logger() const { return log_; }
  const std::shared_ptr<controller::Controller>& Controller() const { return ctrl_; }

  // ---- flows ----
  void AddFlow(const context::Context& ctx, const FlowList& entries);
  void ModFlows(const context::Context& ctx, const FlowList& entries);
  // Command 3 or 4; no list deletes every flow of every table.
  void DelFlows(const context::Context& ctx, uint8_t command, const FlowList* entries);
  void BundleFlows(const context::Context& ctx, const FlowList& deletes, const FlowList& modifies,
                   const FlowList& adds);
  // No templates: every flow of every table.
  FlowList DumpFlows(const context::Context& ctx, const FlowList* templates);

  // ---- snapshots ----
  void SaveSnapshot(const context::Context& ctx, const std::string& path);
  // Throws ErrNothingToReplace when the bridge already has the file's state.
  // The file must be a sealed bridge snapshot (Snapshot::ReadSealed); `check`
  // may refuse it before anything is sent.
  void OfpReplace(const context::Context& ctx, const std::string& path, const SnapshotCheck* check = nullptr);

  // ---- groups ----
  std::vector<GroupPtr> DumpGroups(const context::Context& ctx, uint32_t group_id);
  void AddGroup(const context::Context& ctx, bool may_exist, const GroupPtr& group);
  void AddGroups(const context::Context& ctx, const Seq<GroupPtr>& groups);
  void DelGroups(const context::Context& ctx, const Seq<GroupPtr>& groups);
  void ModGroups(const context::Context& ctx, const Seq<GroupPtr>& groups);

  // ---- meters ----
  // Throws ErrMeterNotFound for an id the switch does not know.
  std::vector<MeterPtr> DumpMeters(const context::Context& ctx, uint32_t meter_id);
  void AddMeter(const context::Context& ctx, bool may_exist, const MeterPtr& meter);
  void AddMeters(const context::Context& ctx, bool may_exist, const Seq<MeterPtr>& meters);

  // ---- ports ----
  std::vector<quarnel::openflow15::Port> DumpPortsDesc(const context::Context& ctx);
  void ModPort(const context::Context& ctx, uint32_t port, const quarnel::util::Bytes& hwaddr, uint32_t config,
               uint32_t mask);

  // ---- tables ----
  void DumpTables(const context::Context& ctx);
  void DumpTableFeatures(const context::Context& ctx);
  void ModTables(const context::Context& ctx, const std::vector<std::shared_ptr<Table>>& tables);

  // ---- flow files ----
  void AddFlows(const context::Context& ctx, const std::string& path);
  void SaveFlows(const context::Context& ctx, const std::string& path);
  void SaveFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate);
  // Throws ErrNothingToReplace when nothing differs.
  void ReplaceFlow(const context::Context& ctx, const FlowList& entries, const FlowPredicate* predicate);
  void ReplaceFlows(const context::Context& ctx, const std::string& path);
  void ReplaceFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate);

  // ---- workers ----
  void modFlows(const context::Context& ctx, uint8_t command, const FlowList* entries);
  FlowList dumpFlows(const context::Context& ctx, const FlowTableEntry& templ);
  Snapshot dumpSnapshot(const context::Context& ctx);
  void ofpReplace(const context::Context& ctx, const std::string& path, const SnapshotCheck* check);
  std::vector<GroupPtr> dumpGroups(const context::Context& ctx, uint32_t group_id);
  void modGroup(const context::Context& ctx, bool may_exist, const GroupPtr& group);
  void modGroups(const context::Context& ctx, uint16_t command, const Seq<GroupPtr>& groups);
  std::vector<MeterPtr> dumpMeters(const context::Context& ctx, uint32_t meter_id);
  void modMeter(const context::Context& ctx, bool may_exist, const MeterPtr& meter);
  void modMeters(const context::Context& ctx, bool may_exist, const Seq<MeterPtr>& meters);
  std::vector<quarnel::openflow15::Port> dumpPortsDesc(const context::Context& ctx);
  std::vector<PortPtr> dumpPorts(const context::Context& ctx);
  void modPort(const context::Context& ctx, uint32_t port, const quarnel::util::Bytes& hwaddr, uint32_t config,
               uint32_t mask);
  void dumpTables(const context::Context& ctx);
  void dumpTableFeatures(const context::Context& ctx);
  void modTables(const context::Context& ctx, const std::vector<std::shared_ptr<Table>>& tables);
  void addFlows(const context::Context& ctx, const std::string& path);
  FlowMap readFlowsFromSwitch(const context::Context& ctx);
  void replaceFlow(const context::Context& ctx, const FlowList& entries, const FlowPredicate* predicate);
  void replaceFlows(const context::Context& ctx, const std::string& path);
  void replaceFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate);

  // The table with this number, made (with this name) when the switch has
  // none yet.
  std::shared_ptr<Table> tableFor(uint8_t number, const std::string& name);

 private:
  enum class Quiet { kNone, kNothingToReplace, kNothingToSave };
  // Logs msg, runs f, logs msg + " failed"/" succeeded" (or the quiet
  // outcome) and passes f's result or error on unchanged.
  template <typename F>
  auto frame(const char* msg, F&& f, Quiet quiet = Quiet::kNone);

  Switch* sw_;
  std::shared_ptr<controller::Controller> ctrl_;
  log::Logger log_;
  context::Context ctx_;  // the session's own context, for the release
  Client* client_;
  bool closed_ = false;
};

// The modification requests of ModTables: at most 1023 features records fit
// one request, and a bridge has at most 255 tables; more throws.
std::shared_ptr<quarnel::openflow15::MultipartRequest> tableFeaturesRequest(
    const std::vector<std::shared_ptr<Table>>& tables);

}  // namespace corvane::adapter::ovs::vswitchd
