/*
 * Turns the OpenFlow match flags into an openflow::Match message, and a match back into text. Bind
 * registers the flags on a command, with PacketMode trimming the set for trace. BuildIfSet then
 * reads only the flags the user changed, checks their ranges, and places the shared IP fields
 * under whichever protocol branch --protocol-num or --protocol selects. The parse helpers read the
 * comma-separated ct-state, TCP flag and ICMP lists. The Format functions render a match either as
 * one space-separated line or as one "key: value" string per field, giving "none" when nothing is
 * set.
 */
#include "internal/handler/cli/utils/openflow_match.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/errors/error.h"

namespace corvane::handler::cli::utils {
namespace {

constexpr const char* kSpace = " \t\n\r\v\f";

// Strips the whitespace characters of kSpace from both ends; empty or all-whitespace input gives
// "".
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Always returns at least one item and keeps empty ones: "a,,b" gives {"a","","b"} and "" gives
// {""}; callers skip the empty items.
std::vector<std::string> SplitComma(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    out.emplace_back(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Every flag name BuildIfSet looks at, without prefix; anyChanged walks only this list, so a match
// flag missing here would, used alone, produce no match at all.
const char* const kMatchFlagNames[] = {
    "protocol", "protocol-num", "source-ip",   "destination-ip", "source-port", "destination-port",
    "dscp",     "ttl",          "ct-state",    "vni",            "dl-src",      "dl-src-mask",
    "dl-dst",   "dl-dst-mask",  "vlan-id",     "vlan-mask",      "vlan-none",   "tcp-flags-set",
    "tcp-flags-mask", "icmp-type", "icmp-code"};

}  // namespace

void OpenFlowMatchFlags::Bind(command::Command& cmd, std::string prefix) {
  // prefix_ is stored first because every flag name below is built from it.
  prefix_ = std::move(prefix);
  command::FlagSet& f = cmd.Flags();
  f.StringVar(&Protocol, pn("protocol"), "", "Protocol (ip|tcp|udp|sctp|icmp) or use --" + pn("protocol-num"));
  f.Uint32Var(&ProtocolNum, pn("protocol-num"), 0, "Numeric protocol value (overrides --" + pn("protocol") + ")");
  f.StringVar(&SrcIP, pn("source-ip"), "",
              PacketMode ? "Source IP address" : "Source IP address or CIDR (e.g., 10.0.0.0/24)");
  f.StringVar(&DstIP, pn("destination-ip"), "", PacketMode ? "Destination IP address" : "Destination IP address or CIDR");
  f.Uint32Var(&SrcPort, pn("source-port"), 0, "Source L4 port (TCP/UDP only)");
  f.Uint32Var(&DstPort, pn("destination-port"), 0, "Destination L4 port (TCP/UDP only)");
  f.Uint32Var(&DSCP, pn("dscp"), 0, "IP DSCP (0..63)");
  f.Uint32Var(&TTL, pn("ttl"), 0, "IP TTL (1..255)");
  f.StringVar(&CtState, pn("ct-state"), "",
              "Connection tracking state (comma-separated: invalid,new,established,related)");
  f.StringVar(&Vni, pn("vni"), "", "VXLAN VNI value (decimal or 0x-prefixed)");
  f.StringVar(&DlSrc, pn("dl-src"), "", "Match source MAC address");
  f.StringVar(&DlDst, pn("dl-dst"), "", "Match destination MAC address");
  f.Uint32Var(&VlanID, pn("vlan-id"), 0, "Match VLAN ID (0..4094)");
  f.BoolVar(&VlanNone, pn("vlan-none"), false, "Match frames with no VLAN tag");
  // In packet mode the three mask flags are not registered, and the IP help texts leave out CIDR.
  if (!PacketMode) {
    f.StringVar(&DlSrcMask, pn("dl-src-mask"), "", "Mask for source MAC");
    f.StringVar(&DlDstMask, pn("dl-dst-mask"), "", "Mask for destination MAC");
    f.Uint32Var(&VlanMask, pn("vlan-mask"), 0, "Mask for VLAN ID");
  }
  f.StringVar(&TcpFlagsSet, pn("tcp-flags-set"), "", "TCP flags set (comma-separated, e.g., SYN,ACK)");
  if (!PacketMode) f.StringVar(&TcpFlagsMask, pn("tcp-flags-mask"), "", "TCP flags mask (comma-separated)");
  f.StringVar(&IcmpType, pn("icmp-type"), "", "ICMP types (comma-separated, e.g., Echo,DestinationUnreachable)");
  f.StringVar(&IcmpCode, pn("icmp-code"), "", "ICMP codes (comma-separated, e.g., PortUnreachable)");
}

bool OpenFlowMatchFlags::changed(command::Command& cmd, std::string_view name) const {
  return cmd.Flags().Changed(pn(name));
}

bool OpenFlowMatchFlags::anyChanged(command::Command& cmd) const {
  for (const char* name : kMatchFlagNames) {
    if (changed(cmd, name)) return true;
  }
  return false;
}

std::unique_ptr<openflow::Match> OpenFlowMatchFlags::BuildIfSet(command::Command& cmd) const {
  // Null, not an empty match, when no match flag was changed, so a caller can tell that no filter
  // was given; flags left at their defaults are never copied.
  if (!anyChanged(cmd)) return nullptr;
  auto match = std::make_unique<openflow::Match>();
  auto set = [&](std::string_view name) { return changed(cmd, name); };

  // The l2 message is created only when some L2 flag was given, so a match without any has no l2
  // part.
  if (set("dl-src") || set("dl-src-mask") || set("dl-dst") || set("dl-dst-mask") || set("vlan-id") ||
      set("vlan-mask") || set("vlan-none")) {
    openflow::L2* l2 = match->mutable_l2();
    if (set("dl-src")) l2->set_dl_src(DlSrc);
    if (set("dl-src-mask")) l2->set_dl_src_mask(DlSrcMask);
    if (set("dl-dst")) l2->set_dl_dst(DlDst);
    if (set("dl-dst-mask")) l2->set_dl_dst_mask(DlDstMask);
    if (set("vlan-id") || set("vlan-mask") || set("vlan-none")) {
      openflow::Vlan* vlan = l2->mutable_vlan();
      // --vlan-none=false still creates the vlan message but leaves none unset.
      if (set("vlan-none") && VlanNone) vlan->set_none(true);
      if (set("vlan-id")) {
        // 4095 is refused here, 0 is accepted.
        if (VlanID > 4094) throw errors::New("vlan-id out of range (0..4094)");
        vlan->set_id(VlanID);
      }
      if (set("vlan-mask")) vlan->set_mask(VlanMask);
    }
  }

  if (set("vni")) {
    uint64_t value = 0;
    try {
      // The trimmed text goes to command::ParseUint with base 0 and a 32-bit limit; its error
      // comes back as "invalid --<flag>: <reason>".
      value = command::ParseUint(Trim(Vni), 0, 32);
    } catch (const errors::Error& e) {
      throw errors::Errorf("invalid --{}: {}", pn("vni"), e);
    }
    match->mutable_vni()->set_value(static_cast<uint32_t>(value));
  }

  // The shared IP fields are gathered once here and copied into whichever protocol branch is
  // chosen below.
  openflow::IP ip;
  if (set("source-ip")) {
    if (PacketMode && SrcIP.find('/') != std::string::npos) {
      throw errors::New(fmt::format("{} must be an exact IP address for trace", pn("source-ip")));
    }
    ip.set_source_ip(SrcIP);
  }
  if (set("destination-ip")) {
    if (PacketMode && DstIP.find('/') != std::string::npos) {
      throw errors::New(fmt::format("{} must be an exact IP address for trace", pn("destination-ip")));
    }
    ip.set_destination_ip(DstIP);
  }
  if (set("dscp")) {
    if (DSCP > 63) throw errors::New("dscp out of range (0..63)");
    ip.set_dscp(DSCP);
  }
  if (set("ttl")) {
    // Unlike the other numbers, an explicit 0 is refused here, since the range is 1..255.
    if (TTL == 0 || TTL > 255) throw errors::New("ttl out of range (1..255)");
    ip.set_ttl(TTL);
  }
  // parseCTState throws on an unknown word or on a text naming no usable state.
  if (set("ct-state")) *ip.mutable_state() = parseCTState(CtState);

  // Every successful return has exactly one protocol branch set; with only L2 or vni flags it is
  // an ip branch with no fields.
  openflow::Protocol* protocol = match->mutable_protocol();
  // A non-zero --protocol-num wins and returns at once, so --protocol, ports, TCP flags and ICMP
  // lists are not read: --protocol-num 6 --protocol udp gives a num branch with value 6.
  // --protocol-num 0 falls through to --protocol.
  if (set("protocol-num") && ProtocolNum != 0) {
    openflow::ProtoNum* num = protocol->mutable_num();
    *num->mutable_ip() = ip;
    num->set_value(ProtocolNum);
    return match;
  }
  // Trimmed and lower-cased, so " TCP " selects the tcp branch.
  const std::string proto = Lower(Trim(Protocol));
  const bool ports = set("source-port") || set("destination-port");
  // Ports are exact matches (mask 0xffff); this part is built only in the tcp and udp branches.
  auto l4 = [&] {
    openflow::L4 out;
    if (set("source-port")) {
      out.mutable_source_port()->set_value(SrcPort);
      out.mutable_source_port()->set_mask(0xffff);
    }
    if (set("destination-port")) {
      out.mutable_destination_port()->set_value(DstPort);
      out.mutable_destination_port()->set_mask(0xffff);
    }
    return out;
  };
  // No protocol means plain ip, where ports have nothing to attach to and are refused.
  if (proto.empty() || proto == "ip") {
    if (ports) {
      throw errors::New(fmt::format("{} and {} require --{} tcp or udp", pn("source-port"), pn("destination-port"),
                                    pn("protocol")));
    }
    *protocol->mutable_ip() = ip;
  } else if (proto == "tcp") {
    openflow::TCP* tcp = protocol->mutable_tcp();
    *tcp->mutable_ip() = ip;
    *tcp->mutable_transport() = l4();
    // TCP flag lists are read only in the tcp branch; set and mask go into separate repeated
    // fields, in the order typed.
    if (set("tcp-flags-set") || set("tcp-flags-mask")) {
      openflow::TcpFlags* flags = tcp->mutable_flags();
      if (set("tcp-flags-set")) {
        for (auto f : parseTcpFlags(TcpFlagsSet)) flags->add_set(f);
      }
      if (set("tcp-flags-mask")) {
        for (auto f : parseTcpFlags(TcpFlagsMask)) flags->add_mask(f);
      }
    }
  } else if (proto == "udp") {
    openflow::UDP* udp = protocol->mutable_udp();
    *udp->mutable_ip() = ip;
    *udp->mutable_transport() = l4();
  } else if (proto == "icmp") {
    openflow::ICMP* icmp = protocol->mutable_icmp();
    *icmp->mutable_ip() = ip;
    if (set("icmp-type")) {
      // A value of only whitespace gives nullopt and leaves the field unset.
      if (auto t = parseIcmpTypeList(IcmpType)) *icmp->mutable_icmp_type() = *t;
    }
    if (set("icmp-code")) {
      if (auto c = parseIcmpCodeList(IcmpCode)) *icmp->mutable_icmp_code() = *c;
    }
  } else if (proto == "sctp") {
    // sctp carries only the IP fields, so ports are refused here.
    if (ports) {
      throw errors::New(
          fmt::format("ports are not supported with sctp in simple filter; use --{}", pn("protocol-num")));
    }
    *protocol->mutable_sctp()->mutable_ip() = ip;
  } else {
    // The error shows the trimmed, lower-cased text.
    throw errors::New(fmt::format("unknown protocol: {}", proto));
  }
  return match;
}

std::vector<openflow::TcpFlag> parseTcpFlags(std::string_view text) {
  std::vector<openflow::TcpFlag> out;
  // Blank text gives no flags; empty items, as in "SYN,,ACK", are skipped and duplicates are kept.
  if (Trim(text).empty()) return out;
  for (const std::string& raw : SplitComma(text)) {
    // Items are upper-cased before TcpFlag_Parse, so "syn" and "SYN" parse alike.
    std::string item = Upper(Trim(raw));
    if (item.empty()) continue;
    openflow::TcpFlag flag;
    if (!openflow::TcpFlag_Parse(item, &flag)) throw errors::New(fmt::format("unknown TCP flag: {}", item));
    out.push_back(flag);
  }
  return out;
}

openflow::ConnectionState parseCTState(std::string_view text) {
  openflow::ConnectionState state;
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    // Fields split on blank, plus or comma, so "est+trk" and "est,trk" read the same; the scan
    // resumes just past the separator.
    size_t end = text.find_first_of(" +,", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(i, end - i);
    i = end + 1;
    std::string f = Lower(Trim(field));
    if (f.empty()) continue;
    if (f == "invalid" || f == "inv") {
      state.set_invalid(true);
      any = true;
    } else if (f == "new") {
      state.set_new_(true);
      any = true;
    } else if (f == "established" || f == "est") {
      state.set_established(true);
      any = true;
    } else if (f == "related" || f == "rel") {
      state.set_related(true);
      any = true;
    } else if (f == "tracked" || f == "trk") {
      // Every matched packet is tracked: accepted, says nothing more.
    } else {
      // Reports the field as it appeared, before trimming and lower-casing.
      throw errors::New(fmt::format("unknown ct-state: {}", field));
    }
  }
  // trk sets nothing, so "trk" alone fails here, as does a text of only separators.
  if (!any) throw errors::New("--ct-state must include one of invalid,new,established,related");
  return state;
}

std::optional<openflow::ICMPType> parseIcmpTypeList(std::string_view text) {
  if (Trim(text).empty()) return std::nullopt;
  openflow::ICMPType t;
  for (const std::string& raw : SplitComma(text)) {
    std::string item = Trim(raw);
    if (item.empty()) continue;
    // Names are case-sensitive, unlike TCP flags, so "echo" is refused. A text of only commas,
    // such as ",", is not blank, so it returns a message with nothing set instead of nullopt.
    if (item == "EchoReply") t.set_echoreply(true);
    else if (item == "DestinationUnreachable") t.set_destinationunreachable(true);
    else if (item == "Redirect") t.set_redirect(true);
    else if (item == "Echo") t.set_echo(true);
    else if (item == "RouterAdvertisement") t.set_routeradvertisement(true);
    else if (item == "RouterSelection") t.set_routerselection(true);
    else throw errors::New(fmt::format("unknown ICMP type: {}", raw));
  }
  return t;
}

std::optional<openflow::ICMPCode> parseIcmpCodeList(std::string_view text) {
  if (Trim(text).empty()) return std::nullopt;
  openflow::ICMPCode c;
  for (const std::string& raw : SplitComma(text)) {
    std::string item = Trim(raw);
    if (item.empty()) continue;
    // The same rules as the type list: exact names, and the untrimmed item in the error.
    if (item == "NetUnreachable") c.set_netunreachable(true);
    else if (item == "HostUnreachable") c.set_hostunreachable(true);
    else if (item == "ProtocolUnreachable") c.set_protocolunreachable(true);
    else if (item == "PortUnreachable") c.set_portunreachable(true);
    else throw errors::New(fmt::format("unknown ICMP code: {}", raw));
  }
  return c;
}

// ---- formatting ----

std::string tcpFlagName(int flag) {
  static const char* const kNames[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG", "ECE", "CWR"};
  // Values 0..7 index kNames; any other value prints as its number, so 9 gives "9".
  if (flag >= 0 && flag < 8) return kNames[flag];
  return std::to_string(flag);
}

std::string icmpTypeNames(const openflow::ICMPType& t) {
  std::vector<std::string> names;
  // Names come out in this fixed order, not the order typed: "Echo,EchoReply" prints as
  // "EchoReply,Echo"; none set gives "".
  if (t.echoreply()) names.push_back("EchoReply");
  if (t.destinationunreachable()) names.push_back("DestinationUnreachable");
  if (t.redirect()) names.push_back("Redirect");
  if (t.echo()) names.push_back("Echo");
  if (t.routeradvertisement()) names.push_back("RouterAdvertisement");
  if (t.routerselection()) names.push_back("RouterSelection");
  return fmt::format("{}", fmt::join(names, ","));
}

std::string icmpCodeNames(const openflow::ICMPCode& c) {
  std::vector<std::string> names;
  if (c.netunreachable()) names.push_back("NetUnreachable");
  if (c.hostunreachable()) names.push_back("HostUnreachable");
  if (c.protocolunreachable()) names.push_back("ProtocolUnreachable");
  if (c.portunreachable()) names.push_back("PortUnreachable");
  return fmt::format("{}", fmt::join(names, ","));
}

namespace {

// Joins only the set list; the mask list is never printed.
std::string JoinFlags(const openflow::TcpFlags& flags, const char* sep) {
  std::string out;
  for (int i = 0; i < flags.set_size(); ++i) out += (i ? sep : "") + tcpFlagName(flags.set(i));
  return out;
}

// The short form shows addresses only; dscp and ttl appear only through addIPDetailed.
void addIPShort(std::vector<std::string>& out, const openflow::IP* ip) {
  if (ip == nullptr) return;
  if (!ip->source_ip().empty()) out.push_back("src=" + ip->source_ip());
  if (!ip->destination_ip().empty()) out.push_back("dst=" + ip->destination_ip());
}

void addPorts(std::vector<std::string>& out, const openflow::L4* l4) {
  if (l4 == nullptr) return;
  // A port of 0 is left out even when the port message is present.
  if (l4->has_source_port() && l4->source_port().value() != 0) {
    out.push_back(fmt::format("sport={}", l4->source_port().value()));
  }
  if (l4->has_destination_port() && l4->destination_port().value() != 0) {
    out.push_back(fmt::format("dport={}", l4->destination_port().value()));
  }
}

void addIPDetailed(std::vector<std::string>& out, const openflow::IP* ip) {
  if (ip == nullptr) return;
  if (!ip->source_ip().empty()) out.push_back("src_ip: " + ip->source_ip());
  if (!ip->destination_ip().empty()) out.push_back("dst_ip: " + ip->destination_ip());
  if (ip->dscp() != 0) out.push_back(fmt::format("dscp: {}", ip->dscp()));
  if (ip->ttl() != 0) out.push_back(fmt::format("ttl: {}", ip->ttl()));
}

void addPortsDetailed(std::vector<std::string>& out, const openflow::L4* l4) {
  if (l4 == nullptr) return;
  if (l4->has_source_port() && l4->source_port().value() != 0) {
    out.push_back(fmt::format("src_port: {}", l4->source_port().value()));
  }
  if (l4->has_destination_port() && l4->destination_port().value() != 0) {
    out.push_back(fmt::format("dst_port: {}", l4->destination_port().value()));
  }
}

template <typename M>
const openflow::IP* IPOf(const M& m) {
  // Null for an absent submessage, so the add helpers print nothing instead of default values.
  return m.has_ip() ? &m.ip() : nullptr;
}

template <typename M>
const openflow::L4* TransportOf(const M& m) {
  return m.has_transport() ? &m.transport() : nullptr;
}

}  // namespace

std::string FormatOpenFlowMatchShort(const openflow::Match* match) {
  if (match == nullptr) return "none";
  std::vector<std::string> t;
  if (match->has_protocol()) {
    const openflow::Protocol& p = match->protocol();
    switch (p.protocol_case()) {
      case openflow::Protocol::kTcp:
        t.push_back("tcp");
        addIPShort(t, IPOf(p.tcp()));
        addPorts(t, TransportOf(p.tcp()));
        if (p.tcp().has_flags() && p.tcp().flags().set_size() > 0) t.push_back("flags=" + JoinFlags(p.tcp().flags(), "|"));
        break;
      case openflow::Protocol::kUdp:
        t.push_back("udp");
        addIPShort(t, IPOf(p.udp()));
        addPorts(t, TransportOf(p.udp()));
        break;
      case openflow::Protocol::kSctp:
        t.push_back("sctp");
        addIPShort(t, IPOf(p.sctp()));
        break;
      case openflow::Protocol::kIcmp:
        t.push_back("icmp");
        addIPShort(t, IPOf(p.icmp()));
        break;
      case openflow::Protocol::kNum:
        t.push_back(fmt::format("proto={}", p.num().value()));
        addIPShort(t, IPOf(p.num()));
        break;
      case openflow::Protocol::kIp:
        t.push_back("ip");
        addIPShort(t, &p.ip());
        break;
      default:
        break;
    }
  }
  if (match->has_l2()) {
    const openflow::L2& l2 = match->l2();
    if (!l2.dl_src().empty()) t.push_back("dl_src=" + l2.dl_src());
    if (!l2.dl_dst().empty()) t.push_back("dl_dst=" + l2.dl_dst());
    if (l2.has_vlan()) {
      if (l2.vlan().none()) {
        t.push_back("vlan=none");
      } else if (l2.vlan().id() != 0) {
        t.push_back(fmt::format("vlan={}", l2.vlan().id()));
      }
    }
  }
  if (t.empty()) return "none";
  return fmt::format("{}", fmt::join(t, " "));
}

// One entry per field; unlike the short form it adds dscp, ttl, the ICMP lists and the VLAN mask,
// but still no vni or MAC masks.
std::vector<std::string> FormatOpenFlowMatchDetailed(const openflow::Match* match) {
  std::vector<std::string> l;
  if (match == nullptr) return {"none"};
  if (match->has_protocol()) {
    const openflow::Protocol& p = match->protocol();
    switch (p.protocol_case()) {
      case openflow::Protocol::kTcp:
        l.push_back("protocol: tcp");
        addIPDetailed(l, IPOf(p.tcp()));
        addPortsDetailed(l, TransportOf(p.tcp()));
        if (p.tcp().has_flags() && p.tcp().flags().set_size() > 0) {
          l.push_back("tcp_flags: " + JoinFlags(p.tcp().flags(), ","));
        }
        break;
      case openflow::Protocol::kUdp:
        l.push_back("protocol: udp");
        addIPDetailed(l, IPOf(p.udp()));
        addPortsDetailed(l, TransportOf(p.udp()));
        break;
      case openflow::Protocol::kSctp:
        l.push_back("protocol: sctp");
        addIPDetailed(l, IPOf(p.sctp()));
        break;
      case openflow::Protocol::kIcmp:
        l.push_back("protocol: icmp");
        addIPDetailed(l, IPOf(p.icmp()));
        if (p.icmp().has_icmp_type()) l.push_back("icmp_type: " + icmpTypeNames(p.icmp().icmp_type()));
        if (p.icmp().has_icmp_code()) l.push_back("icmp_code: " + icmpCodeNames(p.icmp().icmp_code()));
        break;
      case openflow::Protocol::kNum:
        l.push_back(fmt::format("protocol: {}", p.num().value()));
        addIPDetailed(l, IPOf(p.num()));
        break;
      case openflow::Protocol::kIp:
        l.push_back("protocol: ip");
        addIPDetailed(l, &p.ip());
        break;
      default:
        break;
    }
  }
  if (match->has_l2()) {
    const openflow::L2& l2 = match->l2();
    if (!l2.dl_src().empty()) l.push_back("dl_src: " + l2.dl_src());
    if (!l2.dl_dst().empty()) l.push_back("dl_dst: " + l2.dl_dst());
    if (l2.has_vlan()) {
      const openflow::Vlan& v = l2.vlan();
      if (v.none()) {
        l.push_back("vlan: none");
      } else if (v.id() != 0 || v.mask() != 0) {
        l.push_back(v.mask() != 0 ? fmt::format("vlan: {}/{}", v.id(), v.mask()) : fmt::format("vlan: {}", v.id()));
      }
    }
  }
  if (l.empty()) return {"none"};
  return l;
}

}  // namespace corvane::handler::cli::utils
