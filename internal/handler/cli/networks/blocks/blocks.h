// The pieces the network printers share: summary lines, the bridge line and
// the interfaces on it, the switchport lines, QoS policy lines and the VM
// interface lines. Each kind's printer (blackhole, l2, storage, mgmt,
// datalink, l2c, l3, external) is a table of these rows; the router tree
// prints a datalink network through the datalink printer built on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/handler/cli/utils/lines.h"
#include "interfaces/libvirt.pb.h"
#include "networks/common.pb.h"
#include "networks/datalink.pb.h"

namespace corvane::handler::cli::networks::blocks {

using utils::Line;

// The engine's port names, as the printers take them apart: a VXLAN port is
// "vxlan-", six characters of the network id, "-" and the remote VTEP, so
// the remote address starts after this many characters; a routed bridge
// interface is "bvi-" and the first six characters of the network id.
inline constexpr size_t kVxlanRemoteAt = 13;
inline constexpr std::string_view kBviPrefix = "bvi-";
std::string BviName(std::string_view network_uuid);
// The remote end of a VXLAN port: the name without its prefix; empty for a
// name too short to hold one.
std::string VxlanRemote(std::string_view port_name);
// An address up to its first "/".
std::string WithoutPrefixLength(std::string_view address);

// "L2", "External", or the number.
std::string TypeName(int type);
// The interface type's name in title case ("Vxlan", "Patch"), or the number.
std::string InterfaceTypeTitle(int type);
// "ACCESS", "TRUNK", "NATIVE_UNTAGGED", or the number.
std::string VlanModeName(int mode);

// "Network UUID: ", "Name: " (unless `with_name` is false), "Type: ",
// "DPDK Enabled: ", each behind `indent` blanks.
std::vector<Line> Summary(const ::common::Summary& s, int indent = 0, bool with_name = true);
bool IsOvS(const ::common::Bridge& b);
// "OvS Bridge: <name>" or "Unknown Bridge: <name>".
Line BridgeLine(const ::common::Bridge& b, bool when = true);
// Whether an interface sits on the network's bridge (same name and type).
bool OnBridge(const ::common::Interface& iface, const ::common::Bridge& b);
// "  <Type> interface: <name>".
Line InterfaceLine(const ::common::Interface& iface);
// The detail lines of an internal port: ID (unless `with_id` is false),
// Address, MAC address, Vlan Mode, Vlan ID, four blanks in.
std::vector<Line> InternalDetails(const ::common::Interface& iface, bool with_id = true);
// Under an OvS bridge, "  <Type> interface: <name>" for each interface on
// the network's own bridge, each followed by the rows `extra` gives for it.
template <typename Net, typename Extra>
void InterfacesOnBridge(const Net& n, std::vector<Line>& lines, Extra extra) {
  if (!IsOvS(n.bridge())) return;
  for (const auto& iface : n.interface()) {
    if (!OnBridge(iface, n.bridge())) continue;
    lines.push_back(InterfaceLine(iface));
    for (Line& l : extra(iface)) lines.push_back(std::move(l));
  }
}
inline std::vector<Line> Nothing(const ::common::Interface&) { return {}; }
// "  VxLAN Tunnel: <local> -> <remote> VNI <vni>", one line for each
// interface of the datalink network named after its own bridge (its SVI).
std::vector<Line> Tunnels(const ::common::Interface& vxlan, const ::datalinkNetwork::DatalinkNet& datalink, uint32_t vni);
// "Switchport Mode: Access" for the one VLAN 0, else "Switchport Mode:
// Trunk" and "Vlans: [a, b]" sorted.
std::vector<Line> Switchport(const google::protobuf::RepeatedPtrField<::common::VlanDevice>& vlans);
// "QoS Policy:", "  Ingress: ...", "  Egress: ..." (None when empty).
std::vector<Line> QoSPolicy(const std::string& ingress, const std::string& egress);
// "VM Interfaces:" and one line each, when there are any.
std::vector<Line> VmInterfaces(const google::protobuf::RepeatedPtrField<::libvirt::Interface>& vms);

}  // namespace corvane::handler::cli::networks::blocks
