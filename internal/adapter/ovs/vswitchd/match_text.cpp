// The text form of a match: printing in one fixed order, and parsing.
#include <fmt/format.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/text_util.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {

// Prints a 128-bit label as one 0x-prefixed run of 32 hex digits, high word first: hi 0 and lo 1
// give 0x, then 31 zeros and a 1.
std::string LabelHex(uint64_t hi, uint64_t lo) { return fmt::format("0x{:016x}{:016x}", hi, lo); }

}  // namespace

// ---- printing ----

std::string FlowMatch::String() const {
  // Items are gathered in one fixed order and joined by commas. Each field prints only when set,
  // so a default match yields an empty string.
  std::vector<std::string> items;
  auto add = [&](std::string s) { items.push_back(std::move(s)); };
  // An address prints as key=addr, or as key=addr/mask when a mask is held. With no address
  // nothing prints, even if a mask is set.
  auto ip_item = [&](const char* key, const std::optional<net::IP>& v, const std::optional<net::IP>& m) {
    if (!v) return;
    if (m) {
      add(fmt::format("{}={}/{}", key, v->String(), m->String()));
    } else {
      add(fmt::format("{}={}", key, v->String()));
    }
  };
  auto mac_item = [&](const char* key, const std::optional<net::HardwareAddr>& v,
                      const std::optional<net::HardwareAddr>& m) {
    if (!v) return;
    if (m) {
      add(fmt::format("{}={}/{}", key, v->String(), m->String()));
    } else {
      add(fmt::format("{}={}", key, v->String()));
    }
  };

  // 0x8000 (32768) is the priority NewFlowMatch gives, so it is left out of the text.
  if (Priority != 0x8000) add(fmt::format("priority={}", Priority));
  // pkt_mark prints when nonzero or when a mask is present, so "pkt_mark=0/255" is kept even for a
  // zero value.
  if (PktMark != 0 || PktMarkMask) {
    add(PktMarkMask ? fmt::format("pkt_mark={}/{}", PktMark, *PktMarkMask) : fmt::format("pkt_mark={}", PktMark));
  }
  if (InputPort != 0) add(fmt::format("in_port={}", InputPort));
  if (ActsetOutput != 0) add(fmt::format("actset_output={}", ActsetOutput));
  mac_item("dl_dst", MacDa, MacDaMask);
  mac_item("dl_src", MacSa, MacSaMask);
  // A known Ethertype and protocol pair collapses into one keyword that Parse maps back to both
  // fields: 0x0800 with 6 prints "tcp", 0x86dd with 58 prints "icmp6".
  if (Ethertype == 0x0800) {
    switch (IpProto) {
      case 1: add("icmp"); break;
      case 6: add("tcp"); break;
      case 17: add("udp"); break;
      case 132: add("sctp"); break;
      default:
        // A bare "ip" must not print as protocol 0: the switch reads
        // nw_proto=0 as a condition the encoding does not carry.
        add("ip");
        if (IpProto != 0) add(fmt::format("nw_proto={}", IpProto));
    }
  } else if (Ethertype == 0x86dd) {
    switch (IpProto) {
      case 6: add("tcp6"); break;
      case 17: add("udp6"); break;
      case 58: add("icmp6"); break;
      case 132: add("sctp6"); break;
      default:
        add("ipv6");
        if (IpProto != 0) add(fmt::format("nw_proto={}", IpProto));
    }
  } else {
    // Outside IPv4 and IPv6, ARP gets its keyword, any other nonzero type prints in hex, and zero
    // prints nothing.
    if (Ethertype == 0x0806) {
      add("arp");
    } else if (Ethertype != 0) {
      add(fmt::format("dl_type=0x{:x}", Ethertype));
    }
    // The encoding carries the protocol without an IP Ethertype too.
    if (IpProto != 0) add(fmt::format("nw_proto={}", IpProto));
  }
  if (NonVlan) {
    // What the encoding matches: VLAN ID bits zero. The switch would read
    // "dl_vlan=0xffff" as a stricter condition than the one installed.
    add("vlan_tci=0x0000/0x0fff");
  } else if (VlanId) {
    add(VlanMask ? fmt::format("dl_vlan={}/{}", *VlanId, *VlanMask) : fmt::format("dl_vlan={}", *VlanId));
  } else if (VlanTci) {
    add(VlanTciMask ? fmt::format("vlan_tci=0x{:04x}/0x{:04x}", *VlanTci, *VlanTciMask)
                    : fmt::format("vlan_tci=0x{:04x}", *VlanTci));
  }
  ip_item("nw_src", IpSa, IpSaMask);
  ip_item("nw_dst", IpDa, IpDaMask);
  ip_item("ipv6_src", Ipv6Sa, Ipv6SaMask);
  ip_item("ipv6_dst", Ipv6Da, Ipv6DaMask);
  if (IpDscp != 0) add(fmt::format("ip_dscp={}", IpDscp));
  if (IpTtl) add(fmt::format("nw_ttl={}", *IpTtl));
  // Port keys take the protocol's name. With no tcp, udp or sctp protocol no port is printed, just
  // as the encoding drops such ports.
  const char* proto = IpProto == 6 ? "tcp" : IpProto == 17 ? "udp" : IpProto == 132 ? "sctp" : nullptr;
  if (proto && SrcPort != 0) {
    add(SrcPortMask ? fmt::format("{}_src={}/{}", proto, SrcPort, *SrcPortMask)
                    : fmt::format("{}_src={}", proto, SrcPort));
  }
  if (proto && DstPort != 0) {
    add(DstPortMask ? fmt::format("{}_dst={}/{}", proto, DstPort, *DstPortMask)
                    : fmt::format("{}_dst={}", proto, DstPort));
  }
  if (ArpSpa) add(fmt::format("arp_spa={}", ArpSpa->String()));
  if (ArpTpa) add(fmt::format("arp_tpa={}", ArpTpa->String()));
  if (ArpOper != 0) add(fmt::format("arp_op={}", ArpOper));
  if (ArpSha) add(fmt::format("arp_sha={}", ArpSha->String()));
  if (ArpTha) add(fmt::format("arp_tha={}", ArpTha->String()));
  if (Icmp4Type) add(fmt::format("icmp_type={}", *Icmp4Type));
  if (Icmp4Code) add(fmt::format("icmp_code={}", *Icmp4Code));
  if (Icmp6Type) add(fmt::format("icmpv6_type={}", *Icmp6Type));
  if (Icmp6Code) add(fmt::format("icmpv6_code={}", *Icmp6Code));
  // Flags print only for protocol 6, so flags set on another protocol disappear from the text as
  // they do from the wire.
  if (IpProto == 6 && TcpFlags) {
    add(TcpFlagsMask ? fmt::format("tcp_flags=0x{:x}/0x{:x}", *TcpFlags, *TcpFlagsMask)
                     : fmt::format("tcp_flags=0x{:x}", *TcpFlags));
  }
  if (Metadata) {
    add(MetadataMask ? fmt::format("metadata=0x{:x}/0x{:x}", *Metadata, *MetadataMask)
                     : fmt::format("metadata=0x{:x}", *Metadata));
  }
  if (Vni) add(VniMask ? fmt::format("vni=0x{:x}/0x{:x}", *Vni, *VniMask) : fmt::format("vni=0x{:x}", *Vni));
  if (TunnelId) add(fmt::format("tun_id=0x{:x}", *TunnelId));
  if (TunnelDst) add(fmt::format("tun_dst={}", TunnelDst->String()));
  if (ConjunctionID) add(fmt::format("conj_id={}", *ConjunctionID));
  if (CtIpProto != 0) add(fmt::format("ct_nw_proto={}", CtIpProto));
  ip_item("ct_nw_src", CtIpSa, CtIpSaMask);
  ip_item("ct_nw_dst", CtIpDa, CtIpDaMask);
  ip_item("ct_ipv6_src", CtIpv6Sa, CtIpv6SaMask);
  ip_item("ct_ipv6_dst", CtIpv6Da, CtIpv6DaMask);
  if (CtTpSrcPort != 0) add(fmt::format("ct_tp_src={}", CtTpSrcPort));
  if (CtTpDstPort != 0) add(fmt::format("ct_tp_dst={}", CtTpDstPort));
  if (CtMark != 0 || CtMarkMask) {
    add(CtMarkMask ? fmt::format("ct_mark={}/{}", CtMark, *CtMarkMask) : fmt::format("ct_mark={}", CtMark));
  }
  // The label prints if any of its four words is nonzero, and the mask is shown only when a mask
  // word is nonzero.
  if (CtLabelHi != 0 || CtLabelLo != 0 || CtLabelHiMask != 0 || CtLabelLoMask != 0) {
    if (CtLabelHiMask != 0 || CtLabelLoMask != 0) {
      add(fmt::format("ct_label={}/{}", LabelHex(CtLabelHi, CtLabelLo), LabelHex(CtLabelHiMask, CtLabelLoMask)));
    } else {
      add(fmt::format("ct_label={}", LabelHex(CtLabelHi, CtLabelLo)));
    }
  }
  // A state of zeroes is still encoded, so it is printed too.
  if (CtStates) {
    // A zero mask, or a mask equal to the data, prints as the bare value: Data 0x21 with Mask 0x21
    // gives ct_state=0x21, while Mask 0x3f gives 0x21/0x3f.
    if (CtStates->Mask != 0 && CtStates->Mask != CtStates->Data) {
      add(fmt::format("ct_state=0x{:x}/0x{:x}", CtStates->Data, CtStates->Mask));
    } else {
      add(fmt::format("ct_state=0x{:x}", CtStates->Data));
    }
  }
  ip_item("nd_target", NdTarget, NdTargetMask);
  if (NdSll) add(fmt::format("nd_sll={}", NdSll->String()));
  if (NdTll) add(fmt::format("nd_tll={}", NdTll->String()));
  // Registers print as reg0 through reg15 in index order, each through its NxRegister view and
  // that value's own String.
  for (uint8_t n = 0; n < 16; ++n) {
    if (auto reg = NxRegister(n)) add(reg->String());
  }
  // Only tunnel metadata ids 0 through 7 are looked up, so an entry with another id never appears
  // in the text.
  for (uint8_t n = 0; n < 8; ++n) {
    auto it = TunMetadatas.find(n);
    if (it != TunMetadatas.end()) add(it->second.String());
  }
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

// A null match prints as the empty string.
std::string String(const FlowMatch* match) { return match ? match->String() : std::string(); }

// ---- value readers ----

namespace {

// Reads digits of `base` that must fit `bits`; the error texts are ours.
uint64_t ReadNumber(std::string_view digits, int base, int bits) {
  // Empty digits, such as the text after a bare "0x", fail here rather than reading as zero.
  if (digits.empty()) throw errors::Error("invalid syntax");
  uint64_t v = 0;
  // from_chars into an unsigned value takes no sign or prefix, so "-1" or "+1" is invalid syntax.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec == std::errc::result_out_of_range) throw errors::Error("value out of range");
  if (ec != std::errc() || ptr != digits.data() + digits.size()) throw errors::Error("invalid syntax");
  // Checks the width: with bits 8, the value 256 has 256 >> 8 = 1 and is refused, while 255
  // passes. The check is skipped at 64 bits, where the shift would be undefined.
  if (bits < 64 && v >> bits != 0) throw errors::Error("value out of range");
  return v;
}

}  // namespace

// A leading 0x or 0X selects hex, anything else decimal. Errors are wrapped with the base and the
// quoted text, for example dec "12a": invalid syntax.
uint64_t parseUintAnyBase(std::string_view text, int bits) {
  if (text.empty()) throw errors::Error("empty numeric");
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    try {
      return ReadNumber(text.substr(2), 16, bits);
    } catch (const errors::Error& e) {
      throw errors::Errorf("hex {}: {}", Quote(text), e);
    }
  }
  try {
    return ReadNumber(text, 10, bits);
  } catch (const errors::Error& e) {
    throw errors::Errorf("dec {}: {}", Quote(text), e);
  }
}

