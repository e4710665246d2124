/*
 * Exercises FlowMatch from end to end: building a default match, the VLAN helpers, one register
 * store read through 32-, 64- and 128-bit views, encoding to of::Match and wire bytes, decoding
 * back, fixed field order, decoding errors, equality, deep copy, and the small port and protocol
 * carriers. The helpers Wire, FromHex and Decode turn a match into the hex of its encoded bytes
 * and back again through of::Match, the way a switch reply arrives. Most tests therefore encode,
 * compare hex, decode, and re-encode to check that a flow read back is the flow that was written.
 */
#include "internal/adapter/ovs/vswitchd/match.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/test_util.h"

#include "pkg/quarnel/openflow15/fields.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// The match's wire bytes (padding included).
std::string Wire(const FlowMatch& m) { return Hex(m.MarshalMessage().MarshalBinary()); }

// Reads the text two hex digits at a time. A trailing odd digit is dropped because the loop needs
// i + 1 < size, and std::stoi throws on a pair that is not hex.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Decodes wire bytes the way a match read from the switch arrives.
FlowMatch Decode(const Bytes& wire) {
  of::Match decoded;
  decoded.UnmarshalBinary(wire);
  FlowMatch m;
  m.UnmarshalMessage(decoded);
  return m;
}

// NewFlowMatch starts at priority 32768, which String leaves out, so the text is empty even though
// the wire still carries a minimal match. setNonVlan sets NonVlan and clears both VlanId and
// VlanTci.
TEST(FlowMatchRecord, NewMatchAndVlanAccessors) {
  FlowMatch m = NewFlowMatch();
  EXPECT_EQ(m.Priority, 32768);
  EXPECT_EQ(m.String(), "");
  EXPECT_EQ(Wire(m), "0001000400000000");

  m.VlanId = 5;
  m.VlanTci = 0x1005;
  m.setNonVlan();
  EXPECT_TRUE(m.NonVlan);
  EXPECT_FALSE(m.VlanId);
  EXPECT_FALSE(m.VlanTci);
}

// Two 16-bit slices of reg3 merge into one full word, which reads back with mask 0. A slice that
// overlaps with a different value throws and leaves the stored word as it was.
TEST(FlowMatchRecord, RegisterViewsShareOneStore) {
  FlowMatch m;
  NxRegisterValue low{3, 0x1234, 0x0000ffff};
  NxRegisterValue high{3, 0xabcd0000, 0xffff0000};
  m.AddNXRegister(&low);
  m.AddNXRegister(&high);
  auto r3 = m.NxRegister(3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->Data, 0xabcd1234u);
  EXPECT_EQ(r3->Mask, 0u);

  NxRegisterValue conflict{3, 0x1235, 0x0000ffff};
  EXPECT_EQ(ErrorText([&] { m.AddNXRegister(&conflict); }), "reg3 overlapping slices conflict");
  EXPECT_EQ(m.NxRegister(3)->Data, 0xabcd1234u);
  NxRegisterValue bad{16, 1, 0};
  EXPECT_EQ(ErrorText([&] { m.AddNXRegister(&bad); }), "reg16 is out of range");
  EXPECT_EQ(ErrorText([&] { m.AddNXRegister(nullptr); }), "reg must not be nil");

  // xreg1 covers reg2 and reg3, with reg2 holding the high half: 0x1122334455667788 leaves reg2 at
  // 0x11223344.
  XRegisterValue x{1, 0x1122334455667788, 0};
  m.AddXRegister(&x);
  EXPECT_EQ(m.XRegister(1)->Data, 0x1122334455667788u);
  EXPECT_EQ(m.XRegister(1)->Mask, 0u);
  EXPECT_EQ(m.NxRegister(2)->Data, 0x11223344u);

  // xxreg0 covers reg0 through reg3, and short data is right-aligned: the two bytes {1, 2} give
  // reg3 = 0x102 and reg0 = 0. For xxreg1 (reg4 through reg7), 20 bytes keep only their last 16,
  // so the final byte 7 lands in reg7.
  XXRegisterValue xx{0, {0x01, 0x02}};
  m.AddXXRegister(&xx);
  EXPECT_EQ(m.NxRegister(0)->Data, 0u);
  EXPECT_EQ(m.NxRegister(3)->Data, 0x102u);
  EXPECT_EQ(m.NxRegister(3)->Mask, 0u);
  XXRegisterValue long_value{1, Bytes(20, 0)};
  long_value.Data[19] = 7;
  long_value.Data[0] = 9;  // beyond the last 16 bytes: ignored
  m.AddXXRegister(&long_value);
  EXPECT_EQ(m.NxRegister(7)->Data, 7u);
  EXPECT_EQ(m.NxRegister(4)->Data, 0u);

  // XXRegister(1) needs reg4 through reg7 all as full words. Here reg7 carries mask 0xff, so there
  // is no 128-bit view. Index 4 yields nothing either.
  FlowMatch partial;
  for (uint8_t r = 4; r < 7; ++r) {
    NxRegisterValue v{r, 1, 0};
    partial.AddNXRegister(&v);
  }
  NxRegisterValue half{7, 1, 0xff};
  partial.AddNXRegister(&half);
  EXPECT_FALSE(partial.XXRegister(1));
  EXPECT_FALSE(partial.XXRegister(4));
}

