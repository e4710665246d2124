// What the bridge object needs of an interface object beyond
// objects::Interface. Kept apart from switches.h so that the interface
// kinds can implement it without taking in the bridge object.
#pragma once

#include "internal/adapter/ovs/ovsdb/client.h"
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

}  // namespace corvane::objects::switches
