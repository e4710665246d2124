// The storage network's use cases: "create-network-storage",
// "delete-network-storage" and "get-mgmt-storage". An L2-like network whose
// bridge runs the storage pipeline and carries the host's storage ports; at
// most one an external network, always on that network's default egress
// policy, and not deleted while a storage port sits on it.
#pragma once

#include "internal/usecase/shape/description.h"

namespace corvane::usecase::networks::storage {

Constructor NewCreateNetworkStorage(const shape::Description& row);
Constructor NewDeleteNetworkStorage(const shape::Description& row);
Constructor NewGetNetworkStorage(const shape::Description& row);

}  // namespace corvane::usecase::networks::storage
