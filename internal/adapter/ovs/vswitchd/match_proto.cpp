// Conversion between a match and the firewall API's match message.
#include <fmt/format.h>

#include "firewall/openflow.pb.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/text_util.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {

// The prefix length of a canonical IPv4 mask, or -1.
int PrefixLen4(const net::IP& mask4) {
  int ones = 0;
  bool zero_seen = false;
  for (size_t i = 0; i < 4; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool set = (mask4[i] >> bit) & 1;
      if (set && zero_seen) return -1;
      if (set) ++ones;
      else zero_seen = true;
    }
  }
  return ones;
}

std::string AddressWithMask(const net::IP& addr, const std::optional<net::IP>& mask) {
  std::string text = addr.String();
  if (!mask) return text;
  net::IP m4 = mask->To4();
  // To4 gives an empty address when the mask has no IPv4 form, which sends it to the plain text
  // below.
  if (!m4.empty()) {
    int ones = PrefixLen4(m4);
    if (ones >= 0) return text + "/" + std::to_string(ones);
    return text + "/" + m4.String();
  }
  return text + "/" + mask->String();
}

// Indexed in the same order as the boolean type and code flags read in FromProto: flag i maps to
// kIcmpTypes[i] or kIcmpCodes[i], so reordering either side changes the match.
constexpr uint8_t kIcmpTypes[] = {0, 3, 5, 8, 9, 10};
constexpr uint8_t kIcmpCodes[] = {0, 1, 2, 3};

void FillIP(const FlowMatch& m, openflow::IP* ip) {
  if (m.IpSa) ip->set_source_ip(AddressWithMask(*m.IpSa, m.IpSaMask));
  if (m.IpDa) ip->set_destination_ip(AddressWithMask(*m.IpDa, m.IpDaMask));
  // A DSCP of 0 counts as unset and is left out of the message.
  if (m.IpDscp != 0) ip->set_dscp(m.IpDscp);
  if (m.IpTtl) ip->set_ttl(*m.IpTtl);
  // Each flag is one bit of Data; the Mask is not carried into the message.
  if (m.CtStates) {
    auto* st = ip->mutable_state();
    uint32_t d = m.CtStates->Data;
    st->set_new_(d & 0x01);
    st->set_established(d & 0x02);
    st->set_related(d & 0x04);
    st->set_invalid(d & 0x10);
  }
}

void FillL4(const FlowMatch& m, openflow::L4* l4) {
  // Port 0 stands for no port match, and a mask is written only together with its value.
  if (m.SrcPort != 0) {
    l4->mutable_source_port()->set_value(m.SrcPort);
    if (m.SrcPortMask) l4->mutable_source_port()->set_mask(*m.SrcPortMask);
  }
  if (m.DstPort != 0) {
    l4->mutable_destination_port()->set_value(m.DstPort);
    if (m.DstPortMask) l4->mutable_destination_port()->set_mask(*m.DstPortMask);
  }
}

net::HardwareAddr ParseEthernet(std::string_view text) {
  auto v = parseMACWithMask(text);
  // The Ethernet fields hold six bytes: a longer address would be cut into
  // a different one on the wire.
  if (v.mask || v.addr.size() != 6) throw errors::Error(fmt::format("bad mac {}", Quote(text)));
  return v.addr;
}

// An IPv4 field's text: an IPv6 address (or mask) would be encoded as some
// other IPv4 match, so it is refused.
void ParseIPv4(std::string_view what, std::string_view text, std::optional<net::IP>& addr,
               std::optional<net::IP>& mask) {
  IPWithMask v;
  try {
    v = parseIPWithMaskFlexible(text);
  } catch (const errors::Error& e) {
    throw errors::Errorf("{}: {}", what, e);
  }
  if (!v.addr.IsV4()) throw errors::Error(fmt::format("{}: {} is not an IPv4 address", what, Quote(text)));
  if (v.mask && v.mask->To4().empty()) {
    throw errors::Error(fmt::format("{}: {} has no IPv4 mask", what, Quote(text)));
  }
  // Both address and mask are stored in four-byte form. The mask is reset first, so text without a
  // mask leaves no mask behind.
  addr = v.addr.To4();
  mask.reset();
  if (v.mask) mask = v.mask->To4();
}

