/*
 * Turns model records into OVSDB JSON operations and runs them over one connection, guarded by a
 * reader/writer mutex. Public methods take that lock themselves, and the lower-case helpers expect
 * the caller to hold it already. Every write goes through syncTransact, which appends a next_cfg
 * increment and a read-back to the caller's operations, then waits on the monitor cache until
 * cur_cfg reaches the value read back. Existence and conflict checks read only the cache. An
 * absent row becomes the per-table not-found value, and any other lookup failure keeps its cause.
 * NewClient connects, and Monitor must fill the cache before any write, because writes need the
 * cached Open_vSwitch row.
 */
#include "internal/adapter/ovs/ovsdb/client.h"

#include <fmt/format.h>

#include <mutex>

#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::adapter::ovs::ovsdb {

namespace ovserr = ::corvane::adapter::ovs::errors;

// The monitor caches only these tables and columns, so lookups, finds and the cur_cfg wait in
// syncTransact can see nothing outside them.
const std::vector<MonitorRequest>& MonitoredTables() {
  static const std::vector<MonitorRequest> kTables = {
      {"Open_vSwitch", {"cur_cfg", "next_cfg", "other_config"}},
      {"Bridge",
       {"_uuid", "datapath_type", "external_ids", "log_timestamp_export", "mirrors", "name", "flow_tables",
        "pipeline", "ports", "protocols", "qos", "qos_ingress", "vrf", "other_config"}},
      {"Pipeline", {"_uuid", "type", "other_config", "version"}},
      {"Port",
       {"_uuid", "bond_active_slave", "bond_mode", "external_ids", "interfaces", "lacp", "mac", "name",
        "other_config", "protected", "qos", "qos_ingress", "tag", "trunks", "vlan_mode"}},
      {"Interface",
       {"_uuid", "admin_state", "error", "name", "external_ids", "ifindex", "ofport", "link_state", "mac", "mac_in_use",
        "mtu", "mtu_request", "ingress_policing_rate", "ingress_policing_burst", "ipv4_address", "options",
        "other_config", "type", "status"}},
      {"Flow_Table", {"_uuid", "external_ids", "name"}},
      {"QoS", {"_uuid", "other_config", "queues", "type"}},
      {"QoS_Ingress", {"_uuid", "other_config", "type"}},
      {"Queue", {"_uuid", "other_config"}},
      {"Mirror",
       {"_uuid", "external_ids", "filter", "name", "select_all", "select_src_port", "select_dst_port", "select_vlan",
        "output_port", "output_vlan", "statistics"}},
      {"LogTimestampExport",
       {"_uuid", "external_ids", "protocol", "target", "target_port", "sampling", "cache_total_packets",
        "cache_timeout", "statistics"}},
      {"Vrf", {"_uuid", "table_id"}},
  };
  return kTables;
}

// The value that transact wraps around the error of a transaction whose first failing operation
// was a "wait".
const errors::Error& ErrConditionFailed() {
  static const errors::Error e("condition of the transaction no longer holds");
  return e;
}

// Maps a table name to its kind's not-found value, for example "Flow_Table" to ErrTableNotFound.
// Any table not listed gets the bare ErrNotFound base.
const errors::Error& NotFoundOf(std::string_view table) {
  if (table == "Bridge") return ovserr::ErrBridgeNotFound();
  if (table == "Port") return ovserr::ErrPortNotFound();
  if (table == "Interface") return ovserr::ErrInterfaceNotFound();
  if (table == "QoS") return ovserr::ErrQoSNotFound();
  if (table == "QoS_Ingress") return ovserr::ErrQoSIngressNotFound();
  if (table == "Queue") return ovserr::ErrQueueNotFound();
  if (table == "Vrf") return ovserr::ErrVrfNotFound();
  if (table == "Mirror") return ovserr::ErrMirrorNotFound();
  if (table == "Pipeline") return ovserr::ErrPipelineNotFound();
  if (table == "Flow_Table") return ovserr::ErrTableNotFound();
  if (table == "LogTimestampExport") return ovserr::ErrLogTimestampExportNotFound();
  return ovserr::ErrNotFound();
}

