// The switch object in memory (slots, meters, snapshot path) and its tables:
// dump, features, modification, resolution from the database, and the
// Flow_Table rows written for a new bridge.
#include "internal/adapter/ovs/switch.h"

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/kinds.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/meter.h"

namespace corvane::adapter::ovs {

namespace oe = ovs::errors;

// This file builds a Switch from a bridge row and a list of options, keeps its table slots and
// meters in memory, and reaches Open vSwitch to dump, read features of, modify and resolve tables.
// NewSwitch applies the options in order, so a later option overwrites fields an earlier one set.
// Each public table operation wraps a Locked form in Frame. The Locked forms take the client a
// frame already supplies, so they can be chained inside one frame. Resolution refreshes the
// bridge, dumps the tables and then binds each slot to its Flow_Table row. CreateTables gathers
// slot-numbered rows from a table sequence into one database call.
SwitchOption WithLocalPort(Port port, Interface iface) {
  return [port = std::move(port), iface = std::move(iface)](Switch& sw) {
    sw.port_ = port;
    sw.iface_ = iface;
  };
}

SwitchOption WithMeter(const std::vector<MeterPtr>& meters) {
  return [meters](Switch& sw) {
    for (const auto& m : meters) {
      // Null meters are skipped. When two meters share an ID, the later one in the list wins.
      if (m) sw.meters_[m->ID()] = m;
    }
  };
}

std::unique_ptr<Switch> NewSwitch(Bridge bridge, const std::vector<SwitchOption>& options) {
  auto sw = std::make_unique<Switch>(std::move(bridge));
  for (const auto& option : options) option(*sw);
  return sw;
}

vswitchd::FlowMatch NewMatch() { return vswitchd::NewFlowMatch(); }

uuid::UUID Switch::ID() const { return uuid::UUID::Parse(bridge_.GetUUID()); }

TablePtr Switch::NewTable(uint8_t number, const std::string& name) {
  // Slots run from 0 to 254. Number 255 has no slot and is reported as not found, not as out of
  // range.
  if (number >= kTableSlots) throw oe::ErrTableNotFound();
  if (tables_[number]) throw oe::ErrTableAlreadyExists();
  tables_[number] = vswitchd::NewTable(number, name, this);
  return tables_[number];
}

TablePtr Switch::GetTable(uint8_t number) {
  if (number >= kTableSlots || !tables_[number]) throw oe::ErrTableNotFound();
  return tables_[number];
}

void Switch::SetTable(const TablePtr& table) {
  // Unlike NewTable, SetTable silently replaces whatever the slot already holds.
  if (!table || table->Index() >= kTableSlots) throw oe::ErrTableNotFound();
  tables_[table->Index()] = table;
}

void Switch::Tables(const std::function<bool(uint8_t, const TablePtr&)>& visit) const {
  const auto slots = tables_;  // a visitor may add tables
  // The walk runs over the copy. A table added during it is not visited, and a slot emptied during
  // it is still visited.
  for (size_t n = 0; n < slots.size(); ++n) {
    if (slots[n] && !visit(static_cast<uint8_t>(n), slots[n])) return;
  }
}

vswitchd::Seq<TablePtr> Switch::IterTables() const {
  return [this](const vswitchd::Visitor<TablePtr>& visit) {
    Tables([&](uint8_t, const TablePtr& t) { return visit(t); });
  };
}

MeterPtr Switch::NewMeter(uint32_t id) {
  if (meters_.contains(id)) throw oe::ErrMeterAlreadyExists();
  auto m = vswitchd::NewMeter(id);
  meters_[id] = m;
  return m;
}

MeterPtr Switch::GetMeter(uint32_t id) {
  auto it = meters_.find(id);
  if (it == meters_.end()) throw oe::ErrMeterNotFound();
  return it->second;
}

std::string Switch::runRuleFileName() const {
  std::string dir = "/var/run/openvswitch";
  try {
    // This method takes no context, so a background one is used. Any errors::Error from getting
    // the client keeps the default directory. Example: bridge br0 then gives
    // /var/run/openvswitch/br0.ofp.
    dir = GetClient(context::Context::Background())->options().snapshotDirectory;
  } catch (const errors::Error&) {
  }
  return dir + "/" + bridge_.GetName() + ".ofp";
}

FlowList Switch::allFlows() const {
  FlowList flows;
  Tables([&](uint8_t, const TablePtr& t) {
    // Flows come out in table-number order, and within each table in its map's iteration order.
    for (const auto& [key, flow] : t->GetFlows()) flows.push_back(flow);
    return true;
  });
  return flows;
}

// ---- tables ----

void Switch::dumpTablesLocked(Client& c, const context::Context& ctx) { c.Vswitchd().DumpTables(ctx, *this); }

void Switch::DumpTables(const context::Context& ctx) {
  Frame(ctx, [&](Client& c, const context::Context& x) { dumpTablesLocked(c, x); });
}

void Switch::DumpTableFeatures(const context::Context& ctx) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.Vswitchd().DumpTableFeatures(x, *this); });
}

void Switch::ModTables(const context::Context& ctx, const std::vector<TablePtr>& tables) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.Vswitchd().ModTables(x, *this, tables); });
}

void Switch::resolveTablesLocked(Client& c, const context::Context& ctx) {
  // The bridge row is refreshed first so that its flow_tables map is current, and the walk below
  // runs only after the dump.
  c.GetBridge(ctx, bridge_);
  dumpTablesLocked(c, ctx);
  const auto& listed = bridge_.GetFlowTables();
  // A bridge without a flow_tables column leaves the tables as the dump left them. Slots missing
  // from the map are also left untouched.
  if (!listed) return;
  Tables([&](uint8_t n, const TablePtr& t) {
    auto it = listed->find(n);
    if (it == listed->end()) return true;
    ovsdb::models::FlowTable row;
    row.SetUUID(it->second);
    c.GetTable(ctx, row);
    t->ApplyModel(row);
    return true;
  });
}

void Switch::ResolveTables(const context::Context& ctx) {
  Frame(ctx, [&](Client& c, const context::Context& x) { resolveTablesLocked(c, x); });
}

// ---- Flow_Table rows ----

void Client::GetTable(const context::Context& ctx, ovsdb::models::FlowTable& row) { db_->GetTable(ctx, row); }

void Client::CreateTables(const context::Context& ctx, bool may_exist, Bridge& bridge,
                          const vswitchd::Seq<std::shared_ptr<vswitchd::Table>>& tables) {
  GetBridge(ctx, bridge);
  std::vector<std::pair<uint8_t, ovsdb::models::FlowTable>> rows;
  tables([&](const std::shared_ptr<vswitchd::Table>& t) {
    // Rows keep the sequence's order, and each row is paired with its table's slot number for the
    // database write.
    rows.emplace_back(t->Index(), t->FlowTable());
    return true;
  });
  db_->CreateTables(ctx, may_exist, bridge, rows);
}

}  // namespace corvane::adapter::ovs