// Refuses a value above max before narrowing, so an oversized value throws instead of wrapping;
// max itself is accepted. For example, a TTL of 256 throws rather than becoming 0.
uint32_t Checked(std::string_view what, uint64_t value, uint64_t max) {
  if (value > max) throw errors::Error(fmt::format("{} {} out of range (0..{})", what, value, max));
  return uint32_t(value);
}

void ApplyIP(FlowMatch& m, const openflow::IP& ip, const openflow::L4* transport) {
  // Empty or blank address text leaves the field unset; a zero DSCP or TTL likewise means no
  // match.
  if (auto src = Trim(ip.source_ip()); !src.empty()) ParseIPv4("source_ip", src, m.IpSa, m.IpSaMask);
  if (auto dst = Trim(ip.destination_ip()); !dst.empty()) ParseIPv4("destination_ip", dst, m.IpDa, m.IpDaMask);
  if (ip.dscp() != 0) m.IpDscp = uint8_t(Checked("dscp", ip.dscp(), 63));
  if (ip.ttl() != 0) m.IpTtl = uint8_t(Checked("ttl", ip.ttl(), 255));
  // State is taken only if the match has none yet. Data and Mask both hold the bits of the true
  // flags, so those flags must be set and the false ones are not matched; new and invalid give
  // 0x11. No true flag means no state match.
  if (ip.has_state() && !m.CtStates) {
    const auto& st = ip.state();
    uint32_t bits = (st.new_() ? 0x01 : 0) | (st.established() ? 0x02 : 0) | (st.related() ? 0x04 : 0) |
                    (st.invalid() ? 0x10 : 0);
    if (bits != 0) {
      of::CTStates s = of::NewCTStates();
      s.Data = bits;
      s.Mask = bits;
      m.CtStates = s;
    }
  }
  // Transport is null for protocols without ports. A port mask is read only when its port value is
  // nonzero, and each is checked against 16 bits.
  if (transport) {
    if (transport->source_port().value() != 0) {
      m.SrcPort = uint16_t(Checked("source_port.value", transport->source_port().value(), 0xffff));
      if (transport->source_port().mask() != 0) {
        m.SrcPortMask = uint16_t(Checked("source_port.mask", transport->source_port().mask(), 0xffff));
      }
    }
    if (transport->destination_port().value() != 0) {
      m.DstPort = uint16_t(Checked("destination_port.value", transport->destination_port().value(), 0xffff));
      if (transport->destination_port().mask() != 0) {
        m.DstPortMask = uint16_t(Checked("destination_port.mask", transport->destination_port().mask(), 0xffff));
      }
    }
  }
}

}  // namespace

// Each listed number is a bit position in a 16-bit word; numbers outside 0..7 are skipped, and
// repeats set the same bit.
uint16_t tcpFlagsFromProto(const std::vector<int>& flags) {
  uint16_t bits = 0;
  for (int v : flags) {
    if (v >= 0 && v <= 7) bits |= uint16_t(1u << v);
  }
  return bits;
}