// Splits at the first '/' and checks the value and the optional mask against the same width. "5/"
// fails because its mask is empty, and the error names the whole text.
MaskedUint parseUintAnyBaseMasked(std::string_view text, int bits) {
  MaskedUint out;
  size_t slash = text.find('/');
  out.value = parseUintAnyBase(text.substr(0, slash), bits);
  if (slash != std::string_view::npos) {
    try {
      out.mask = parseUintAnyBase(text.substr(slash + 1), bits);
    } catch (const errors::Error& e) {
      throw errors::Errorf("bad mask for {}: {}", Quote(text), e);
    }
  }
  return out;
}

namespace {

// Six, eight or twenty hex pairs separated by ':' or '-', or groups of
// four hex digits separated by '.'.
std::optional<net::HardwareAddr> ReadMAC(std::string_view s) {
  // Tries net::ParseMAC first. Otherwise it reads dotted groups of exactly four hex digits, two
  // bytes each: "0011.2233.4455" gives 00:11:22:33:44:55.
  if (auto mac = net::ParseMAC(s)) return mac;
  if (s.find('.') == std::string_view::npos) return std::nullopt;
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (true) {
    size_t dot = s.find('.', pos);
    std::string_view group = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (group.size() != 4) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(group.data(), group.data() + 4, v, 16);
    if (ec != std::errc() || p != group.data() + 4) return std::nullopt;
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // The allowed byte counts are those of the colon forms, so 3, 4 or 10 dotted groups pass and any
  // other count fails.
  if (out.size() != 6 && out.size() != 8 && out.size() != 20) return std::nullopt;
  return net::HardwareAddr(std::move(out));
}

}  // namespace

// The mask, if present, is read with the same rules as the address. The error quotes whichever
// part failed.
MACWithMask parseMACWithMask(std::string_view text) {
  size_t slash = text.find('/');
  auto addr = ReadMAC(text.substr(0, slash));
  if (!addr) throw errors::Error(fmt::format("bad mac {}", Quote(text)));
  MACWithMask out{*addr, std::nullopt};
  if (slash != std::string_view::npos) {
    auto mask_text = text.substr(slash + 1);
    auto mask = ReadMAC(mask_text);
    if (!mask) throw errors::Error(fmt::format("bad mac mask {}", Quote(mask_text)));
    out.mask = *mask;
  }
  return out;
}

IPWithMask parseIPWithMaskFlexible(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    auto ip = net::ParseIP(text);
    if (!ip) throw errors::Error(fmt::format("bad ip {}", Quote(text)));
    return {*ip, std::nullopt};
  }
  auto addr_text = text.substr(0, slash);
  auto mask_text = text.substr(slash + 1);
  auto ip = net::ParseIP(addr_text);
  if (!ip) throw errors::Error(fmt::format("bad ip {}", Quote(addr_text)));
  if (auto mask = net::ParseIP(mask_text)) return {*ip, *mask};
  auto cidr = net::ParseCIDR(text);
  if (!cidr) throw errors::Error(fmt::format("bad ip mask {}", Quote(mask_text)));
  net::IPMask mask = cidr->second.mask;
  net::IP mask_ip(mask.bytes());
  // An IPv4 address written in an IPv6 form keeps the last four bytes.
  if (ip->IsV4() && mask.size() == 16 && ip->size() == 16) {
    mask_ip = net::IP(mask.bytes().subspan(12));
  }
  return {*ip, mask_ip};
}

