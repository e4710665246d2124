/*
 * Converts between raw Ethernet frames and the layered Packet structure, and builds frames back
 * from edited layers. Decode copies the frame into the Packet, then walks Ethernet, IPv4, UDP and
 * DHCPv4 in order. It stops at the first layer that is not IPv4, UDP or DHCP-port traffic, or that
 * fails a length check, and writes a message to error only for failures. Serialize appends every
 * layer with zero placeholders, then fills in the IPv4 total length, header checksum, UDP length
 * and UDP checksum from the finished buffer. The remaining functions format layers for logs and
 * convert hex text.
 */
#include "pkg/dhcp/relay/internal/dhcp/packet.h"

#include <fmt/format.h>

#include <cstring>

#include "pkg/errors/error.h"

namespace corvane::dhcp::relay::dhcp {

namespace {

// Read big-endian at offset 236, between the BOOTP fields and the option area.
constexpr uint32_t kMagicCookie = 0x63825363;

// Network byte order: Get16 of {0x01,0x02} is 0x0102.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v >> 16));
  Put16(out, uint16_t(v));
}
void Set16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v >> 8);
  out[at + 1] = uint8_t(v);
}

// Adds big-endian 16-bit words to sum, an odd last byte counting as the high half:
// {0x12,0x34,0x56} adds 0x1234 and 0x5600. Passing the previous sum lets the UDP pseudo-header and
// the datagram share one total.
uint32_t SumWords(const uint8_t* p, size_t n, uint32_t sum) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += uint32_t(p[n - 1] << 8);
  return sum;
}
// Folds carries back into 16 bits and complements: 0x2FFFE becomes 0xFFFE+2 = 0x10000, then 0+1 =
// 1, giving ~1 = 0xFFFE.
uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(~sum);
}

Ip4 GetIp(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }

// The option list from the option area; throws std::runtime_error when an
// entry runs past the end of the message.
std::vector<DhcpOption> DecodeOptions(const uint8_t* p, size_t n) {
  std::vector<DhcpOption> out;
  size_t i = 0;
  while (i < n) {
    uint8_t code = p[i];
    // End stops the walk and whatever follows it is dropped; a list without End simply ends at n.
    if (code == kOptionEnd) break;
    if (code == kOptionPad) {
      // Pad is kept as its own entry so building the message again puts it back in the same place.
      out.push_back({kOptionPad, {}});
      ++i;
      continue;
    }
    // A code in the very last byte has no room for its length byte.
    if (i + 2 > n) throw std::runtime_error(fmt::format("DHCP option {} has no length byte", code));
    size_t len = p[i + 1];
    // With {53,1,1,12,200,'a','b',255} (n=8), option 12 starts at i=3 and needs 3+2+200 = 205
    // bytes, so it fails with 8-3-2 = 3 bytes left.
    if (i + 2 + len > n) {
      throw std::runtime_error(
          fmt::format("DHCP option {} length {} runs past the end of the message ({} bytes left)", code, len, n - i - 2));
    }
    out.push_back({code, std::vector<uint8_t>(p + i + 2, p + i + 2 + len)});
    i += 2 + len;
  }
  return out;
}

