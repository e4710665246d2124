/*
 * Checks the text form of FlowMatch: parsing comma-separated items into fields, printing fields
 * back as text, and the error text for input it refuses. It also checks the trip through the
 * binary wire encoding via of::Match and back, in both directions. Each test builds fresh matches,
 * either with Parsed or by setting fields directly, so no state is shared between cases. Error
 * cases use ErrorText from test_util to capture what Parse or the encoder throws.
 */
#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/test_util.h"

#include "internal/adapter/ovs/vswitchd/match.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// Wraps Parse so a match can be built inside an expression; anything Parse throws leaves the test
// through this call.
FlowMatch Parsed(std::string_view text) {
  FlowMatch m;
  m.Parse(text);
  return m;
}

// text -> record -> wire bytes -> record -> text.
TEST(FlowMatchText, RoundTripThroughTheWire) {
  // One round-trip case: the input text and, when normalisation changes it, the text expected
  // after the trip.
  struct Case {
    std::string text;
    std::string want;  // the printed form after the trip; empty = text itself
  };
  // Normalised cases show the arithmetic. dl_vlan=10 becomes vlan_tci 0x1000|0xa = 0x100a under
  // mask 0x1fff. xreg1=0x100000002 splits its high 32 bits into reg2 and its low 32 bits into
  // reg3. tcp_src=0x1234/0xff00 keeps 0x1200 = 4608 under mask 65280.
  std::vector<Case> cases = {
      {"tcp,nw_src=10.0.0.0/255.255.255.0,tcp_dst=443", ""},
      {"udp,nw_dst=192.168.1.1,udp_src=13568/65280,udp_dst=1024", ""},
      {"sctp6,ipv6_src=2001:db8::/ffff:ffff:ffff:ffff::,sctp_dst=9", ""},
      {"in_port=5,dl_dst=00:11:22:00:00:00/ff:ff:ff:00:00:00,dl_src=66:77:88:99:aa:bb,arp,arp_spa=10.0.0.1,"
       "arp_tpa=10.0.0.2,arp_op=1,arp_sha=00:00:00:00:00:01,arp_tha=00:00:00:00:00:02",
       ""},
      {"icmp,icmp_type=8,icmp_code=0", ""},
      {"icmp6,icmpv6_type=135,nd_target=fe80::1,nd_sll=00:00:00:00:00:03", ""},
      {"ip,nw_proto=47,ip_dscp=46,nw_ttl=64", ""},
      {"dl_type=0x88cc", ""},
      // The switch reads back what the encoding means.
      {"dl_vlan=0xffff", "vlan_tci=0x0000/0x0fff"},
      {"ip", ""},
      {"ipv6", ""},
      {"nw_proto=6", ""},
      {"ct_state=0", "ct_state=0x0"},
      {"vlan_tci=0x1005/0x1fff", ""},
      {"dl_vlan=10/4095", "dl_vlan=10/8191"},
      {"dl_vlan=10", "vlan_tci=0x100a/0x1fff"},
      {"tcp,tcp_flags=0x2/0x12", ""},
      {"metadata=0x10/0xff,vni=0x64,tun_id=0x7,tun_dst=192.0.2.1,conj_id=3", ""},
      {"tun_dst=2001:db8::9", ""},
      {"ct_nw_proto=6,ct_nw_src=10.0.0.1,ct_nw_dst=10.0.0.0/255.0.0.0,ct_tp_src=1,ct_tp_dst=2", ""},
      {"ct_ipv6_src=::1,ct_ipv6_dst=2001::/ffff::", ""},
      {"ct_mark=0/255", ""},
      {"ct_label=0x00000000000000000000000000000001/0x000000000000000000000000000000ff", ""},
      {"ct_state=0x20/0x21", ""},
      {"ct_state=0x21/0x21", "ct_state=0x21"},
      {"pkt_mark=7/255,actset_output=3", ""},
      {"reg0=0x5,reg3=0xff00/0xff00", ""},
      {"xreg1=0x100000002", "reg2=0x1,reg3=0x2"},
      {"xxreg0=0x0102", "reg0=0x0,reg1=0x0,reg2=0x0,reg3=0x102"},
      {"tun_metadata3=0xa", "tun_metadata3=0x000000000000000a"},
      {"priority=100,tcp", "priority=100,tcp"},
      // Bits outside a mask are not sent: the switch refuses them.
      {"tcp,nw_src=10.0.0.5/255.255.255.0,tcp_src=0x1234/0xff00", "tcp,nw_src=10.0.0.0/255.255.255.0,tcp_src=4608/65280"},
      {"dl_src=00:11:22:33:44:55/ff:ff:ff:00:00:00", "dl_src=00:11:22:00:00:00/ff:ff:ff:00:00:00"},
      {"ct_state=0x21", "ct_state=0x21"},
  };
  // Each case goes text, record, bytes, decoded of::Match, record, text; SCOPED_TRACE tags a
  // failure with its input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FlowMatch m = Parsed(c.text);
    auto wire = m.MarshalMessage().MarshalBinary();
    of::Match decoded;
    decoded.UnmarshalBinary(wire);
    FlowMatch back;
    // The priority is copied by hand; the check depends only on this copy, not on the decoded wire
    // match.
    back.Priority = m.Priority;
    back.UnmarshalMessage(decoded);
    // Re-encoding the decoded record must give the same bytes, so decoding keeps everything the
    // encoder wrote.
    EXPECT_EQ(back.String(), c.want.empty() ? c.text : c.want);
    // And the decoded record encodes to the same bytes.
    EXPECT_EQ(back.MarshalMessage().MarshalBinary(), wire);
  }
}