// ---- parsing ----

namespace {

// Takes an optional 0x prefix and then an even, nonzero count of hex digits. out is written only
// on success, so a failed read leaves it untouched.
bool ParseHexBytes(std::string_view s, Bytes& out) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() % 2 != 0) return false;
  Bytes b;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return false;
    b.push_back(uint8_t(v));
  }
  out = std::move(b);
  return true;
}

// A tunnel option carries at most 124 bytes of data.
constexpr size_t kTunMetadataMaxBytes = 124;

// Reads 8 bytes big-endian starting at off. The callers pass 16-byte buffers at offsets 0 and 8.
uint64_t Read64(const Bytes& b, size_t off) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | b[off + i];
  return v;
}

// "reg12" -> ("reg", "12") when the key is a register word and digits.
bool SplitRegisterKey(std::string_view key, std::string_view& word, std::string_view& digits) {
  // The key must be longer than the word and the rest must be all digits. "reg" alone or "reg1a"
  // is not a register key and falls through to the ordinary keys, where it is unsupported.
  for (std::string_view w : {"tun_metadata", "xxreg", "xreg", "reg"}) {
    if (key.size() > w.size() && key.substr(0, w.size()) == w) {
      auto rest = key.substr(w.size());
      if (rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
      word = w;
      digits = rest;
      return true;
    }
  }
  return false;
}

uint8_t Index8(std::string_view digits) {
  // Indices of 256 and more are held as 255, which no register has.
  uint64_t v = 0;
  for (char c : digits) {
    v = v * 10 + uint64_t(c - '0');
    if (v > 255) return 255;
  }
  return uint8_t(v);
}

// Adds the key to any errors::Error thrown inside, giving texts such as in_port: dec "x": invalid
// syntax.
template <typename F>
auto Keyed(std::string_view prefix, F&& f) {
  try {
    return f();
  } catch (const errors::Error& e) {
    throw errors::Errorf("{}: {}", prefix, e);
  }
}

}  // namespace

