// The names of the patch pairs that join a network's bridge to the bridge
// of the network below it: "uplink-<lower>-<upper>" on the upper network's
// bridge, "downlink-<lower>-<upper>" on the lower one's, each part the
// first six characters of that network's id.
#pragma once

#include <string_view>

#include "pkg/uuid/uuid.h"

namespace corvane::objects::networks {

// Whether a port name is an uplink of the network `upper`: "uplink-", one
// or more word characters ([A-Za-z0-9_]), "-" and the first six characters
// of the id, whatever follows.
bool IsUplinkOf(std::string_view port, const uuid::UUID& upper);

}  // namespace corvane::objects::networks
