// The external network's use cases: "create-network-external",
// "delete-network-external" and "get-external-network". The network joins
// the host's uplink (a NIC or a bond of NICs, or none) to a bridge of its
// own, on which the VLAN networks hang; its create makes the default egress
// policy (the network's own UUID) from the uplink's rate.
#pragma once

#include <cstdint>

#include "internal/usecase/shape/description.h"

namespace corvane::usecase::networks::external {

// The default egress policy's burst for a rate: rate x 1.5 x 0.125 in
// floating point, truncated.
uint64_t DefaultBurst(uint64_t rate);

Constructor NewCreateNetworkExternal(const shape::Description& row);
Constructor NewDeleteNetworkExternal(const shape::Description& row);
Constructor NewGetNetworkExternal(const shape::Description& row);

}  // namespace corvane::usecase::networks::external
