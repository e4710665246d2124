/*
 * Builds each Option as a closure that edits an interface when it is applied, and ApplyOptions
 * runs a list of them in order. Common options write the shared attributes. Kind-specific ones go
 * through On, which runs them only on interfaces that implement the matching capability.
 * WithNetwork, WithSwitch and WithoutSwitch also register or unregister the interface with that
 * object.
 */
#include "internal/objects/interfaces/interface_options.h"

namespace corvane::objects::interfaces {

namespace {
// On any other kind the option does nothing; for example, WithQueues applied to a VxLAN changes
// nothing.
template <typename Cap, typename Fn>
Option On(Fn fn) {
  return [fn = std::move(fn)](Interface& i) {
    if (auto* c = dynamic_cast<Cap*>(&i)) fn(*c);
  };
}
// An interface that is not an Entry gives nullptr. shared_from_this needs the object to be held by
// a shared_ptr already, as the Make functions arrange by applying options after make_shared.
std::shared_ptr<objects::Interface> Shared(Interface& i) {
  if (auto* e = dynamic_cast<Entry*>(&i)) return e->shared_from_this();
  return nullptr;
}
}  // namespace

Option WithID(const uuid::UUID& id) {
  return [id](Interface& i) { i.Attrs().ID = id; };
}
Option WithName(std::string name) {
  return [name = std::move(name)](Interface& i) { i.Attrs().Name = name; };
}
Option WithHardwareAddr(net::HardwareAddr mac) {
  return [mac = std::move(mac)](Interface& i) { i.Attrs().HardwareAddr = mac; };
}
Option WithLinkState(InterfaceLinkStateID state) {
  return [state](Interface& i) { i.Attrs().AdminLinkState = state; };
}
Option WithAddress(net::IPNet address) {
  return [address](Interface& i) { i.Attrs().Address = address; };
}
Option WithVrrp(std::shared_ptr<objects::Vrrp> vrrp) {
  return [vrrp = std::move(vrrp)](Interface& i) { i.Attrs().Vrrp = vrrp; };
}
Option WithQoSEgress(std::shared_ptr<objects::QoS> qos) {
  return [qos = std::move(qos)](Interface& i) { i.Attrs().QoSEgress = qos; };
}
Option WithQoSIngress(std::shared_ptr<objects::QoS> qos) {
  return [qos = std::move(qos)](Interface& i) { i.Attrs().QoSIngress = qos; };
}
Option WithNetwork(std::shared_ptr<objects::Network> network) {
  return [network = std::move(network)](Interface& i) {
    i.Attrs().Network = network;
    network->AddInterface(Shared(i));
  };
}
Option WithSwitch(std::shared_ptr<objects::Switch> sw) {
  return [sw = std::move(sw)](Interface& i) {
    i.Attrs().Switch = sw;
    sw->AddInterface(Shared(i));
  };
}
Option WithoutSwitch(std::shared_ptr<objects::Switch> sw) {
  return [sw = std::move(sw)](Interface& i) {
    i.Attrs().Switch = nullptr;
    sw->DelInterface(Shared(i));
  };
}
Option WithMTU(uint16_t mtu) {
  return [mtu](Interface& i) { i.ApplyMTU(mtu); };
}
Option WithVrf(std::shared_ptr<objects::Vrf> vrf) {
  return [vrf = std::move(vrf)](Interface& i) {
    // VXLAN-capable kinds take the VRF's index as their egress mark instead of storing the VRF.
    if (auto* v = dynamic_cast<withVxlan*>(&i)) {
      v->SetEgressMark(vrf->Index());
    } else {
      i.Attrs().Vrf = vrf;
    }
  };
}
Option WithVlan(VlanAttrs vlan) {
  return On<withVlan>([vlan = std::move(vlan)](withVlan& c) { c.SetVlan(vlan); });
}
Option WithQueues(uint32_t queues) {
  return On<withQueues>([queues](withQueues& c) { c.SetQueues(queues); });
}
Option WithMultiQueue(bool on) {
  return On<withMultiQueue>([on](withMultiQueue& c) { c.SetMultiQueue(on); });
}
Option WithPeer(std::shared_ptr<Interface> peer) {
  return [peer = std::move(peer)](Interface& i) {
    // The option is ignored for kinds without withPeer or when peer is null, and PairWith's result
    // is dropped.
    if (auto* c = dynamic_cast<withPeer*>(&i); c != nullptr && peer) c->PairWith(*peer);
  };
}
Option WithNoForward(bool on) {
  return On<withNoForward>([on](withNoForward& c) { c.SetNoForward(on); });
}
Option WithVxlanSrc(net::IP ip) {
  return On<withVxlan>([ip](withVxlan& c) { c.SetSrc(ip); });
}
Option WithVxlanDst(net::IP ip) {
  return On<withVxlan>([ip](withVxlan& c) { c.SetDst(ip); });
}
Option WithVxlanVni(common::utils::Uint24 vni) {
  return On<withVxlan>([vni](withVxlan& c) { c.SetVni(vni); });
}
Option WithVxlanDstPort(uint16_t port) {
  return On<withVxlan>([port](withVxlan& c) { c.SetDstPort(port); });
}
Option WithVxlanDstPortRedirect(uint16_t port) {
  return On<withVxlan>([port](withVxlan& c) { c.SetDstPortRedirect(port); });
}
Option WithVxlanSplitHorizon(bool on) {
  return On<withVxlan>([on](withVxlan& c) { c.SetSplitHorizon(on); });
}

void ApplyOptions(Interface& obj, const std::vector<Option>& options) {
  // Options run in list order, so a later one wins: WithName("a") then WithName("b") leaves "b".
  for (const auto& o : options) o(obj);
}

}  // namespace corvane::objects::interfaces
