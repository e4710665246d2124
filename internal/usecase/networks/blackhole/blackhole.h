// The blackhole network's use cases: "create-network-blackhole",
// "delete-network-blackhole" and "get-network-blackhole". One network a host,
// with a fixed identifier, whose bridge drops every packet; on a switch
// running the DPDK datapath a twin with its own fixed identifier and a DPDK
// bridge is made, read and deleted with it (decided anew by every run).
#pragma once

#include "internal/usecase/shape/description.h"
#include "pkg/uuid/uuid.h"

namespace corvane::usecase::networks::blackhole {

const uuid::UUID& NetworkID();  // ffffffff-ffff-ffff-ffff-ffffffffffff
const uuid::UUID& TwinID();     // dddddddd-dddd-dddd-dddd-dddddddddddd
inline constexpr uint16_t kMTU = 68;

Constructor NewCreateNetworkBlackhole(const shape::Description& row);
Constructor NewDeleteNetworkBlackhole(const shape::Description& row);
Constructor NewGetNetworkBlackhole(const shape::Description& row);

}  // namespace corvane::usecase::networks::blackhole
