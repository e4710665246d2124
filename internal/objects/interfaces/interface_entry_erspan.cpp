/*
 * Models an ERSPAN tunnel as one switch port with one erspan-type interface row, whose options
 * come from ErspanOptions. kFields pairs each option key with its field, so Map and FromMap
 * convert in both directions from one table. Create and Delete go through addOwnPort and
 * delOwnPort with the rows built here, and Get reads the port and then the interface back into
 * attrs_, vlan_ and Options.
 */
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/objects.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;

namespace {
// Each field with its option key, in the order of the options.
const std::pair<const char*, std::string ErspanOptions::*> kFields[] = {
    {"remote_ip", &ErspanOptions::RemoteIP},   {"local_ip", &ErspanOptions::LocalIP},
    {"in_key", &ErspanOptions::InKey},         {"out_key", &ErspanOptions::OutKey},
    {"dst_port", &ErspanOptions::DstPort},     {"key", &ErspanOptions::Key},
    {"tos", &ErspanOptions::TOS},              {"ttl", &ErspanOptions::TTL},
    {"df_default", &ErspanOptions::DFDefault}, {"egress_pkt_mark", &ErspanOptions::EgressPktMark},
    {"erspan_idx", &ErspanOptions::ErspanIdx}, {"erspan_ver", &ErspanOptions::ErspanVer},
    {"erspan_dir", &ErspanOptions::ErspanDir}, {"erspan_hwid", &ErspanOptions::ErspanHWID},
};
}  // namespace

// Only non-empty fields become keys; when none is set the result is nullopt rather than an empty
// map.
std::optional<std::map<std::string, std::string>> ErspanOptions::Map() const {
  std::map<std::string, std::string> m;
  for (const auto& [key, field] : kFields) {
    if (!(this->*field).empty()) m[key] = this->*field;
  }
  if (m.empty()) return std::nullopt;
  return m;
}

// Only keys present in the map overwrite fields; all other fields keep their values.
void ErspanOptions::FromMap(const std::map<std::string, std::string>& m) {
  for (const auto& [key, field] : kFields) {
    if (auto it = m.find(key); it != m.end()) this->*field = it->second;
  }
}

std::shared_ptr<Erspan> Kind<Erspan>::Make(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<Erspan>();
  // The default name is derived from the new object's ID before the options run, so a name option
  // overrides it.
  p->Attrs().Name = nameForType("erspan", p->ID());
  ApplyOptions(*p, options);
  return p;
}

// Used for lookups: no name is derived, so the options alone identify the tunnel.
std::shared_ptr<Erspan> Kind<Erspan>::MakeForGet(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<Erspan>();
  ApplyOptions(*p, options);
  return p;
}

PortRow Erspan::ovsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "erspan"}});
  vlan_.Apply(p);
  return p;
}

IfaceRow Erspan::ovsInterface() const {
  IfaceRow i;
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name).SetType("erspan");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "erspan"}});
  i.SetOptions(Options.Map());
  return i;
}

void Erspan::Create(const Ctx& ctx, bool may_exist) {
  // With may_exist, an existing port is loaded and accepted, unless its name is the one derived
  // from the requested ID while it carries a different ID, which is a collision. Only a not-found
  // error falls through to creation.
  if (may_exist) {
    const uuid::UUID asked = attrs_.ID;
    try {
      Get(ctx);
      if (attrs_.Name == nameForType("erspan", asked) && attrs_.ID != asked) {
        throw errors::Errorf("create inteface: {}: port {} belongs to {}", ErrNameCollision(), attrs_.Name,
                             attrs_.ID.String());
      }
      return;
    } catch (const InterfaceError& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  addOwnPort(ctx, may_exist, "Creating interface", [this] { return PortRows{ovsPort(), {ovsInterface()}}; });
}

void Erspan::Delete(const Ctx& ctx, bool force) {
  delOwnPort(ctx, force, "Deleting interface", [this] { return PortRows{ovsPort(), {ovsInterface()}}; });
}

void Erspan::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    PortRow port;
    port.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
    Step(Op::kGet, [&] { ovs::GetPort(ctx, port); });
    vlan_.Parse(port);
    attrs_.ID = uuid::UUID::Parse(port.GetUUID());
    attrs_.Name = port.GetName();
    IfaceRow iface;
    iface.SetName(attrs_.Name);
    Step(Op::kGet, [&] { ovs::GetInterface(ctx, iface); });
    // An absent or empty options column keeps the current Options.
    if (iface.GetOptions() && !iface.GetOptions()->empty()) Options.FromMap(*iface.GetOptions());
    if (iface.GetMACInUse()) {
      auto mac = net::ParseMAC(*iface.GetMACInUse());
      if (!mac) throw errors::Errorf("parse MAC {:?}: invalid MAC address", *iface.GetMACInUse());
      attrs_.HardwareAddr = *mac;
    }
    // The interface's name, when set, takes precedence over the port's.
    if (!iface.GetName().empty()) attrs_.Name = iface.GetName();
  });
}

}  // namespace corvane::objects::interfaces