// Spaces around items, keys and '=' are trimmed. The prefix length /24 becomes the dotted mask
// 255.255.255.0.
TEST(FlowMatchText, ParseItems) {
  FlowMatch m = Parsed("  tcp ,  nw_src = 10.0.0.5/24 ");
  EXPECT_EQ(m.Ethertype, 0x0800);
  EXPECT_EQ(m.IpProto, 6);
  EXPECT_EQ(m.IpSa->String(), "10.0.0.5");
  EXPECT_EQ(m.IpSaMask->String(), "255.255.255.0");
  // A mask that is not a prefix is kept exactly as written.
  EXPECT_EQ(Parsed("nw_src=10.0.0.5/255.255.0.255").IpSaMask->String(), "255.255.0.255");

  // Empty text, only blanks, or only commas yield a match that prints as nothing.
  for (const char* empty : {"", "   ", ",,,"}) EXPECT_EQ(Parsed(empty).String(), "");

  // A later protocol shorthand replaces the protocol, but "ip" after "tcp" sets only the
  // ethertype, so protocol 6 stays.
  EXPECT_EQ(Parsed("tcp,udp").IpProto, 17);
  EXPECT_EQ(Parsed("tcp,ip").IpProto, 6);
  // tcp after dl_type=0x86dd keeps the IPv6 ethertype instead of switching to IPv4.
  FlowMatch v6 = Parsed("dl_type=0x86dd,tcp");
  EXPECT_EQ(v6.Ethertype, 0x86dd);
  EXPECT_EQ(v6.IpProto, 6);
  // icmp_type lands in Icmp6Type even though icmp6 comes after it, so item order does not pick the
  // field.
  EXPECT_EQ(Parsed("icmp_type=135,icmp6").Icmp6Type, 135);
  EXPECT_EQ(Parsed("icmp,icmp_type=8").Icmp4Type, 8);
  // A repeated key keeps its last value.
  EXPECT_EQ(Parsed("nw_proto=6,nw_proto=17").IpProto, 17);
  EXPECT_EQ(Parsed("reg0=5/0").NxRegister(0)->Mask, 0u);
  // Data bits outside the mask are cleared at parse time: 0x1ff & 0xff = 0xff.
  EXPECT_EQ(Parsed("reg0=0x1ff/0xff").NxRegister(0)->Data, 0xffu);
  EXPECT_TRUE(Parsed("reg01=1").NxRegister(1));
  EXPECT_EQ(Parsed("ip_dscp=63").IpDscp, 63);
  // nw_tos is reduced to its DSCP part: 0xb8 = 184, and 184 / 4 = 46.
  EXPECT_EQ(Parsed("nw_tos=0xb8").IpDscp, 46);
  // Both NONE and 65535 mean "no VLAN" rather than an ID.
  EXPECT_TRUE(Parsed("dl_vlan=NONE").NonVlan);
  EXPECT_TRUE(Parsed("dl_vlan=65535").NonVlan);
  EXPECT_EQ(Parsed("dl_vlan=10/0xfff").VlanMask, 0xfff);
  // The flag value is cut to 0x1ff while the mask keeps all of 0x3ff.
  FlowMatch flags = Parsed("tcp_flags=0x3ff/0x3ff");
  EXPECT_EQ(flags.TcpFlags, 0x1ff);
  EXPECT_EQ(flags.TcpFlagsMask, 0x3ff);
  // A 32-digit label without 0x is accepted; its low half is 2.
  EXPECT_EQ(Parsed("ct_label=00000000000000000000000000000002").CtLabelLo, 2u);
  // ct_state without a mask leaves Mask at 0.
  FlowMatch st = Parsed("ct_state=0x21");
  EXPECT_EQ(st.CtStates->Data, 0x21u);
  EXPECT_EQ(st.CtStates->Mask, 0u);
  // arp_op sets the ARP ethertype only when no ethertype has been given yet.
  EXPECT_EQ(Parsed("arp_op=1").Ethertype, 0x0806);
  EXPECT_EQ(Parsed("ip,arp_op=1").Ethertype, 0x0800);
  EXPECT_EQ(Parsed("arp_sha=00:00:00:00:00:01/ff:ff:ff:ff:ff:ff").ArpSha->String(), "00:00:00:00:00:01");
  // The dotted three-group MAC form is accepted and printed in colon form.
  EXPECT_EQ(Parsed("dl_src=0011.2233.4455").MacSa->String(), "00:11:22:33:44:55");
  auto v6mask = Parsed("ipv6_src=2001:db8::1/64").Ipv6SaMask;
  EXPECT_EQ(v6mask->String(), "ffff:ffff:ffff:ffff::");

  // The type of a tunnel option's value depends on the text. Hex that fits 64 bits gives uint64_t,
  // and 20 hex digits give 10 Bytes. Anything else, including an empty value or one containing
  // '=', stays a string, so only the first '=' splits the item.
  auto tm = Parsed("tun_metadata3=0x0a,tun_metadata4=0x0102030405060708090a,tun_metadata5=abc,tun_metadata6=,"
                   "tun_metadata7=a=b");
  EXPECT_EQ(std::get<uint64_t>(tm.TunMetadatas[3].Data), 10u);
  EXPECT_EQ(std::get<Bytes>(tm.TunMetadatas[4].Data).size(), 10u);
  EXPECT_EQ(std::get<std::string>(tm.TunMetadatas[5].Data), "abc");
  EXPECT_EQ(std::get<std::string>(tm.TunMetadatas[6].Data), "");
  EXPECT_EQ(std::get<std::string>(tm.TunMetadatas[7].Data), "a=b");
}

