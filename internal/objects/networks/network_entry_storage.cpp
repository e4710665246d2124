// The storage network's create, delete and MTU change over its L2 part.
#include "internal/adapter/ovs/database.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/switches/switches.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

namespace {
InternalInterfacesMTUSetter& mtuSetter() {
  static InternalInterfacesMTUSetter s;
  return s;
}
}  // namespace

void SetInternalInterfacesMTUSetter(InternalInterfacesMTUSetter setter) { mtuSetter() = std::move(setter); }

void Storage::AddInterface(std::shared_ptr<objects::Interface> iface) {
  if (!iface) return;
  if (iface->Type() == switches::kKindInternal) {
    ifaces_[iface->InterfaceID()] = std::move(iface);
    return;
  }
  part_->AddInterface(std::move(iface));
}

void Storage::Create(const Ctx& ctx, bool recovery) {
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
    for (const auto& [id, port] : ifaces_) {
      try {
        port->Delete(ctx, force);
      } catch (const errors::Error& e) {
        if (!force) failDelete(e);
      }
      // Off the bridge, so that the L2 part does not delete it again.
      port->SetSwitch(nullptr);
      if (sw) sw->DelInterface(port);
    }
    try {
      part_->Delete(ctx, force);
    } catch (const errors::Error& e) {
      if (!force) failDelete(e);
    }
  });
}

void Storage::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  if (!ifaces_.empty()) {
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

void Storage::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }

}  // namespace corvane::objects::networks
