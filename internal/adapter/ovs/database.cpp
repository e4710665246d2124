// The database operations of the facade: each `Client` method is its checks
// (the shapes of kinds.h) and one hand-over to the access layer; each
// package-level operation is one line that runs the method in the frame.
#include "internal/adapter/ovs/database.h"

#include <algorithm>

#include "internal/adapter/ovs/kinds.h"

namespace corvane::adapter::ovs {

using detail::Require;
using detail::RequireAll;
using detail::RequireIdentity;
using detail::ShouldCreate;
using detail::TryRead;

namespace {

// An unset (null) set column contains nothing.
bool Contains(const ovsdb::models::Set<std::string>& set, const std::string& v) {
  return set && std::find(set->begin(), set->end(), v) != set->end();
}

}  // namespace

// The three map columns are set to empty maps instead of left unset. dpdk only switches
// datapath_type to "netdev", and a null fail_mode leaves that column unset.
Bridge NewBridge(const std::string& name, const std::string* fail_mode, bool dpdk, const uuid::UUID& id) {
  Bridge b;
  b.SetUUID(id.String()).SetName(name);
  if (fail_mode != nullptr) b.SetFailMode(*fail_mode);
  if (dpdk) b.SetDatapathType("netdev");
  b.SetFlowTables(std::map<int64_t, std::string>{});
  b.SetExternalIDs(std::map<std::string, std::string>{});
  b.SetOtherConfig(std::map<std::string, std::string>{});
  return b;
}

// ---- bridges, bonds, interfaces ----

void Client::AddBridge(const Ctx& ctx, bool may_exist, Bridge& bridge, Port* port, Interface* iface) {
  // No check of its own: may_exist, the port and the interface (either may be null) go straight to
  // the access layer.
  db_->AddBridge(ctx, may_exist, bridge, port, iface);
}

void Client::DelBridge(const Ctx& ctx, Bridge& bridge) {
  // A missing bridge fails here with Require's own error; only failures of the delete itself get
  // the ErrFailToDeleteBridge prefix.
  Require(*db_, ctx, bridge);
  try {
    db_->DelBridge(ctx, bridge);
  } catch (const errors::Error& e) {
    throw errors::Errorf("{}: {}", ovs::errors::ErrFailToDeleteBridge(), e);
  }
}

void Client::GetBridge(const Ctx& ctx, Bridge& bridge) { db_->GetBridge(ctx, bridge); }
std::vector<Bridge> Client::FindBridge(const Ctx& ctx, const Bridge& pattern) { return db_->FindBridge(ctx, pattern); }
std::vector<Bridge> Client::ListBridges(const Ctx& ctx) { return db_->ListBridges(ctx); }

void Client::SetBridge(const Ctx& ctx, const Bridge& bridge) {
  // The row's identity is checked, then the caller's row is written as given.
  RequireIdentity(*db_, ctx, bridge);
  db_->SetBridge(ctx, bridge);
}

void Client::AddBondIface(const Ctx& ctx, Port& port, std::vector<Interface>& interfaces) {
  // Require reloads the port, so the interface list checked below is the stored one.
  Require(*db_, ctx, port);
  std::vector<Interface> fresh;
  for (auto& iface : interfaces) {
    // Existing interfaces are passed over if the port already has them and rejected otherwise.
    // Example: port holds A and the request is [A, B] with B new, so fresh is [B]; for [C] with C
    // existing but not on this port, ErrInterfaceAlreadyExists is thrown and nothing is written.
    if (!TryRead(*db_, ctx, iface)) {
      fresh.push_back(iface);
    } else if (!Contains(port.GetInterfaces(), iface.GetUUID())) {
      throw ovs::errors::ErrInterfaceAlreadyExists();
    }
  }
  // Called even when fresh is empty, as when every requested interface is already on the port.
  db_->AddBondIface(ctx, port, fresh);
}

void Client::DelBondIface(const Ctx& ctx, Port& port, std::vector<Interface>& interfaces) {
  Require(*db_, ctx, port);
  const auto members = port.GetInterfaces() ? port.GetInterfaces()->size() : 0;
  // Decided on counts before any interface is looked up, and in signed arithmetic so asking for
  // more than the port has cannot wrap. Example: a port of 3 members can lose at most 2; asking
  // for 3 or 4 gives ErrLastBondIface. An interface listed twice counts twice.
  if (static_cast<long>(members) - static_cast<long>(interfaces.size()) <= 0) throw ovs::errors::ErrLastBondIface();
  for (auto& iface : interfaces) {
    try {
      // A missing interface gets the ErrInterfaceNotFound prefix; an existing one not on this port
      // gets ErrIfaceNotInBond.
      Require(*db_, ctx, iface);
    } catch (const errors::Error& e) {
      throw errors::Errorf("{}: {}", ovs::errors::ErrInterfaceNotFound(), e);
    }
    if (!Contains(port.GetInterfaces(), iface.GetUUID())) throw ovs::errors::ErrIfaceNotInBond();
  }
  db_->DelBondIface(ctx, port, interfaces);
}

std::vector<Interface> Client::ListInterfaces(const Ctx& ctx, Bridge& bridge) {
  // Reads each port and then each of its interfaces one row at a time; the result keeps the
  // bridge's port order, and any row that cannot be read fails the whole list.
  Require(*db_, ctx, bridge);
  std::vector<Interface> out;
  // A bridge whose ports column is unset yields an empty list.
  if (!bridge.GetPorts()) return out;
  for (const auto& port_id : *bridge.GetPorts()) {
    Port port;
    port.SetUUID(port_id);
    Require(*db_, ctx, port);
    if (!port.GetInterfaces()) continue;
    for (const auto& iface_id : *port.GetInterfaces()) {
      Interface iface;
      iface.SetUUID(iface_id);
      Require(*db_, ctx, iface);
      out.push_back(std::move(iface));
    }
  }
  return out;
}

void Client::GetInterface(const Ctx& ctx, Interface& iface) { db_->GetInterface(ctx, iface); }
std::vector<Interface> Client::FindInterface(const Ctx& ctx, const Interface& pattern) {
  return db_->FindInterface(ctx, pattern);
}

void Client::SetInterface(const Ctx& ctx, const Interface& iface) {
  RequireIdentity(*db_, ctx, iface);
  db_->SetInterface(ctx, iface);
}

void Client::SetInterfacesMTU(const Ctx& ctx, const std::vector<Interface>& interfaces) {
  // A row is found by its _uuid or, when no row has it, by its name (a tap
  // backing a VM interface carries the tap's own _uuid); the write then
  // names the row found, since the transaction would select by _uuid alone
  // and change nothing.
  std::vector<Interface> rows;
  rows.reserve(interfaces.size());
  for (const auto& iface : interfaces) {
    Interface found = detail::kKind<Interface>.identity(iface);
    detail::Require(*db_, ctx, found);
    Interface row = iface;
    // Every other column comes from the caller's row; only the _uuid is replaced.
    row.SetUUID(found.GetUUID());
    rows.push_back(std::move(row));
  }
  db_->SetInterfacesMTU(ctx, rows);
}

void Client::DelAddress(const Ctx& ctx, const Interface& iface) {
  // The stored address is the one removed, whatever the caller holds.
  Interface stored = detail::kKind<Interface>.identity(iface);
  Require(*db_, ctx, stored);
  db_->DelAddress(ctx, stored);
}

// ---- flow-log collectors ----

void Client::CreateLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, const LogTimestampExport& lte) {
  // Without an identifier the bridges would be given an empty reference.
  if (!lte.HasUUID()) throw errors::New("LogTimestampExport has no identifier");
  // may_exist is fixed to false here. The bridges are checked only after ShouldCreate says the row
  // is to be made, so a call that returns early never looks at them.
  if (!ShouldCreate(*db_, ctx, false, lte)) return;
  RequireAll(*db_, ctx, bridges);
  db_->CreateLogTimestampExport(ctx, bridges, lte);
}