openflow::Match FlowMatch::Proto() const {
  openflow::Match msg;
  // The l2 block and its vlan are always present, with none written even when false, so an empty
  // match still yields both.
  auto* l2 = msg.mutable_l2();
  if (MacSa) {
    l2->set_dl_src(MacSa->String());
    if (MacSaMask) l2->set_dl_src_mask(MacSaMask->String());
  }
  if (MacDa) {
    l2->set_dl_dst(MacDa->String());
    if (MacDaMask) l2->set_dl_dst_mask(MacDaMask->String());
  }
  auto* vlan = l2->mutable_vlan();
  vlan->set_none(NonVlan);
  if (VlanId) {
    vlan->set_id(*VlanId);
    if (VlanMask) vlan->set_mask(*VlanMask);
  }
  // Metadata and VNI blocks appear when either the value or the mask is set, so a lone mask is
  // still sent.
  if (Metadata || MetadataMask) {
    auto* md = msg.mutable_metadata();
    if (Metadata) md->set_value(*Metadata);
    if (MetadataMask) md->set_mask(*MetadataMask);
  }
  if (Vni || VniMask) {
    auto* v = msg.mutable_vni();
    if (Vni) v->set_value(*Vni);
    if (VniMask) v->set_mask(*VniMask);
  }
  if (TunnelId || TunnelDst) {
    auto* t = msg.mutable_tunnel();
    if (TunnelId) t->set_id(*TunnelId);
    if (TunnelDst) t->set_dst(TunnelDst->String());
  }
  // Only ethertype 0, IPv4 and IPv6 get a protocol; any other ethertype leaves protocol unset and
  // drops every IP and port field from the message.
  if (Ethertype == 0 || Ethertype == 0x0800 || Ethertype == 0x86dd) {
    auto* proto = msg.mutable_protocol();
    bool v6 = Ethertype == 0x86dd;
    // IpProto chooses the branch. SCTP carries only its IP part, and numbers without a branch of
    // their own go to num with the value kept.
    switch (IpProto) {
      case 0:
        FillIP(*this, proto->mutable_ip());
        break;
      case 6: {
        auto* tcp = proto->mutable_tcp();
        FillIP(*this, tcp->mutable_ip());
        FillL4(*this, tcp->mutable_transport());
        break;
      }
      case 17: {
        auto* udp = proto->mutable_udp();
        FillIP(*this, udp->mutable_ip());
        FillL4(*this, udp->mutable_transport());
        break;
      }
      case 132:
        FillIP(*this, proto->mutable_sctp()->mutable_ip());
        break;
      case 1:
        // The icmp branch is used only for IPv4; with IPv6, protocol 1 falls through to num.
        if (!v6) {
          auto* icmp = proto->mutable_icmp();
          FillIP(*this, icmp->mutable_ip());
          // A type outside kIcmpTypes still creates an empty icmp_type.
          if (Icmp4Type) {
            auto* t = icmp->mutable_icmp_type();
            switch (*Icmp4Type) {
              case 0: t->set_echoreply(true); break;
              case 3: t->set_destinationunreachable(true); break;
              case 5: t->set_redirect(true); break;
              case 8: t->set_echo(true); break;
              case 9: t->set_routeradvertisement(true); break;
              case 10: t->set_routerselection(true); break;
              default: break;
            }
            // A code is sent only with type 3, so type 8 with code 3 loses its code on the way
            // out.
            if (*Icmp4Type == 3 && Icmp4Code) {
              auto* c = icmp->mutable_icmp_code();
              switch (*Icmp4Code) {
                case 0: c->set_netunreachable(true); break;
                case 1: c->set_hostunreachable(true); break;
                case 2: c->set_protocolunreachable(true); break;
                case 3: c->set_portunreachable(true); break;
                default: break;
              }
            }
          }
          break;
        }
        [[fallthrough]];
      default: {
        auto* num = proto->mutable_num();
        FillIP(*this, num->mutable_ip());
        num->set_value(IpProto);
      }
    }
  }
  return msg;
}

