// What the API messages of the network kinds share: the summary every one
// opens with, and the bridge with its ports. Included by the kinds' sources
// only, to keep the generated headers out of network.h.
#pragma once

#include <memory>

#include "internal/objects/networks/network.h"
#include "interfaces/libvirt.pb.h"
#include "networks/common.pb.h"

namespace corvane::objects::networks {

// The summary: id, name, kind, and whether the bridge is a DPDK one.
template <typename Msg>
void SetSummary(Msg& m, const NetworkAttrs& a, ::common::Type type) {
  auto* s = m.mutable_summary();
  s->set_network_uuid(a.ID.String());
  s->set_name(a.Name);
  s->set_type(type);
  if (a.Switch) s->set_dpdk(a.Switch->IsDPDK());
}

// One port's own message, appended to the message's interfaces.
template <typename Msg>
void AddInterfaceMessage(Msg& m, const objects::Interface& iface) {
  if (auto i = std::dynamic_pointer_cast<::common::Interface>(iface.Proto())) *m.add_interface() = *i;
}

// The bridge's message.
template <typename Msg>
void SetBridgeMessage(Msg& m, const objects::Switch& sw) {
  if (auto b = std::dynamic_pointer_cast<::common::Bridge>(sw.Proto())) *m.mutable_bridge() = *b;
}

// Each of the bridge's ports, then the bridge.
template <typename Msg>
void AddBridgeAndPorts(Msg& m, const objects::Switch& sw) {
  for (const auto& [id, iface] : sw.GetInterfaces()) AddInterfaceMessage(m, *iface);
  SetBridgeMessage(m, sw);
}

// The ids of the network's egress and ingress QoS, each when it has one.
template <typename Msg>
void SetQoSMessage(Msg& m, const NetworkAttrs& a) {
  if (a.QoSEgress) m.set_qos_egress_uuid(a.QoSEgress->QoSID().String());
  if (a.QoSIngress) m.set_qos_ingress_uuid(a.QoSIngress->QoSID().String());
}

// Each of the network's virtual machine interfaces.
template <typename Msg>
void AddVMInterfaceMessages(const Ctx& ctx, Msg& m, const NetworkAttrs& a) {
  if (!a.vmInterfaces) return;
  for (const auto& [id, vm] : *a.vmInterfaces) {
    if (auto i = std::dynamic_pointer_cast<::libvirt::Interface>(vm->ProtoInterface(ctx))) *m.add_vm_interface() = *i;
  }
}

}  // namespace corvane::objects::networks