void Client::GetLogTimestampExport(const Ctx& ctx, LogTimestampExport& lte) { db_->GetLogTimestampExport(ctx, lte); }
std::vector<LogTimestampExport> Client::ListLogTimestampExport(const Ctx& ctx) {
  return db_->ListLogTimestampExport(ctx);
}

void Client::SetLogTimestampExport(const Ctx& ctx, const LogTimestampExport& lte) {
  RequireIdentity(*db_, ctx, lte);
  db_->SetLogTimestampExport(ctx, lte);
}

void Client::DeleteLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte) {
  // Every bridge is checked before the collector, so a missing bridge is reported even when the
  // collector is missing too; attach and detach keep the same order.
  RequireAll(*db_, ctx, bridges);
  Require(*db_, ctx, lte);
  db_->DeleteLogTimestampExport(ctx, bridges, lte);
}

void Client::AttachLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte) {
  RequireAll(*db_, ctx, bridges);
  Require(*db_, ctx, lte);
  db_->AttachLogTimestampExport(ctx, bridges, lte);
}

void Client::DetachLogTimestampExport(const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte) {
  RequireAll(*db_, ctx, bridges);
  Require(*db_, ctx, lte);
  db_->DetachLogTimestampExport(ctx, bridges, lte);
}

// ---- mirrors ----

