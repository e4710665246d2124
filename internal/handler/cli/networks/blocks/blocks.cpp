/*
 * Implements the row builders that the network printers share. Each returns utils::Line rows of
 * label, value, condition and indent rather than writing text, so a printer assembles its whole
 * table before printing it. The name helpers read engine port names by fixed positions. The enum
 * helpers fall back to the number when the protobuf enum has no name for it.
 */
#include "internal/handler/cli/networks/blocks/blocks.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/common/utils/cli_values.h"
#include "internal/handler/cli/root.h"
#include "internal/handler/cli/utils/values.h"
#include "interfaces/common.pb.h"

namespace corvane::handler::cli::networks::blocks {

std::string BviName(std::string_view network_uuid) {
  // Takes the first six characters of the id: "9c4fe0e5-66ba-..." gives "bvi-9c4fe0"; a shorter id
  // is used whole.
  return std::string(kBviPrefix) + std::string(network_uuid.substr(0, 6));
}

std::string VxlanRemote(std::string_view port_name) {
  return port_name.size() > kVxlanRemoteAt ? std::string(port_name.substr(kVxlanRemoteAt)) : std::string();
}

std::string WithoutPrefixLength(std::string_view address) {
  // With no "/", find gives npos and the whole address is kept.
  return std::string(address.substr(0, address.find('/')));
}

std::string TypeName(int type) {
  return utils::EnumText(static_cast<::common::Type>(type),
                         [](::common::Type t) -> const std::string& { return ::common::Type_Name(t); });
}

std::string InterfaceTypeTitle(int type) {
  const std::string& name = ::common::InterfaceType_Name(static_cast<::common::InterfaceType>(type));
  // Type_Name gives an empty name for a value the enum does not define, so 42 prints as "42".
  return name.empty() ? std::to_string(type) : common::utils::Title(name);
}

std::string VlanModeName(int mode) {
  const std::string& name = ::common::Vlan_Mode_Name(static_cast<::common::Vlan_Mode>(mode));
  return name.empty() ? std::to_string(mode) : name;
}

std::vector<Line> Summary(const ::common::Summary& s, int indent, bool with_name) {
  return {
      {"Network UUID: ", s.network_uuid(), true, indent},
      {"Name: ", s.name(), with_name, indent},
      {"Type: ", TypeName(s.type()), true, indent},
      {"DPDK Enabled:", utils::Bool(s.dpdk()), true, indent},
  };
}

bool IsOvS(const ::common::Bridge& b) { return b.type() == ::common::OvS; }

Line BridgeLine(const ::common::Bridge& b, bool when) {
  // Every bridge type other than OvS is labelled Unknown.
  return {IsOvS(b) ? "OvS Bridge: " : "Unknown Bridge: ", b.name(), when};
}

bool OnBridge(const ::common::Interface& iface, const ::common::Bridge& b) {
  // Both name and type must match, so a same-named bridge of another type does not count.
  return iface.bridge().name() == b.name() && iface.bridge().type() == b.type();
}

Line InterfaceLine(const ::common::Interface& iface) {
  return {fmt::format("{} interface:", InterfaceTypeTitle(iface.type())), iface.name(), true, 2};
}

std::vector<Line> InternalDetails(const ::common::Interface& iface, bool with_id) {
  return {
      {"ID:", iface.id(), with_id, 4},
      {"Address:", iface.address().address(), true, 4},
      {"MAC address:", iface.hwaddr(), true, 4},
      {"Vlan Mode:", VlanModeName(iface.vlan().mode()), true, 4},
      {"Vlan ID:", utils::ListText(iface.vlan().vids()), true, 4},
  };
}

std::vector<Line> Tunnels(const ::common::Interface& vxlan, const ::datalinkNetwork::DatalinkNet& datalink, uint32_t vni) {
  std::vector<Line> lines;
  for (const auto& svi : datalink.interface()) {
    if (svi.name() != svi.bridge().name()) continue;
    lines.push_back({fmt::format("VxLAN Tunnel: {} -> {} VNI {}", WithoutPrefixLength(svi.address().address()),
                                 VxlanRemote(vxlan.name()), vni),
                     std::nullopt, true, 2});
  }
  return lines;
}

std::vector<Line> Switchport(const google::protobuf::RepeatedPtrField<::common::VlanDevice>& vlans) {
  std::vector<uint32_t> ids;
  for (const auto& v : vlans) ids.push_back(v.vlan_id());
  std::sort(ids.begin(), ids.end());
  // The ids are sorted first, so {20, 10} lists as 10 then 20. Only a single id 0 is Access, while
  // an empty list or {0, 5} is Trunk.
  if (ids.size() == 1 && ids[0] == 0) return {{"Switchport Mode: Access"}};
  return {{"Switchport Mode: Trunk"}, {"Vlans: ", utils::CommaListText(ids)}};
}

std::vector<Line> QoSPolicy(const std::string& ingress, const std::string& egress) {
  return {{"QoS Policy:"}, {"Ingress:", WrapEmptyString(ingress), true, 2}, {"Egress:", WrapEmptyString(egress), true, 2}};
}

std::vector<Line> VmInterfaces(const google::protobuf::RepeatedPtrField<::libvirt::Interface>& vms) {
  std::vector<Line> lines;
  // With no interfaces there is no heading either.
  if (vms.empty()) return lines;
  lines.push_back({"VM Interfaces:"});
  for (const auto& vm : vms) {
    std::string text = fmt::format("{} ({})", vm.summary().name(), vm.summary().interface_uuid());
    // The " -> <domain>" part appears only when a domain with a name is set.
    if (vm.has_domain() && vm.domain().has_name()) text += " -> " + vm.domain().name();
    lines.push_back({text, std::nullopt, true, 2});
  }
  return lines;
}

}  // namespace corvane::handler::cli::networks::blocks
