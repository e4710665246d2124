/*
 * Tests the match codec and its helpers. They pin exact wire bytes for Match padding and lengths,
 * the field header bit layout, experimenter TLVs and OxmId, and check that malformed input raises
 * errors. They also check which value record DecodeMatchField picks and which log message it emits
 * for unknown fields. Later tests cover value-record edge cases, field constructors, the name
 * lookup table, Nicira field encodings and NXRange bit arithmetic. ErrorOf captures the message of
 * an error thrown by the lambda it runs.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/match.h"
#include "pkg/quarnel/openflow15/nx_match.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;

// This 6-byte address is reused by the eth_dst and ARP constructor cases.
const Bytes kMac = FromHex("001122334455");

TEST(Match, PaddingAndLengths) {
  Match m = NewMatch();
  // An empty match is type 1 with length 4, padded to 8 bytes with zeros.
  EXPECT_EQ(Hex(m.MarshalBinary()), "0001000400000000");

  Match one = NewMatch();
  one.AddField(NewEthDstField(kMac));
  // The eth_dst TLV is 4 header bytes plus a 6-byte value, giving Length 14 and padded Len 16 with
  // two zero bytes.
  EXPECT_EQ(one.Length, 14);
  EXPECT_EQ(one.Len(), 16);
  EXPECT_EQ(Hex(one.MarshalBinary()), "0001000e" "80000606" "001122334455" "0000");

  Match masked = NewMatch();
  masked.AddField(NewEthDstField(kMac, FromHex("ffffffffff00")));
  // Masked: 4 + 4 + 6 + 6 = 20, padded to 24.
  EXPECT_EQ(masked.Length, 20);
  EXPECT_EQ(masked.Len(), 24);

  // 4 + 4 (in_port TLV 8) = 12 -> pad; in_port + eth_type + ip_proto: 4+8+6+5 = 23 -> 24
  Match exact = NewMatch();
  exact.AddField(NewInPortField(1));  // 8
  exact.AddField(NewMetadataField(5));  // 12
  // An 8-byte in_port TLV plus a 12-byte metadata TLV on the 4-byte header gives 24. That is
  // already a multiple of 8, so both lengths agree.
  EXPECT_EQ(exact.Length, 24);
  EXPECT_EQ(exact.Len(), 24);
}

TEST(Match, MaskBitAndHeader) {
  // Header byte 0x0d is field 6 shifted left with the mask bit set, and length 4 covers a 2-byte
  // value plus a 2-byte mask. The value 0x1064 holds bit 0x1000 alongside the id 100 (0x64).
  EXPECT_EQ(Hex(NewVlanIdField(100, 0x0fff).MarshalBinary()), "80000d04" "1064" "0fff");
  EXPECT_EQ(Hex(NewVlanIdField(100).MarshalBinary()), "80000c02" "1064");
  MatchField f = newMatchFieldHeader(0x0001, 33, 4);
  // 33 << 9 = 0x4200 lands in bits 9–15, giving 0x00014204.
  EXPECT_EQ(f.MarshalHeader(), 0x00014204u);
  MatchField g = newMatchFieldHeader(0x8000, 6, 4);
  g.HasMask = true;
  // Setting HasMask after construction adds bit 8, while the length byte stays at the built value
  // of 4.
  EXPECT_EQ(g.MarshalHeader(), 0x80000d04u);

  MatchField h;
  // Three bytes cannot hold the header.
  EXPECT_EQ(ErrorOf([&] { h.UnmarshalHeader(FromHex("000142")); }),
            "the []byte is too short to unmarshal MatchField header");
  // The id is preset to show that UnmarshalHeader leaves the experimenter id untouched.
  h.ExperimenterID = 7;
  h.UnmarshalHeader(FromHex("80000d04"));
  EXPECT_EQ(h.Class, 0x8000);
  EXPECT_EQ(h.Field, 6);
  EXPECT_TRUE(h.HasMask);
  EXPECT_EQ(h.Length, 4);
  EXPECT_EQ(h.ExperimenterID, 7u);
}

TEST(Match, DecodeStopsAtLengthAndRoundTrips) {
  Match m = NewMatch();
  m.AddField(NewInPortField(3));
  m.AddField(NewEthTypeField(0x0800));
  m.AddField(NewIpv4SrcField(FromHex("0a000001"), FromHex("ffffff00")));
  m.AddField(NewRegMatchFieldWithMask(3, 0x10, 0xff));
  m.AddField(NewCTStateMatchField(NewCTStates().SetTrk().SetEst().UnsetNew()));
  Bytes wire = m.MarshalBinary();
  Bytes with_trailer = wire;
  // The bytes after the match must be ignored, because decoding stops at the Length field.
  with_trailer.insert(with_trailer.end(), {0xde, 0xad, 0xbe, 0xef});
  Match back;
  back.UnmarshalBinary(with_trailer);
  ASSERT_EQ(back.Fields.size(), 5u);
  // Re-encoding the decoded match reproduces the original bytes, padding included.
  EXPECT_EQ(Hex(back.MarshalBinary()), Hex(wire));
  auto ct = std::dynamic_pointer_cast<CtStateField>(back.Fields[4].Value);
  ASSERT_TRUE(ct);
  // The states that were set appear in the value. The golden bytes further down show that the
  // unset state adds a bit to the mask only (0x23 against 0x22).
  EXPECT_EQ(ct->State, 0x22u);
}

TEST(Match, DecodeRefusesTruncatedAndInconsistentInput) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each case must fail. For example, 'field runs past length' has Length 10 but an in_port TLV
  // that needs 8 bytes from offset 4. 'length byte disagrees' has length byte 2 for a 4-byte
  // in_port value.
  const Case cases[] = {
      {"shorter than header", "0001"},
      {"length past data", "0001001080000004"},
      {"field runs past length", "0001000a8000000400000001"},
      {"length byte disagrees with value", "0001000c8000000200000001"},
      {"length below 4", "0001000200000000"},
      {"experimenter tlv cut", "0001000affff0000"},
  };
  for (const auto& c : cases) {
    Match m;
    EXPECT_NE(ErrorOf([&] { m.UnmarshalBinary(FromHex(c.hex)); }), "") << c.name;
  }
}

TEST(MatchField, ForeignAndOnfExperimenter) {
  MatchField f;
  // Header byte 0x03 is field 1 with the mask bit. Length 3 gives an opaque 3-byte value and a
  // 3-byte mask after the 8-byte header, 14 bytes in all.
  f.UnmarshalBinary(FromHex("ffff0303" "00002320" "aabbcc" "112233"));
  EXPECT_EQ(f.Len(), 14);
  EXPECT_TRUE(std::dynamic_pointer_cast<ExperimenterDataField>(f.Value));
  EXPECT_EQ(Hex(f.MarshalBinary()), "ffff0303" "00002320" "aabbcc" "112233");

  // The field is unmasked with length 4, but only 2 bytes follow the 8-byte header.
  EXPECT_EQ(ErrorOf([&] { f.UnmarshalBinary(FromHex("ffff0004 00002320 aabb")); }),
            "insufficient data for experimenter value: need 4 have 2");
  // Byte 0x01 is field 0 masked. The 3-byte value fits, leaving 1 byte for a 3-byte mask.
  EXPECT_EQ(ErrorOf([&] { f.UnmarshalBinary(FromHex("ffff0103 00002320 aabbcc 11")); }),
            "insufficient data for experimenter mask: need 3 have 1");

  MatchField onf;
  // 0x54 is field 42 with no mask. The kOnfExperimenterId id routes it to the typed TcpFlagsField
  // decoder, so Len is 8 + 2 = 10.
  onf.UnmarshalBinary(FromHex("ffff5402" "4f4e4600" "0012"));
  EXPECT_EQ(onf.ExperimenterID, kOnfExperimenterId);
  EXPECT_EQ(onf.Len(), 10);
  EXPECT_TRUE(std::dynamic_pointer_cast<TcpFlagsField>(onf.Value));
  EXPECT_EQ(Hex(onf.MarshalBinary()), "ffff5402" "4f4e4600" "0012");
}

TEST(OxmId, EncodeDecode) {
  OxmId id = FindOxmIdByName("NXM_NX_REG0", false);
  // Class 1, field 0, length 4 and no experimenter id encode to 4 bytes.
  EXPECT_EQ(Hex(id.MarshalBinary()), "00010004");
  OxmId bad;
  // In the message, 0x2320 appears as 8992 and class 0xffff as 65535; the failed decode leaves
  // ExperimenterID at 0.
  EXPECT_EQ(ErrorOf([&] { bad.UnmarshalBinary(FromHex("ffff0004 00002320")); }),
            "Unsupported experimenter id: 8992 in class: 65535 ");
  bad.Class = 0xffff;
  // With class 0xffff and id 0, MarshalBinary refuses.
  EXPECT_NE(ErrorOf([&] { bad.MarshalBinary(); }), "");
  OxmId onf;
  onf.UnmarshalBinary(FromHex("ffff5402 4f4e4600"));
  EXPECT_EQ(onf.Len(), 8);
  EXPECT_EQ(Hex(onf.MarshalBinary()), "ffff54024f4e4600");
  // Three bytes are too short even for the 4-byte header.
  EXPECT_NE(ErrorOf([&] { onf.UnmarshalBinary(FromHex("ffff54")); }), "");
}

TEST(DecodeMatchField, PicksRecordsAndReportsUnknownFields) {
  // A 4-byte value 0x00001234 followed by zeros, long enough for the 16-byte array case below.
  auto bytes = FromHex("00001234" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00"
                       "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00" "00");
  auto vni = DecodeMatchField(1, 126, 4, false, bytes);
  EXPECT_EQ(std::dynamic_pointer_cast<VniField>(vni)->Vni, 0x1234u);

  // A masked length of 32 halves to a 16-byte array.
  auto tun = DecodeMatchField(1, 40, 32, true, bytes);
  auto ba = std::dynamic_pointer_cast<ByteArrayField>(tun);
  ASSERT_TRUE(ba);
  EXPECT_EQ(ba->Length, 16);

  // nxm_0 field 0 is a 16-bit record, while basic field 0 is a 32-bit one.
  EXPECT_EQ(DecodeMatchField(0, 0, 2, false, bytes)->Len(), 2);  // OpenFlow 1.0 in_port
  EXPECT_EQ(DecodeMatchField(0x8000, 0, 4, false, bytes)->Len(), 4);

  struct Case {
    uint16_t cls;
    uint8_t field;
    const char* error;
    const char* logged;
  };
  // Class 2 is not a known class, so it fails without a log line; the other cases log once before
  // failing.
  const Case cases[] = {
      {0x8000, 40, "unhandled Field: 40 in Class: 32768", "Received bad pkt class"},
      {2, 3, "Unsupported match field: 3 in class: 2", ""},
      {0x8001, 8, "unknown field for packet_regs: 8", "Received invalid field"},
      {0x0000, 18, "unknown field for nxm_0: 18", "Received invalid field"},
      {0x0001, 48, "unknown field for nxm_1: 48", "Received invalid field"},
      {0xffff, 41, "unknown field for experimenter: 41", "Received invalid field"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logged;
    // The sink collects every log message during one decode and is cleared right after.
    util::SetLogSink([&](const util::LogRecord& r) { logged.push_back(r.message); });
    EXPECT_EQ(ErrorOf([&] { DecodeMatchField(c.cls, c.field, 4, false, bytes); }), c.error);
    util::SetLogSink(nullptr);
    if (*c.logged) {
      ASSERT_EQ(logged.size(), 1u) << c.error;
      EXPECT_EQ(logged[0], c.logged);
    } else {
      EXPECT_TRUE(logged.empty()) << c.error;
    }
  }
}

TEST(ValueRecords, EdgeCases) {
  // An IPv6 address in an IPv4 field is refused, not sent as 0.0.0.0.
  Ipv4SrcField v6_in_v4(FromHex("20010db8000000000000000000000001"));
  EXPECT_EQ(ErrorOf([&] { v6_in_v4.MarshalBinary(); }),
            "an IPv4 field cannot hold the 16-byte address 0x20010db8000000000000000000000001");
  Ipv4SrcField empty;
  EXPECT_THROW(empty.MarshalBinary(), errors::Error);
  Ipv4SrcField mapped(FromHex("00000000000000000000ffff0a000001"));
  EXPECT_EQ(Hex(mapped.MarshalBinary()), "0a000001");

  // Only the low 24 bits are written, so bit 24 is dropped.
  PbbIsidField isid((1u << 24) + 0x12345);
  EXPECT_EQ(Hex(isid.MarshalBinary()), "012345");

  EthDstField eth;
  // A short address is zero-filled to 6 bytes.
  eth.UnmarshalBinary(FromHex("aabbcc"));
  EXPECT_EQ(Hex(eth.Addr), "aabbcc000000");

  IpProtoField proto;
  // Only the first byte is read and the extra bytes are ignored.
  proto.UnmarshalBinary(FromHex("06ffff"));
  EXPECT_EQ(proto.Protocol, 6);

  ByteArrayField ba;
  ba.Length = 4;
  ba.Data = FromHex("0102");
  // Marshal pads short data with zeros and cuts long data to Length, while unmarshal needs exactly
  // Length bytes.
  EXPECT_EQ(Hex(ba.MarshalBinary()), "01020000");
  ba.Data = FromHex("010203040506");
  EXPECT_EQ(Hex(ba.MarshalBinary()), "01020304");
  EXPECT_EQ(ErrorOf([&] { ba.UnmarshalBinary(FromHex("010203")); }),
            "The byte array has wrong size to unmarshal ByteArrayField message");

  CTLabel label;
  label.UnmarshalBinary(FromHex("0102030405"));
  // A 5-byte label is zero-filled to 16 bytes.
  EXPECT_EQ(Hex(label.MarshalBinary()), "01020304050000000000000000000000");

  struct Short {
    std::shared_ptr<Message> rec;
    const char* error;
  };
  const Short shorts[] = {
      {std::make_shared<VlanTciField>(), "the []byte is too short to unmarshal a full VlanTciField message"},
      {std::make_shared<IpFragField>(), "The byte array has wrong size to unmarshal IpFragField message"},
      {std::make_shared<CtStateField>(), "The byte array has wrong size to unmarshal CtStateField message"},
      {std::make_shared<ArpXHaField>(), "The byte array has wrong size to unmarshal ArpXHaField message"},
      {std::make_shared<ArpXPaField>(), "The byte array has wrong size to unmarshal ArpXPaField message"},
      {std::make_shared<Uint32Message>(), "the []byte is too short to unmarshal a full Uint32Message"},
      {std::make_shared<InPortField>(), "The byte array has wrong size to unmarshal InPortField message"},
  };
  // Each record refuses an empty input with its own message.
  for (const auto& s : shorts) EXPECT_EQ(ErrorOf([&] { s.rec->UnmarshalBinary(Bytes()); }), s.error);
}

TEST(FieldConstructors, ClassFieldAndLength) {
  struct Case {
    MatchField f;
    uint16_t cls;
    uint8_t field;
    uint8_t length;
  };
  // Masked constructors double the length byte, e.g. 16 to 32 for the tunnel IPv6 destination and
  // 4 to 8 for VNI.
  const Case cases[] = {
      {NewTunnelIpv6DstField(Bytes(16, 1)), 0x0001, 110, 16},
      {NewTunnelIpv6DstField(Bytes(16, 1), Bytes(16, 0xff)), 0x0001, 110, 32},
      {NewTunnelIdField(9), 0x0001, 16, 8},
      {NewVniField(5, 0xff), 0x0001, 126, 8},
      {NewVlanTciField(0x1005), 0x0000, 4, 2},
      {NewArpShaField(kMac), 0x8000, 24, 6},
      {NewActsetOutputField(1), 0x8000, 43, 4},
      {NewTcpFlagsField(2, 0xfff), 0x8000, 42, 4},
      {NewSctpDstField(80), 0x8000, 18, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.f.Class, c.cls);
    EXPECT_EQ(c.f.Field, c.field);
    EXPECT_EQ(c.f.Length, c.length);
  }
}

TEST(FieldNames, TableLookups) {
  // The name table has 130 entries.
  EXPECT_EQ(FieldNameCount(), 130u);
  // Lookups match names regardless of case, and asking for the masked form doubles Length.
  MatchField r = FindFieldHeaderByName("nxm_nx_reg3", false);
  EXPECT_EQ(r.Class, 0x0001);
  EXPECT_EQ(r.Field, 3);
  EXPECT_EQ(r.Length, 4);
  MatchField rm = FindFieldHeaderByName("nxm_nx_reg3", true);
  EXPECT_TRUE(rm.HasMask);
  EXPECT_EQ(rm.Length, 8);
  EXPECT_EQ(FindFieldHeaderByName("NXM_NX_CT_LABEL", true).Length, 32);
  EXPECT_EQ(FindFieldHeaderByName("NXM_NX_CT_LABEL", false).Length, 16);
  MatchField preg = FindFieldHeaderByName("OXM_PACKET_REG7", false);
  EXPECT_EQ(preg.Class, 0x8001);
  EXPECT_EQ(preg.Field, 7);
  EXPECT_EQ(preg.Length, 8);
  EXPECT_EQ(FindFieldHeaderByName("OXM_OF_IPV6_EXTHDR", false).Field, 39);
  EXPECT_EQ(FindFieldHeaderByName("NXM_NX_CT_TP_DST", false).Field, 125);
  EXPECT_EQ(ErrorOf([] { FindFieldHeaderByName("nxm_nx_reg16", false); }),
            "failed to find header by name nxm_nx_reg16");
  // FindOxmIdByName fails for NXM_NX_VNI with the same message form as the header lookup.
  EXPECT_EQ(ErrorOf([] { FindOxmIdByName("NXM_NX_VNI", false); }), "failed to find header by name NXM_NX_VNI");
  // Changing a result leaves the table alone.
  MatchField t = FindFieldHeaderByName("NXM_NX_REG0", false);
  // The lookup returns a copy, so this edit does not reach the table.
  t.Length = 99;
  EXPECT_EQ(FindFieldHeaderByName("NXM_NX_REG0", false).Length, 4);
}

TEST(NiciraFields, GoldenBytes) {
  struct Case {
    const char* name;
    MatchField f;
    const char* hex;
  };
  std::array<uint8_t, 16> label{};
  label[15] = 1;
  std::array<uint8_t, 16> lmask{};
  lmask.fill(0xff);
  uint32_t mark_mask = 0xf;
  // Header byte 2 packs the field and the mask bit. Masked reg3 is 3 << 1 | 1 = 0x07 and masked
  // ct_state is 105 << 1 | 1 = 0xd3. Unmasked ct_mark is 107 << 1 = 0xd6, conj_id is 37 << 1 =
  // 0x4a, and masked ct_label is 108 << 1 | 1 = 0xd9 with length 32.
  const Case cases[] = {
      {"reg masked", NewRegMatchFieldWithMask(3, 0x10, 0xff), "00010708 00000010 000000ff"},
      {"reg exact", NewRegMatchFieldWithMask(3, 0x10, 0), "00010604 00000010"},
      {"ct_state", NewCTStateMatchField(NewCTStates().SetTrk().SetEst().UnsetNew()), "0001d308 00000022 00000023"},
      {"ct_mark", NewCTMarkMatchField(5), "0001d604 00000005"},
      {"ct_mark masked", NewCTMarkMatchField(5, &mark_mask), "0001d708 00000005 0000000f"},
      {"conj_id", NewConjIDMatchField(7), "00014a04 00000007"},
      {"tun_metadata", NewTunMetadataField(0, FromHex("01020304"), {}), "00015004 01020304"},
      {"ct_label masked", NewCTLabelMatchField(label, &lmask),
       "0001d920 00000000000000000000000000000001 ffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    MatchField f = c.f;
    EXPECT_EQ(Hex(f.MarshalBinary()), Hex(FromHex(c.hex))) << c.name;
  }
  // Register 16 and oversized tunnel metadata are refused at construction.
  EXPECT_NE(ErrorOf([] { NewRegMatchFieldWithMask(16, 1, 0); }), "");
  EXPECT_NE(ErrorOf([] { NewTunMetadataField(0, Bytes(200), Bytes(100)); }), "");
}

TEST(NXRange, OfsNbitsAndMasks) {
  struct Case {
    NXRange r;
    uint16_t ofs_bits;
    uint16_t nbits;
    uint32_t mask;
  };
  // ToOfsBits is ofs << 6 | (nbits - 1). So (16, 31) gives 0x400 | 15 = 0x40f, and (5, 5) gives
  // 0x140 | 0.
  const Case cases[] = {
      {NewNXRangeByOfsNBits(0, 16), 0x000f, 16, 0x0000ffff},
      {NewNXRange(16, 31), 0x040f, 16, 0xffff0000},
      {NewNXRange(5, 5), 0x0140, 1, 0x00000020},
      {NewNXRangeByOfsNBits(0, 32), 0x001f, 32, 0xffffffff},
      {NewNXRangeByOfsNBits(0, 64), 0x003f, 64, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.ToOfsBits(), c.ofs_bits);
    EXPECT_EQ(c.r.GetNbits(), c.nbits);
    // A 64-bit range has no 32-bit mask, so ToUint32Mask gives 0 for it.
    EXPECT_EQ(c.r.ToUint32Mask(), c.mask);
  }
  EXPECT_EQ(NewNXRange(4, 0).ToUint32Mask(), 0xfffffff0u);
  EXPECT_EQ(NewNXRange(0, 0).ToUint32Mask(), 0u);
  // A range starting at bit 32 lies outside 32 bits and gives mask 0.
  EXPECT_EQ(NewNXRange(32, 40).ToUint32Mask(), 0u);
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