// Parsing adds to the match as it stands and does not reset it. Bare keywords and register-style
// keys are applied at once, in text order. Every other key=value pair is queued and applied after
// the scan, in order of first appearance. Each error thrown leaves every field applied before it
// in place.
void FlowMatch::Parse(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return;
  std::vector<std::pair<std::string, std::string>> pending;  // first-appearance order
  size_t pos = 0;
  // pos runs to size + 1 after the last item so the loop ends. Empty items from ",," or a trailing
  // comma are skipped.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string_view item =
        Trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Entries with protocol -1 set only the Ethertype, so "tcp,ip" keeps protocol 6.
      static const std::vector<std::tuple<std::string_view, uint16_t, int>> keywords = {
          {"ip", 0x0800, -1},    {"ipv4", 0x0800, -1},  {"ip6", 0x86dd, -1},   {"ipv6", 0x86dd, -1},
          {"arp", 0x0806, -1},   {"icmp", 0x0800, 1},   {"tcp", 0x0800, 6},    {"udp", 0x0800, 17},
          {"sctp", 0x0800, 132}, {"icmp6", 0x86dd, 58}, {"tcp6", 0x86dd, 6},   {"udp6", 0x86dd, 17},
          {"sctp6", 0x86dd, 132},
      };
      bool found = false;
      for (const auto& [word, ethertype, proto] : keywords) {
        if (word == item) {
          Ethertype = ethertype;
          if (proto >= 0) IpProto = uint8_t(proto);
          found = true;
          break;
        }
      }
      if (!found) throw errors::Error(fmt::format("unknown token {}", Quote(item)));
      continue;
    }
    std::string_view key = Trim(item.substr(0, eq));
    std::string_view value = Trim(item.substr(eq + 1));
    std::string_view word, digits;
    // Register keys apply immediately, so among themselves order matters: a later overlapping
    // slice with a different value throws.
    if (SplitRegisterKey(key, word, digits)) {
      uint8_t n = Index8(digits);
      if (word == "reg") {
        Keyed(fmt::format("reg{}", digits), [&] {
          auto v = parseUintAnyBaseMasked(value, 32);
          // A missing mask is passed as 0.
          NxRegisterValue reg{n, uint32_t(v.value), uint32_t(v.mask.value_or(0))};
          setNXRegister(&reg);
        });
      } else if (word == "xreg") {
        Keyed(fmt::format("xreg{}", digits), [&] {
          auto v = parseUintAnyBaseMasked(value, 64);
          XRegisterValue reg{n, v.value, v.mask.value_or(0)};
          AddXRegister(&reg);
        });
      } else if (word == "xxreg") {
        // The hex check runs outside Keyed, so its error reads xxreg<digits>: want hex with no
        // second prefix.
        Bytes b;
        if (!ParseHexBytes(value, b)) throw errors::Error(fmt::format("xxreg{}: want hex", digits));
        Keyed(fmt::format("xxreg{}", digits), [&] {
          XXRegisterValue reg{n, b};
          AddXXRegister(&reg);
        });
      } else {
        NXTunMetadata tm;
        tm.ID = n;
        // The prefix uses the clamped index n, not the digits as written. The value forms are:
        // more than 16 hex digits become bytes, up to 124; 16 or fewer become a 64-bit number;
        // decimal becomes a number; anything else is kept as text, so "abc" stays the string
        // "abc".
        Keyed(fmt::format("tun_metadata{}", n), [&] {
          if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
            std::string hex(value.substr(2));
            for (auto& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (hex.size() > 16) {
              Bytes b;
              if (!ParseHexBytes(hex, b)) throw errors::Error(fmt::format("bad hex bytes {}", Quote(hex)));
              if (b.size() > kTunMetadataMaxBytes) {
                throw errors::Error(fmt::format("{} is longer than the field's {} bytes", Quote(value),
                                                kTunMetadataMaxBytes));
              }
              tm.Data = b;
            } else {
              tm.Data = parseUintAnyBase("0x" + hex, 64);
            }
          } else {
            uint64_t v = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v, 10);
            if (!value.empty() && ec == std::errc() && p == value.data() + value.size()) {
              tm.Data = v;
            } else {
              tm.Data = std::string(value);
            }
          }
        });
        // This is reached only if the value was accepted, and it replaces any earlier entry with
        // the same id.
        TunMetadatas[n] = std::move(tm);
      }
      continue;
    }
    // A repeated key keeps its first position but takes the last value:
    // "in_port=1,priority=5,in_port=2" applies in_port 2 before priority.
    bool replaced = false;
    for (auto& [k, v] : pending) {
      if (k == key) {
        v = std::string(value);
        replaced = true;
      }
    }
    if (!replaced) pending.emplace_back(std::string(key), std::string(value));
  }

  // Order of application matters for keys that read other fields. In "icmp_type=1,dl_type=0x86dd",
  // icmp_type runs before dl_type and so sets Icmp4Type unless a keyword already set IPv6.
  for (const auto& [key, value] : pending) {
    auto num = [&](int bits) { return Keyed(key, [&] { return parseUintAnyBase(value, bits); }); };
    auto masked = [&](int bits) { return Keyed(key, [&] { return parseUintAnyBaseMasked(value, bits); }); };
    auto ip = [&] { return Keyed(key, [&] { return parseIPWithMaskFlexible(value); }); };
    // plain_ip accepts either family; plain_ip4 adds the IPv4 check.
    auto plain_ip = [&] {
      auto v = net::ParseIP(value);
      if (!v) throw errors::Error(fmt::format("{}: bad ip", key));
      return *v;
    };
    // The wire field of an IPv4 key holds four bytes and that of an IPv6
    // key sixteen: an address of the other family would be installed as a
    // different match, so it is refused rather than converted.
    auto want_v4 = [&](const net::IP& addr, std::string_view what) {
      if (!addr.IsV4()) {
        throw errors::Error(fmt::format("{}: {} {} is not IPv4", key, what, Quote(value)));
      }
    };
    auto want_v6 = [&](const net::IP& addr, std::string_view what) {
      if (addr.size() != 16) {
        throw errors::Error(fmt::format("{}: {} {} is not IPv6", key, what, Quote(value)));
      }
    };
    auto plain_ip4 = [&] {
      auto v = plain_ip();
      want_v4(v, "address");
      return v;
    };
    // The MAC may carry a mask, which is accepted and discarded; only the address is kept.
    auto mac_dropped = [&] { return Keyed(key, [&] { return parseMACWithMask(value).addr; }); };
    auto set_ip4 = [&](std::optional<net::IP>& v, std::optional<net::IP>& m) {
      auto r = ip();
      want_v4(r.addr, "address");
      if (r.mask) want_v4(*r.mask, "mask of");
      v = r.addr;
      m = r.mask;
    };
    auto set_ip6 = [&](std::optional<net::IP>& v, std::optional<net::IP>& m) {
      auto r = ip();
      want_v6(r.addr, "address");
      if (r.mask) want_v6(*r.mask, "mask of");
      v = r.addr;
      m = r.mask;
    };

    if (key == "actset_output") {
      ActsetOutput = uint32_t(num(32));
    } else if (key == "arp_op") {
      ArpOper = uint16_t(num(16));
      // Sets the ARP Ethertype only if none was set before this key. The final check after the
      // loop covers a later dl_type=0.
      if (Ethertype == 0) Ethertype = 0x0806;
    } else if (key == "arp_sha") {
      ArpSha = mac_dropped();
    } else if (key == "arp_spa") {
      ArpSpa = plain_ip4();
    } else if (key == "arp_tha") {
      ArpTha = mac_dropped();
    } else if (key == "arp_tpa") {
      ArpTpa = plain_ip4();
    } else if (key == "conj_id") {
      ConjunctionID = uint32_t(num(32));
    } else if (key == "ct_ipv6_dst") {
      set_ip6(CtIpv6Da, CtIpv6DaMask);
    } else if (key == "ct_ipv6_src") {
      set_ip6(CtIpv6Sa, CtIpv6SaMask);
    } else if (key == "ct_label") {
      std::string_view v = value;
      size_t slash = v.find('/');
      Bytes label;
      // The label needs exactly 16 bytes of hex, and so does any mask. Without a mask, the mask
      // words keep their earlier values.
      if (!ParseHexBytes(v.substr(0, slash), label) || label.size() != 16) {
        throw errors::Error("ct_label must be 16 bytes hex");
      }
      CtLabelHi = Read64(label, 0);
      CtLabelLo = Read64(label, 8);
      if (slash != std::string_view::npos) {
        Bytes mask;
        if (!ParseHexBytes(v.substr(slash + 1), mask) || mask.size() != 16) {
          throw errors::Error("ct_label mask must be 16 bytes hex");
        }
        CtLabelHiMask = Read64(mask, 0);
        CtLabelLoMask = Read64(mask, 8);
      }
    } else if (key == "ct_mark") {
      auto v = masked(32);
      CtMark = uint32_t(v.value);
      if (v.mask) CtMarkMask = uint32_t(*v.mask);
    } else if (key == "ct_nw_dst") {
      set_ip4(CtIpDa, CtIpDaMask);
    } else if (key == "ct_nw_proto") {
      CtIpProto = uint8_t(num(8));
    } else if (key == "ct_nw_src") {
      set_ip4(CtIpSa, CtIpSaMask);
    } else if (key == "ct_state") {
      auto v = masked(32);
      // CtStates is created on first use. A mask is written only when given; otherwise the mask
      // from NewCTStates, or from an earlier ct_state, remains.
      if (!CtStates) CtStates = of::NewCTStates();
      CtStates->Data = uint32_t(v.value);
      if (v.mask) CtStates->Mask = uint32_t(*v.mask);
    } else if (key == "ct_tp_dst") {
      // A mask is parsed for syntax and range but only the value is kept.
      CtTpDstPort = uint16_t(masked(16).value);
    } else if (key == "ct_tp_src") {
      CtTpSrcPort = uint16_t(masked(16).value);
    } else if (key == "dl_dst") {
      auto v = parseMACWithMask(value);
      MacDa = v.addr;
      MacDaMask = v.mask;
    } else if (key == "dl_src") {
      auto v = parseMACWithMask(value);
      MacSa = v.addr;
      MacSaMask = v.mask;
    } else if (key == "dl_type") {
      Ethertype = uint16_t(num(16));
    } else if (key == "dl_vlan") {
      std::string lower(value);
      for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      // "none" in any case, or exactly "0xffff" or "65535", means no tag. A form such as "0XFFFF"
      // goes through the number path and fails the 4095 limit.
      if (lower == "none" || value == "0xffff" || value == "65535") {
        setNonVlan();
      } else {
        auto v = masked(16);
        // Twelve bits of VLAN ID, and the tag-present bit in a mask: more
        // would be cut off on the wire into a different VLAN.
        if (v.value > 0x0fff) {
          throw errors::Error(fmt::format("dl_vlan: VLAN ID {} above 4095", Quote(value)));
        }
        if (v.mask && *v.mask > 0x1fff) {
          throw errors::Error(fmt::format("dl_vlan: VLAN mask {} above 0x1fff", Quote(value)));
        }
        // dl_vlan and vlan_tci each clear the other's fields, so whichever is applied last decides
        // the VLAN condition.
        NonVlan = false;
        VlanId = uint16_t(v.value);
        VlanMask.reset();
        if (v.mask) VlanMask = uint16_t(*v.mask);
        VlanTci.reset();
        VlanTciMask.reset();
      }
    } else if (key == "icmp_code") {
      // The ICMP family follows the Ethertype at this point: "icmp6,icmp_code=1" sets Icmp6Code
      // because the keyword was applied in the first pass.
      uint8_t v = uint8_t(num(8));
      (Ethertype == 0x86dd ? Icmp6Code : Icmp4Code) = v;
    } else if (key == "icmp_type") {
      uint8_t v = uint8_t(num(8));
      (Ethertype == 0x86dd ? Icmp6Type : Icmp4Type) = v;
    } else if (key == "icmpv6_code") {
      Icmp6Code = uint8_t(num(8));
    } else if (key == "icmpv6_type") {
      Icmp6Type = uint8_t(num(8));
    } else if (key == "in_port") {
      InputPort = uint32_t(num(32));
    } else if (key == "ip_dscp") {
      auto v = num(8);
      if (v > 63) throw errors::Error("ip_dscp: out of range (0..63)");
      IpDscp = uint8_t(v);
    } else if (key == "ipv6_dst") {
      set_ip6(Ipv6Da, Ipv6DaMask);
    } else if (key == "ipv6_src") {
      set_ip6(Ipv6Sa, Ipv6SaMask);
    } else if (key == "metadata") {
      auto v = masked(64);
      Metadata = v.value;
      if (v.mask) MetadataMask = *v.mask;
    } else if (key == "nd_sll") {
      NdSll = mac_dropped();
    } else if (key == "nd_target") {
      set_ip6(NdTarget, NdTargetMask);
    } else if (key == "nd_tll") {
      NdTll = mac_dropped();
    } else if (key == "nw_dst") {
      set_ip4(IpDa, IpDaMask);
    } else if (key == "nw_proto") {
      IpProto = uint8_t(num(8));
    } else if (key == "nw_src") {
      set_ip4(IpSa, IpSaMask);
    } else if (key == "nw_tos") {
      // Takes a full ToS byte and keeps its top six bits: 0xb8 gives 46.
      IpDscp = uint8_t(num(8) >> 2);
    } else if (key == "nw_ttl") {
      IpTtl = uint8_t(num(8));
    } else if (key == "pkt_mark") {
      auto v = masked(32);
      PktMark = uint32_t(v.value);
      if (v.mask) PktMarkMask = uint32_t(*v.mask);
    } else if (key == "priority") {
      Priority = uint16_t(num(16));
    } else if (key == "tcp_src" || key == "udp_src" || key == "sctp_src") {
      auto v = masked(16);
      SrcPort = uint16_t(v.value);
      if (v.mask) SrcPortMask = uint16_t(*v.mask);
    } else if (key == "tcp_dst" || key == "udp_dst" || key == "sctp_dst") {
      auto v = masked(16);
      DstPort = uint16_t(v.value);
      if (v.mask) DstPortMask = uint16_t(*v.mask);
    } else if (key == "tcp_flags") {
      std::string_view v = value;
      size_t slash = v.find('/');
      // The value keeps only its low 9 bits (0x1ff), while the mask is stored as parsed.
      TcpFlags = uint16_t(Keyed("tcp_flags", [&] { return parseUintAnyBase(v.substr(0, slash), 16); }) & 0x1ff);
      if (slash != std::string_view::npos) {
        TcpFlagsMask = uint16_t(Keyed("tcp_flags mask", [&] { return parseUintAnyBase(v.substr(slash + 1), 16); }));
      }
    } else if (key == "tun_dst") {
      TunnelDst = plain_ip();
    } else if (key == "tun_id") {
      // A mask is accepted here but only the value is stored.
      TunnelId = masked(64).value;
    } else if (key == "vlan_tci") {
      // An empty VlanTciMask means an unmasked TCI; a previous mask is cleared before the new one
      // is set.
      auto v = masked(16);
      NonVlan = false;
      VlanTci = uint16_t(v.value);
      VlanTciMask.reset();
      if (v.mask) VlanTciMask = uint16_t(*v.mask);
      VlanId.reset();
      VlanMask.reset();
    } else if (key == "vni") {
      auto v = masked(32);
      Vni = uint32_t(v.value);
      if (v.mask) VniMask = uint32_t(*v.mask);
    } else {
      // An unknown key aborts the parse, and the fields applied before it stay set.
      throw errors::Error(fmt::format("unsupported key {}", Quote(key)));
    }
  }
  // An ARP operation implies the ARP Ethertype wherever the words stand: a
  // later "dl_type=0" must not leave a match whose printed text parses back
  // to another one.
  if (ArpOper != 0 && Ethertype == 0) Ethertype = 0x0806;
}

}  // namespace corvane::adapter::ovs::vswitchd
