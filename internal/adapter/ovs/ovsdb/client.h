// The engine's access layer to the switch database: operations in the manner
// of the switch's own configuration tool (add a bridge, add a port, set an
// interface's MTU) on typed records. Reads are answered from the monitored
// cache; every write is one transaction that also raises Open_vSwitch
// next_cfg and reads the raised value back, after which the writer waits
// until ovs-vswitchd reports (cur_cfg) that it has applied at least that
// configuration.
//
// Failures are thrown as errors::Error. A read of a row that does not exist
// fails with exactly the kind's not-found value of the switch error
// vocabulary (ErrBridgeNotFound, ...), and only then: a read that cannot
// tell (the connection is down, the cache is reloading) fails with an error
// that does not match any not-found value and wraps ErrNotConnected(), so an
// outage never reads as "no such row".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/connection.h"

namespace corvane::adapter::ovs::ovsdb {

using models::Bridge;
using models::Interface;
using models::LogTimestampExport;
using models::Mirror;
using models::OpenvSwitch;
using models::Pipeline;
using models::Port;
using models::QoS;
using models::QoSIngress;
using models::Queue;
using models::Vrf;

// How long a writer waits for ovs-vswitchd.
inline constexpr std::chrono::seconds kSyncTimeout{10};

// A transaction stopped by one of its own "wait" operations: the condition
// it re-checked on the server no longer held, and nothing was written.
const errors::Error& ErrConditionFailed();

// The not-found value of the switch error vocabulary for a table's rows.
const errors::Error& NotFoundOf(std::string_view table);

// The tables and columns the cache holds.
const std::vector<MonitorRequest>& MonitoredTables();

class Client {
 public:
  // Connects to `endpoint` ("unix:PATH" or "tcp:HOST:PORT"); the server must
  // carry the extended schema. Reconnection (per `options`) stops when `ctx`
  // ends.
  static std::unique_ptr<Client> NewClient(const context::Context& ctx, const std::string& endpoint,
                                           ConnectionOptions options = {});
  // The layer's logger: the context's logger narrowed to group "module" with
  // type=ovsdb, or the disabled logger when the context carries none.
  static log::Logger Log(const context::Context& ctx);
  // A context that carries that logger.
  static context::Context NewContext(const context::Context& ctx);

  // Starts the monitor of the cached tables; call once, before anything else.
  void Monitor(const context::Context& ctx);
  void Close();
  bool Connected() const { return db_->Connected(); }

  std::optional<OpenvSwitch> GetOpenvSwitch();

  // Bridges.
  void AddBridge(const context::Context& ctx, bool may_exist, Bridge& bridge, Port* port, Interface* iface);
  void DelBridge(const context::Context& ctx, const Bridge& bridge);
  void GetBridge(const context::Context& ctx, Bridge& bridge);
  std::vector<Bridge> FindBridge(const context::Context& ctx, const Bridge& pattern);
  void SetBridge(const context::Context& ctx, const Bridge& bridge);
  std::vector<Bridge> ListBridges(const context::Context& ctx);

  // Ports and patch pairs.
  void AddPort(const context::Context& ctx, bool may_exist, const Bridge& bridge, Port& port,
               std::vector<Interface>& interfaces);
  void AddPatch(const context::Context& ctx, bool may_exist, Bridge* bridge_a, Port* port_a, Interface* iface_a,
                Bridge* bridge_b, Port* port_b, Interface* iface_b);
  void GetPort(const context::Context& ctx, Port& port);
  std::vector<Port> FindPort(const context::Context& ctx, const Port& pattern);
  // With no columns: every non-empty column of the record.
  void SetPort(const context::Context& ctx, const Port& port, const std::vector<std::string>& columns = {});
  void DelPort(const context::Context& ctx, const Bridge& bridge, const Port& port);
  void DelPatch(const context::Context& ctx, const Bridge& bridge_a, const Port& port_a, const Bridge& bridge_b,
                const Port& port_b);
  Bridge PortToBridge(const context::Context& ctx, Port& port);
  void UnsetQoS(const context::Context& ctx, const Port& port, std::vector<Interface>& interfaces);

  // Interfaces and bond members.
  void GetInterface(const context::Context& ctx, Interface& iface);
  std::vector<Interface> FindInterface(const context::Context& ctx, const Interface& pattern);
  void SetInterface(const context::Context& ctx, const Interface& iface);
  void SetInterfacesMTU(const context::Context& ctx, const std::vector<Interface>& interfaces);
  void DelAddress(const context::Context& ctx, const Interface& iface);
  void AddBondIface(const context::Context& ctx, const Port& port, const std::vector<Interface>& interfaces);
  void DelBondIface(const context::Context& ctx, const Port& port, const std::vector<Interface>& interfaces);

