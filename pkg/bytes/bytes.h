#pragma once

#include "pkg/uuid/uuid.h"

namespace corvane::bytes {

// A copy with the lowest bit of the last byte inverted: the UUID of an
// object's companion row (port, interface, QoS, queue). Its own inverse.
uuid::UUID Flip(const uuid::UUID& id);

}  // namespace corvane::bytes
