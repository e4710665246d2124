// The options of the NAT factories; each acts on the kinds its comment
// names and leaves the others unchanged.
#pragma once

#include <functional>

#include "internal/common/utils/integer.h"
#include "internal/objects/nat/nat_types.h"

namespace corvane::objects::nat {

using Option = std::function<void(Entry&)>;

Option WithID(const uuid::UUID& id);                         // every kind and the bare Entry
Option WithBvi(std::shared_ptr<objects::Interface> bvi);     // every kind and the bare Entry
Option WithOfSwitch(std::shared_ptr<OfSwitch> sw);           // every kind and the bare Entry
// Floating, LoadBalance: the pair list; Masquerade: the first pair, when
// there is one.
Option WithMapping(std::vector<PairIP> pairs);
Option WithGeneralFlow();                                    // Floating, LoadBalance
Option WithDatalinkVlan(common::utils::Uint12 vlan);         // Masquerade

}  // namespace corvane::objects::nat
