// The datalink network.
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

void Datalink::Create(const Ctx&, bool) { failCreate(ErrKindNotBuilt(Type())); }
void Datalink::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
void Datalink::Delete(const Ctx&, bool) { failDelete(ErrKindNotBuilt(Type())); }
void Datalink::UpdateMTU(const Ctx&, uint16_t) { failUpdate(ErrKindNotBuilt(Type())); }
void Datalink::Update(const Ctx&, const std::shared_ptr<Network>&) { failUpdate(ErrKindNotBuilt(Type())); }

Uint12 Datalink::GenerateVlan(const Ctx& ctx) const { return networks::GenerateVlan(ctx, BridgeName(NetworkID())); }
AllocationLock Datalink::LockVlans() const { return LockVlanAllocation(NetworkID()); }

}  // namespace corvane::objects::networks
