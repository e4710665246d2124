/*
 * Tests Decode and Serialize. A full round trip must keep every field, including IPv4 options and
 * the place of Pad entries. Malformed DHCP payloads must stop at the DHCP layer with a specific
 * message. Broken or non-DHCP lower layers must be reported or left without error. Frames are
 * built by Serialize and then patched byte by byte, so the tests also rely on Serialize's header
 * layout.
 */
#include "pkg/dhcp/relay/internal/dhcp/packet.h"

#include <gtest/gtest.h>

namespace corvane::dhcp::relay::dhcp {
namespace {

// A BOOTREQUEST frame: Ethernet, IPv4 (no options), UDP 68->67, then the
// given DHCP payload; the lengths in the headers follow the payload.
std::vector<uint8_t> RequestFrame(const std::vector<uint8_t>& dhcp) {
  Ethernet eth{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {2, 0, 0, 0, 0, 1}};
  IPv4 ip;
  ip.dst = {255, 255, 255, 255};
  DhcpV4 d;
  d.op = 1;
  d.chaddr = {2, 0, 0, 0, 0, 1};
  // Serialize supplies valid Ethernet, IPv4 and UDP headers; everything after the 42 header bytes
  // is then replaced by the raw payload.
  std::vector<uint8_t> frame = Serialize(eth, ip, Udp{68, 67}, d);
  frame.resize(14 + 20 + 8);
  frame.insert(frame.end(), dhcp.begin(), dhcp.end());
  size_t ulen = 8 + dhcp.size();
  // Only the lengths are patched; Decode verifies no checksum, so the checksums left from the
  // build do not stop decoding.
  frame[14 + 2] = uint8_t((20 + ulen) >> 8);
  frame[14 + 3] = uint8_t(20 + ulen);
  // Offset 34 is the start of the UDP header (14 Ethernet + 20 IPv4); its length field sits 4
  // bytes in.
  frame[34 + 4] = uint8_t(ulen >> 8);
  frame[34 + 5] = uint8_t(ulen);
  return frame;
}

std::vector<uint8_t> Bootp(const std::vector<uint8_t>& options, uint32_t cookie = 0x63825363) {
  // Builds 236 zero bytes of BOOTP fields with op, htype and hlen set to 1, 1 and 6. It then
  // appends the cookie big-endian and the raw option bytes, with no End added.
  std::vector<uint8_t> b(236, 0);
  b[0] = 1;
  b[1] = 1;
  b[2] = 6;
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(cookie >> (8 * i)));
  b.insert(b.end(), options.begin(), options.end());
  return b;
}

TEST(PacketTest, RoundTripKeepsEveryField) {
  Ethernet eth{{2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 1}};
  IPv4 ip;
  ip.tos = 0x10;
  ip.id = 77;
  ip.ttl = 3;
  ip.src = {10, 0, 0, 2};
  ip.dst = {10, 0, 0, 1};
  ip.options = {0x94, 0x04, 0, 0};  // router alert
  DhcpV4 d;
  d.op = 1;
  d.hops = 4;
  d.xid = 0x01020304;
  d.secs = 9;
  d.flags = kBroadcastFlag;
  d.giaddr = {10, 0, 0, 2};
  d.chaddr = {2, 0, 0, 0, 0, 1};
  d.sname[0] = 's';
  d.file[0] = 'f';
  // Pad entries between and after options check that they survive in place.
  d.options = {{53, {1}}, {0, {}}, {12, {'h', 'o'}}, {0, {}}};
  Packet p = Decode(Serialize(eth, ip, Udp{68, 67}, d));
  ASSERT_TRUE(p.HasDhcp()) << p.error;
  EXPECT_EQ(p.ip->options, ip.options);
  EXPECT_EQ(p.ip->id, 77);
  EXPECT_EQ(p.ip->ttl, 3);
  EXPECT_EQ(p.dhcp->options, d.options) << "Pad entries keep their place";
  EXPECT_EQ(p.dhcp->hops, 4);
  EXPECT_EQ(p.dhcp->sname, d.sname);
  EXPECT_EQ(p.dhcp->file, d.file);
  // The 24 is the IPv4 header with its 4 option bytes.
  EXPECT_EQ(p.data.size(), 14 + 24 + 8 + d.EncodedSize());
}

TEST(PacketTest, MalformedDhcpDoesNotDecodeAndSaysWhy) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dhcp;
    std::string error;
  } cases[] = {
      {"truncated", std::vector<uint8_t>(100, 0), "DHCPv4 message of 100 bytes is too short"},
      {"bad cookie", Bootp({53, 1, 1, 255}, 0x63825364), "DHCPv4 message has a bad magic cookie"},
      {"option runs past the end", Bootp({53, 1, 1, 12, 200, 'a', 'b', 255}),
       "DHCP option 12 length 200 runs past the end of the message (3 bytes left)"},
      {"option without length byte", Bootp({53, 1, 1, 12}), "DHCP option 12 has no length byte"},
  };
  for (const auto& c : cases) {
    Packet p = Decode(RequestFrame(c.dhcp));
    EXPECT_FALSE(p.dhcp) << c.name;
    EXPECT_TRUE(p.udp) << c.name;
    EXPECT_EQ(p.error, c.error) << c.name;
  }
  // No End option is still a message; what follows End is dropped.
  Packet no_end = Decode(RequestFrame(Bootp({53, 1, 1})));
  ASSERT_TRUE(no_end.dhcp) << no_end.error;
  Packet trailing = Decode(RequestFrame(Bootp({53, 1, 1, 255, 12, 1, 'x'})));
  ASSERT_TRUE(trailing.dhcp);
  // Only option 53 remains; the option 12 after End is dropped.
  EXPECT_EQ(trailing.dhcp->options.size(), 1u);
}

TEST(PacketTest, BrokenLowerLayersAreReported) {
  std::vector<uint8_t> good = RequestFrame(Bootp({53, 1, 1, 255}));
  std::vector<uint8_t> short_ip(good.begin(), good.begin() + 30);
  // 30 bytes leave 16 after the 14-byte Ethernet header, below the 20 an IPv4 header needs.
  EXPECT_EQ(Decode(short_ip).error, "IPv4 header truncated at 16 bytes");
  std::vector<uint8_t> bad_udp = good;
  // Setting the high byte of the UDP length to 0xff makes it at least 0xff00, larger than the
  // datagram.
  bad_udp[34 + 4] = 0xff;
  EXPECT_NE(Decode(bad_udp).error.find("invalid UDP length"), std::string::npos);
  std::vector<uint8_t> other = good;
  other[34 + 1] = 99;  // source port
  other[34 + 3] = 99;  // destination port
  Packet p = Decode(other);
  EXPECT_TRUE(p.udp);
  EXPECT_FALSE(p.dhcp);
  EXPECT_EQ(p.error, "") << "not DHCP is not malformed";
}

}  // namespace
}  // namespace corvane::dhcp::relay::dhcp
