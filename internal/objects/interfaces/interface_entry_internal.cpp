/*
 * Manages OVS interfaces of the internal type. It builds the port and interface rows from the
 * object's attributes and creates or removes them through the shared addOwnPort and delOwnPort
 * helpers. Get reads state back first from the switch database and then from the kernel through
 * netlink. Address, MAC, VLAN and MTU changes are written back as row updates. The port row is
 * keyed by the object ID, while the interface row is keyed by a UUID computed from the name.
 */
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/database.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/objects.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;

// The name is derived from the fresh object's own ID before the options run, so a WithName option
// overrides the derived name.
std::shared_ptr<Internal> Kind<Internal>::Make(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<Internal>();
  p->Attrs().Name = nameForType("internal", p->ID());
  ApplyOptions(*p, options);
  return p;
}

// No name is derived here, so the caller's options must give the name or ID that Get later looks
// up.
std::shared_ptr<Internal> Kind<Internal>::MakeForGet(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<Internal>();
  ApplyOptions(*p, options);
  return p;
}

// The type external ID on the port is what lookups filter on to find ports of this kind, and the
// VLAN attributes add their columns to the same row.
PortRow Internal::ovsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "internal"}});
  vlan_.Apply(p);
  return p;
}

// An unset hardware address is sent as an empty MAC string. The MTU request is set only when mtu_
// is nonzero, so zero leaves the column out of the row.
IfaceRow Internal::ovsInterface() const {
  IfaceRow i;
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name).SetType("internal");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "internal"}});
  i.SetIpv4Address(attrs_.Address.String());
  i.SetMAC(attrs_.HardwareAddr.empty() ? std::string() : attrs_.HardwareAddr.String());
  if (mtu_ != 0) i.SetMTURequest(mtu_);
  return i;
}

// Carries only identity and the MTU request, so a batched MTU write touches no other interface
// column.
IfaceRow Internal::ovsInterfaceMTU() const {
  IfaceRow i;
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name);
  if (mtu_ != 0) i.SetMTURequest(mtu_);
  return i;
}

// The name is checked before anything is written. With may_exist, a port found by name is accepted
// after the ID check and only has IPv6 disabled again. Only a not-found error falls through to
// creation, and every other error propagates.
void Internal::Create(const Ctx& ctx, bool may_exist) {
  netlink::CheckName(attrs_.Name);
  if (may_exist) {
    // The lookup object is built from the name alone, so Get resolves the port by name and fills
    // in the stored ID.
    auto existing = New<Internal>(ctx, {WithName(attrs_.Name)});
    try {
      existing->Get(ctx);
      // A port under the name this ID derives belongs to another ID when
      // the IDs differ: it is not this port, and creating would take it.
      refuseNameOfAnother("internal", existing->ID());
      DisableIPv6();
      return;
    } catch (const InterfaceError& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  // The rows are built by a callback, so they reflect the attributes as they are when addOwnPort
  // runs it. IPv6 is disabled only after the port has been added.
  addOwnPort(ctx, may_exist, "Creating interface", [this] { return PortRows{ovsPort(), {ovsInterface()}}; });
  DisableIPv6();
}

void Internal::Delete(const Ctx& ctx, bool force) {
  delOwnPort(ctx, force, "Deleting interface", [this] { return PortRows{ovsPort(), {ovsInterface()}}; });
}

// Runs two get steps. The first reads the switch rows and settles the ID, name and MAC. The second
// reads the kernel link under that settled name.
void Internal::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    PortRow port;
    port.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
    Step(Op::kGet, [&] {
      ovs::GetPort(ctx, port);
      vlan_.Parse(port);
      attrs_.ID = uuid::UUID::Parse(port.GetUUID());
      attrs_.Name = port.GetName();
      if (port.GetInterfaces()) {
        // Each interface of the port is read by UUID. A non-empty interface name replaces the port
        // name, and a MAC in use that does not parse aborts the whole step.
        for (const auto& id : *port.GetInterfaces()) {
          IfaceRow iface;
          iface.SetUUID(id);
          ovs::GetInterface(ctx, iface);
          if (!iface.GetName().empty()) attrs_.Name = iface.GetName();
          if (iface.GetIfindex()) attrs_.Index = static_cast<uint32_t>(*iface.GetIfindex());
          if (iface.GetMACInUse()) {
            auto mac = net::ParseMAC(*iface.GetMACInUse());
            if (!mac) throw errors::Errorf("parse MAC {:?}: invalid MAC address", *iface.GetMACInUse());
            attrs_.HardwareAddr = *mac;
          }
        }
      }
    });
    // The netlink ifindex overrides the one from the switch. Only the first IPv4 address is kept,
    // and a link with no address keeps the previous Address. The link MTU is narrowed to 16 bits.
    Step(Op::kGet, [&] {
      auto link = netlink::LinkByName(attrs_.Name);
      attrs_.Index = static_cast<uint32_t>(link.index);
      auto addrs = netlink::AddrList4(link.index);
      if (!addrs.empty()) attrs_.Address = addrs.front();
      mtu_ = static_cast<uint16_t>(link.mtu);
    });
  });
}

