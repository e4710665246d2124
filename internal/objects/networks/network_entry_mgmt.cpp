// The management network's default-route metric choice.
#include <algorithm>

#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

uint32_t PickDefaultRouteMetric(const std::vector<uint32_t>& taken) {
  for (uint32_t metric = 0; metric < 0xffff; metric += 100) {
    if (std::find(taken.begin(), taken.end(), metric) == taken.end()) return metric;
  }
  throw errors::New("system has no available priority");
}

}  // namespace corvane::objects::networks