// Each case sets fields on an empty match and compares the padded wire hex. A port without a port
// protocol, and pkt_mark 0 with a mask, add nothing. TCP flags on UDP keep only the protocol.
// ct_mark 0 with a mask, and one high label bit, are still encoded.
TEST(FlowMatchWire, EncodingEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(FlowMatch&)> set;
    std::string wire;
  };
  std::vector<Case> cases = {
      {"non-VLAN", [](FlowMatch& m) { m.setNonVlan(); }, "0001000c" "00000904" "00000fff" "00000000"},
      {"VLAN id without mask", [](FlowMatch& m) { m.VlanId = 100; }, "0001000c" "00000904" "10641fff" "00000000"},
      {"VLAN id with mask", [](FlowMatch& m) { m.VlanId = 100; m.VlanMask = 0x0fff; },
       "0001000c" "80000d04" "10641fff" "00000000"},
      {"port without a port protocol", [](FlowMatch& m) { m.SrcPort = 80; }, "0001000400000000"},
      {"TCP flags on UDP", [](FlowMatch& m) { m.IpProto = 17; m.TcpFlags = 2; },
       "00010009" "80001401" "11" "00000000000000"},
      {"reg0 alone", [](FlowMatch& m) { NxRegisterValue r{0, 5, 0}; m.AddNXRegister(&r); },
       "00010018" "80010110" "0000000500000000" "ffffffff00000000"},
      {"reg0 and reg1", [](FlowMatch& m) {
         NxRegisterValue r0{0, 5, 0}, r1{1, 6, 0};
         m.AddNXRegister(&r0);
         m.AddNXRegister(&r1);
       },
       "00010010" "80010008" "0000000500000006"},
      {"ct_mark 0 with mask", [](FlowMatch& m) { m.CtMarkMask = 0xff; },
       "00010010" "0001d708" "00000000000000ff"},
      {"pkt_mark 0 with mask", [](FlowMatch& m) { m.PktMarkMask = 0xff; }, "0001000400000000"},
      {"ct_label high bit", [](FlowMatch& m) { m.CtLabelHi = 1; },
       "00010018" "0001d810" "0000000000000001" "0000000000000000"},
      {"tunnel metadata 3", [](FlowMatch& m) { m.TunMetadatas[3] = NXTunMetadata{3, uint64_t{5}, std::nullopt}; },
       "00010010" "00015608" "0000000000000005"},
  };
  // A fresh match for every case keeps one case's fields from leaking into the next.
  for (const auto& c : cases) {
    FlowMatch m;
    c.set(m);
    EXPECT_EQ(Wire(m), c.wire) << c.name;
  }
}