void FlowMatch::FromProto(const openflow::Match* message) {
  *this = NewFlowMatch();
  // Because the match is reset first, nothing of a previous match survives, and a null message
  // leaves just the defaults. A throw part way leaves the fields assigned before it in place.
  if (message == nullptr) return;
  if (message->has_l2()) {
    const auto& l2 = message->l2();
    if (auto src = Trim(l2.dl_src()); !src.empty()) {
      MacSa = ParseEthernet(src);
      // A MAC mask is read only together with its address; a mask alone is ignored.
      if (auto mask = Trim(l2.dl_src_mask()); !mask.empty()) MacSaMask = ParseEthernet(mask);
    }
    if (auto dst = Trim(l2.dl_dst()); !dst.empty()) {
      MacDa = ParseEthernet(dst);
      if (auto mask = Trim(l2.dl_dst_mask()); !mask.empty()) MacDaMask = ParseEthernet(mask);
    }
    if (l2.has_vlan()) {
      const auto& vlan = l2.vlan();
      // The none flag wins over an id, and an id of 0 leaves the VLAN unmatched; the mask is
      // allowed up to 0x1fff, wider than the id's 4095.
      if (vlan.none()) {
        setNonVlan();
      } else if (vlan.id() != 0) {
        NonVlan = false;
        VlanId = uint16_t(Checked("vlan.id", vlan.id(), 4095));
        if (vlan.mask() != 0) VlanMask = uint16_t(Checked("vlan.mask", vlan.mask(), 0x1fff));
      }
    }
  }
  if (message->has_metadata()) {
    Metadata = message->metadata().value();
    if (message->metadata().mask() != 0) MetadataMask = message->metadata().mask();
  }
  if (message->has_vni()) {
    Vni = message->vni().value();
    if (message->vni().mask() != 0) VniMask = message->vni().mask();
  }
  if (message->has_tunnel()) {
    TunnelId = message->tunnel().id();
    if (auto dst = Trim(message->tunnel().dst()); !dst.empty()) {
      auto ip = net::ParseIP(dst);
      if (!ip) throw errors::Error(fmt::format("bad tunnel.dst {}", Quote(dst)));
      TunnelDst = *ip;
    }
  }
  if (message->has_protocol() && message->protocol().protocol_case() != openflow::Protocol::PROTOCOL_NOT_SET) {
    const auto& p = message->protocol();
    // Every protocol branch, num included, sets the IPv4 ethertype, so a num of 58 is still IPv4.
    Ethertype = 0x0800;
    switch (p.protocol_case()) {
      case openflow::Protocol::kTcp: {
        IpProto = 6;
        ApplyIP(*this, p.tcp().ip(), &p.tcp().transport());
        if (p.tcp().has_flags()) {
          const auto& fl = p.tcp().flags();
          std::vector<int> set(fl.set().begin(), fl.set().end());
          std::vector<int> mask(fl.mask().begin(), fl.mask().end());
          // TcpFlags is set when either list has entries; if only the mask list does, the flags
          // are 0. The mask is set only from a non-empty mask list.
          if (!set.empty() || !mask.empty()) TcpFlags = tcpFlagsFromProto(set);
          if (!mask.empty()) TcpFlagsMask = tcpFlagsFromProto(mask);
        }
        break;
      }
      case openflow::Protocol::kUdp:
        IpProto = 17;
        ApplyIP(*this, p.udp().ip(), &p.udp().transport());
        break;
      case openflow::Protocol::kSctp:
        IpProto = 132;
        ApplyIP(*this, p.sctp().ip(), nullptr);
        break;
      case openflow::Protocol::kIcmp: {
        IpProto = 1;
        ApplyIP(*this, p.icmp().ip(), nullptr);
        const auto& t = p.icmp().icmp_type();
        const bool types[] = {t.echoreply(), t.destinationunreachable(), t.redirect(),
                              t.echo(),      t.routeradvertisement(),    t.routerselection()};
        // The first true flag in table order wins, and later true flags are ignored; codes are
        // read whatever the type is.
        for (size_t i = 0; i < std::size(types); ++i) {
          if (types[i]) {
            Icmp4Type = kIcmpTypes[i];
            break;
          }
        }
        const auto& c = p.icmp().icmp_code();
        const bool codes[] = {c.netunreachable(), c.hostunreachable(), c.protocolunreachable(), c.portunreachable()};
        for (size_t i = 0; i < std::size(codes); ++i) {
          if (codes[i]) {
            Icmp4Code = kIcmpCodes[i];
            break;
          }
        }
        break;
      }
      case openflow::Protocol::kNum:
        // num.value must fit one byte before it becomes the protocol.
        IpProto = uint8_t(Checked("num.value", p.num().value(), 255));
        ApplyIP(*this, p.num().ip(), nullptr);
        break;
      case openflow::Protocol::kIp:
        ApplyIP(*this, p.ip(), nullptr);
        break;
      default:
        break;
    }
  }
  // A conjunction ID of 0 counts as none.
  if (message->has_conjunctive() && message->conjunctive().conj_id() != 0) {
    ConjunctionID = message->conjunctive().conj_id();
  }
}

}  // namespace corvane::adapter::ovs::vswitchd
