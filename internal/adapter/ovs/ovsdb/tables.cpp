// The access layer's operations on QoS, queues, ingress QoS, VRFs, mirrors,
// pipelines and log-timestamp export collectors.
#include <mutex>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/ovsdb/client.h"

namespace corvane::adapter::ovs::ovsdb {

namespace ovserr = ::corvane::adapter::ovs::errors;

namespace {

// The collector columns the engine owns; `statistics` is the exporter's.
const std::vector<std::string> kCollectorConfigColumns = {
    "cache_timeout", "cache_total_packets", "external_ids", "other_config",
    "protocol",      "sampling",            "target",       "target_port"};

}  // namespace

// The queue inserts and the QoS insert go into one OVSDB transaction, so they commit or fail
// together; the QoS comes last in the list.
void Client::CreateQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues) {
  Json operations = Json::array();
  for (const auto& q : queues) operations.push_back(ops::Insert(q));
  operations.push_back(ops::Insert(qos));
  SyncTransact(ctx, kSyncTimeout, std::move(operations));
}

// Uses the same single transaction as CreateQoS, but each row is written through update instead of
// being inserted.
void Client::SetQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues) {
  Json operations = Json::array();
  for (const auto& q : queues) operations.push_back(update(q));
  operations.push_back(update(qos));
  SyncTransact(ctx, kSyncTimeout, std::move(operations));
}

// Here the QoS delete comes first and its queues follow, still in one transaction.
void Client::DeleteQoS(const context::Context& ctx, const QoS& qos, const std::vector<Queue>& queues) {
  Json operations = Json::array({ops::Delete(qos)});
  for (const auto& q : queues) operations.push_back(ops::Delete(q));
  SyncTransact(ctx, kSyncTimeout, std::move(operations));
}

void Client::CreateQoSIngress(const context::Context& ctx, const QoSIngress& qos) {
  SyncTransact(ctx, kSyncTimeout, Json::array({ops::Insert(qos)}));
}
void Client::DeleteQoSIngress(const context::Context& ctx, const QoSIngress& qos) {
  SyncTransact(ctx, kSyncTimeout, Json::array({ops::Delete(qos)}));
}
void Client::CreateQueue(const context::Context& ctx, const Queue& queue) {
  SyncTransact(ctx, kSyncTimeout, Json::array({ops::Insert(queue)}));
}
void Client::DeleteQueue(const context::Context& ctx, const Queue& queue) {
  SyncTransact(ctx, kSyncTimeout, Json::array({ops::Delete(queue)}));
}
void Client::CreateVrf(const context::Context& ctx, const Vrf& vrf) {
  Json operations = Json::array();
  // With a table_id, a wait with timeout 0 first requires that no Vrf row has that table_id. If
  // one does, the wait fails at once and the insert is not applied; the catch below expects that
  // failure as ErrConditionFailed.
  if (vrf.GetTableID()) {
    operations.push_back({{"op", "wait"},
                          {"table", "Vrf"},
                          {"where", Json::array({Json::array({"table_id", "==", *vrf.GetTableID()})})},
                          {"columns", Json::array({"table_id"})},
                          {"until", "=="},
                          {"rows", Json::array()},
                          {"timeout", 0}});
  }
  operations.push_back(ops::Insert(vrf));
  try {
    SyncTransact(ctx, kSyncTimeout, std::move(operations));
  } catch (const errors::Error& e) {
    // Only the condition failure becomes ErrVrfAlreadyExists; every other error is rethrown
    // unchanged.
    if (errors::Is(e, ErrConditionFailed())) throw ovserr::ErrVrfAlreadyExists();
    throw;
  }
}
void Client::DeleteVrf(const context::Context& ctx, const Vrf& vrf) {
  SyncTransact(ctx, kSyncTimeout, Json::array({ops::Delete(vrf)}));
}

// The insert and the addition of the mirror's UUID to the bridge's mirrors set happen together or
// not at all.
void Client::CreateMirror(const context::Context& ctx, const Bridge& bridge, const Mirror& mirror) {
  SyncTransact(ctx, kSyncTimeout,
               Json::array({ops::Insert(mirror), ops::Mutate(bridge, "mirrors", "insert",
                                                             ops::UUIDSet({mirror.GetUUID()}))}));
}

// Only the listed columns are written; other columns of the stored row keep their values.
void Client::SetMirror(const context::Context& ctx, const Mirror& mirror) {
  SyncTransact(ctx, kSyncTimeout,
               Json::array({ops::Update(mirror, {"external_ids", "filter", "name", "output_port", "output_vlan",
                                                 "select_dst_port", "select_src_port"})}));
}

