// The L2 network's create, delete and MTU change: the VRF and the bridge it
// is given, the bridge's ports (the uplink patch among them) and its own.
#include "internal/adapter/ovs/database.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/switches/switches.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

namespace {
VMInterfacesMTUSetter& mtuSetter() {
  static VMInterfacesMTUSetter s;
  return s;
}
}  // namespace

void SetVMInterfacesMTUSetter(VMInterfacesMTUSetter setter) { mtuSetter() = std::move(setter); }

void SetVMInterfacesMTU(const Ctx& ctx, const NetworkAttrs& attrs, uint16_t mtu) {
  if (!attrs.vmInterfaces || attrs.vmInterfaces->empty()) return;
  if (!mtuSetter()) throw errors::New("the MTU of virtual machine interfaces cannot be set");
  std::vector<std::shared_ptr<VMInterface>> vms;
  for (const auto& [id, vm] : *attrs.vmInterfaces) vms.push_back(vm);
  mtuSetter()(ctx, vms, mtu);
}

std::string L2::Marker::Type() const { return TypeL2().GetName(); }

void L2::Create(const Ctx& ctx, bool recovery) {
  handled(ctx, [&] {
    logger().Info("Creating network");
    const auto sw = attrs_.Switch;
    if (!sw) failCreate(errors::New("network has no bridge"));
    try {
      if (auto vrf = sw->Vrf()) vrf->Create(ctx, recovery);
      sw->Create(ctx, recovery);
      for (const auto& [id, iface] : sw->GetInterfaces()) {
        iface->Create(ctx, recovery);
        iface->Attach(ctx, recovery);
        iface->Enable(ctx);
      }
      for (const auto& [id, iface] : attrs_.Interfaces) {
        iface->Create(ctx, recovery);
        iface->Enable(ctx);
      }
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void L2::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    auto step = [&](auto&& fn) {
      try {
        fn();
      } catch (const errors::Error& e) {
        if (!force) failDelete(e);
      }
    };
    const auto sw = attrs_.Switch;
    if (!sw) {
      if (!force) failDelete(errors::New("network has no bridge"));
      return;
    }
    for (const auto& [id, iface] : sw->GetInterfaces()) {
      step([&] { iface->Detach(ctx); });
      step([&] { iface->Delete(ctx, force); });
    }
    step([&] { sw->Delete(ctx, force); });
    auto vrf = sw->Vrf();
    if (!vrf) return;
    try {
      // A storage network's VRF may serve the host's storage ports still.
      const auto overlay = sw->OverlayNetwork();
      if (overlay && overlay->Type() == TypeStorage().GetName() && vrf->InUse(ctx)) return;
      vrf->Delete(ctx, force);
    } catch (const errors::Error& e) {
      failDelete(e);
    }
  });
}

void L2::UpdateMTU(const Ctx& ctx, uint16_t mtu) {
  if (attrs_.vmInterfaces && !attrs_.vmInterfaces->empty()) {
    if (!mtuSetter()) throw errors::New("the MTU of virtual machine interfaces cannot be set");
    std::vector<std::shared_ptr<VMInterface>> vms;
    for (const auto& [id, vm] : *attrs_.vmInterfaces) vms.push_back(vm);
    mtuSetter()(ctx, vms, mtu);
  }
  auto sw = GetSwitchByType<switches::OvS>(*this);
  if (!sw) throw errors::Errorf("ovs bridge not found for {} network {}", Type(), attrs_.ID.String());
  SetBridgeMTUKey(ctx, sw->GetName(), mtu);
  ApplyMTU(mtu);
}

void L2::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }

}  // namespace corvane::objects::networks
