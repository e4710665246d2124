/*
 * Models an OVS bond as one switch port whose interfaces are the rows of its member devices, with
 * mode-specific settings kept in BondConfig. OvsPort and OvsInterface turn the in-memory state
 * into rows for Create, Delete and the add/remove-member calls. Parse and Get go the other way,
 * rebuilding config, VLAN data, members and the external network from the switch database.
 * UpdateBondConfig merges the mode's keys into the stored other_config instead of replacing it.
 * Enable, Disable and the DPDK toggles work by forwarding to each member device in devices_.
 */
#include <algorithm>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/interface_utils.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

namespace {
// The bonding keys of other_config, each used by one mode.
constexpr const char* kBondKeys[] = {"bond-rebalance-interval", "lacp-time", "lacp-fallback-ab"};
// Logger tagged with owner "bond", used by the operations that log through Owner() rather than
// through the object's own logger().
log::Logger Owner() { return log::Default().SetOwner("bond"); }
}  // namespace

// Copies only the fields that belong to the incoming mode; an unrecognised mode, including empty,
// leaves the whole config untouched. Fields of an earlier mode survive a switch: going from
// balance-tcp to balance-slb keeps the LACP values, though OvsPort writes only the current mode's
// keys.
void BondConfig::Update(const BondConfig& o) {
  if (o.Mode == "balance-slb") {
    Mode = o.Mode;
    RebalanceInterval = o.RebalanceInterval;
  } else if (o.Mode == "balance-tcp") {
    Mode = o.Mode;
    LacpActive = o.LacpActive;
    LacpFallbackAB = o.LacpFallbackAB;
    LacpInterval = o.LacpInterval;
  } else if (o.Mode == "active-backup") {
    // active-backup carries no settings here; activeInterface is not taken from the incoming
    // config.
    Mode = o.Mode;
  }
}

std::string NewBondName(const uuid::UUID& id) { return nameForType("bond", id); }

// A fresh bond has a default-constructed ID until an option sets one. The rollback deletes the
// bond only when the error is a create-or-attach failure, and other errors leave it in place.
// own_rollback_ keeps a copy of the handler that rollback_ starts with.
Bond::Bond() {
  attrs_.ID = uuid::UUID();
  own_rollback_ = [this](const Ctx& ctx, const errors::Error& err) {
    if (IsCreateOrAttachError(err)) Delete(ctx, true);
  };
  rollback_ = own_rollback_;
}

std::shared_ptr<Bond> Kind<Bond>::Make(const Ctx&, const std::vector<Option>& options) {
  auto b = std::make_shared<Bond>();
  ApplyOptions(*b, options);
  // The name is derived only when an option set an ID; otherwise it stays as the options left it,
  // e.g. a name given through WithName.
  if (b->ID() != uuid::UUID()) b->Attrs().Name = NewBondName(b->ID());
  return b;
}

Option WithBondConfig(const BondConfig& config) {
  // Options run against any Interface; on anything that is not a Bond the dynamic_cast yields null
  // and the option does nothing.
  return [config](Interface& i) {
    if (auto* b = dynamic_cast<Bond*>(&i)) b->SetBondConfig(config);
  };
}
Option WithBondDevices(std::vector<std::shared_ptr<Device>> devices) {
  return [devices = std::move(devices)](Interface& i) {
    if (auto* b = dynamic_cast<Bond*>(&i)) b->SetDevices(devices);
  };
}

// Builds the port row from current state. other_config holds only the current mode's keys, so for
// active-backup or an unknown mode it is written empty.
PortRow Bond::OvsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  if (!attrs_.HardwareAddr.empty()) p.SetMAC(attrs_.HardwareAddr.String());
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "bond"}});
  p.SetBondMode(config_.Mode);
  std::map<std::string, std::string> other;
  if (config_.Mode == "balance-tcp") {
    // Any LacpActive value other than "active" is written as passive.
    p.SetLACP(std::string(config_.LacpActive == "active" ? "active" : "passive"));
    // Only a fast interval is written; slow is expressed by the key being absent.
    if (config_.LacpInterval == "fast") other["lacp-time"] = "fast";
    if (config_.LacpFallbackAB) other["lacp-fallback-ab"] = "true";
  } else if (config_.Mode == "balance-slb") {
    other["bond-rebalance-interval"] = std::to_string(config_.RebalanceInterval);
  }
  p.SetOtherConfig(other);
  vlan_.Apply(p);
  return p;
}

// A bond has no interface row of its own: its rows are every member's rows concatenated, in
// devices_ order.
std::vector<IfaceRow> Bond::OvsInterface() const {
  std::vector<IfaceRow> out;
  for (const auto& d : devices_) {
    for (auto& r : d->OvsInterface()) out.push_back(std::move(r));
  }
  return out;
}

