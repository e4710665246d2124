// The L2 overlay network.
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

void L2C::Create(const Ctx&, bool) { failCreate(ErrKindNotBuilt(Type())); }
void L2C::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
void L2C::Delete(const Ctx&, bool) { failDelete(ErrKindNotBuilt(Type())); }
void L2C::UpdateMTU(const Ctx&, uint16_t) { failUpdate(ErrKindNotBuilt(Type())); }
void L2C::UpdateVNI(const Ctx&, Uint24) { failUpdate(ErrKindNotBuilt(Type())); }

uint16_t L2C::GenerateVxlanDstPort(const Ctx& ctx) const {
  const auto vrf = attrs_.Switch ? attrs_.Switch->Vrf() : nullptr;
  if (!vrf) throw errors::Errorf("network {} has no VRF to choose a VXLAN port for", attrs_.ID.String());
  return networks::GenerateVxlanDstPort(ctx, vrf->Index());
}
AllocationLock L2C::LockVxlanDstPorts() const { return LockVxlanDstPortAllocation(); }

}  // namespace corvane::objects::networks
