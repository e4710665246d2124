// The L3 network.
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

void L3::Create(const Ctx&, bool) { failCreate(ErrKindNotBuilt(Type())); }
void L3::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
void L3::Delete(const Ctx&, bool) { failDelete(ErrKindNotBuilt(Type())); }
void L3::UpdateMTU(const Ctx&, uint16_t) { failUpdate(ErrKindNotBuilt(Type())); }

}  // namespace corvane::objects::networks