// The bridge's reference is removed before the row is deleted, in the same transaction.
void Client::DeleteMirror(const context::Context& ctx, const Bridge& bridge, const Mirror& mirror) {
  SyncTransact(ctx, kSyncTimeout,
               Json::array({ops::Mutate(bridge, "mirrors", "delete", ops::UUIDSet({mirror.GetUUID()})),
                            ops::Delete(mirror)}));
}

namespace {

// Selects the bridge with ops::Where and writes only its pipeline column, as a uuid reference to
// the pipeline.
Json PointBridgeAt(const Bridge& bridge, const Pipeline& pipeline) {
  return {{"op", "update"},
          {"table", "Bridge"},
          {"where", ops::Where(bridge)},
          {"row", {{"pipeline", Json::array({"uuid", pipeline.GetUUID()})}}}};
}

}  // namespace

// Inserting the row and pointing the bridge at it share one transaction.
void Client::CreatePipeline(const context::Context& ctx, const Bridge& bridge, const Pipeline& pipeline) {
  SyncTransact(ctx, kSyncTimeout, Json::array({ops::Insert(pipeline), PointBridgeAt(bridge, pipeline)}));
}

// Repoints the bridge at an existing row without writing the row itself.
void Client::AttachPipeline(const context::Context& ctx, const Bridge& bridge, const Pipeline& pipeline) {
  SyncTransact(ctx, kSyncTimeout, Json::array({PointBridgeAt(bridge, pipeline)}));
}

void Client::CreateLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                      const LogTimestampExport& lte) {
  std::vector<const Bridge*> refs;
  for (const auto& b : bridges) refs.push_back(&b);
  // The statistics column is emptied only in the row to be created; the caller's record is
  // untouched.
  LogTimestampExport row = lte;
  row.SetStatistics(std::nullopt);  // the exporter's column
  // refs points into bridges, so it is valid only while this call runs.
  CreateAttached(ctx, {&row}, refs, "log_timestamp_export");
}

void Client::SetLogTimestampExport(const context::Context& ctx, const LogTimestampExport& lte) {
  std::vector<std::string> columns;
  // Only the engine-owned columns the record actually carries are kept, so statistics is never
  // among them. For example, a record with just target and sampling writes those two columns.
  for (const auto& c : kCollectorConfigColumns) {
    if (lte.HasColumn(c)) columns.push_back(c);
  }
  // A record without configuration must not fall back to some column: that
  // would write its empty value over the stored one.
  if (columns.empty()) {
    throw errors::Errorf("LogTimestampExport {} update names no configuration column to write", lte.GetUUID());
  }
  Update(ctx, lte, columns);
}

void Client::AttachLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                      const LogTimestampExport& lte) {
  std::vector<const Bridge*> refs;
  for (const auto& b : bridges) refs.push_back(&b);
  // Attach and Detach make the same call and differ only in its final flag, which is true here.
  Attach(ctx, lte, refs, "log_timestamp_export", true);
}

void Client::DetachLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                      const LogTimestampExport& lte) {
  std::vector<const Bridge*> refs;
  for (const auto& b : bridges) refs.push_back(&b);
  Attach(ctx, lte, refs, "log_timestamp_export", false);
}

void Client::DeleteLogTimestampExport(const context::Context& ctx, const std::vector<Bridge>& bridges,
                                      const LogTimestampExport& lte) {
  std::vector<const Bridge*> refs;
  for (const auto& b : bridges) refs.push_back(&b);
  DeleteAttached(ctx, lte, refs, "log_timestamp_export");
}

void Client::CreateTables(const context::Context& ctx, bool may_exist, const Bridge& bridge,
                          const std::vector<std::pair<uint8_t, models::FlowTable>>& tables) {
  // mu_ is held across the existence checks and the transaction, so no other holder of mu_ runs
  // between the checks and the write.
  std::unique_lock lock(mu_);
  Json operations = Json::array();
  Json map = Json::array();
  for (const auto& [number, row] : tables) {
    // A probe with only the UUID set asks whether a flow table with that UUID is already known.
    models::FlowTable probe;
    probe.SetUUID(row.GetUUID());
    if (exists(probe)) {
      // With may_exist, a known table is skipped; without it, the first known table throws before
      // anything is sent.
      if (may_exist) continue;
      throw ovserr::ErrTableAlreadyExists();
    }
    operations.push_back(ops::Insert(row));
    // Each entry is an OVSDB map pair: table 3 with UUID U becomes [3, ["uuid", U]].
    map.push_back(Json::array({number, Json::array({"uuid", row.GetUUID()})}));
  }
  // The mutate is sent even when every table was skipped, in which case it carries an empty map.
  operations.push_back(ops::Mutate(bridge, "flow_tables", "insert", Json::array({"map", map})));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

}  // namespace corvane::adapter::ovs::ovsdb