void Client::CreateMirror(const Ctx& ctx, bool may_exist, Bridge& bridge, const Mirror& mirror) {
  // Same order as for collectors: with may_exist and an existing mirror this returns before the
  // bridge is checked.
  if (!ShouldCreate(*db_, ctx, may_exist, mirror)) return;
  Require(*db_, ctx, bridge);
  db_->CreateMirror(ctx, bridge, mirror);
}

void Client::GetMirror(const Ctx& ctx, Mirror& mirror) { db_->GetMirror(ctx, mirror); }
std::vector<Mirror> Client::FindMirror(const Ctx& ctx, const Mirror& pattern) { return db_->FindMirror(ctx, pattern); }
std::vector<Mirror> Client::ListMirror(const Ctx& ctx) { return db_->ListMirror(ctx); }

void Client::SetMirror(const Ctx& ctx, const Mirror& mirror) {
  RequireIdentity(*db_, ctx, mirror);
  db_->SetMirror(ctx, mirror);
}

void Client::DeleteMirror(const Ctx& ctx, Bridge& bridge, Mirror& mirror) {
  Require(*db_, ctx, bridge);
  Require(*db_, ctx, mirror);
  db_->DeleteMirror(ctx, bridge, mirror);
}

std::vector<Bridge> Client::MirrorToBridge(const Ctx& ctx, Mirror& mirror) {
  Require(*db_, ctx, mirror);
  // Matches bridges by the mirror's stored _uuid. It calls the Client's own FindBridge, since it
  // already runs inside a frame and a second hold is refused.
  Bridge pattern;
  pattern.SetMirrors(std::vector<std::string>{mirror.GetUUID()});
  return FindBridge(ctx, pattern);
}

// ---- root row, queues, VRFs ----

std::optional<OpenvSwitch> Client::GetOpenVSwitch() { return db_->GetOpenvSwitch(); }

void Client::CreateQueue(const Ctx& ctx, bool may_exist, const Queue& queue) {
  if (ShouldCreate(*db_, ctx, may_exist, queue)) db_->CreateQueue(ctx, queue);
}

void Client::DeleteQueue(const Ctx& ctx, Queue& queue) {
  Require(*db_, ctx, queue);
  db_->DeleteQueue(ctx, queue);
}

void Client::GetQueue(const Ctx& ctx, Queue& queue) { db_->GetQueue(ctx, queue); }

void Client::GetVrf(const Ctx& ctx, Vrf& vrf) {
  // A positive table id drops the caller's _uuid before the lookup, so Require cannot pick the row
  // by that _uuid; with no table id, or zero, the _uuid stays.
  if (vrf.GetTableID() && *vrf.GetTableID() > 0) vrf.SetUUID("");
  // No separate access-layer read: Require's lookup fills vrf, and DeleteVrf and VrfToBridge rely
  // on that.
  Require(*db_, ctx, vrf);
}

void Client::CreateVrf(const Ctx& ctx, bool may_exist, const Vrf& vrf) {
  if (ShouldCreate(*db_, ctx, may_exist, vrf)) db_->CreateVrf(ctx, vrf);
}

void Client::DeleteVrf(const Ctx& ctx, Vrf& vrf) {
  // Resolves the stored row first, so the delete gets its stored _uuid.
  GetVrf(ctx, vrf);
  db_->DeleteVrf(ctx, vrf);
}

std::vector<Vrf> Client::ListVrf(const Ctx& ctx) { return db_->ListVrf(ctx); }

std::vector<Bridge> Client::VrfToBridge(const Ctx& ctx, Vrf& vrf) {
  GetVrf(ctx, vrf);
  Bridge pattern;
  pattern.SetVrf(vrf.GetUUID());
  return FindBridge(ctx, pattern);
}

// ---- package level: one line each ----

