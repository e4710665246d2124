// The L2 network's use cases: "create-network-l2", "delete-network-l2" and
// "get-network-l2". An L2 network is a set of VLANs of an external
// network's uplink: a bridge of its own with the default pipeline, joined to
// the external bridge by a patch pair trunking its VLANs, which the uplink
// port trunks too.
#pragma once

#include "internal/usecase/shape/description.h"

namespace corvane::usecase::networks::l2 {

Constructor NewCreateNetworkL2(const shape::Description& row);
Constructor NewDeleteNetworkL2(const shape::Description& row);
Constructor NewGetNetworkL2(const shape::Description& row);

}  // namespace corvane::usecase::networks::l2