DhcpV4 DecodeDhcp(const uint8_t* p, size_t n) {
  if (n < kDhcpFixedSize) throw std::runtime_error(fmt::format("DHCPv4 message of {} bytes is too short", n));
  // Tested after the size check, since offset 236 exists only when n is at least 240.
  if (Get32(p + 236) != kMagicCookie) throw std::runtime_error("DHCPv4 message has a bad magic cookie");
  DhcpV4 d;
  d.op = p[0];
  d.htype = p[1];
  uint8_t hlen = p[2];
  // chaddr is a 16-byte field; only the first hlen bytes are kept, and Serialize pads them back to
  // 16.
  if (hlen > 16) throw std::runtime_error(fmt::format("DHCPv4 hardware address length {} is above 16", hlen));
  d.hops = p[3];
  d.xid = Get32(p + 4);
  d.secs = Get16(p + 8);
  d.flags = Get16(p + 10);
  d.ciaddr = GetIp(p + 12);
  d.yiaddr = GetIp(p + 16);
  d.siaddr = GetIp(p + 20);
  d.giaddr = GetIp(p + 24);
  d.chaddr.assign(p + 28, p + 28 + hlen);
  // sname spans bytes 44 to 107 and file 108 to 235, ending where the cookie starts.
  std::memcpy(d.sname.data(), p + 44, 64);
  std::memcpy(d.file.data(), p + 108, 128);
  d.options = DecodeOptions(p + kDhcpFixedSize, n - kDhcpFixedSize);
  return d;
}

}  // namespace

size_t DhcpV4::EncodedSize() const {
  // The extra byte is the End written after the list; Pad costs one byte, other entries two plus
  // their data, so {53,{1}} plus one Pad gives 240+1+3+1 = 245.
  size_t n = kDhcpFixedSize + 1;
  for (const auto& o : options) n += o.code == kOptionPad ? 1 : 2 + o.data.size();
  return n;
}

Packet Decode(std::span<const uint8_t> f) {
  Packet pkt;
  // Parsing reads the Packet's own copy, so the caller's buffer need not outlive the call and data
  // keeps the whole frame.
  pkt.data.assign(f.begin(), f.end());
  const uint8_t* p = pkt.data.data();
  size_t n = pkt.data.size();
  if (n < 14) {
    pkt.error = fmt::format("Ethernet frame of {} bytes is too short", n);
    return pkt;
  }
  Ethernet eth;
  std::memcpy(eth.dst.data(), p, 6);
  std::memcpy(eth.src.data(), p + 6, 6);
  eth.type = Get16(p + 12);
  pkt.eth = eth;
  // Another EtherType is not an error: only the Ethernet layer is set and error stays empty.
  if (eth.type != kEtherTypeIPv4) return pkt;
  p += 14;
  n -= 14;

  if (n < 20) {
    pkt.error = fmt::format("IPv4 header truncated at {} bytes", n);
    return pkt;
  }
  // IHL counts 32-bit words: a first byte 0x45 gives version 4 and 5*4 = 20 bytes.
  size_t ihl = size_t(p[0] & 15) * 4;
  size_t total = Get16(p + 2);
  // total > n rejects a header claiming more than was captured; bytes beyond total, such as
  // Ethernet padding, are cut off below because n becomes total - ihl.
  if ((p[0] >> 4) != 4 || ihl < 20 || total < ihl || total > n) {
    pkt.error = fmt::format("invalid IPv4 header (version {}, header length {}, total length {}, {} bytes captured)",
                            p[0] >> 4, ihl, total, n);
    return pkt;
  }
  IPv4 ip;
  ip.tos = p[1];
  ip.id = Get16(p + 4);
  ip.flags = uint8_t(p[6] >> 5);
  ip.fragment_offset = uint16_t(Get16(p + 6) & 0x1fff);
  ip.ttl = p[8];
  ip.protocol = p[9];
  ip.src = GetIp(p + 12);
  ip.dst = GetIp(p + 16);
  ip.options.assign(p + 20, p + ihl);
  pkt.ip = ip;
  // Fragments carry no whole UDP datagram; the relay never sees DHCP split.
  if (ip.protocol != kProtocolUdp || ip.fragment_offset != 0 || (ip.flags & 1)) return pkt;
  p += ihl;
  n = total - ihl;

  if (n < 8) {
    pkt.error = fmt::format("UDP header truncated at {} bytes", n);
    return pkt;
  }
  size_t ulen = Get16(p + 4);
  // The DHCP payload is bounded by the UDP length, not the IP length, so bytes after the datagram
  // are never parsed as options.
  if (ulen < 8 || ulen > n) {
    pkt.error = fmt::format("invalid UDP length {} ({} bytes in the IPv4 packet)", ulen, n);
    return pkt;
  }
  Udp udp{Get16(p), Get16(p + 2)};
  pkt.udp = udp;
  // Either port being 67 or 68 counts, so traffic in every direction between client, relay and
  // server decodes.
  bool dhcp_port = udp.src_port == kServerPort || udp.src_port == kClientPort || udp.dst_port == kServerPort ||
                   udp.dst_port == kClientPort;
  if (!dhcp_port) return pkt;
  // A malformed DHCP payload keeps the UDP layer and reports the reason instead of dropping the
  // whole packet.
  try {
    pkt.dhcp = DecodeDhcp(p + 8, ulen - 8);
  } catch (const std::runtime_error& e) {
    pkt.error = e.what();
  }
  return pkt;
}