  // QoS, queues and ingress QoS.
  void CreateQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues);
  void SetQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues);
  void DeleteQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues);
  void GetQoS(const context::Context& ctx, QoS& qos) { Get(ctx, qos); }
  std::vector<QoS> FindQoS(const context::Context& ctx, const QoS& pattern) { return Find(ctx, pattern); }
  std::vector<QoS> ListQoS(const context::Context& ctx) { return List<QoS>(ctx); }
  void CreateQoSIngress(const context::Context& ctx, const QoSIngress& qos);
  void GetQoSIngress(const context::Context& ctx, QoSIngress& qos) { Get(ctx, qos); }
  std::vector<QoSIngress> FindQoSIngress(const context::Context& ctx, const QoSIngress& pattern) {
    return Find(ctx, pattern);
  }
  std::vector<QoSIngress> ListQoSIngress(const context::Context& ctx) { return List<QoSIngress>(ctx); }
  void DeleteQoSIngress(const context::Context& ctx, const QoSIngress& qos);
  void CreateQueue(const context::Context& ctx, const Queue& queue);
  void DeleteQueue(const context::Context& ctx, const Queue& queue);
  void GetQueue(const context::Context& ctx, Queue& queue) { Get(ctx, queue); }

  // Flow tables and VRFs.
  void GetTable(const context::Context& ctx, models::FlowTable& table) { Get(ctx, table); }
  // Inserts the rows of the tables that have none and adds their numbers to
  // the bridge's flow_tables, in one transaction; under the write lock from
  // the first lookup to the end of the wait, so no other writer can insert
  // a row between the check and the commit. An existing row is skipped with
  // may-exist and fails the whole call (ErrTableAlreadyExists) without.
  void CreateTables(const context::Context& ctx, bool may_exist, const Bridge& bridge,
                    const std::vector<std::pair<uint8_t, models::FlowTable>>& tables);
  // Inserts the row only while no row holds its table_id: the server checks
  // that in the same transaction, so two writers (threads or processes)
  // never store one routing table number twice. A taken number fails with
  // ErrVrfAlreadyExists.
  void CreateVrf(const context::Context& ctx, const Vrf& vrf);
  void DeleteVrf(const context::Context& ctx, const Vrf& vrf);
  void GetVrf(const context::Context& ctx, Vrf& vrf) { Get(ctx, vrf); }
  std::vector<Vrf> ListVrf(const context::Context& ctx) { return List<Vrf>(ctx); }

  // Mirrors.
  void CreateMirror(const context::Context& ctx, const Bridge& bridge, const Mirror& mirror);
  void GetMirror(const context::Context& ctx, Mirror& mirror) { Get(ctx, mirror); }
  std::vector<Mirror> FindMirror(const context::Context& ctx, const Mirror& pattern) { return Find(ctx, pattern); }
  std::vector<Mirror> ListMirror(const context::Context& ctx) { return List<Mirror>(ctx); }
  void SetMirror(const context::Context& ctx, const Mirror& mirror);
  void DeleteMirror(const context::Context& ctx, const Bridge& bridge, const Mirror& mirror);

  // Pipelines.
  void CreatePipeline(const context::Context& ctx, const Bridge& bridge, const Pipeline& pipeline);
  void GetPipeline(const context::Context& ctx, Pipeline& pipeline) { Get(ctx, pipeline); }
  void SetPipeline(const context::Context& ctx, const Pipeline& pipeline) { Update(ctx, pipeline); }
  void AttachPipeline(const context::Context& ctx, const Bridge& bridge, const Pipeline& pipeline);

  // Log-timestamp export collectors. The engine writes their configuration
  // columns only; `statistics` belongs to the exporter.
  void GetLogTimestampExport(const context::Context& ctx, LogTimestampExport& lte) { Get(ctx, lte); }
  std::vector<LogTimestampExport> ListLogTimestampExport(const context::Context& ctx) {
    return List<LogTimestampExport>(ctx);
  }
  void CreateLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                const LogTimestampExport& lte);
  void SetLogTimestampExport(const context::Context& ctx, const LogTimestampExport& lte);
  void AttachLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                const LogTimestampExport& lte);
  void DetachLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                const LogTimestampExport& lte);
  void DeleteLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                const LogTimestampExport& lte);

  // Rows of the other cached tables, created and deleted with their bridge
  // references: QoS, queues, ingress QoS, VRFs, mirrors, pipelines and
  // log-timestamp export collectors.
  template <typename R>
  void Get(const context::Context& ctx, R& record);
  template <typename R>
  std::vector<R> Find(const context::Context& ctx, const R& pattern);
  template <typename R>
  std::vector<R> List(const context::Context& ctx);
  // Inserts the rows and adds each to `column` of the given bridges.
  void CreateAttached(const context::Context& ctx, const std::vector<const models::Model*>& rows,
                      const std::vector<const Bridge*>& bridges, const std::string& bridge_column);
  // Updates the row: the given columns, or every non-empty one.
  void Update(const context::Context& ctx, const models::Model& row, const std::vector<std::string>& columns = {});
  // Removes the row from `column` of the given bridges and deletes it.
  void DeleteAttached(const context::Context& ctx, const models::Model& row, const std::vector<const Bridge*>& bridges,
                      const std::string& bridge_column);
  // Adds the row to / removes it from `column` of the bridges, leaving the row.
  void Attach(const context::Context& ctx, const models::Model& row, const std::vector<const Bridge*>& bridges,
              const std::string& bridge_column, bool attach);

  // The commit path of every writer: the operations plus the next_cfg
  // increment in one transaction, then the wait for ovs-vswitchd. Public for
  // callers that compose their own operations.
  void SyncTransact(const context::Context& ctx, std::chrono::milliseconds timeout, Json operations);

 private:
  Client() = default;

  Json transact(const context::Context& ctx, const Json& operations, uint64_t* generation = nullptr);
  void syncTransact(const context::Context& ctx, std::chrono::milliseconds timeout, Json operations);
  std::optional<OpenvSwitch> getOpenvSwitch();
  void checkConflicts(const std::string& name);
  void get(models::Model& record, const errors::Error& not_found);
  // True when the row is cached, false when the cache (in step with the
  // server) has none; throws when it cannot tell.
  bool exists(models::Model& record);
  template <typename R>
  std::vector<R> find(const R& pattern);
  Bridge portToBridge(Port& port);
  Json buildAddPortOps(const Bridge& bridge, Port& port, const std::vector<Interface>& interfaces);
  Json buildDelPortOps(const Bridge& bridge, const Port& port);
  // An update of every non-empty mutable column, or of the given ones.
  Json update(const models::Model& record, const std::vector<std::string>& columns = {});

  // The exclusive and the shared side of mu_, each waited for no longer
  // than the caller's context allows (its deadline, its cancellation): a
  // writer waiting for ovs-vswitchd keeps nobody past their own deadline.
  std::unique_lock<std::shared_timed_mutex> writeLock(const context::Context& ctx);
  std::shared_lock<std::shared_timed_mutex> readLock(const context::Context& ctx);

  std::unique_ptr<Connection> db_;
  // Writers hold it exclusively across both of their transactions, so the
  // layer's commits never interleave; readers share it.
  std::shared_timed_mutex mu_;
};