// ---- operation builders ----
namespace ops {
namespace {

// Accepts only the 36-character 8-4-4-4-12 form, with dashes at positions 8, 13, 18 and 23 and hex
// digits of either case elsewhere. A dash at position 9, or a 32-digit string without dashes,
// fails.
bool IsUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(s[i])))) return false;
  }
  return true;
}

}  // namespace

// Chooses how an operation names its row. A well-formed _uuid wins. Otherwise the name is used,
// but only when both name checks on the record pass. A record with neither throws instead of
// producing a condition that could match no row or every row.
Json Where(const models::Model& record) {
  if (IsUUID(record.GetUUID())) {
    return Json::array({Json::array({"_uuid", "==", Json::array({"uuid", record.GetUUID()})})});
  }
  if (record.HasColumnNamed("name") && record.HasColumn("name")) {
    return Json::array({Json::array({"name", "==", record.GetColumn("name")})});
  }
  throw errors::Errorf("{} record names no row: it has neither a valid _uuid nor a name", record.Table());
}

// A non-empty UUID goes into the op's "uuid" member, so the row is created under it. Other
// operations in the same transaction, such as a port's interface set or a bridge's ports mutation,
// refer to the row by that same UUID. An empty UUID leaves the choice to the server, and a
// malformed one throws before anything is sent.
Json Insert(const models::Model& record) {
  Json op = {{"op", "insert"}, {"table", record.Table()}, {"row", record.ToRowSetColumns()}};
  if (!record.GetUUID().empty()) {
    if (!IsUUID(record.GetUUID())) throw errors::Errorf("{} record: bad _uuid {:?}", record.Table(), record.GetUUID());
    op["uuid"] = record.GetUUID();
  }
  return op;
}

// With no columns given, every set column is written except those the table marks immutable. With
// explicit columns, exactly those are written and the immutable list is not applied.
Json Update(const models::Model& record, const std::vector<std::string>& columns,
            const std::vector<std::string>& immutable) {
  Json row = columns.empty() ? record.ToRowSetColumns() : record.ToRow(columns);
  if (columns.empty()) {
    for (const auto& c : immutable) row.erase(c);
  }
  // An update that names no column would commit nothing but the wait, and
  // an explicit empty value in its place would overwrite a stored one.
  if (row.empty()) throw errors::Errorf("{} update names no column to write", record.Table());
  return {{"op", "update"}, {"table", record.Table()}, {"where", Where(record)}, {"row", row}};
}

Json Mutate(const models::Model& record, const std::string& column, const std::string& mutator, Json value) {
  return {{"op", "mutate"},
          {"table", record.Table()},
          {"where", Where(record)},
          {"mutations", Json::array({Json::array({column, mutator, std::move(value)})})}};
}

Json Delete(const models::Model& record) {
  return {{"op", "delete"}, {"table", record.Table()}, {"where", Where(record)}};
}

// Builds OVSDB set notation, for example {"a"} becomes ["set", [["uuid", "a"]]]. An empty vector
// gives an empty set.
Json UUIDSet(const std::vector<std::string>& uuids) {
  Json elements = Json::array();
  for (const auto& u : uuids) elements.push_back(Json::array({"uuid", u}));
  return Json::array({"set", elements});
}

}  // namespace ops

// ---- core ----

log::Logger Client::Log(const context::Context& ctx) {
  // A context without a logger gets a disabled one, so callers never need to check for null.
  auto logger = log::FromContext(ctx);
  if (!logger) return log::Disabled();
  return logger->WithGroup("module").With({{"type", "ovsdb"}});
}

context::Context Client::NewContext(const context::Context& ctx) { return log::NewContext(ctx, Log(ctx)); }

// The endpoint and this module's logger override whatever the caller put in those option fields.
// Connect runs before NewClient returns, but the cache stays empty until Monitor is called.
std::unique_ptr<Client> Client::NewClient(const context::Context& ctx, const std::string& endpoint,
                                          ConnectionOptions options) {
  options.endpoint = endpoint;
  options.logger = Log(ctx);
  std::unique_ptr<Client> c(new Client());
  c->db_ = std::make_unique<Connection>(models::FullDatabaseModel(), std::move(options));
  c->db_->Connect(ctx);
  return c;
}