void Internal::Enable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Enabling interface");
    // The link is looked up first, so a missing device fails as a get step before any enable is
    // tried. AdminLinkState is recorded only after both steps.
    Step(Op::kGet, [&] { netlink::LinkByName(attrs_.Name); });
    Step(Op::kEnable, [&] { netlink::SetUp(attrs_.Name); });
    attrs_.AdminLinkState = kAdminUp;
  });
}

void Internal::Disable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Disabling interface");
    Step(Op::kGet, [&] { netlink::LinkByName(attrs_.Name); });
    Step(Op::kDisable, [&] { netlink::SetDown(attrs_.Name); });
    attrs_.AdminLinkState = kAdminDown;
  });
}

// Address is stored before the write so that ovsInterface carries it. It stays set even if the
// write fails.
void Internal::SetAddress(const Ctx& ctx, const net::IPNet& address) {
  logger().Info("Set ip address");
  attrs_.Address = address;
  ovs::SetInterface(ctx, ovsInterface());
}

// The row is sent with the current address, which is cleared to the IPv4 zero network only after
// the delete call returns.
void Internal::DeleteAddress(const Ctx& ctx) {
  logger().Info("Delete ip address");
  ovs::DelAddress(ctx, ovsInterface());
  attrs_.Address = IPv4ZeroNet();
}

// Rewrites the whole interface row from the current attributes, not just the MAC column.
void Internal::UpdateMac(const Ctx& ctx) {
  logger().Info(fmt::format("updating mac for {} interface {}", Type(), attrs_.ID.String()));
  ovs::SetInterface(ctx, ovsInterface());
}

void Internal::UpdateVlan(const Ctx& ctx) {
  logger().Info(fmt::format("updating vlan for {} interface {}", Type(), attrs_.ID.String()));
  // Only the three VLAN columns of the port row are written.
  ovs::SetPort(ctx, ovsPort(), {"tag", "trunks", "vlan_mode"});
}

// Null entries are skipped. Each port's MTU is applied locally first so that ovsInterfaceMTU
// carries it. All rows go out in one call, and no call is made when no rows remain.
void UpdateInternalInterfacesMTU(const Ctx& ctx, uint16_t mtu, const std::vector<std::shared_ptr<Internal>>& ports) {
  std::vector<IfaceRow> rows;
  for (const auto& p : ports) {
    if (!p) continue;
    p->ApplyMTU(mtu);
    rows.push_back(p->ovsInterfaceMTU());
  }
  if (rows.empty()) return;
  ovs::SetInterfacesMTU(ctx, rows);
}

}  // namespace corvane::objects::interfaces