// Works as the inverse of OvsPort. The mode is kept as read, but malformed settings are ignored
// and leave the previous config field in place.
void Bond::Parse(const PortRow& port) {
  attrs_.ID = uuid::UUID::Parse(port.GetUUID());
  attrs_.Name = port.GetName();
  if (port.GetMAC()) {
    auto mac = net::ParseMAC(*port.GetMAC());
    if (!mac) throw errors::Errorf("address {}: invalid MAC address", *port.GetMAC());
    attrs_.HardwareAddr = *mac;
  }
  config_.Mode = port.GetBondMode().value_or("");
  static const std::map<std::string, std::string> kNone;
  const auto& other = port.GetOtherConfig() ? *port.GetOtherConfig() : kNone;
  if (config_.Mode == "balance-slb") {
    if (auto it = other.find("bond-rebalance-interval"); it != other.end()) {
      try {
        size_t used = 0;
        // The value must be a whole integer string. "5000" is taken; "5000ms" parses 4 of its 6
        // characters and is dropped; non-numbers and overflow throw and are swallowed below.
        int v = std::stoi(it->second, &used);
        if (used == it->second.size()) config_.RebalanceInterval = v;
      } catch (const std::exception&) {
      }
    }
  } else if (config_.Mode == "balance-tcp") {
    config_.LacpActive = port.GetLACP().value_or("") == "active" ? "active" : "passive";
    if (auto it = other.find("lacp-time"); it != other.end() && it->second == "fast") config_.LacpInterval = "fast";
    // Only the literal strings true and false change the flag; any other value keeps what was
    // there before.
    if (auto it = other.find("lacp-fallback-ab"); it != other.end() && (it->second == "true" || it->second == "false")) {
      config_.LacpFallbackAB = it->second == "true";
    }
  } else if (config_.Mode == "active-backup") {
    // Holds the raw active-slave column value; Get later replaces it with the matching member's
    // name.
    config_.activeInterface = port.GetBondActiveSlave().value_or("");
  }
  vlan_.Parse(port);
}

// Adds the port and member rows to the bridge in one AddPort call, then disables IPv6 on each
// member. With no bridge only the IPv6 steps run. Each Step is a separate failure point under
// HandleErrorPackage.
void Bond::Create(const Ctx& ctx, bool may_exist) {
  HandleErrorPackage(ctx, *this, [&] {
    Owner().Info(fmt::format("Creating {} interface {}", Type(), attrs_.Name));
    if (auto* br = bridge()) {
      PortRow port = OvsPort();
      auto ifaces = OvsInterface();
      Step(Op::kCreate, [&] { br->AddPort(ctx, self(), AddPortOption{may_exist}, port, ifaces); });
    }
    for (const auto& d : devices_) Step(Op::kCreate, [&] { d->DisableIPv6(); });
  });
}

void Bond::Delete(const Ctx& ctx, bool) {
  HandleErrorPackage(ctx, *this, [&] {
    Owner().Info(fmt::format("Deleting {} interface {}", Type(), attrs_.Name));
    if (auto* br = bridge()) {
      PortRow port = OvsPort();
      auto ifaces = OvsInterface();
      Step(Op::kDelete, [&] { br->DelPort(ctx, self(), port, ifaces); });
    }
  });
}

// Looks the port up by name, so attrs_.Name must be set before calling. Members are rebuilt from
// the port's interface UUIDs: an interface whose row cannot be read is skipped, and only rows that
// resolve to a Device are kept.
void Bond::Get(const Ctx& ctx) {
  HandleErrorPackage(ctx, *this, [&] {
    Owner().Debug(fmt::format("Getting {} interface {}", Type(), attrs_.Name));
    PortRow port;
    port.SetName(attrs_.Name);
    Step(Op::kGet, [&] {
      ovs::GetPort(ctx, port);
      Parse(port);
    });
    // Cleared before refilling so that a repeated Get does not duplicate members.
    devices_.clear();
    if (port.GetInterfaces()) {
      for (const auto& id : *port.GetInterfaces()) {
        IfaceRow iface;
        iface.SetUUID(id);
        try {
          ovs::GetInterface(ctx, iface);
        } catch (const errors::Error&) {
          continue;
        }
        if (auto d = interfaces::Get<Device>(ctx, {WithID(uuid::UUID::Parse(id)), WithName(iface.GetName())})) {
          devices_.push_back(d);
        }
      }
    }
    if (config_.Mode == "active-backup") {
      for (const auto& d : devices_) {
        // The active value read by Parse is compared with each member's MAC string. On a match it
        // becomes that member's name; with no match it stays as read.
        if (d->Attrs().HardwareAddr.String() == config_.activeInterface) config_.activeInterface = d->GetName();
      }
    }
    auto bridge_row = Step(Op::kGet, [&] { return ovs::PortToBridge(ctx, port); });
    const auto& ext = bridge_row.GetExternalIDs();
    // The bond's external network comes from the bridge that owns the port; a bridge without a
    // network external ID fails the get.
    if (!ext || !ext->count("network")) Fail(Op::kGet, errors::New("bridge does not contain network information"));
    Step(Op::kGet, [&] { ext_net_ = uuid::UUID::Parse(ext->at("network")); });
  });
}