// Keys and shorthands are case-sensitive, and a blank inside an item does not split it.
TEST(FlowMatchText, ParseErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  std::vector<Case> cases = {
      {"TCP", "unknown token \"TCP\""},
      {"NW_SRC=1.2.3.4", "unsupported key \"NW_SRC\""},
      {"ip tcp", "unknown token \"ip tcp\""},
      {"ip=1", "unsupported key \"ip\""},
      {"reg16=1", "reg16: reg16 is out of range"},
      {"xreg8=1", "xreg8: xreg8 is out of range"},
      {"xxreg0=0x1", "xxreg0: want hex"},
      {"xxreg0=0x", "xxreg0: want hex"},
      {"ip_dscp=64", "ip_dscp: out of range (0..63)"},
      {"ct_label=0x1", "ct_label must be 16 bytes hex"},
      {"nw_proto=", "nw_proto: empty numeric"},
      {"dl_dst=zz", "bad mac \"zz\""},
      {"arp_sha=00:00:00:00:00:01/qq", "arp_sha: bad mac mask \"qq\""},
      {"nw_src=10.0.0.1/33", "nw_src: bad ip mask \"33\""},
      {"arp_spa=10.0.0.1/8", "arp_spa: bad ip"},
      // What the wire cannot carry as written is refused, never converted.
      {"nw_src=2001:db8::1", "nw_src: address \"2001:db8::1\" is not IPv4"},
      {"nw_src=10.0.0.1/ffff::", "nw_src: mask of \"10.0.0.1/ffff::\" is not IPv4"},
      {"nw_dst=::1/128", "nw_dst: address \"::1/128\" is not IPv4"},
      {"ct_nw_src=fe80::1", "ct_nw_src: address \"fe80::1\" is not IPv4"},
      {"ct_nw_dst=10.0.0.0/ff00::", "ct_nw_dst: mask of \"10.0.0.0/ff00::\" is not IPv4"},
      {"arp_spa=2001:db8::1", "arp_spa: address \"2001:db8::1\" is not IPv4"},
      {"arp_tpa=::", "arp_tpa: address \"::\" is not IPv4"},
      {"ipv6_src=10.0.0.1", "ipv6_src: address \"10.0.0.1\" is not IPv6"},
      {"ipv6_dst=2001:db8::/255.255.0.0", "ipv6_dst: mask of \"2001:db8::/255.255.0.0\" is not IPv6"},
      {"ct_ipv6_src=10.0.0.1/8", "ct_ipv6_src: address \"10.0.0.1/8\" is not IPv6"},
      {"ct_ipv6_dst=192.0.2.1", "ct_ipv6_dst: address \"192.0.2.1\" is not IPv6"},
      {"nd_target=10.0.0.1", "nd_target: address \"10.0.0.1\" is not IPv6"},
      {"dl_vlan=5000", "dl_vlan: VLAN ID \"5000\" above 4095"},
      {"dl_vlan=0xFFFF", "dl_vlan: VLAN ID \"0xFFFF\" above 4095"},
      {"dl_vlan=10/0x2000", "dl_vlan: VLAN mask \"10/0x2000\" above 0x1fff"},
  };
  // A fresh match for each case, so partial state from one error cannot leak into the next.
  for (const auto& c : cases) {
    FlowMatch m;
    EXPECT_EQ(ErrorText([&] { m.Parse(c.text); }), c.error) << c.text;
  }
  // rfind(..., 0) == 0 tests only the prefix; the rest of the message comes from the number
  // parser.
  EXPECT_EQ(ErrorText([] { FlowMatch().Parse("priority=65536"); }).rfind("priority: dec \"65536\": ", 0), 0u);
  EXPECT_EQ(ErrorText([] { FlowMatch().Parse("in_port=0x"); }).rfind("in_port: hex \"0x\": ", 0), 0u);
  EXPECT_NE(ErrorText([] { FlowMatch().Parse("nw_tos=256"); }), "");

  // A tunnel option holds at most 124 bytes.
  std::string long_option = "tun_metadata0=0x" + std::string(250, 'a');
  // 250 hex digits make 125 bytes, one more than allowed; 248 digits (124 bytes) pass, as the next
  // check shows.
  EXPECT_EQ(ErrorText([&] { FlowMatch().Parse(long_option); }),
            "tun_metadata0: \"0x" + std::string(250, 'a') + "\" is longer than the field's 124 bytes");
  EXPECT_EQ(std::get<Bytes>(Parsed("tun_metadata0=0x" + std::string(248, 'a')).TunMetadatas[0].Data).size(), 124u);
  // IPv4 written in the IPv6 form is IPv4, and the mapped form is IPv6.
  EXPECT_EQ(Parsed("nw_src=::ffff:10.0.0.1/120").IpSaMask->String(), "255.255.255.0");
  EXPECT_TRUE(Parsed("ipv6_src=::ffff:10.0.0.1").Ipv6Sa.has_value());

  // An error does not undo the valid items: tcp sets IpProto whether it comes before or after the
  // bad item.
  FlowMatch partial;
  EXPECT_NE(ErrorText([&] { partial.Parse("bogus=1,tcp"); }), "");
  EXPECT_EQ(partial.IpProto, 6);
  FlowMatch partial2;
  EXPECT_EQ(ErrorText([&] { partial2.Parse("tcp,bogus"); }), "unknown token \"bogus\"");
  EXPECT_EQ(partial2.IpProto, 6);
}

