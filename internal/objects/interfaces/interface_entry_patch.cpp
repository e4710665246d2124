/*
 * Manages pairs of OVS patch ports that join two bridges. Each Patch is linked to its peer, and
 * one side holds the other through peer_owned_. Create, Delete, Get and the VLAN update each act
 * on both ends. Names carry an uplink- or downlink- prefix, from which PatchSwapName derives the
 * other end's name and Parse derives the bridge.
 */
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"

namespace corvane::objects::interfaces {

namespace ovs = adapter::ovs;

// Swaps the prefix and keeps the rest. For example, "downlink-abc" becomes "uplink-abc", and a
// name with neither prefix comes back unchanged.
std::string PatchSwapName(std::string_view name) {
  if (name.starts_with("downlink-")) return "uplink-" + std::string(name.substr(9));
  if (name.starts_with("uplink-")) return "downlink-" + std::string(name.substr(7));
  return std::string(name);
}

std::shared_ptr<Patch> Kind<Patch>::Make(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<Patch>();
  p->Attrs().Name = nameForType("patch", p->ID());
  ApplyOptions(*p, options);
  return p;
}

// Pairs the object with a fresh peer so that Get, which fails without a peer, has an end to read.
// Both ends start with empty VLAN attributes.
std::shared_ptr<Patch> Kind<Patch>::MakeForGet(const Ctx&, const std::vector<Option>& options) {
  auto p = std::make_shared<Patch>();
  p->vlan_ = VlanAttrs();
  auto peer = std::make_shared<Patch>();
  peer->vlan_ = VlanAttrs();
  p->PairWith(*peer);
  ApplyOptions(*p, options);
  return p;
}

// This end stores the peer in peer_owned_ and clears its own peer_. The peer stores this end in
// peer_ and clears its peer_owned_, so only one direction is held through peer_owned_. Both
// objects must be owned by a shared_ptr for shared_from_this. A non-Patch returns false with
// nothing changed.
bool Patch::PairWith(Interface& other) {
  auto* peer = dynamic_cast<Patch*>(&other);
  if (peer == nullptr) return false;
  peer_owned_ = std::static_pointer_cast<Patch>(peer->shared_from_this());
  peer_.reset();
  peer->peer_owned_.reset();
  peer->peer_ = std::static_pointer_cast<Patch>(shared_from_this());
  return true;
}

PortRow Patch::ovsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "patch"}});
  vlan_.Apply(p);
  return p;
}

IfaceRow Patch::ovsInterface() const {
  IfaceRow i;
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name).SetType("patch");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "patch"}});
  auto peer = Peer();
  // The peer option names the other end, and it is empty when there is no peer.
  i.SetOptions(std::map<std::string, std::string>{{"peer", peer ? peer->GetName() : std::string()}});
  return i;
}

// Returns without error when there is no peer or either bridge is missing. Both ends are added in
// a single AddPatch, and no-forward is then set on each end that asks for it.
void Patch::Create(const Ctx& ctx, bool may_exist) {
  guard(ctx, [&] {
    logger().Info("Creating interface");
    auto peer = Peer();
    if (!peer) return;
    auto* mine = bridge();
    auto* theirs = peer->bridge();
    if (mine == nullptr || theirs == nullptr) return;
    PortRow port = ovsPort(), peer_port = peer->ovsPort();
    IfaceRow iface = ovsInterface(), peer_iface = peer->ovsInterface();
    Step(Op::kCreate, [&] {
      mine->AddPatch(ctx, AddPortOption{may_exist}, port, iface, *peer->attrs_.Switch, peer_port, peer_iface);
    });
    if (no_forward_) {
      IfaceRow named;
      named.SetName(attrs_.Name);
      Step(Op::kCreate, [&] { mine->ModPortNoForward(ctx, named); });
    }
    if (peer->no_forward_) {
      IfaceRow named;
      named.SetName(peer->attrs_.Name);
      Step(Op::kCreate, [&] { theirs->ModPortNoForward(ctx, named); });
    }
  });
}

// Skipped when this bridge, the peer or the peer's switch is missing. With force, a DelPatch error
// is ignored.
void Patch::Delete(const Ctx& ctx, bool force) {
  HandleErrorPackage(ctx, *this, [&] {
    log::Default().SetOwner("patch").Info(fmt::format("Deleting {}-interface {}", Type(), attrs_.Name));
    auto* mine = bridge();
    auto peer = Peer();
    if (mine == nullptr || !peer || !peer->attrs_.Switch) return;
    PortRow port = ovsPort(), peer_port = peer->ovsPort();
    try {
      mine->DelPatch(ctx, port, *peer->attrs_.Switch, peer_port);
    } catch (const errors::Error& e) {
      if (!force) Fail(Op::kDelete, e);
    }
  });
}

// Splits the name on '-'. An uplink name takes its third part and a downlink name its second, and
// the first six characters after "ovs-" name the bridge. For example, "downlink-abcdef12" gives
// bridge "ovs-abcdef". Other names leave bridge_ unchanged.
void Patch::Parse(const Ctx& ctx, const PortRow& port) {
  vlan_.Parse(port);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = port.GetName().find('-', start);
    parts.push_back(port.GetName().substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::optional<std::string> part;
  if (parts[0] == "uplink" && parts.size() > 2) part = parts[2];
  if (parts[0] == "downlink" && parts.size() > 1) part = parts[1];
  if (!part) return;
  adapter::ovs::ovsdb::Bridge b;
  b.SetName("ovs-" + part->substr(0, 6));
  ovs::GetBridge(ctx, b);
  bridge_ = std::move(b);
}

void Patch::Parse(const Ctx&, const IfaceRow& iface) {
  attrs_.ID = uuid::UUID::Parse(iface.GetUUID());
  attrs_.Name = iface.GetName();
  // The OpenFlow port number is stored as Index.
  if (iface.GetOfport()) attrs_.Index = static_cast<uint32_t>(*iface.GetOfport());
  if (iface.GetMACInUse()) {
    if (auto mac = net::ParseMAC(*iface.GetMACInUse())) attrs_.HardwareAddr = *mac;
  }
}

// Reads this end first, then the peer by the peer's name. A missing peer fails as not found after
// this end has been read.
void Patch::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    auto read = [&](Patch& end) {
      PortRow port;
      port.SetName(end.attrs_.Name);
      IfaceRow iface;
      iface.SetName(end.attrs_.Name);
      Step(Op::kGet, [&] {
        ovs::GetPort(ctx, port);
        ovs::GetInterface(ctx, iface);
        end.Parse(ctx, port);
        end.Parse(ctx, iface);
      });
    };
    read(*this);
    auto peer = Peer();
    if (!peer) Fail(Op::kGet, ErrInterfaceNotFound());
    read(*peer);
  });
}

// Writes only the VLAN columns, for this end and then for the peer if one exists.
void Patch::UpdateVlans(const Ctx& ctx) {
  HandleErrorPackage(ctx, *this, [&] {
    log::Default().SetOwner("patch").Info(fmt::format("Updating {}-interface {}", Type(), attrs_.Name));
    ovs::SetPort(ctx, ovsPort(), {"tag", "trunks", "vlan_mode"});
    if (auto peer = Peer()) ovs::SetPort(ctx, peer->ovsPort(), {"tag", "trunks", "vlan_mode"});
  });
}

}  // namespace corvane::objects::interfaces