// ---- operation builders (RFC 7047 operations from records) ----
namespace ops {
// The condition that selects the record's row: by _uuid, else by name.
Json Where(const models::Model& record);
Json Insert(const models::Model& record);
// Without a column list: every non-empty column but `immutable` ones.
Json Update(const models::Model& record, const std::vector<std::string>& columns = {},
            const std::vector<std::string>& immutable = {});
Json Mutate(const models::Model& record, const std::string& column, const std::string& mutator, Json value);
Json Delete(const models::Model& record);
Json UUIDSet(const std::vector<std::string>& uuids);
}  // namespace ops

// ---- templates ----

template <typename R>
void Client::Get(const context::Context& ctx, R& record) {
  auto lock = readLock(ctx);
  get(record, NotFoundOf(R::kTable));
}

template <typename R>
std::vector<R> Client::find(const R& pattern) {
  std::vector<R> out;
  for (auto& row : db_->List(R::kTable, [&](const models::Model& m) { return static_cast<const R&>(m).Matches(pattern); })) {
    out.push_back(std::move(static_cast<R&>(*row)));
  }
  return out;
}

template <typename R>
std::vector<R> Client::Find(const context::Context& ctx, const R& pattern) {
  auto lock = readLock(ctx);
  return find(pattern);
}

template <typename R>
std::vector<R> Client::List(const context::Context& ctx) {
  auto lock = readLock(ctx);
  std::vector<R> out;
  for (auto& row : db_->List(R::kTable, nullptr)) out.push_back(std::move(static_cast<R&>(*row)));
  return out;
}

}  // namespace corvane::adapter::ovs::ovsdb
