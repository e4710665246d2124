/*
 * Tests that decode, inspect and re-encode Ethernet, IPv4, ARP, UDP, ICMP, IPv6 and MLD units from
 * hex wire bytes. They check which payload type each layer dispatches to, that encoding gives back
 * the input bytes, and the exact or any error text on short input. FromHex builds input with
 * blanks ignored, Hex compares bytes as text, and ErrorOf returns the text of a thrown
 * errors::Error, or "" when nothing is thrown. Each test builds its own units, so no state is
 * shared between them.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/protocol/ethernet.h"
#include "pkg/quarnel/protocol/ipv6.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::protocol {
namespace {

using util::Buffer;
using util::ErrorOf;
using util::FromHex;
using util::Hex;

// The two 6-byte addresses of an Ethernet header, destination then source; tests append the type
// and the rest.
const char* kEthHead = "ffffffffffff 001122334455";
// IPv4 total length 0x21 = 33 is 20 header bytes + 8 UDP header bytes + 5 payload bytes, and UDP
// length 0x000d = 13 = 8 + 5; the 2-byte trailer lies past both declared lengths.
const char* kUdpFrame =
    "0a0b0c0d0e0f 001122334455 0800"
    "45000021 1234 4000 40 11 beef c0a80001 c0a80002"  // IPv4, total 33
    "0044 0043 000d abcd 6869 21 7e 00"                // UDP with 5 payload bytes
    "0000";                                             // Ethernet trailer

TEST(Ethernet, DecodeDispatchAndRoundTrip) {
  Bytes wire = FromHex(kUdpFrame);
  Ethernet eth;
  eth.UnmarshalBinary(wire);
  auto ip = std::dynamic_pointer_cast<IPv4>(eth.Data);
  ASSERT_TRUE(ip);
  auto udp = std::dynamic_pointer_cast<UDP>(ip->Data);
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->PortDst, 0x43);
  // 7 = the 5 declared bytes + 2 trailer bytes, so neither declared length bounds the UDP payload,
  // which is what lets re-encoding give back every input byte.
  EXPECT_EQ(udp->Data.size(), 7u);  // the trailer is part of the payload
  EXPECT_EQ(Hex(eth.MarshalBinary()), Hex(wire));
  // Decoded addresses are copies: the input may be reused.
  wire.assign(wire.size(), 0);
  EXPECT_EQ(Hex(eth.HWSrc), "001122334455");
  EXPECT_EQ(Hex(ip->NWSrc), "c0a80001");

  // Tagged with a VID: the tag comes back.
  Bytes tagged = FromHex(std::string(kEthHead) + "8100 a064 0806" +
                         "0001 0800 06 04 0001 001122334455 0a000001 000000000000 0a000002");
  Ethernet t;
  t.UnmarshalBinary(tagged);
  // TCI 0xa064: the top 3 bits 101 give PCP 5, the next bit gives DEI 0, the low 12 bits 0x064
  // give VID 100; the type after the tag, 0x0806, selects ARP.
  EXPECT_EQ(t.VLANID.VID, 100);
  EXPECT_EQ(t.VLANID.PCP, 5);
  EXPECT_EQ(t.VLANID.DEI, 0);
  EXPECT_TRUE(std::dynamic_pointer_cast<ARP>(t.Data));
  EXPECT_EQ(Hex(t.MarshalBinary()), Hex(tagged));
}

TEST(Ethernet, TagEdgeCases) {
  // VID 0: the tag is decoded but not written back.
  Ethernet zero;
  // TCI 0xe000 gives PCP 7 and VID 0.
  zero.UnmarshalBinary(FromHex(std::string(kEthHead) + "8100 e000 9999 0102"));
  EXPECT_EQ(zero.VLANID.TPID, 0x8100);
  EXPECT_EQ(zero.VLANID.PCP, 7);
  // 16 = 12 address bytes + 2 type bytes + 2 payload bytes: the 4 tag bytes are not counted,
  // matching the untagged encoding checked next.
  EXPECT_EQ(zero.Len(), 16);
  EXPECT_EQ(Hex(zero.MarshalBinary()), Hex(FromHex(std::string(kEthHead) + "9999 0102")));

  // Double tag: the inner tag is payload.
  Ethernet dbl;
  // The outer tag has VID 100; the type after it is again 0x8100, which is kept as Ethertype
  // instead of being decoded as a second tag.
  dbl.UnmarshalBinary(FromHex(std::string(kEthHead) + "8100 0064 8100 00c8 0800"));
  EXPECT_EQ(dbl.Ethertype, 0x8100);
  auto buf = std::dynamic_pointer_cast<Buffer>(dbl.Data);
  ASSERT_TRUE(buf);
  // The inner TCI 0x00c8 and type 0x0800 remain unread raw payload, not an IPv4 unit.
  EXPECT_EQ(Hex(buf->Unread()), "00c80800");

  struct Case {
    std::string hex;
    const char* error;  // "" for any error
  };
  // Inputs stop inside the type, inside the ARP body, inside the tag, or right after a complete
  // tag with no type or half a type.
  const Case cases[] = {
      {"ffffffffffff 001122334455 08", "The []byte is too short to unmarshal a full Ethernet message."},
      {std::string(kEthHead) + "0806", "The []byte is too short to unmarshal a full ARP message."},
      {std::string(kEthHead) + "8100", "The []byte is too short to unmarshal a full VLAN header."},
      {std::string(kEthHead) + "8100 00", "The []byte is too short to unmarshal a full VLAN header."},
      {std::string(kEthHead) + "8100 0064", ""},
      {std::string(kEthHead) + "8100 0064 08", ""},
  };
  for (const auto& c : cases) {
    Ethernet e;
    std::string err = ErrorOf([&] { e.UnmarshalBinary(FromHex(c.hex)); });
    // A non-empty expected text needs an exact match; an empty one accepts any error text but not
    // success.
    if (*c.error) {
      EXPECT_EQ(err, c.error) << c.hex;
    } else {
      EXPECT_NE(err, "") << c.hex;
    }
  }
  // A 14-byte ARP frame keeps what it read before failing.
  Ethernet arp;
  (void)ErrorOf([&] { arp.UnmarshalBinary(FromHex(std::string(kEthHead) + "0806")); });
  // The type and addresses set before the ARP body failed are not cleared by the failed call.
  EXPECT_EQ(arp.Ethertype, 0x0806);
  EXPECT_EQ(Hex(arp.HWSrc), "001122334455");

  // Short addresses are zero-filled in their slots, never written past.
  Ethernet built;
  built.HWDst = FromHex("0102");
  built.HWSrc = FromHex("0a0b0c0d0e0f1011");
  built.Ethertype = 0x1234;
  // HWDst holds 2 of its 6 bytes and HWSrc 8: the 14 bytes show 0102 and four zeros, then HWSrc
  // cut to its first six bytes, then the type.
  EXPECT_EQ(Hex(built.MarshalBinary()), "0102000000000a0b0c0d0e0f1234");
}

TEST(IPv4, EncodeAndDecodeCases) {
  IPv4 ip;
  ip.Version = 4;
  ip.NWSrc = FromHex("0a000001");
  ip.NWDst = FromHex("20010db8000000000000000000000001");  // no IPv4 form: zero
  Bytes b = ip.MarshalBinary();
  // 0x45 is version 4 in the high nibble and IHL 5 (5 × 4 = 20 bytes) in the low; IHL was never
  // set, so encoding computes it, as the next check shows.
  EXPECT_EQ(b[0], 0x45);
  EXPECT_EQ(ip.IHL, 5);
  EXPECT_EQ(Hex(Bytes(b.begin() + 16, b.begin() + 20)), "00000000");

  IPv4 tcp;
  // Protocol 6 has no decoder here, so the bytes after the 20-byte header stay a raw Buffer.
  tcp.UnmarshalBinary(FromHex("45000028 0000 0000 40 06 0000 0a000001 0a000002 00500051 01020304"));
  auto payload = std::dynamic_pointer_cast<Buffer>(tcp.Data);
  ASSERT_TRUE(payload);
  EXPECT_EQ(Hex(payload->Unread()), "0050005101020304");

  IPv4 opts;
  // IHL 6 makes the header 24 bytes, 4 of them options; protocol 1 selects ICMP for the bytes
  // after.
  Bytes with_options = FromHex("46000018 0000 0000 40 01 0000 0a000001 0a000002 01010100 0800 1234");
  opts.UnmarshalBinary(with_options);
  EXPECT_EQ(Hex(opts.Options.Unread()), "01010100");
  EXPECT_TRUE(std::dynamic_pointer_cast<ICMP>(opts.Data));
  EXPECT_EQ(Hex(opts.MarshalBinary()), Hex(with_options));

  // Too short for a header; IHL 4 (16 bytes) is below the 20-byte minimum; IHL 15 declares 60
  // header bytes where 20 are given.
  for (const char* hex : {"4500", "44000014 0000 0000 40 06 0000 0a000001 0a000002",
                          "4f000014 0000 0000 40 06 0000 0a000001 0a000002"}) {
    IPv4 bad;
    EXPECT_NE(ErrorOf([&] { bad.UnmarshalBinary(FromHex(hex)); }), "") << hex;
  }
  EXPECT_EQ(ErrorOf([] { IPv4().UnmarshalBinary(FromHex("4500")); }),
            "The []byte is too short to unmarshal a full IPv4 message.");
  EXPECT_EQ(ErrorOf([] { ICMP().UnmarshalBinary(FromHex("0800")); }),
            "The []byte is too short to unmarshal a full ICMP message.");
  EXPECT_NE(ErrorOf([] { UDP().UnmarshalBinary(FromHex("00440043")); }), "");
  // Fresh ICMP and UDP units encode as their all-zero 4- and 8-byte headers.
  EXPECT_EQ(Hex(NewICMP()->MarshalBinary()), "00000000");
  EXPECT_EQ(Hex(NewUDP()->MarshalBinary()), "0000000000000000");

  ARP arp;
  arp.HWLength = 6;
  arp.ProtoLength = 4;
  arp.IPSrc = FromHex("20010db8000000000000000000000001");
  // 28 = 8 fixed bytes + 2 × HWLength 6 + 2 × ProtoLength 4.
  EXPECT_EQ(arp.Len(), 28);
  // The 16-byte IPSrc does not fit the 4-byte protocol address slot and comes out as zeros.
  EXPECT_EQ(Hex(arp.MarshalBinary()), Hex(FromHex("0000 0000 06 04 0000 000000000000 00000000 000000000000 00000000")));
}

// A 40-byte IPv6 header: version 6 with zero class and flow label, the given payload length and
// next header, hop limit 0x40, then two addresses.
std::string Ipv6Head(const char* next, const char* payload_len = "0000") {
  return std::string("60000000") + payload_len + next + "40" + "20010db8000000000000000000000001" +
         "20010db8000000000000000000000002";
}

TEST(IPv6, ExtensionChainAndPayloads) {
  IPv6 tcp;
  tcp.UnmarshalBinary(FromHex(Ipv6Head("06")));
  EXPECT_FALSE(tcp.HbhHeader);
  EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(tcp.Data)->Size(), 0u);
  IPv6 tcp20;
  // 40 hex digits add 20 bytes; the payload length field still says 0, yet all 20 become payload.
  tcp20.UnmarshalBinary(FromHex(Ipv6Head("06") + std::string(40, 'a')));
  EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(tcp20.Data)->Size(), 20u);

  // hop-by-hop -> fragment -> ICMPv6 echo request
  Bytes chain = FromHex(Ipv6Head("00") + "2c00 0104 00000000" + "3a00 0009 00000001" + "8000 1234 0001 0002 6869");
  IPv6 v6;
  v6.UnmarshalBinary(chain);
  ASSERT_TRUE(v6.HbhHeader);
  ASSERT_TRUE(v6.FragmentHeader);
  EXPECT_FALSE(v6.RoutingHeader);
  EXPECT_EQ(v6.FragmentHeader->FragmentOffset, 1);
  EXPECT_TRUE(v6.FragmentHeader->MoreFragments);
  auto echo = std::dynamic_pointer_cast<ICMPv6EchoReqRpl>(v6.Data);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Header.Checksum, 0x1234);  // kept as found
  EXPECT_EQ(echo->SeqNum, 2);
  EXPECT_EQ(Hex(v6.MarshalBinary()), Hex(chain));

  FragmentHeader frag;
  // Field 0x0006 gives offset 6 >> 3 = 0, and its low bit, M, is 0.
  frag.UnmarshalBinary(FromHex("11000006 00000000"));
  EXPECT_EQ(frag.FragmentOffset, 0);
  EXPECT_FALSE(frag.MoreFragments);

  // An option read past the hop-by-hop header's end; the next header is
  // still read at the declared end.
  HopByHopHeader hbh;
  // HEL 0 means 8 bytes; the type-1 option of length 6 fills the 6 bytes after the 2-byte header,
  // so its Len is 2 + 6.
  hbh.UnmarshalBinary(FromHex("3b00 0106 000000000000"));
  EXPECT_EQ(hbh.Options.size(), 1u);
  EXPECT_EQ(hbh.Options[0]->Len(), 8u);
  HopByHopHeader over;
  // Length 5 makes the option reach byte 9 of an 8-byte header; the option keeps that length while
  // the header's Len stays (0 + 1) × 8.
  over.UnmarshalBinary(FromHex("3b00 0005 00000000 0102"));
  EXPECT_EQ(over.Options[0]->Length, 5);
  EXPECT_EQ(over.Len(), 8);

  HopByHopHeader big;
  big.HEL = 255;
  // (255 + 1) × 8 = 2048.
  EXPECT_EQ(big.Len(), 2048);
  // HEL 255 asks for 2048 bytes where 8 are given.
  EXPECT_EQ(ErrorOf([] { HopByHopHeader().UnmarshalBinary(FromHex("3bff 0000 00000000")); }),
            "The []byte is too short to unmarshal a full HopByHopHeader message.");
  EXPECT_EQ(ErrorOf([] { RoutingHeader().UnmarshalBinary(FromHex("3bff")); }),
            "The []byte is too short to unmarshal a full RoutingHeader message.");
  Option opt;
  opt.Length = 255;
  // 257 = 2 type-and-length bytes + 255 data bytes, more than the one-byte Length field can hold.
  EXPECT_EQ(opt.Len(), 257);

  // Neighbour solicitation stays raw, its header included.
  IPv6 ns;
  // ICMPv6 type 0x87 has no decoder of its own, so all 8 bytes stay a Buffer.
  ns.UnmarshalBinary(FromHex(Ipv6Head("3a") + "8700 0000 00000000"));
  EXPECT_EQ(Hex(std::dynamic_pointer_cast<Buffer>(ns.Data)->Unread()), "8700000000000000");
  // ICMPv6 with no bytes at all: empty raw payload, no read past the end.
  IPv6 none;
  none.UnmarshalBinary(FromHex(Ipv6Head("3a")));
  EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(none.Data)->Size(), 0u);

  IPv6 empty;
  EXPECT_EQ(empty.MarshalBinary().size(), 40u);
  EXPECT_EQ(ICMPv6EchoReqRpl().MarshalBinary().size(), 8u);

  // A chain that names a header twice ends instead of looping.
  IPv6 loop;
  loop.NextHeader = 0;
  loop.HbhHeader = NewHopByHopHeader();
  loop.HbhHeader->NextHeader = 0;
  // 48 = 40 fixed bytes + an 8-byte hop-by-hop header written once, though both next-header fields
  // name hop-by-hop.
  EXPECT_EQ(loop.MarshalBinary().size(), 48u);
}

TEST(MLD, QueriesReportsAndRecords) {
  std::string mcast = "ff020000000000000000000000000001";
  // 24 bytes (type, code, checksum, response delay, reserved, address) without the 4 bytes of
  // flags, interval and source count are refused.
  EXPECT_EQ(ErrorOf([&] { MLDQuery().UnmarshalBinary(FromHex("82000000 0000 0000" + mcast)); }),
            "The []byte is too short to unmarshal a full MLDQuery message.");
  // A general query without sources is 28 bytes and version 2: its flags,
  // robustness and interval survive the round trip.
  MLDQuery general;
  // Flags 0x0a hold robustness 2 in their low 3 bits; 0x7d is the interval; source count 0.
  Bytes general_wire = FromHex("82000000 0000 0000" + mcast + "0a7d0000");
  general.UnmarshalBinary(general_wire);
  EXPECT_TRUE(general.Version2);
  EXPECT_EQ(general.RobustnessValue, 2);
  EXPECT_EQ(general.IntervalTime, 0x7d);
  EXPECT_EQ(Hex(general.MarshalBinary()), Hex(general_wire));
  MLDQuery built;
  EXPECT_EQ(built.MarshalBinary().size(), 28u);

  MLDQuery v2;
  // Source count 1 plus one 16-byte source: 44 bytes.
  Bytes v2_wire = FromHex("82000000 0000 0000" + mcast + "0a7d0001" + mcast);
  v2.UnmarshalBinary(v2_wire);
  EXPECT_TRUE(v2.Version2);
  EXPECT_TRUE(v2.SuppressRouterProcessing);
  EXPECT_EQ(v2.RobustnessValue, 2);
  ASSERT_EQ(v2.SourceAddresses.size(), 1u);
  EXPECT_EQ(Hex(v2.MarshalBinary()), Hex(v2_wire));
  // Source count 0xffff asks for 65535 × 16 bytes of sources where 16 are given.
  EXPECT_EQ(ErrorOf([&] { MLDQuery().UnmarshalBinary(FromHex("82000000 0000 0000" + mcast + "0a7dffff" + mcast)); }),
            "The []byte is too short to unmarshal a full MLDv2 Query message.");

  MLDv2Report report;
  // Record count 2, but only one record (type 4, no aux data, no sources) follows.
  EXPECT_EQ(ErrorOf([&] { report.UnmarshalBinary(FromHex("8f000000 0000 0002 04000000" + mcast)); }),
            "The []byte is too short to unmarshal a full MLDv2Record message.");
  MLDv2Report good;
  // Record word 0x04010001: type 4, aux data length 1 in 4-byte words, 1 source; then the group,
  // the source and the 4 aux bytes.
  Bytes good_wire = FromHex("8f000000 0000 0001 04010001" + mcast + mcast + "deadbeef");
  good.UnmarshalBinary(good_wire);
  ASSERT_EQ(good.GroupRecords.size(), 1u);
  EXPECT_EQ(good.GroupRecords[0].AuxData, (std::vector<uint32_t>{0xdeadbeef}));
  EXPECT_EQ(Hex(good.MarshalBinary()), Hex(good_wire));
  EXPECT_NE(ErrorOf([] { MLDv2Report().UnmarshalBinary(FromHex("8f000000 00")); }), "");

  MLDv2Record rec;
  rec.MulticastAddress = FromHex("e0000001");
  Bytes rw = rec.MarshalBinary();
  // A 4-byte address in a record is written in mapped form: ten zero bytes, ffff, then the four
  // bytes.
  EXPECT_EQ(Hex(Bytes(rw.begin() + 4, rw.begin() + 20)),
            "00000000000000000000ffffe0000001");
  MLD mld;
  mld.MulticastAddress = FromHex("e0000001");
  Bytes mw = mld.MarshalBinary();
  // MLD instead copies the 4 bytes to the start of its 16-byte slot and leaves the rest zero.
  EXPECT_EQ(Hex(Bytes(mw.begin() + 8, mw.end())), "e0000001000000000000000000000000");
}

}  // namespace
}  // namespace corvane::quarnel::protocol
