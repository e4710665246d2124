// Text in the nft tool's listing syntax.
#include <map>

#include <fmt/format.h>

#include "internal/adapter/nftables/nftables.h"

namespace corvane::adapter::nftables {

// Maps the network family to its nft keyword; kNone and any value outside the two cases give an
// empty string.
std::string String(NFProto p) {
  switch (p) {
    case NFProto::kIPv4:
      return "ip";
    case NFProto::kIPv6:
      return "ip6";
    default:
      return "";
  }
}

// Any protocol outside the four cases, kNone included, gives an empty string.
std::string String(IPProto p) {
  switch (p) {
    case IPProto::kICMP:
      return "icmp";
    case IPProto::kTCP:
      return "tcp";
    case IPProto::kUDP:
      return "udp";
    case IPProto::kSCTP:
      return "sctp";
    default:
      return "";
  }
}

// Each text carries its own "icmp type" prefix, so Rule::String writes it as is; a value outside
// the six cases falls through to the empty return.
std::string String(ICMPType t) {
  switch (t) {
    case ICMPType::kEchoReply:
      return "icmp type echo-reply";
    case ICMPType::kDestinationUnreachable:
      return "icmp type destination-unreachable";
    case ICMPType::kRedirect:
      return "icmp type redirect";
    case ICMPType::kEchoRequest:
      return "icmp type echo-request";
    case ICMPType::kRouterAdvertisement:
      return "icmp type router-advertisement";
    case ICMPType::kRouterSolicitation:
      return "icmp type router-solicitation";
  }
  return "";
}

std::string String(ICMPCode c) {
  switch (c) {
    case ICMPCode::kNetUnreachable:
      return "icmp code net-unreachable";
    case ICMPCode::kHostUnreachable:
      return "icmp code host-unreachable";
    case ICMPCode::kProtUnreachable:
      return "icmp code prot-unreachable";
    case ICMPCode::kPortUnreachable:
      return "icmp code port-unreachable";
  }
  return "";
}

// No Low gives an empty string; Low 80 with High 90 gives "80-90", and Low 80 alone gives "80".
std::string Port::String() const {
  if (!Low) return "";
  if (High) return fmt::format("{}-{}", *Low, *High);
  return std::to_string(*Low);
}

// Set flags are joined with commas in the fixed order invalid, established, related, new. For
// example, Established and New give "ct state established,new", and no flags give "ct state " with
// nothing after it.
std::string String(const std::optional<Conntrack>& c) {
  if (!c) return "";
  std::string names;
  auto add = [&](bool set, const char* name) {
    if (!set) return;
    if (!names.empty()) names += ",";
    names += name;
  };
  add(c->Invalid, "invalid");
  add(c->Established, "established");
  add(c->Related, "related");
  add(c->New, "new");
  return "ct state " + names;
}

// Only the inet family is named; any other Family prints "unsupported" before the table name.
std::string Table::String() const {
  return fmt::format("table {} {}", Family == kFamilyInet ? "inet" : "unsupported", Name);
}

// Hooknum 1, 2 and 3 name input, forward and output, and any other value stays "unsupported".
// Priority 0 prints "filter". Policy 0 prints "drop", and every other policy prints "accept".
std::string Chain::String() const {
  std::string hook = "unsupported";
  if (Hooknum == 1u) hook = "input";
  if (Hooknum == 2u) hook = "forward";
  if (Hooknum == 3u) hook = "output";
  return fmt::format("type {} hook {} priority {}; policy {};", Type == "filter" ? "filter" : "unsupported", hook,
                     Priority == 0 ? "filter" : "unsupported", Policy == 0u ? "drop" : "accept");
}

// Matches are written in a fixed order, each followed by a space, then the counter, the verdict
// and the rule index as a quoted comment. An Action other than drop or accept leaves no verdict
// before " comment".
std::string Rule::String() const {
  std::string s;
  if (!InPort.empty()) s += fmt::format("iifname \"{}\" ", InPort);
  if (!OutPort.empty()) s += fmt::format("oifname \"{}\" ", OutPort);
  // The qualified name is needed because the member String() hides the free overloads from
  // unqualified lookup inside this method.
  if (NfProto != NFProto::kNone) s += fmt::format("{} ", nftables::String(NfProto));
  if (IpProto != IPProto::kNone) s += fmt::format("protocol {} ", nftables::String(IpProto));
  for (ICMPType t : IcmpType) s += fmt::format("{} ", nftables::String(t));
  for (ICMPCode c : IcmpCode) s += fmt::format("{} ", nftables::String(c));
  if (SrcIP) s += fmt::format("{} saddr {} ", nftables::String(NfProto), SrcIP->String());
  if (DstIP) s += fmt::format("{} daddr {} ", nftables::String(NfProto), DstIP->String());
  for (const Port& p : SrcPort) s += fmt::format("{} sport {} ", nftables::String(IpProto), p.String());
  for (const Port& p : DstPort) s += fmt::format("{} dport {} ", nftables::String(IpProto), p.String());
  if (Conntrack) s += fmt::format("{} ", nftables::String(Conntrack));
  s += fmt::format("counter packets {} bytes {} ", Counter.Packets, Counter.Bytes);
  if (Action == Action::kDrop) s += "drop";
  if (Action == Action::kAccept) s += "accept";
  s += fmt::format(" comment \"{}\"", RuleIndex);
  return s;
}

// Every kernel rule is decoded and grouped by table text, then by chain name. std::map sorts both
// levels, so the listing follows text order rather than rule order. A single DecodeRule failure
// makes the whole listing empty.
std::string Ruleset::String() const {
  // table text -> chain key -> entries (the chain's text first).
  std::map<std::string, std::map<std::string, std::vector<std::string>>> groups;
  for (const KernelRule& k : Rules) {
    Rule r;
    try {
      r = DecodeRule(k);
    } catch (const errors::Error&) {
      return "";
    }
    // A rule without a table or chain is listed under the text of a default-constructed Table or
    // Chain.
    std::string table = r.Table ? r.Table->String() : Table().String();
    std::string key = "chain " + (r.Chain ? r.Chain->Name : std::string());
    auto& entries = groups[table][key];
    // The first entry of a new chain group is the chain's header line, so that chain's rules
    // always follow it.
    if (entries.empty()) entries.push_back(r.Chain ? r.Chain->String() : Chain().String());
    entries.push_back(r.String());
  }
  std::string out;
  for (const auto& [table, chains] : groups) {
    out += table + " {\n";
    for (const auto& [key, entries] : chains) {
      out += "\t" + key + " {\n";
      for (const std::string& e : entries) out += "\t\t" + e + "\n";
      out += "\t}\n";
    }
    out += "}\n";
  }
  return out;
}

}  // namespace corvane::adapter::nftables