// An unmasked VLAN id decodes as VlanTci/VlanTciMask rather than VlanId, yet re-encodes to the
// same bytes. A masked VLAN id decodes as VlanId with mask 0x1fff.
TEST(FlowMatchWire, VlanDecodingForms) {
  FlowMatch vid;
  vid.VlanId = 100;
  auto wire = vid.MarshalMessage().MarshalBinary();
  FlowMatch back = Decode(wire);
  EXPECT_FALSE(back.VlanId);
  EXPECT_EQ(back.VlanTci, 0x1064);
  EXPECT_EQ(back.VlanTciMask, 0x1fff);
  EXPECT_EQ(back.MarshalMessage().MarshalBinary(), wire);

  FlowMatch masked;
  masked.VlanId = 100;
  masked.VlanMask = 0x0fff;
  back = Decode(masked.MarshalMessage().MarshalBinary());
  EXPECT_EQ(back.VlanId, 100);
  EXPECT_EQ(back.VlanMask, 0x1fff);

  FlowMatch zero;
  zero.VlanId = 0;
  zero.VlanMask = 0x0fff;
  EXPECT_EQ(Wire(zero), "0001000c" "80000d04" "10001fff" "00000000");
  // A tag with VLAN 0 (a priority tag) is not the absence of a tag.
  back = Decode(zero.MarshalMessage().MarshalBinary());
  EXPECT_FALSE(back.NonVlan);
  EXPECT_EQ(back.MarshalMessage().MarshalBinary(), zero.MarshalMessage().MarshalBinary());

  // Every no-tag form but NonVlan's own comes back with its own mask, so a
  // flow written back is the flow that was read.
  struct Form {
    std::string oxm;  // vlan_vid as the switch reports it (value, mask)
    std::optional<uint16_t> tci_mask;
  } forms[] = {
      {"80000c02" "0000", 0x1fff},          // learned from an untagged frame
      {"80000d04" "0000" "1000", 0x1000},   // only the present bit
      {"80000d04" "0064" "0fff", 0x0fff},   // VLAN 100, tagged or not
  };
  for (const auto& f : forms) {
    // Builds the match header with length 4 plus the OXM bytes. Example: the 6-byte first form
    // gives length 10, "000a".
    const std::string match_hex = "0001" + fmt::format("{:04x}", 4 + f.oxm.size() / 2) + f.oxm;
    // Pads to a multiple of 8 bytes: the 10-byte first form gets 6 zero bytes, 12 hex zeros,
    // reaching 16.
    std::string padded = match_hex + std::string((8 - (match_hex.size() / 2) % 8) % 8 * 2, '0');
    FlowMatch m = Decode(FromHex(padded));
    EXPECT_FALSE(m.NonVlan) << f.oxm;
    EXPECT_EQ(m.VlanTciMask, f.tci_mask) << f.oxm;
    FlowMatch again = Decode(m.MarshalMessage().MarshalBinary());
    EXPECT_TRUE(again.Equals(&m)) << f.oxm;
  }

  // A TCI of 0 with no mask decodes as a TCI value, not as NonVlan.
  FlowMatch tci0;
  tci0.VlanTci = 0;
  back = Decode(tci0.MarshalMessage().MarshalBinary());
  EXPECT_FALSE(back.NonVlan);
  EXPECT_EQ(back.VlanTci, 0);

  FlowMatch none;
  none.setNonVlan();
  EXPECT_TRUE(Decode(none.MarshalMessage().MarshalBinary()).NonVlan);
}

// Two matches with the same fields set in different orders must encode identically and compare
// equal.
TEST(FlowMatchWire, FieldOrderIsFixed) {
  FlowMatch a;
  a.Ethertype = 0x0800;
  a.IpProto = 6;
  a.IpSa = *net::ParseIP("10.0.0.1");
  a.IpDa = *net::ParseIP("10.0.0.2");
  a.DstPort = 443;
  a.MacSa = *net::ParseMAC("00:11:22:33:44:55");
  a.MacDa = *net::ParseMAC("66:77:88:99:aa:bb");

  FlowMatch b;
  b.MacDa = a.MacDa;
  b.DstPort = 443;
  b.IpDa = a.IpDa;
  b.MacSa = a.MacSa;
  b.IpProto = 6;
  b.IpSa = a.IpSa;
  b.Ethertype = 0x0800;
  EXPECT_EQ(Wire(a), Wire(b));
  EXPECT_TRUE(a.Equals(&b));

  auto fields = a.MarshalMessage().Fields;
  std::vector<int> order;
  for (const auto& f : fields) order.push_back(f.Field);
  // Ethernet destination, source, type, IPv4 destination, source, protocol,
  // TCP destination.
  EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 12, 11, 10, 14}));
}