// Writes the new members to the switch first and appends them to devices_ only after AddBondIface
// returns, so a throwing write leaves devices_ unchanged.
void Bond::AddDevices(const Ctx& ctx, const std::vector<std::shared_ptr<Device>>& devices) {
  logger().Info("Adding device to bond");
  PortRow port = OvsPort();
  std::vector<IfaceRow> rows;
  for (const auto& d : devices) {
    for (auto& r : d->OvsInterface()) rows.push_back(std::move(r));
  }
  ovs::AddBondIface(ctx, port, rows);
  devices_.insert(devices_.end(), devices.begin(), devices.end());
}

// Removes the rows from the switch, then drops each device from devices_ by pointer identity;
// devices not present are skipped.
void Bond::DeleteDevices(const Ctx& ctx, const std::vector<std::shared_ptr<Device>>& devices) {
  logger().Info("Deleting device from bond");
  PortRow port = OvsPort();
  std::vector<IfaceRow> rows;
  for (const auto& d : devices) {
    for (auto& r : d->OvsInterface()) rows.push_back(std::move(r));
  }
  ovs::DelBondIface(ctx, port, rows);
  for (const auto& d : devices) {
    auto it = std::find(devices_.begin(), devices_.end(), d);
    if (it == devices_.end()) continue;
    *it = devices_.back();
    devices_.pop_back();
  }
}

// Reads the stored port so that non-bond other_config keys are kept, and writes only the
// bond_mode, lacp and other_config columns.
void Bond::UpdateBondConfig(const Ctx& ctx, const BondConfig& config) {
  Owner().Info(fmt::format("Updating bond params for interface {}", attrs_.ID.String()));
  config_.Update(config);
  PortRow current;
  current.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  ovs::GetPort(ctx, current);
  // Keys of other_config that are not the bond's stay; the bond's keys are
  // the new mode's alone, and `lacp` is written only in balance-tcp.
  PortRow port = OvsPort();
  std::map<std::string, std::string> other = current.GetOtherConfig().value_or(std::map<std::string, std::string>{});
  for (const char* k : kBondKeys) other.erase(k);
  // OvsPort always sets other_config, so this dereference finds a map, possibly empty.
  for (const auto& [k, v] : *port.GetOtherConfig()) other[k] = v;
  port.SetOtherConfig(other);
  ovs::SetPort(ctx, port, {"bond_mode", "lacp", "other_config"});
}

// Rewrites only the VLAN columns from vlan_; other port columns are untouched.
void Bond::UpdateVlans(const Ctx& ctx) {
  Owner().Info(fmt::format("Updating {}-interface {}", Type(), attrs_.Name));
  ovs::SetPort(ctx, OvsPort(), {"tag", "trunks", "vlan_mode"});
}

void Bond::Enable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Enabling bond");
    for (const auto& d : devices_) Step(Op::kEnable, [&] { d->Enable(ctx); });
  });
}

void Bond::Disable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Disabling bond");
    for (const auto& d : devices_) Step(Op::kDisable, [&] { d->Disable(ctx); });
  });
}

// DPDK binding is per member; the bond has no PCI function of its own to bind.
void Bond::EnableDPDK() {
  for (const auto& d : devices_) d->EnableDPDK();
}
void Bond::DisableDPDK() {
  for (const auto& d : devices_) d->DisableDPDK();
}

// Finds bond ports by their type external ID and loads each one through Get<Bond>. A not-found
// error from the search means there are no bonds and gives an empty list; any other error
// propagates.
std::vector<std::shared_ptr<Bond>> ListBond(const Ctx& ctx) {
  PortRow pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", "bond"}});
  std::vector<PortRow> rows;
  try {
    rows = ovs::FindPort(ctx, pattern);
  } catch (const errors::Error& e) {
    if (errors::Is(e, oe::ErrInterfaceNotFound())) return {};
    throw;
  }
  std::vector<std::shared_ptr<Bond>> out;
  for (const auto& r : rows) {
    if (auto b = Get<Bond>(ctx, {WithID(uuid::UUID::Parse(r.GetUUID()))})) out.push_back(b);
  }
  return out;
}

}  // namespace corvane::objects::interfaces
