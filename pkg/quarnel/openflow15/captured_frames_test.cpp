// Frames captured from the Linux stack in a pair of network namespaces
// (ARP, ICMP, TCP, UDP, IPv6 neighbour discovery, multicast listener and
// IGMP traffic of a querying bridge), and VLAN-tagged ones that ovs-vswitchd
// sent after a flow pushed the tag (the live capture is
// vlan_capture_switch_test.cpp): each decodes and encodes back to the same
// bytes, or, where the packet decoders do not know it, a packet-in2 keeps it
// as raw bytes.
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/nx_packet_in.h"
#include "pkg/quarnel/protocol/ethernet.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::protocol {
namespace {

struct Captured {
  const char* name;
  const char* hex;
  bool raw = false;  // the packet decoders do not know it
  uint16_t vid = 0;  // of the 802.1Q tag, when there is one
};

const Captured kFrames[] = {
      {"ARP request",
         "ffffffffffffe23328e1876a08060001080006040001e23328e1876a0a090001"
         "0000000000000a090002"},
      {"ARP reply",
         "e23328e1876a068e3ba1d32508060001080006040002068e3ba1d3250a090002"
         "e23328e1876a0a090001"},
      {"TCP SYN",
         "068e3ba1d325e23328e1876a08004500003ce807400040063ea00a0900010a09"
         "0002b0221e610592ddf800000000a002faf014430000020405b40402080aed33"
         "87b8000000000103030a"},
      {"UDP datagram",
         "068e3ba1d325e23328e1876a080045000021765e40004011b0590a0900010a09"
         "0002a67814e9000d143368656c6c6f"},
      {"ICMP port unreachable",
         "e23328e1876a068e3ba1d325080045c0003d7c3e00004001e9ad0a0900020a09"
         "00010303e9880000000045000021765e40004011b0590a0900010a090002a678"
         "14e9000d143368656c6c6f"},
      {"IPv6 router solicitation",
         "333300000002e23328e1876a86dd6000000000103afffe80000000000000e033"
         "28fffee1876aff02000000000000000000000000000285005a2f000000000101"
         "e23328e1876a"},
      {"IPv6 neighbour solicitation",
         "3333ff000002e23328e1876a86dd6000000000203afffd000000000000000000"
         "000000000001ff0200000000000000000001ff0000028700ed1800000000fd00"
         "00000000000000000000000000020101e23328e1876a"},
      {"IPv6 neighbour advertisement",
         "e23328e1876a068e3ba1d32586dd6000000000203afffd000000000000000000"
         "000000000002fd0000000000000000000000000000018800094760000000fd00"
         "00000000000000000000000000020201068e3ba1d325"},
      {"UDP over IPv6",
         "068e3ba1d325e23328e1876a86dd600015f8000e1140fd000000000000000000"
         "000000000001fd000000000000000000000000000002ed5b14e9000efa236865"
         "6c6c6f36"},
      {"ICMPv6 port unreachable",
         "e23328e1876a068e3ba1d32586dd600d8cd2003e3a40fd000000000000000000"
         "000000000002fd000000000000000000000000000001010442b4000000006000"
         "15f8000e1140fd000000000000000000000000000001fd000000000000000000"
         "000000000002ed5b14e9000efa2368656c6c6f36"},
      {"MLDv1 query",
         "333300000001068e3ba1d32586dd6000000000200001fe80000000000000048e"
         "3bfffea1d325ff0200000000000000000000000000013a000502000000008200"
         "46c32710000000000000000000000000000000000000",
       true},
      {"IGMP query",
         "01005e000001068e3ba1d325080046c00020000040000102041700000000e000"
         "0001940400001164ee9b00000000"},
      {"MLDv1 report",
         "3333ff000001e23328e1876a86dd6000000000200001fe80000000000000e033"
         "28fffee1876aff0200000000000000000001ff0000013a000502000001008300"
         "f2a000000000ff0200000000000000000001ff000001"},
      {"VLAN 100 PCP 5 UDP datagram",
         "068e3ba1d325e23328e1876a8100a064080045000021765e40004011b0590a09"
         "00010a090002a67814e9000d143368656c6c6f",
       false, 100},
      {"VLAN 4094 ARP request",
         "ffffffffffffe23328e1876a81000ffe08060001080006040001e23328e1876a"
         "0a0900010000000000000a090002",
       false, 4094},
      {"VLAN 1 PCP 7 IPv6 neighbour solicitation",
         "3333ff000002e23328e1876a8100e00186dd6000000000203afffd0000000000"
         "00000000000000000001ff0200000000000000000001ff0000028700ed180000"
         "0000fd0000000000000000000000000000020101e23328e1876a",
       false, 1},
};

TEST(CapturedFrames, DecodeAndEncodeBackOrStayRaw) {
  for (const auto& f : kFrames) {
    SCOPED_TRACE(f.name);
    Bytes wire = util::FromHex(f.hex);
    Ethernet eth;
    bool decoded = true;
    try {
      eth.UnmarshalBinary(wire);
    } catch (const errors::Error&) {
      decoded = false;  // an MLDv1 query, for one
    }
    EXPECT_EQ(decoded, !f.raw);
    if (decoded) {
      EXPECT_EQ(eth.VLANID.VID, f.vid);
      EXPECT_EQ(util::Hex(eth.MarshalBinary()), util::Hex(wire));
      EXPECT_EQ(eth.Len(), wire.size());
    }
    // Carried in a packet-in2, it comes back byte for byte either way.
    openflow15::PacketIn2PropPacket prop;
    prop.PropHdr.Type = openflow15::kPacketIn2PropPacket;
    Bytes body{0, 0, uint8_t((4 + wire.size()) >> 8), uint8_t(4 + wire.size())};
    body.insert(body.end(), wire.begin(), wire.end());
    body.resize((body.size() + 7) / 8 * 8);
    prop.UnmarshalBinary(body);
    EXPECT_EQ(prop.Raw.has_value(), !decoded);
    EXPECT_EQ(util::Hex(prop.MarshalBinary()), util::Hex(body));
  }
}

}  // namespace
}  // namespace corvane::quarnel::protocol