#define CORVANE_FACADE(Ret, Name, Params, ...)                                                     \
  Ret Name Params {                                                                               \
    return Frame(ctx, [&](Client& c, const Ctx& x) -> Ret { return c.Name(x, ##__VA_ARGS__); }); \
  }

// Each line expands to a function that runs the Client method of the same name in Frame with the
// narrowed context. The ## before __VA_ARGS__ drops the comma when there are no arguments, so
// ListBridges becomes c.ListBridges(x).
CORVANE_FACADE(void, AddBondIface, (const Ctx& ctx, Port& port, std::vector<Interface>& ifaces), port, ifaces)
CORVANE_FACADE(void, DelBondIface, (const Ctx& ctx, Port& port, std::vector<Interface>& ifaces), port, ifaces)
CORVANE_FACADE(void, GetBridge, (const Ctx& ctx, Bridge& bridge), bridge)
CORVANE_FACADE(std::vector<Bridge>, FindBridge, (const Ctx& ctx, const Bridge& pattern), pattern)
CORVANE_FACADE(std::vector<Bridge>, ListBridges, (const Ctx& ctx))
CORVANE_FACADE(void, SetBridge, (const Ctx& ctx, const Bridge& bridge), bridge)
CORVANE_FACADE(std::vector<Interface>, ListInterfaces, (const Ctx& ctx, Bridge& bridge), bridge)
CORVANE_FACADE(void, GetInterface, (const Ctx& ctx, Interface& iface), iface)
CORVANE_FACADE(std::vector<Interface>, FindInterface, (const Ctx& ctx, const Interface& pattern), pattern)
CORVANE_FACADE(void, SetInterface, (const Ctx& ctx, const Interface& iface), iface)
CORVANE_FACADE(void, SetInterfacesMTU, (const Ctx& ctx, const std::vector<Interface>& ifaces), ifaces)
CORVANE_FACADE(void, DelAddress, (const Ctx& ctx, const Interface& iface), iface)
CORVANE_FACADE(void, CreateLogTimestampExport,
               (const Ctx& ctx, std::vector<Bridge>& bridges, const LogTimestampExport& lte), bridges, lte)
CORVANE_FACADE(void, GetLogTimestampExport, (const Ctx& ctx, LogTimestampExport& lte), lte)
CORVANE_FACADE(std::vector<LogTimestampExport>, ListLogTimestampExport, (const Ctx& ctx))
CORVANE_FACADE(void, SetLogTimestampExport, (const Ctx& ctx, const LogTimestampExport& lte), lte)
CORVANE_FACADE(void, DeleteLogTimestampExport,
               (const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte), bridges, lte)
CORVANE_FACADE(void, AttachLogTimestampExport,
               (const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte), bridges, lte)
CORVANE_FACADE(void, DetachLogTimestampExport,
               (const Ctx& ctx, std::vector<Bridge>& bridges, LogTimestampExport& lte), bridges, lte)
CORVANE_FACADE(void, CreateMirror, (const Ctx& ctx, bool may_exist, Bridge& bridge, const Mirror& mirror),
               may_exist, bridge, mirror)
CORVANE_FACADE(void, GetMirror, (const Ctx& ctx, Mirror& mirror), mirror)
CORVANE_FACADE(std::vector<Mirror>, FindMirror, (const Ctx& ctx, const Mirror& pattern), pattern)
CORVANE_FACADE(std::vector<Mirror>, ListMirror, (const Ctx& ctx))
CORVANE_FACADE(void, SetMirror, (const Ctx& ctx, const Mirror& mirror), mirror)
CORVANE_FACADE(void, DeleteMirror, (const Ctx& ctx, Bridge& bridge, Mirror& mirror), bridge, mirror)
CORVANE_FACADE(void, CreateQueue, (const Ctx& ctx, bool may_exist, const Queue& queue), may_exist, queue)
CORVANE_FACADE(void, DeleteQueue, (const Ctx& ctx, Queue& queue), queue)
CORVANE_FACADE(void, GetQueue, (const Ctx& ctx, Queue& queue), queue)
CORVANE_FACADE(void, CreateVrf, (const Ctx& ctx, bool may_exist, const Vrf& vrf), may_exist, vrf)
CORVANE_FACADE(void, DeleteVrf, (const Ctx& ctx, Vrf& vrf), vrf)
CORVANE_FACADE(void, GetVrf, (const Ctx& ctx, Vrf& vrf), vrf)
CORVANE_FACADE(std::vector<Vrf>, ListVrf, (const Ctx& ctx))
CORVANE_FACADE(std::vector<Bridge>, VrfToBridge, (const Ctx& ctx, Vrf& vrf), vrf)

#undef CORVANE_FACADE

std::vector<Bridge> ListBridgeByMirror(const Ctx& ctx, Mirror& mirror) {
  // Inside the frame, MirrorToBridge's Require fills mirror with its stored row.
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.MirrorToBridge(x, mirror); });
}

std::optional<OpenvSwitch> GetOpenVSwitch(const Ctx& ctx) {
  // The access layer's read takes no context, so the narrowed one goes unused.
  return Frame(ctx, [&](Client& c, const Ctx&) { return c.GetOpenVSwitch(); });
}

bool IsDPDK(const Ctx& ctx) {
  // Takes and releases its own frame through GetOpenVSwitch, then reads the copy outside it, so it
  // must not be called from inside a frame. Only the exact value "true" for dpdk-init counts:
  // "True", a missing key or no root row all give false.
  auto root = GetOpenVSwitch(ctx);
  if (!root || !root->GetOtherConfig()) return false;
  auto it = root->GetOtherConfig()->find("dpdk-init");
  return it != root->GetOtherConfig()->end() && it->second == "true";
}

}  // namespace corvane::adapter::ovs