TEST(FlowMatchText, PrintForms) {
  FlowMatch m;
  // An explicit priority of 0 is printed; a default match prints nothing.
  m.Priority = 0;
  EXPECT_EQ(m.String(), "priority=0");
  // The free String accepts a null match and returns empty text.
  EXPECT_EQ(String(nullptr), "");

  FlowMatch ip;
  ip.Ethertype = 0x0800;
  EXPECT_EQ(ip.String(), "ip");
  ip.Ethertype = 0x86dd;
  // IPv6 with protocol 1 prints as ipv6,nw_proto=1, not as a shorthand.
  ip.IpProto = 1;
  EXPECT_EQ(ip.String(), "ipv6,nw_proto=1");

  FlowMatch ports;
  ports.Ethertype = 0x0800;
  ports.IpProto = 6;
  ports.SrcPort = 80;
  ports.DstPort = 443;
  ports.DstPortMask = 0xff00;
  EXPECT_EQ(ports.String(), "tcp,tcp_src=80,tcp_dst=443/65280");
  // Without an ethertype the tcp shorthand is replaced by nw_proto=6. A zero DstPort drops tcp_dst
  // even though its mask is set.
  ports.Ethertype = 0;
  ports.DstPort = 0;
  EXPECT_EQ(ports.String(), "nw_proto=6,tcp_src=80");

  FlowMatch vlan;
  vlan.VlanId = 3;
  // NonVlan outranks the VlanId set beside it.
  vlan.NonVlan = true;
  EXPECT_EQ(vlan.String(), "vlan_tci=0x0000/0x0fff");
  FlowMatch tci;
  tci.VlanTci = 5;
  EXPECT_EQ(tci.String(), "vlan_tci=0x0005");

  FlowMatch marks;
  // A mask without data prints the zero data with the mask.
  marks.PktMarkMask = 255;
  EXPECT_EQ(marks.String(), "pkt_mark=0/255");
  FlowMatch label;
  label.CtLabelLo = 1;
  EXPECT_EQ(label.String(), "ct_label=0x00000000000000000000000000000001");
  FlowMatch st;
  st.CtStates = of::NewCTStates();
  EXPECT_EQ(st.String(), "ct_state=0x0");
  st.CtStates->Data = 0x20;
  st.CtStates->Mask = 0x21;
  EXPECT_EQ(st.String(), "ct_state=0x20/0x21");

  FlowMatch tm;
  // A tunnel option set in code with no mask is not printed.
  tm.TunMetadatas[9] = NXTunMetadata{9, uint64_t{1}, std::nullopt};
  EXPECT_EQ(tm.String(), "");
  // The protocol shorthand is printed before registers, whatever order the input used.
  EXPECT_EQ(Parsed("reg0=1,tcp").String(), "tcp,reg0=0x1");
}

