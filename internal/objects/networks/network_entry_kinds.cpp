// The kinds whose operations on the system wait for the interface and
// router objects: every operation that would touch the system fails with
// ErrKindNotBuilt, so nothing is reported done that was not done, and a
// read-back of such a kind gives none.
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

#define CORVANE_KIND_NOT_BUILT(K)                                                           \
  void K::Create(const Ctx&, bool) { failCreate(ErrKindNotBuilt(Type())); }                 \
  void K::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }                             \
  void K::Delete(const Ctx&, bool) { failDelete(ErrKindNotBuilt(Type())); }
CORVANE_KIND_NOT_BUILT(External)
void L2::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
CORVANE_KIND_NOT_BUILT(L2C)
CORVANE_KIND_NOT_BUILT(Mgmt)
void Storage::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
CORVANE_KIND_NOT_BUILT(Datalink)
CORVANE_KIND_NOT_BUILT(L3)
#undef CORVANE_KIND_NOT_BUILT

#define CORVANE_UPDATE_NOT_BUILT(K) \
  void K::UpdateMTU(const Ctx&, uint16_t) { failUpdate(ErrKindNotBuilt(Type())); }
CORVANE_UPDATE_NOT_BUILT(L2C)
CORVANE_UPDATE_NOT_BUILT(Mgmt)
CORVANE_UPDATE_NOT_BUILT(Datalink)
CORVANE_UPDATE_NOT_BUILT(L3)
#undef CORVANE_UPDATE_NOT_BUILT

Uint12 Datalink::GenerateVlan(const Ctx& ctx) const { return networks::GenerateVlan(ctx, BridgeName(NetworkID())); }
AllocationLock Datalink::LockVlans() const { return LockVlanAllocation(NetworkID()); }

uint16_t L2C::GenerateVxlanDstPort(const Ctx& ctx) const {
  const auto vrf = attrs_.Switch ? attrs_.Switch->Vrf() : nullptr;
  if (!vrf) throw errors::Errorf("network {} has no VRF to choose a VXLAN port for", attrs_.ID.String());
  return networks::GenerateVxlanDstPort(ctx, vrf->Index());
}
AllocationLock L2C::LockVxlanDstPorts() const { return LockVxlanDstPortAllocation(); }

void L2C::UpdateVNI(const Ctx&, Uint24) { failUpdate(ErrKindNotBuilt(Type())); }
void Datalink::Update(const Ctx&, const std::shared_ptr<Network>&) { failUpdate(ErrKindNotBuilt(Type())); }

}  // namespace corvane::objects::networks
