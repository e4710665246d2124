// The datalink bridge as the switch facade gives it, seen as the NAT
// objects' OfSwitch: every flow and group change is one facade operation
// (one bundle, then the bridge's snapshot), and the pipeline's NAT dumps go
// through the facade's dump.
#pragma once

#include <memory>

#include "internal/adapter/ovs/switch.h"
#include "internal/objects/nat/nat_switch.h"

namespace corvane::objects::nat {

// The bridge's pipeline counts as the datalink pipeline when it is one;
// any other kind (or none) is refused by the objects' validation.
std::shared_ptr<OfSwitch> FromFacade(std::shared_ptr<adapter::ovs::Switch> sw);

}  // namespace corvane::objects::nat