void Client::Monitor(const context::Context& ctx) { db_->Monitor(ctx, MonitoredTables()); }

namespace {

// Takes `lock` in slices, so that the caller's cancellation and deadline
// end the wait.
template <typename Lock>
Lock lockWithin(const context::Context& ctx, Lock lock) {
  // Tries the lock in slices of at most 50 ms, each cut short at the deadline, and checks
  // cancellation between them. With a deadline 120 ms away, the waits are 50, 50 and 20 ms before
  // the deadline error is thrown. Without a deadline, only cancellation ends the wait.
  const auto deadline = ctx.Deadline();
  for (;;) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    if (deadline && *deadline < until) until = *deadline;
    if (lock.try_lock_until(until)) return lock;
    if (auto err = ctx.Err()) throw errors::Errorf("waiting for another writer of the database: {}", *err);
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      throw errors::Errorf("waiting for another writer of the database: {}", context::DeadlineExceeded());
    }
  }
}

}  // namespace

std::unique_lock<std::shared_timed_mutex> Client::writeLock(const context::Context& ctx) {
  return lockWithin(ctx, std::unique_lock<std::shared_timed_mutex>(mu_, std::defer_lock));
}

std::shared_lock<std::shared_timed_mutex> Client::readLock(const context::Context& ctx) {
  return lockWithin(ctx, std::shared_lock<std::shared_timed_mutex>(mu_, std::defer_lock));
}

// Takes the write lock with no time bound, so it waits for any running reader or writer to finish
// before the connection closes.
void Client::Close() {
  std::unique_lock lock(mu_);
  db_->Close();
}

// Returns the first cached Open_vSwitch row, or nullopt while the cache holds none. The caller
// must hold mu_.
std::optional<OpenvSwitch> Client::getOpenvSwitch() {
  auto rows = db_->List("Open_vSwitch", nullptr);
  if (rows.empty()) return std::nullopt;
  return std::move(static_cast<OpenvSwitch&>(*rows.front()));
}

std::optional<OpenvSwitch> Client::GetOpenvSwitch() {
  std::shared_lock lock(mu_);
  return getOpenvSwitch();
}

// Results line up with operations by index. Every result carrying a non-null "error" is collected,
// and the index of the first one is remembered. A transaction-level failure appears as an extra
// result after the last operation. For example, with three operations and an error on index 1, the
// text is "1 ovsdb operations failed: [operation 1 (insert): <error>: <details>]".
Json Client::transact(const context::Context& ctx, const Json& operations, uint64_t* generation) {
  Json results = db_->Transact(NewContext(ctx), operations, generation);
  std::vector<std::string> failures;
  size_t first_failed = operations.size();
  for (size_t i = 0; i < results.size() && i < operations.size(); ++i) {
    const auto& r = results[i];
    if (r.is_object() && r.contains("error") && !r["error"].is_null()) {
      if (first_failed == operations.size()) first_failed = i;
      // The error member may be a string or any JSON value. Non-strings are dumped as JSON text,
      // and a string "details" member is appended after a colon.
      std::string text = r["error"].is_string() ? r["error"].get<std::string>() : r["error"].dump();
      if (r.contains("details") && r["details"].is_string()) text += ": " + r["details"].get<std::string>();
      failures.push_back(fmt::format("operation {} ({}): {}", i, operations[i].value("op", "?"), text));
    }
  }
  std::optional<errors::Error> summary;
  if (!failures.empty()) {
    summary = errors::Error(fmt::format("{} ovsdb operations failed", failures.size()));
  } else if (results.size() < operations.size()) {
    summary = errors::Error(fmt::format("ovsdb transaction error. {} operations submitted but only {} results received",
                                        operations.size(), results.size()));
  } else if (results.size() > operations.size() && results.back().is_object() && results.back().contains("error")) {
    const auto& e = results.back();
    summary = errors::Error(fmt::format("{}: {}", e["error"].is_string() ? e["error"].get<std::string>() : e["error"].dump(),
                                        e.value("details", std::string())));
  }
  if (summary) {
    auto err = errors::Errorf("{}: [{}]", *summary, fmt::join(failures, " "));
    // A transaction that a "wait" of its own stopped changed nothing: the
    // condition it re-checked on the server did not hold.
    if (!failures.empty() && first_failed < operations.size() && operations[first_failed].value("op", "") == "wait") {
      throw errors::Wrap(ErrConditionFailed(), err);
    }
    throw err;
  }
  return results;
}

