// What the bridge object needs of an interface object beyond
// objects::Interface. Kept apart from switches.h so that the interface
// kinds can implement it without taking in the bridge object.
#pragma once

#include <memory>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/interfaces.h"
#include "pkg/net/ip.h"

namespace corvane::objects::switches {

// An interface object whose hardware address the bridge sets (the interface
// option WithHardwareAddr): the SVI takes the bridge's "hwaddr".
class HardwareAddrSetter {
 public:
  virtual ~HardwareAddrSetter() = default;
  virtual void SetHardwareAddr(const net::HardwareAddr& addr) = 0;
};
// An interface object with VLAN settings: writes them into its Port row.
class VlanApplier {
 public:
  virtual ~VlanApplier() = default;
  virtual void Apply(adapter::ovs::ovsdb::models::Port& row) const = 0;
};

// An interface object told when a bridge takes it into its table or drops
// it. The bridge owns the ports of its table, so such a port sees that
// bridge weakly (a strong link both ways would keep the two alive after the
// request) and owns it again once dropped.
class HeldPort {
 public:
  virtual ~HeldPort() = default;
  virtual void HeldByBridge(const std::shared_ptr<objects::Switch>& bridge, bool held) = 0;
};

// Tells `port` (when it listens) that `bridge` took or dropped it.
inline void TellHeld(const std::shared_ptr<objects::Interface>& port, const std::shared_ptr<objects::Switch>& bridge,
                     bool held) {
  if (auto* p = dynamic_cast<HeldPort*>(port.get()); p && bridge) p->HeldByBridge(bridge, held);
}

}  // namespace corvane::objects::switches
