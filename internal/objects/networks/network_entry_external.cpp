// The external network: the host's uplink bridge.
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

void External::Create(const Ctx&, bool) { failCreate(ErrKindNotBuilt(Type())); }
void External::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
void External::Delete(const Ctx&, bool) { failDelete(ErrKindNotBuilt(Type())); }

}  // namespace corvane::objects::networks