// The writers' commit path. The increment of next_cfg is read back in the
// same transaction, and the wait is for cur_cfg to reach at least that value:
// waiting for exactly one more than the cached value would time out whenever
// another client (an operator's ovs-vsctl) raised next_cfg meanwhile, and
// report an applied change as failed.
void Client::syncTransact(const context::Context& ctx, std::chrono::milliseconds timeout, Json operations) {
  // The caller must hold the write lock: the cached root row and the commit must not interleave
  // with another writer's.
  auto root = getOpenvSwitch();
  if (!root) throw errors::New("no Open_vSwitch row in the cache: is the monitor running?");
  // Both appended operations address the root row found in the cache. Because the select is last,
  // its result sits at operations.size() - 1 once the vector has grown.
  operations.push_back(ops::Mutate(*root, "next_cfg", "+=", 1));
  operations.push_back({{"op", "select"},
                        {"table", "Open_vSwitch"},
                        {"where", ops::Where(*root)},
                        {"columns", Json::array({"next_cfg"})}});
  // Transact reports the connection generation the commit used, and WaitCache accepts only cache
  // updates from that same generation.
  uint64_t generation = 0;
  Json results = transact(ctx, operations, &generation);
  const auto& rows = results[operations.size() - 1]["rows"];
  if (!rows.is_array() || rows.size() != 1) throw errors::New("the Open_vSwitch row vanished during the transaction");
  // Example: the cache says next_cfg is 5, while an ovs-vsctl run has already raised it to 6 on
  // the server. The increment makes it 7, the select returns 7, and the wait ends once cur_cfg is
  // 7 or higher.
  int64_t target = rows[0]["next_cfg"].get<int64_t>();

  int64_t seen = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bound to the connection that committed: cur_cfg from any other (a
  // recreated database counts afresh) says nothing about this change, and a
  // lost connection fails the wait at once.
  bool applied = db_->WaitCache(
      ctx, deadline,
      [&](const Connection::Tables& tables) {
        auto it = tables.find(std::string_view("Open_vSwitch"));
        if (it == tables.end() || it->second.empty()) return false;
        // Only the first row of the cached Open_vSwitch table is read. The last value seen is kept
        // so that the timeout message can report it.
        seen = static_cast<const OpenvSwitch&>(*it->second.begin()->second).GetCurCfg();
        return seen >= target;
      },
      generation);
  if (applied) return;
  // Cancellation or deadline of the caller's context is reported as itself, not as a timeout. Only
  // the wait's own timeout yields the ErrTimeout text with target, limit and last cur_cfg.
  if (auto err = ctx.Err()) throw *err;
  throw errors::Errorf("{}: ovs-vswitchd did not apply configuration {} within {} ms (cur_cfg {})",
                       ovserr::ErrTimeout(), target, timeout.count(), seen);
}

void Client::SyncTransact(const context::Context& ctx, std::chrono::milliseconds timeout, Json operations) {
  auto lock = writeLock(ctx);
  syncTransact(ctx, timeout, std::move(operations));
}

// Only a real absence is reported as the kind's not-found value; a lookup
// that cannot tell (the connection is down, the cache is reloading) fails
// with an error outside the not-found vocabulary, which keeps its cause.
void Client::get(models::Model& record, const errors::Error& not_found) {
  // Throws the not_found value the caller passed; exists has already turned other lookup failures
  // into their own error.
  if (!exists(record)) throw not_found;
}

// Lookup fills `record` from the cache when found. ErrObjectNotFound means absence. Any other
// failure is rethrown with the table name added, so that an unanswerable lookup never reads as a
// free name.
bool Client::exists(models::Model& record) {
  try {
    db_->Lookup(record);
    return true;
  } catch (const errors::Error& e) {
    if (errors::Is(e, ErrObjectNotFound())) return false;
    throw errors::Errorf("{} lookup failed: {}", record.Table(), e);
  }
}

// A name is free only when the cache, in step with the server, holds no
// bridge, port or interface of that name; when it cannot tell, the check
// fails rather than call the name unused.
void Client::checkConflicts(const std::string& name) {
  // Each check uses a fresh record carrying only the name. Bridges are checked first, then ports,
  // then interfaces, and the first one found decides which already-exists value is thrown.
  auto found = [&](models::Model& m) {
    m.SetColumn("name", name);
    return exists(m);
  };
  Bridge b;
  if (found(b)) throw ovserr::ErrBridgeAlreadyExists();
  Port p;
  if (found(p)) throw ovserr::ErrPortAlreadyExists();
  Interface i;
  if (found(i)) throw ovserr::ErrInterfaceAlreadyExists();
}

// Takes the table's immutable columns from the connection, which ops::Update drops only when no
// explicit columns are given.
Json Client::update(const models::Model& record, const std::vector<std::string>& columns) {
  return ops::Update(record, columns, db_->Immutable(record.Table()));
}

// ---- bridges ----

void Client::AddBridge(const context::Context& ctx, bool may_exist, Bridge& bridge, Port* port, Interface* iface) {
  // With may_exist and a cached bridge of the same name, the caller's record receives that
  // bridge's other_config and nothing is written. That return skips the next_cfg wait as well.
  auto lock = writeLock(ctx);
  if (may_exist) {
    Bridge existing;
    existing.SetName(bridge.GetName());
    if (exists(existing)) {
      bridge.SetOtherConfig(existing.GetOtherConfig());
      return;
    }
  }
  try {
    checkConflicts(bridge.GetName());
  } catch (const errors::Error& e) {
    throw errors::Wrap(ovserr::ErrFailToCreateBridge(), e);
  }
  Json operations = Json::array({ops::Insert(bridge)});
  // The port and interface ops are added only when both are given. A port without an interface, or
  // the reverse, creates the bridge alone.
  if (port != nullptr && iface != nullptr) {
    for (auto& op : buildAddPortOps(bridge, *port, {*iface})) operations.push_back(std::move(op));
  }
  auto root = getOpenvSwitch();
  if (!root) throw errors::New("no Open_vSwitch row in the cache: is the monitor running?");
  // The root's bridges set references the new row by the UUID carried in its insert, so the bridge
  // must already hold that UUID here.
  operations.push_back(ops::Mutate(*root, "bridges", "insert", ops::UUIDSet({bridge.GetUUID()})));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

void Client::DelBridge(const context::Context& ctx, const Bridge& bridge) {
  auto lock = writeLock(ctx);
  // The delete names its row through ops::Where. A bridge without a UUID is still looked up below,
  // because the root's bridges set can only be mutated by UUID.
  Json operations = Json::array({ops::Delete(bridge)});
  auto root = getOpenvSwitch();
  if (!root) throw errors::New("no Open_vSwitch row in the cache: is the monitor running?");
  std::string uuid = bridge.GetUUID();
  if (uuid.empty()) {
    Bridge found = bridge;
    get(found, ovserr::ErrBridgeNotFound());
    uuid = found.GetUUID();
  }
  operations.push_back(ops::Mutate(*root, "bridges", "delete", ops::UUIDSet({uuid})));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

void Client::GetBridge(const context::Context& ctx, Bridge& bridge) { Get(ctx, bridge); }

std::vector<Bridge> Client::FindBridge(const context::Context& ctx, const Bridge& pattern) { return Find(ctx, pattern); }

void Client::SetBridge(const context::Context& ctx, const Bridge& bridge) { Update(ctx, bridge); }

std::vector<Bridge> Client::ListBridges(const context::Context& ctx) { return List<Bridge>(ctx); }

// ---- ports ----

Json Client::buildAddPortOps(const Bridge& bridge, Port& port, const std::vector<Interface>& interfaces) {
  std::vector<std::string> uuids;
  Json operations = Json::array();
  for (const auto& i : interfaces) {
    uuids.push_back(i.GetUUID());
    operations.push_back(ops::Insert(i));
  }
  port.SetInterfaces(uuids);
  operations.push_back(ops::Insert(port));
  operations.push_back(ops::Mutate(bridge, "ports", "insert", ops::UUIDSet({port.GetUUID()})));
  return operations;
}

Json Client::buildDelPortOps(const Bridge& bridge, const Port& port) {
  return Json::array({ops::Delete(port), ops::Mutate(bridge, "ports", "delete", ops::UUIDSet({port.GetUUID()}))});
}

// A port without a UUID gets it from the cache by name, and the lookup writes it into the caller's
// record. The first bridge found for a pattern holding just that UUID in ports is returned; none
// gives ErrBridgeNotFound.
Bridge Client::portToBridge(Port& port) {
  if (port.GetUUID().empty()) get(port, ovserr::ErrPortNotFound());
  Bridge pattern;
  pattern.SetPorts(std::vector<std::string>{port.GetUUID()});
  auto bridges = find(pattern);
  if (bridges.empty()) throw ovserr::ErrBridgeNotFound();
  return std::move(bridges.front());
}

// With may_exist, a port that already exists on this bridge counts as done, but any other bridge
// fails with ErrFailToCreatePort. Otherwise the port and every interface name must be free of
// conflicts, and the bridge must be in the cache, before the ops are committed.
void Client::AddPort(const context::Context& ctx, bool may_exist, const Bridge& bridge, Port& port,
                     std::vector<Interface>& interfaces) {
  auto lock = writeLock(ctx);
  if (may_exist) {
    Port existing;
    existing.SetName(port.GetName());
    if (exists(existing)) {
      Bridge holder = portToBridge(existing);
      if (holder.GetName() == bridge.GetName()) {
        // An empty operation list still commits the next_cfg increment and waits for it, so this
        // returns only once ovs-vswitchd has caught up with the configuration.
        syncTransact(ctx, kSyncTimeout, Json::array());
        return;
      }
      throw errors::Wrapf(ovserr::ErrFailToCreatePort(), "is actually attached to bridge {:?}", holder.GetName());
    }
  }
  try {
    checkConflicts(port.GetName());
  } catch (const errors::Error& e) {
    throw errors::Wrap(ovserr::ErrFailToCreatePort(), e);
  }
  for (const auto& i : interfaces) {
    try {
      checkConflicts(i.GetName());
    } catch (const errors::Error& e) {
      throw errors::Wrap(ovserr::ErrFailToCreateInterface(), e);
    }
  }
  Bridge lookup;
  lookup.SetName(bridge.GetName());
  get(lookup, ovserr::ErrBridgeNotFound());
  syncTransact(ctx, kSyncTimeout, buildAddPortOps(bridge, port, interfaces));
}

// Builds both ends of a patch into one transaction, skipping any side that lacks one of its three
// pointers. With may_exist, a side whose port already sits on the named bridge is skipped. If both
// sides are skipped, the commit carries only the next_cfg operations.
void Client::AddPatch(const context::Context& ctx, bool may_exist, Bridge* bridge_a, Port* port_a,
                      Interface* iface_a, Bridge* bridge_b, Port* port_b, Interface* iface_b) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  struct Side {
    Bridge* bridge;
    Port* port;
    Interface* iface;
  };
  for (Side side : {Side{bridge_a, port_a, iface_a}, Side{bridge_b, port_b, iface_b}}) {
    if (side.bridge == nullptr || side.port == nullptr || side.iface == nullptr) continue;
    if (may_exist) {
      Port existing;
      existing.SetName(side.port->GetName());
      if (exists(existing)) {
        Bridge holder = portToBridge(existing);
        if (holder.GetName() == side.bridge->GetName()) continue;
        throw errors::Wrapf(ovserr::ErrFailToCreatePort(), "port {} is actually attached to bridge {:?}",
                            side.port->GetName(), holder.GetName());
      }
    }
    try {
      checkConflicts(side.port->GetName());
    } catch (const errors::Error& e) {
      throw errors::Wrap(ovserr::ErrFailToCreatePort(), e);
    }
    try {
      checkConflicts(side.iface->GetName());
    } catch (const errors::Error& e) {
      throw errors::Wrap(ovserr::ErrFailToCreateInterface(), e);
    }
    Bridge lookup;
    lookup.SetName(side.bridge->GetName());
    get(lookup, ovserr::ErrBridgeNotFound());
    *side.bridge = std::move(lookup);
    for (auto& op : buildAddPortOps(*side.bridge, *side.port, {*side.iface})) operations.push_back(std::move(op));
  }
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

void Client::GetPort(const context::Context& ctx, Port& port) { Get(ctx, port); }

std::vector<Port> Client::FindPort(const context::Context& ctx, const Port& pattern) { return Find(ctx, pattern); }

void Client::SetPort(const context::Context& ctx, const Port& port, const std::vector<std::string>& columns) {
  Update(ctx, port, columns);
}

void Client::DelPort(const context::Context& ctx, const Bridge& bridge, const Port& port) {
  auto lock = writeLock(ctx);
  syncTransact(ctx, kSyncTimeout, buildDelPortOps(bridge, port));
}

// Both ends go into one transaction, so either both ports are removed or neither is.
void Client::DelPatch(const context::Context& ctx, const Bridge& bridge_a, const Port& port_a, const Bridge& bridge_b,
                      const Port& port_b) {
  auto lock = writeLock(ctx);
  Json operations = buildDelPortOps(bridge_a, port_a);
  for (auto& op : buildDelPortOps(bridge_b, port_b)) operations.push_back(std::move(op));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

// Only a read lock is needed, yet portToBridge may still write the port's UUID into the caller's
// record.
Bridge Client::PortToBridge(const context::Context& ctx, Port& port) {
  auto lock = readLock(ctx);
  return portToBridge(port);
}

// Removes the port's own QoS reference, if it has one. Each interface that has policing has its
// rate and burst lowered by its own recorded values: rate 1000 and burst 100 become "-= 1000" and
// "-= 100". The caller's interface records are set to zero only after the commit succeeds.
void Client::UnsetQoS(const context::Context& ctx, const Port& port, std::vector<Interface>& interfaces) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  if (port.GetQOS()) operations.push_back(ops::Mutate(port, "qos", "delete", ops::UUIDSet({*port.GetQOS()})));
  for (const auto& i : interfaces) {
    if (i.GetIngressPolicingRate() > 0 || i.GetIngressPolicingBurst() > 0) {
      operations.push_back(ops::Mutate(i, "ingress_policing_rate", "-=", i.GetIngressPolicingRate()));
      operations.push_back(ops::Mutate(i, "ingress_policing_burst", "-=", i.GetIngressPolicingBurst()));
    }
  }
  syncTransact(ctx, kSyncTimeout, std::move(operations));
  for (auto& i : interfaces) i.SetIngressPolicingRate(0).SetIngressPolicingBurst(0);
}

// ---- interfaces ----

void Client::GetInterface(const context::Context& ctx, Interface& iface) { Get(ctx, iface); }

std::vector<Interface> Client::FindInterface(const context::Context& ctx, const Interface& pattern) { return Find(ctx, pattern); }

void Client::SetInterface(const context::Context& ctx, const Interface& iface) { Update(ctx, iface); }

// Each interface gets an update of mtu_request alone, and all of them commit in one transaction.
void Client::SetInterfacesMTU(const context::Context& ctx, const std::vector<Interface>& interfaces) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  for (const auto& i : interfaces) operations.push_back(update(i, {"mtu_request"}));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

void Client::DelAddress(const context::Context& ctx, const Interface& iface) {
  auto lock = writeLock(ctx);
  // Without an address there is nothing to remove: refuse before sending.
  if (!iface.GetIpv4Address()) throw errors::Errorf("interface {} has no address to remove", iface.GetName());
  syncTransact(ctx, kSyncTimeout,
               Json::array({ops::Mutate(iface, "ipv4_address", "delete",
                                        Json::array({"set", Json::array({*iface.GetIpv4Address()})}))}));
}

// Each interface is inserted, then all their UUIDs are added to the port's interfaces set in the
// same transaction. The references therefore rely on the UUIDs carried by the inserts.
void Client::AddBondIface(const context::Context& ctx, const Port& port, const std::vector<Interface>& interfaces) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  std::vector<std::string> uuids;
  for (const auto& i : interfaces) {
    operations.push_back(ops::Insert(i));
    uuids.push_back(i.GetUUID());
  }
  operations.push_back(ops::Mutate(port, "interfaces", "insert", ops::UUIDSet(uuids)));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

// The interface rows are deleted and dropped from the port's set in one transaction, so the port
// never references a deleted row.
void Client::DelBondIface(const context::Context& ctx, const Port& port, const std::vector<Interface>& interfaces) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  std::vector<std::string> uuids;
  for (const auto& i : interfaces) {
    operations.push_back(ops::Delete(i));
    uuids.push_back(i.GetUUID());
  }
  operations.push_back(ops::Mutate(port, "interfaces", "delete", ops::UUIDSet(uuids)));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

// ---- rows attached to bridges ----

void Client::CreateAttached(const context::Context& ctx, const std::vector<const models::Model*>& rows,
                            const std::vector<const Bridge*>& bridges, const std::string& bridge_column) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  std::vector<std::string> uuids;
  for (const auto* r : rows) {
    // A row that comes with a UUID is first looked up in the cache under that UUID. The
    // already-exists error raised inside the try is caught by the handler below and, since it is
    // not ErrObjectNotFound, rethrown. Plain absence lets the insert go on, and any other lookup
    // failure is rethrown too.
    if (!r->GetUUID().empty()) {
      // Creation under a UUID that is taken fails with the kind's value.
      auto existing = r->CloneModel();
      try {
        db_->Lookup(*existing);
        if (existing->GetUUID() == r->GetUUID()) {
          throw errors::Errorf("{}: {}", ovserr::ErrAlreadyExists(), r->Table());
        }
      } catch (const errors::Error& e) {
        if (!errors::Is(e, ErrObjectNotFound())) throw;
      }
    }
    operations.push_back(ops::Insert(*r));
    uuids.push_back(r->GetUUID());
  }
  for (const auto* b : bridges) {
    // These four bridge columns hold one reference, so the bridge is updated to point at the first
    // created row, for example qos = ["uuid", q1]. Every other column is a set and receives all
    // the new UUIDs through an insert mutation.
    if (bridge_column == "qos" || bridge_column == "qos_ingress" || bridge_column == "vrf" ||
        bridge_column == "pipeline") {
      operations.push_back({{"op", "update"},
                            {"table", "Bridge"},
                            {"where", ops::Where(*b)},
                            {"row", {{bridge_column, Json::array({"uuid", uuids.front()})}}}});
    } else {
      operations.push_back(ops::Mutate(*b, bridge_column, "insert", ops::UUIDSet(uuids)));
    }
  }
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

// A single update operation, built with the same column and immutable-column rules as ops::Update.
void Client::Update(const context::Context& ctx, const models::Model& row, const std::vector<std::string>& columns) {
  auto lock = writeLock(ctx);
  syncTransact(ctx, kSyncTimeout, Json::array({update(row, columns)}));
}

// The references are removed from every bridge before the row delete, in the same transaction, so
// no bridge is left pointing at the deleted row.
void Client::DeleteAttached(const context::Context& ctx, const models::Model& row,
                            const std::vector<const Bridge*>& bridges, const std::string& bridge_column) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  for (const auto* b : bridges) operations.push_back(ops::Mutate(*b, bridge_column, "delete", ops::UUIDSet({row.GetUUID()})));
  operations.push_back(ops::Delete(row));
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

// Adds or removes the row's UUID in the named set column of each bridge. With no bridges, only the
// next_cfg increment is committed and awaited.
void Client::Attach(const context::Context& ctx, const models::Model& row, const std::vector<const Bridge*>& bridges,
                    const std::string& bridge_column, bool attach) {
  auto lock = writeLock(ctx);
  Json operations = Json::array();
  for (const auto* b : bridges) {
    operations.push_back(ops::Mutate(*b, bridge_column, attach ? "insert" : "delete", ops::UUIDSet({row.GetUUID()})));
  }
  syncTransact(ctx, kSyncTimeout, std::move(operations));
}

}  // namespace corvane::adapter::ovs::ovsdb
