// Normalisation: clear what a match's ethertype and IP protocol do not
// allow, and report it.
#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/match.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {

// Joins the changes into one message; two changes give "FlowMatch normalized: 2 change(s): tp_src:
// r; tp_dst: r".
std::string NormalizeText(const Changes& changes) {
  std::string text = fmt::format("FlowMatch normalized: {} change(s)", changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    text += i == 0 ? ": " : "; ";
    text += fmt::format("{}: {}", changes[i].Field, changes[i].Reason);
  }
  return text;
}

// Looks up the field by its text key and clears it only when it is set, so the report lists only
// fields that really changed. A null match or an empty key does nothing.
void reset(Changes& changes, FlowMatch* match, std::string_view key, std::string_view reason) {
  if (match == nullptr || key.empty()) return;
  auto ref = match->field("ovs-field", key);
  if (!ref || ref->IsUnset()) return;
  changes.push_back({std::string(key), std::string(reason)});
  ref->Clear();
}

enum Group : unsigned {
  kIPv4Addresses = 1 << 0,
  kTransportPorts = 1 << 1,
  kIPProtocol = 1 << 2,
  kIPHeader = 1 << 3,
  kArpSha = 1 << 4,
  kArpTha = 1 << 5,
  kIPv6Addresses = 1 << 6,
  kNdTarget = 1 << 7,
};

// Maps ethertype and IP protocol to the groups a match may keep. IPv4 with protocol 1, 6, 17 or
// 132 keeps ports, while protocol 47 loses tp_src and tp_dst. IPv6 ICMPv6 type 135 adds nd_target
// and arp_sha, and type 136 adds nd_target and arp_tha. Any other ethertype, 0 included, allows no
// group.
unsigned AllowedGroups(const FlowMatch& m) {
  switch (m.Ethertype) {
    case 0x0800:
      if (m.IpProto == 1 || m.IpProto == 6 || m.IpProto == 17 || m.IpProto == 132) {
        return kIPv4Addresses | kTransportPorts | kIPProtocol | kIPHeader;
      }
      return kIPv4Addresses | kIPProtocol | kIPHeader;
    case 0x0806:
    case 0x8035:
      return kIPv4Addresses | kIPProtocol | kArpSha | kArpTha;
    case 0x86dd: {
      unsigned base = kTransportPorts | kIPProtocol | kIPHeader | kIPv6Addresses;
      if (m.IpProto == 58) {
        if (m.Icmp6Type && *m.Icmp6Type == 135) return base | kNdTarget | kArpSha;
        if (m.Icmp6Type && *m.Icmp6Type == 136) return base | kNdTarget | kArpTha;
        return base;
      }
      if (m.IpProto == 6 || m.IpProto == 17 || m.IpProto == 132) return base;
      // IPv6 with any other protocol loses the transport-port group.
      return kIPProtocol | kIPHeader | kIPv6Addresses;
    }
    default:
      return 0;
  }
}

}  // namespace

NormalizeError::NormalizeError(std::string before, std::string after, Changes changes_in)
    : errors::Error(NormalizeText(changes_in)),
      Before(std::move(before)),
      After(std::move(after)),
      changes(std::move(changes_in)) {}

std::optional<NormalizeError> FlowMatch::Normalize() {
  // The text form is taken before anything is cleared, so the report can show both forms.
  std::string before = String();
  unsigned allowed = AllowedGroups(*this);
  static const std::vector<std::pair<Group, std::vector<const char*>>> groups = {
      {kIPv4Addresses, {"nw_src", "nw_dst"}},
      {kTransportPorts, {"tp_src", "tp_dst"}},
      {kIPProtocol, {"nw_proto"}},
      {kIPHeader, {"nw_ttl"}},
      {kArpSha, {"arp_sha"}},
      {kArpTha, {"arp_tha"}},
      {kIPv6Addresses, {"ipv6_src", "ipv6_dst"}},
      {kNdTarget, {"nd_target"}},
  };
  Changes changes;
  for (const auto& [group, keys] : groups) {
    if (allowed & group) continue;
    for (const char* key : keys) reset(changes, this, key, "not allowed for this ethertype");
  }

  // Masks left without their value are dropped here without a record.
  if (!MacDa) MacDaMask.reset();
  if (!MacSa) MacSaMask.reset();
  if (!VlanId) VlanMask.reset();
  if (!IpSa) IpSaMask.reset();
  if (!IpDa) IpDaMask.reset();
  if (!Ipv6Sa) Ipv6SaMask.reset();
  if (!Ipv6Da) Ipv6DaMask.reset();
  if (!NdTarget) NdTargetMask.reset();
  if (!Metadata) MetadataMask.reset();
  if (!TcpFlags) TcpFlagsMask.reset();
  if (SrcPort == 0) SrcPortMask.reset();
  if (DstPort == 0) DstPortMask.reset();
  if (!VlanTci) VlanTciMask.reset();
  // Runs after the mask step and clears the VLAN fields, also without a record.
  if (NonVlan) setNonVlan();

  // Only group clearings produce a report; a match changed only by the mask or VLAN steps still
  // returns no report.
  if (changes.empty()) return std::nullopt;
  return NormalizeError(std::move(before), String(), std::move(changes));
}

}  // namespace corvane::adapter::ovs::vswitchd
