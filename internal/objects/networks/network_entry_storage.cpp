// The storage network: an L2 part whose bridge also holds the host's
// storage ports.
#include <regex>

#include "internal/adapter/ovs/database.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/networks/read_back.h"
#include "internal/objects/switches/switches.h"
#include "networks/storage.pb.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

namespace {
// Empty until SetInternalInterfacesMTUSetter is called, and shared by every storage network.
InternalInterfacesMTUSetter& mtuSetter() {
  static InternalInterfacesMTUSetter s;
  return s;
}
}  // namespace

void SetInternalInterfacesMTUSetter(InternalInterfacesMTUSetter setter) { mtuSetter() = std::move(setter); }

void Storage::AddInterface(std::shared_ptr<objects::Interface> iface) {
  // Internal ports are kept by their interface ID, so a second port with the same ID replaces the
  // first. Any other kind belongs to the L2 part.
  if (!iface) return;
  if (iface->Type() == switches::kKindInternal) {
    ifaces_[iface->InterfaceID()] = std::move(iface);
    return;
  }
  part_->AddInterface(std::move(iface));
}

void Storage::Create(const Ctx& ctx, bool recovery) {
  // Only the L2 part is created here.
  if (!part_) throw errors::New("base network not exists");
  handled(ctx, [&] {
    logger().Info("Creating network");
    try {
      part_->Create(ctx, recovery);
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void Storage::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    const auto sw = part_->Attrs().Switch;
    const DeleteSteps step(force);
    // Each storage port is deleted, then taken off the bridge, so the L2 part's delete does not
    // delete it again. The part goes last.
    for (const auto& [id, port] : ifaces_) {
      step([&] { port->Delete(ctx, force); });
      // Off the bridge, so that the L2 part does not delete it again.
      port->SetSwitch(nullptr);
      if (sw) sw->DelInterface(port);
    }
    step([&] { part_->Delete(ctx, force); });
  });
}

void Storage::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  if (!ifaces_.empty()) {
    // With storage ports present the setter is required, and its absence stops the call before the
    // bridge is touched. With no ports it is never consulted.
    if (!mtuSetter()) throw errors::New("the MTU of storage ports cannot be set");
    std::vector<std::shared_ptr<objects::Interface>> ports;
    for (const auto& [id, port] : ifaces_) ports.push_back(port);
    mtuSetter()(ctx, ports, mtu);
  }
  auto sw = GetSwitchByType<switches::OvS>(*part_);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), NetworkID().String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  part_->ApplyMTU(mtu);
}

void Storage::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    // Runs on the part held before reading back, so a part_ must already be set.
    part_->GenName();
    const auto id = NetworkID();
    auto base = networks::Get<L2>(ctx, {WithID(id)});
    if (!base) failGet(errors::Errorf("base network with ID {} not found", id.String()));
    part_ = std::move(base);
    auto self = std::static_pointer_cast<Network>(shared_from_this());
    auto sw = GetSwitchByType<switches::OvS>(*part_);
    sw->SetOverlayNetwork(self);
    std::vector<adapter::ovs::ovsdb::Port> ports;
    try {
      ports = ListBridgePorts(ctx, *sw);
    } catch (const errors::Error&) {
      failGet(errors::Errorf("ovs bridge not found for {} network {}", Type(), GetName()));
    }
    // Compiled once. It matches "storage-" followed by exactly six word characters:
    // "storage-ab12cd" matches, "storage-abc" does not.
    static const std::regex storage_port("^storage-\\w{6}$");
    for (const auto& port : ports) {
      if (!std::regex_search(port.GetName(), storage_port)) continue;
      // A port whose interface cannot be read is not one of ours to list.
      auto iface = interfaces::Get<interfaces::Internal>(ctx, {interfaces::WithName(port.GetName())});
      if (!iface) continue;
      // Applies the switch and network options to the read-back port.
      interfaces::WithSwitch(sw)(*iface);
      interfaces::WithNetwork(self)(*iface);
    }
  });
}

ProtoMessage Storage::Proto(const Ctx&) const {
  const auto& a = Attrs();
  auto m = std::make_shared<::storage::StorageNet>();
  SetSummary(*m, a, ::common::Storage);
  if (a.Switch) AddBridgeAndPorts(*m, *a.Switch);
  if (auto patch = GetInterfaceByType<interfaces::Patch>(*part_)) {
    if (auto peer = patch->Peer(); peer && peer->GetBridge()) {
      const auto& ids = peer->GetBridge()->GetExternalIDs();
      // The peer bridge's "type" must equal the external network type's name, and its "network"
      // key must be present.
      if (ids && ids->contains("type") && ids->at("type") == TypeExternal().GetName() && ids->contains("network")) {
        m->set_external_uuid(ids->at("network"));
      }
    }
    for (const auto& vid : patch->GetVids()) {
      auto* v = m->add_vlan();
      v->set_vlan_id(vid.Uint16());
      v->set_device(patch->GetName());
    }
  }
  // The QoS and MTU come from the network's own attributes.
  if (a.QoSEgress) m->set_qos_egress_uuid(a.QoSEgress->QoSID().String());
  m->set_mtu(a.mtu);
  return m;
}

}  // namespace corvane::objects::networks
