// The management network's default-route metric choice.
#include <algorithm>

#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

void Mgmt::Create(const Ctx&, bool) { failCreate(ErrKindNotBuilt(Type())); }
void Mgmt::Get(const Ctx&) { failGet(ErrKindNotBuilt(Type())); }
void Mgmt::Delete(const Ctx&, bool) { failDelete(ErrKindNotBuilt(Type())); }
void Mgmt::UpdateMTU(const Ctx&, uint16_t) { failUpdate(ErrKindNotBuilt(Type())); }

uint32_t PickDefaultRouteMetric(const std::vector<uint32_t>& taken) {
  for (uint32_t metric = 0; metric < 0xffff; metric += 100) {
    if (std::find(taken.begin(), taken.end(), metric) == taken.end()) return metric;
  }
  throw errors::New("system has no available priority");
}

}  // namespace corvane::objects::networks