std::vector<uint8_t> Serialize(const Ethernet& eth, const IPv4& ip, const Udp& udp, const DhcpV4& d) {
  if (d.chaddr.size() > 16) throw errors::Errorf("invalid DHCPv4 hardware address length {}", d.chaddr.size());
  std::vector<uint8_t> out;
  // Reserves room for the largest IPv4 header (60 bytes) so the vector does not grow while
  // appending.
  out.reserve(14 + 60 + 8 + d.EncodedSize());
  out.insert(out.end(), eth.dst.begin(), eth.dst.end());
  out.insert(out.end(), eth.src.begin(), eth.src.end());
  Put16(out, eth.type);

  size_t ip_at = out.size();
  std::vector<uint8_t> opts = ip.options;
  while (opts.size() % 4) opts.push_back(0);
  if (opts.size() > 40) throw errors::Errorf("IPv4 options of {} bytes do not fit the header", opts.size());
  size_t ihl = 20 + opts.size();
  // Version 4 in the high nibble and header words in the low; 4 option bytes give ihl 24 and a
  // first byte of 0x46.
  out.push_back(uint8_t(0x40 | ihl / 4));
  out.push_back(ip.tos);
  Put16(out, 0);  // total length, below
  Put16(out, ip.id);
  // flags returns to the top three bits of the word, mirroring how Decode split it.
  Put16(out, uint16_t(ip.flags << 13 | (ip.fragment_offset & 0x1fff)));
  out.push_back(ip.ttl);
  out.push_back(ip.protocol);
  Put16(out, 0);  // checksum, below
  out.insert(out.end(), ip.src.begin(), ip.src.end());
  out.insert(out.end(), ip.dst.begin(), ip.dst.end());
  out.insert(out.end(), opts.begin(), opts.end());

  size_t udp_at = out.size();
  Put16(out, udp.src_port);
  Put16(out, udp.dst_port);
  // UDP length and checksum stay zero until the whole datagram exists.
  Put16(out, 0);
  Put16(out, 0);

  size_t dhcp_at = out.size();
  out.push_back(d.op);
  out.push_back(d.htype);
  out.push_back(uint8_t(d.chaddr.size()));
  out.push_back(d.hops);
  Put32(out, d.xid);
  Put16(out, d.secs);
  Put16(out, d.flags);
  for (const Ip4* a : {&d.ciaddr, &d.yiaddr, &d.siaddr, &d.giaddr}) out.insert(out.end(), a->begin(), a->end());
  out.insert(out.end(), d.chaddr.begin(), d.chaddr.end());
  // Zero padding fills the rest of the 16-byte chaddr field.
  out.insert(out.end(), 16 - d.chaddr.size(), 0);
  out.insert(out.end(), d.sname.begin(), d.sname.end());
  out.insert(out.end(), d.file.begin(), d.file.end());
  Put32(out, kMagicCookie);
  for (const auto& o : d.options) {
    out.push_back(o.code);
    // Pad is one byte with no length; every other entry needs a one-byte length, hence the
    // 255-byte limit.
    if (o.code == kOptionPad) continue;
    if (o.data.size() > 255) throw errors::Errorf("DHCP option {} of {} bytes is too long", o.code, o.data.size());
    out.push_back(uint8_t(o.data.size()));
    out.insert(out.end(), o.data.begin(), o.data.end());
  }
  out.push_back(kOptionEnd);

  // Lengths are measured from the finished buffer, so edited options need no size bookkeeping.
  size_t udp_len = out.size() - udp_at;
  size_t total = out.size() - ip_at;
  if (total > 0xffff) throw errors::Errorf("IPv4 packet of {} bytes is too long", total);
  Set16(out, ip_at + 2, uint16_t(total));
  // The header checksum is taken while its own field is still the zero written above.
  Set16(out, ip_at + 10, Fold(SumWords(out.data() + ip_at, ihl, 0)));
  Set16(out, udp_at + 4, uint16_t(udp_len));
  // The UDP checksum covers a pseudo-header (source, destination, protocol, UDP length) plus the
  // datagram, whose checksum field is still zero.
  uint32_t sum = SumWords(ip.src.data(), 4, 0);
  sum = SumWords(ip.dst.data(), 4, sum);
  sum += kProtocolUdp + uint32_t(udp_len);
  uint16_t csum = Fold(SumWords(out.data() + udp_at, udp_len, sum));
  // A computed zero is sent as 0xFFFF because zero in this field means that no checksum was sent
  // over IPv4.
  Set16(out, udp_at + 6, csum == 0 ? 0xffff : csum);
  (void)dhcp_at;
  return out;
}