// What the printer writes reads back as the same match: same priority and
// same encoding, for matches built in code as well as parsed ones.
TEST(FlowMatchText, PrintedMatchesParseBack) {
  std::vector<std::pair<std::string, FlowMatch>> cases;
  // Builds each case in code through a callback, so the printer is tested on records the parser
  // did not make.
  auto add = [&](std::string name, auto build) {
    FlowMatch m;
    build(m);
    cases.emplace_back(std::move(name), std::move(m));
  };
  add("bare ip", [](FlowMatch& m) { m.Ethertype = 0x0800; });
  add("bare ipv6", [](FlowMatch& m) { m.Ethertype = 0x86dd; });
  add("protocol without ip", [](FlowMatch& m) { m.IpProto = 6; });
  add("protocol with arp", [](FlowMatch& m) {
    m.Ethertype = 0x0806;
    m.IpProto = 1;
  });
  add("zero ct_state", [](FlowMatch& m) { m.CtStates = of::NewCTStates(); });
  add("masked ct_state", [](FlowMatch& m) {
    m.CtStates = of::NewCTStates();
    m.CtStates->Mask = 0x21;
  });
  add("non-VLAN", [](FlowMatch& m) { m.setNonVlan(); });
  add("VLAN", [](FlowMatch& m) { m.VlanId = 7; });
  add("tcp ports", [](FlowMatch& m) {
    m.Ethertype = 0x0800;
    m.IpProto = 6;
    m.SrcPort = 1;
    m.DstPort = 2;
    m.DstPortMask = 0xfff0;
    m.Priority = 9;
  });
  // The reparsed record must compare equal and print the same text, so printing and parsing agree.
  for (const auto& [name, m] : cases) {
    SCOPED_TRACE(name + ": " + m.String());
    FlowMatch back = Parsed(m.String());
    EXPECT_TRUE(back.Equals(&m));
    EXPECT_EQ(back.String(), m.String());
  }
}

// An address of the wrong family set in code fails the encoding instead of
// becoming 0.0.0.0 on the wire.
TEST(FlowMatchWire, WrongFamilyFailsTheEncoding) {
  FlowMatch m;
  m.Ethertype = 0x0800;
  // An IPv6 address in an IPv4 field throws at encode time. A v4-mapped one encodes, and an IPv6
  // mask or IPv6 ARP address throws again.
  m.IpSa = net::ParseIP("2001:db8::1");
  EXPECT_THROW(m.MarshalMessage().MarshalBinary(), errors::Error);
  m.IpSa = net::ParseIP("::ffff:10.0.0.1");
  EXPECT_NO_THROW(m.MarshalMessage().MarshalBinary());
  m.IpSaMask = net::ParseIP("ffff::");
  EXPECT_THROW(m.MarshalMessage().MarshalBinary(), errors::Error);
  FlowMatch arp;
  arp.ArpTpa = net::ParseIP("fe80::2");
  EXPECT_THROW(arp.MarshalMessage().MarshalBinary(), errors::Error);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
