// The options with which callers configure an interface of any kind, and
// the capabilities through which the kind-specific options reach a kind.
#pragma once

#include <memory>
#include <vector>

#include "internal/common/utils/integer.h"
#include "internal/objects/interfaces/interface.h"

namespace corvane::objects::interfaces {

// A kind with VLAN settings; the bridge object writes them into the Port
// rows it builds (Apply).
class withVlan : public switches::VlanApplier {
 public:
  virtual void SetVlan(const VlanAttrs& vlan) = 0;
  virtual const VlanAttrs& GetVlan() const = 0;
  void Apply(PortRow& row) const override { GetVlan().Apply(row); }
};
class withQueues {
 public:
  virtual ~withQueues() = default;
  virtual void SetQueues(uint32_t queues) = 0;
};
class withMultiQueue {
 public:
  virtual ~withMultiQueue() = default;
  virtual void SetMultiQueue(bool on) = 0;
};
class withPeer {
 public:
  virtual ~withPeer() = default;
  // True when `peer` is of the same kind and both now point at each other.
  virtual bool PairWith(Interface& peer) = 0;
};
class withNoForward {
 public:
  virtual ~withNoForward() = default;
  virtual void SetNoForward(bool on) = 0;
};
// The VXLAN settings.
class withVxlan {
 public:
  virtual ~withVxlan() = default;
  virtual void SetSrc(const net::IP& ip) = 0;
  virtual void SetDst(const net::IP& ip) = 0;
  virtual void SetVni(common::utils::Uint24 vni) = 0;
  virtual void SetDstPort(uint16_t port) = 0;
  virtual void SetDstPortRedirect(uint16_t port) = 0;
  virtual void SetSplitHorizon(bool on) = 0;
  virtual void SetEgressMark(uint32_t mark) = 0;
};

Option WithID(const uuid::UUID& id);
Option WithName(std::string name);
Option WithHardwareAddr(net::HardwareAddr mac);
Option WithLinkState(InterfaceLinkStateID state);
Option WithAddress(net::IPNet address);
Option WithVrrp(std::shared_ptr<objects::Vrrp> vrrp);
Option WithQoSEgress(std::shared_ptr<objects::QoS> qos);
Option WithQoSIngress(std::shared_ptr<objects::QoS> qos);
Option WithNetwork(std::shared_ptr<objects::Network> network);
Option WithSwitch(std::shared_ptr<objects::Switch> sw);
Option WithoutSwitch(std::shared_ptr<objects::Switch> sw);
Option WithMTU(uint16_t mtu);
Option WithVrf(std::shared_ptr<objects::Vrf> vrf);
Option WithVlan(VlanAttrs vlan);
Option WithQueues(uint32_t queues);
Option WithMultiQueue(bool on);
Option WithPeer(std::shared_ptr<Interface> peer);
Option WithNoForward(bool on);
Option WithVxlanSrc(net::IP ip);
Option WithVxlanDst(net::IP ip);
Option WithVxlanVni(common::utils::Uint24 vni);
Option WithVxlanDstPort(uint16_t port);
Option WithVxlanDstPortRedirect(uint16_t port);
Option WithVxlanSplitHorizon(bool on);

}  // namespace corvane::objects::interfaces
