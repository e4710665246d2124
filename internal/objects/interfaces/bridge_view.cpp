/*
 * Adapts a bridge of the switch facade to the `Switch` and `OvsBridge` interfaces. The port and
 * patch operations forward to the facade: the interface argument is dropped, and `AddPortOption`
 * is reduced to its may-exist flag. A patch peer must itself be a `FacadeBridge`, so that both
 * ends reach facade switches. `Detach` builds the port and interface rows from the interface
 * alone.
 */
#include "internal/objects/interfaces/bridge_view.h"

#include "internal/objects/interfaces/interface_utils.h"
#include "networks/common.pb.h"

namespace corvane::objects::interfaces {

namespace {
// Any other kind of `Switch` throws here, before the facade is called.
adapter::ovs::Switch& PeerOf(objects::Switch& peer) {
  auto* p = dynamic_cast<FacadeBridge*>(&peer);
  if (p == nullptr) throw errors::New("peer switch is not an OVS bridge");
  return p->Facade();
}
}  // namespace

void FacadeBridge::AddPatch(const Ctx& ctx, AddPortOption opt, PortRow& port, IfaceRow& iface, objects::Switch& peer,
                            PortRow& peer_port, IfaceRow& peer_iface) {
  sw_->AddPatch(ctx, opt.MayExist, port, iface, PeerOf(peer), peer_port, peer_iface);
}

void FacadeBridge::AddPort(const Ctx& ctx, std::shared_ptr<objects::Interface>, AddPortOption opt, PortRow& port,
                           std::vector<IfaceRow>& ifaces) {
  sw_->AddPort(ctx, opt.MayExist, port, ifaces);
}

void FacadeBridge::DelPatch(const Ctx& ctx, PortRow& port, objects::Switch& peer, PortRow& peer_port) {
  sw_->DelPatch(ctx, port, PeerOf(peer), peer_port);
}

void FacadeBridge::DelPort(const Ctx& ctx, std::shared_ptr<objects::Interface>, PortRow& port,
                           std::vector<IfaceRow>& ifaces) {
  sw_->DelPort(ctx, port, ifaces);
}

// The port row's UUID is the interface ID, and the interface row's UUID is the name-based UUID of
// its name. The port is deleted with that single interface row.
void FacadeBridge::Detach(const Ctx& ctx, std::shared_ptr<objects::Interface> iface) {
  PortRow port;
  port.SetUUID(iface->ID().String()).SetName(iface->GetName());
  IfaceRow row;
  row.SetUUID(UUIDbyName(iface->GetName()).String()).SetName(iface->GetName());
  std::vector<IfaceRow> rows{row};
  sw_->DelPort(ctx, port, rows);
}

// The interface named like the bridge goes to `own_`, so `GetInterfaces` never lists it. The
// others are keyed by `InterfaceID`, so a second interface with the same ID replaces the first.
void FacadeBridge::AddInterface(std::shared_ptr<objects::Interface> iface) {
  if (iface->GetName() == GetName()) {
    own_ = std::move(iface);
    return;
  }
  ifaces_[iface->InterfaceID()] = std::move(iface);
}

// An absent ID is a no-op, and `own_` is never cleared here.
void FacadeBridge::DelInterface(std::shared_ptr<objects::Interface> iface) { ifaces_.erase(iface->InterfaceID()); }

ProtoMessage FacadeBridge::Proto() const {
  auto m = std::make_shared<::common::Bridge>();
  m->set_name(GetName());
  // The bridge type is the enum value 1, cast directly.
  m->set_type(static_cast<::common::BridgeType>(1));
  return m;
}

}  // namespace corvane::objects::interfaces