// Decoding stops at the first field it cannot take. Fields before it (Ethertype, IpProto) stay
// set, and later ones (InputPort) are never applied.
TEST(FlowMatchWire, DecodingErrorsKeepEarlierFields) {
  of::Match m = of::NewMatch();
  m.AddField(of::NewEthTypeField(0x0800));
  m.AddField(of::NewIpProtoField(6));
  of::MatchField pcp;
  pcp.Class = of::kOxmClassOpenflowBasic;
  pcp.Field = 7;
  pcp.Length = 1;
  pcp.Value = std::make_shared<of::VlanPcpField>(3);
  m.AddField(pcp);
  m.AddField(of::NewInPortField(4));
  FlowMatch fm;
  EXPECT_EQ(ErrorText([&] { fm.UnmarshalMessage(m); }), "unexpected value type VlanPcpField");
  EXPECT_EQ(fm.Ethertype, 0x0800);
  EXPECT_EQ(fm.IpProto, 6);
  EXPECT_EQ(fm.InputPort, 0u);

  // Field 3 of the basic class carrying a 32-bit message is refused, and the error names the class
  // number.
  of::Match bad_class = of::NewMatch();
  of::MatchField reg;
  reg.Class = of::kOxmClassOpenflowBasic;
  reg.Field = 3;
  reg.Length = 4;
  reg.Value = std::make_shared<of::Uint32Message>(1);
  bad_class.AddField(reg);
  EXPECT_EQ(ErrorText([&] { FlowMatch().UnmarshalMessage(bad_class); }), "unexpected class 32768");

  // A packet_regs field number with no register meaning is rejected by number.
  of::Match bad_reg = of::NewMatch();
  of::MatchField preg;
  preg.Class = of::kOxmClassPacketRegs;
  preg.Field = 9;
  preg.Length = 8;
  auto arr = std::make_shared<of::ByteArrayField>();
  arr->Length = 8;
  arr->Data = Bytes(8);
  preg.Value = arr;
  bad_reg.AddField(preg);
  EXPECT_EQ(ErrorText([&] { FlowMatch().UnmarshalMessage(bad_reg); }), "unknown field for packet_regs: 9");
}

// Similar fields land in their own members: ARP TPA does not fill ArpSpa, conntrack source does
// not fill IpSa, and the Ethernet destination keeps its mask.
TEST(FlowMatchWire, DecodingKeepsFieldsApart) {
  of::Match m = of::NewMatch();
  m.AddField(of::NewArpTpaField(Bytes{10, 0, 0, 1}));
  auto ct = of::FindFieldHeaderByName("NXM_NX_CT_NW_SRC", true);
  ct.Value = std::make_shared<of::Ipv4SrcField>(Bytes{10, 1, 0, 0});
  ct.Mask = std::make_shared<of::Ipv4SrcField>(Bytes{255, 255, 0, 0});
  m.AddField(ct);
  m.AddField(of::NewEthDstField(Bytes{1, 2, 3, 4, 5, 6}, Bytes{0xff, 0xff, 0xff, 0, 0, 0}));
  FlowMatch fm = Decode(m.MarshalBinary());
  EXPECT_EQ(fm.ArpTpa->String(), "10.0.0.1");
  EXPECT_FALSE(fm.ArpSpa);
  EXPECT_EQ(fm.CtIpSa->String(), "10.1.0.0");
  EXPECT_EQ(fm.CtIpSaMask->String(), "255.255.0.0");
  EXPECT_FALSE(fm.IpSa);
  EXPECT_EQ(fm.MacDaMask->String(), "ff:ff:ff:00:00:00");
}

// SrcPort without a port protocol is not encoded, so it neither makes the matches unequal nor
// survives DeepCopy. Priority does count toward equality. The free Equals treats two nulls as
// equal and one null as unequal.
TEST(FlowMatchWire, EqualityAndCopy) {
  FlowMatch a, b;
  a.SrcPort = 80;  // not encoded without a port protocol
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_EQ(a.DeepCopy().SrcPort, 0);
  b.Priority = 1;
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(Equals(&a, nullptr));
  EXPECT_TRUE(Equals(nullptr, nullptr));

  // The copy turns VlanId 7 into VlanTci 0x1007, as a decode would, while its bytes and equality
  // stay the same.
  FlowMatch v;
  v.VlanId = 7;
  v.Priority = 5;
  FlowMatch copy = v.DeepCopy();
  EXPECT_EQ(copy.Priority, 5);
  EXPECT_FALSE(copy.VlanId);
  EXPECT_EQ(copy.VlanTci, 0x1007);
  EXPECT_EQ(Wire(copy), Wire(v));
  EXPECT_TRUE(copy.Equals(&v));
}

// PortField reads the first two bytes big-endian and ignores extras. Input that is too short
// throws and leaves Port unchanged. ProtocolField reads the first byte and throws on empty input.
TEST(PortAndProtocolFields, Carriers) {
  PortField p(0x1234);
  EXPECT_EQ(p.MarshalBinary(), (Bytes{0x12, 0x34}));
  PortField q;
  q.UnmarshalBinary(Bytes{0xab, 0xcd, 0xff});
  EXPECT_EQ(q.Port, 0xabcd);
  EXPECT_THROW(q.UnmarshalBinary(Bytes{1}), errors::Error);
  EXPECT_EQ(q.Port, 0xabcd);
  ProtocolField r;
  r.UnmarshalBinary(Bytes{17, 1});
  EXPECT_EQ(r.Protocol, 17);
  EXPECT_THROW(r.UnmarshalBinary(Bytes{}), errors::Error);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