std::string FormatMac(std::span<const uint8_t> mac) {
  std::string s;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i) s.push_back(':');
    s += fmt::format("{:02x}", mac[i]);
  }
  return s;
}

std::string FormatIp4(const Ip4& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::string Hex(std::span<const uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

// Any character that is not a hex digit is skipped, and a lone trailing digit is dropped: "0A 1"
// gives {0x0a}.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

std::string Packet::Summary() const {
  std::string s;
  // Doubled braces print as literal braces in fmt.
  if (eth) s += fmt::format("Ethernet {{dst={} src={} type=0x{:04x}}}\n", FormatMac(eth->dst), FormatMac(eth->src), eth->type);
  if (ip) {
    s += fmt::format("IPv4 {{src={} dst={} ttl={} id={} tos={} protocol={}}}\n", FormatIp4(ip->src), FormatIp4(ip->dst),
                     ip->ttl, ip->id, ip->tos, ip->protocol);
  }
  if (udp) s += fmt::format("UDP {{src_port={} dst_port={}}}\n", udp->src_port, udp->dst_port);
  if (dhcp) {
    s += fmt::format("DHCPv4 {{op={} htype={} hlen={} hops={} xid=0x{:08x} secs={} flags=0x{:04x} ciaddr={} yiaddr={} "
                     "siaddr={} giaddr={} chaddr={} options=[",
                     dhcp->op, dhcp->htype, dhcp->chaddr.size(), dhcp->hops, dhcp->xid, dhcp->secs, dhcp->flags,
                     FormatIp4(dhcp->ciaddr), FormatIp4(dhcp->yiaddr), FormatIp4(dhcp->siaddr),
                     FormatIp4(dhcp->giaddr), FormatMac(dhcp->chaddr));
    bool first = true;
    for (const auto& o : dhcp->options) {
      // Pad entries are left out; every other option prints as code:hexdata, such as 53:01.
      if (o.code == kOptionPad) continue;
      s += fmt::format("{}{}:{}", first ? "" : " ", o.code, Hex(o.data));
      first = false;
    }
    s += "]}\n";
  }
  if (!error.empty()) s += "error: " + error + "\n";
  return s;
}

}  // namespace corvane::dhcp::relay::dhcp
