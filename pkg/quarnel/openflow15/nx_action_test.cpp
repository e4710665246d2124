/*
 * Checks the Nicira action encoders and decoders against literal wire bytes and checks that
 * decoding and then encoding gives back the same bytes. FromHex turns spaced hex text into bytes,
 * so each expected buffer can be grouped field by field, and Hex turns the bytes back for
 * comparison. ErrorOf returns a thrown error's message, and a comparison against an empty string
 * means only that some error was thrown. Each test builds its own records; the log sink is the
 * only shared state, so every test that sets it resets it to null.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/openflow15/property.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;

// Copies the decoded bytes into a zeroed array, so a shorter string leaves trailing zeros.
UUIDBytes Uuid(const char* hex) {
  Bytes b = FromHex(hex);
  UUIDBytes u{};
  std::copy(b.begin(), b.end(), u.begin());
  return u;
}

// A 24-byte ct action with the commit flag and the immediate zone 5, used as the nested action in
// several tests.
std::shared_ptr<NXActionConnTrack> CommitZone5() {
  auto ct = NewNXActionConnTrack();
  ct->Commit().ZoneImm(5);
  return ct;
}

// Sets both IPv4 ends, SNAT and protocol hash, which encode to 24 bytes with flags 0009 and range
// bits 0003.
std::shared_ptr<NXActionCTNAT> Snat() {
  auto nat = NewNXActionCTNAT();
  nat->SetRangeIPv4Min(FromHex("0a000001"));
  nat->SetRangeIPv4Max(FromHex("0a000009"));
  nat->SetSNAT();
  nat->SetProtoHash();
  return nat;
}

TEST(NXActionHeader, EncodeAndDecoderTable) {
  NXActionHeader h = NewNxActionHeader(35);
  EXPECT_EQ(Hex(h.MarshalBinary()), "ffff000a000023200023");
  h.ActHeader.Length = 48;
  // Length 48 does not affect the header's own size.
  EXPECT_EQ(h.Len(), 10);

  // Nine bytes, one short of the 10-byte header.
  EXPECT_EQ(ErrorOf([] { DecodeNxAction(FromHex("ffff0020 00002320 00")); }), "data too short to decode NxAction");
  // The decoder returns an empty record picked by subtype 200; unmarshalling 10 bytes into it then
  // fails, because that kind needs 32.
  auto empty = DecodeNxAction(FromHex("ffff0020 00002320 00c8"));
  ASSERT_TRUE(std::dynamic_pointer_cast<NXActionSetUUID>(empty));
  EXPECT_EQ(ErrorOf([&] { empty->UnmarshalBinary(FromHex("ffff0020 00002320 00c8")); }),
            "the []byte is too short to unmarshal a full NXActionSetUUID message");

  // The record for subtype 44 is created with the CT flag, and unmarshalling keeps it.
  auto ct44 = std::dynamic_pointer_cast<NXActionResubmitTable>(DecodeNxAction(FromHex("ffff0010 00002320 002c")));
  ASSERT_TRUE(ct44);
  EXPECT_TRUE(ct44->IsCT());
  ct44->UnmarshalBinary(FromHex("ffff0010 00002320 002c fff8 ff 000000"));
  EXPECT_TRUE(ct44->IsCT());
  auto t14 = std::dynamic_pointer_cast<NXActionResubmitTable>(DecodeNxAction(FromHex("ffff0010 00002320 000e")));
  EXPECT_FALSE(t14->IsCT());

  // Only byte 9, the low subtype byte, is changed, and the error names the subtype in decimal.
  for (int subtype : {0, 22, 42, 45, 203}) {
    Bytes b = FromHex("ffff0010 00002320 0000 000000000000");
    b[9] = static_cast<uint8_t>(subtype);
    EXPECT_EQ(ErrorOf([&] { DecodeNxAction(b); }), "unknown NXActionHeader subtype: " + std::to_string(subtype));
  }
  // These subtypes give no record and no error.
  for (int subtype : {2, 38, 43, 48}) {
    Bytes b = FromHex("ffff0010 00002320 0000 000000000000");
    b[9] = static_cast<uint8_t>(subtype);
    EXPECT_EQ(DecodeNxAction(b), nullptr);
  }
  // The vendor is DecodeAction's business.
  EXPECT_TRUE(DecodeNxAction(FromHex("ffff0010 00001234 0022")));
}

TEST(VendorActions, GoldenBytes) {
  auto set_uuid = NewNXActionSetUUID(Uuid("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(Hex(set_uuid->MarshalBinary()),
            Hex(FromHex("ffff0020 00002320 00c8 000000000000 00112233445566778899aabbccddeeff")));

  auto log = NewNXActionLogTimestamp(Uuid("0102030405060708090a0b0c0d0e0f10"), Uuid("a1a2a3a4a5a6a7a8a9aaabacadaeafb0"));
  Bytes log_wire = log->MarshalBinary();
  EXPECT_EQ(Hex(log_wire), Hex(FromHex("ffff0030 00002320 00c9 000000000000 0102030405060708090a0b0c0d0e0f10 "
                                       "a1a2a3a4a5a6a7a8a9aaabacadaeafb0")));
  auto log_back = std::dynamic_pointer_cast<NXActionLogTimestamp>(DecodeAction(log_wire));
  EXPECT_EQ(log_back->UUID, log->UUID);
  EXPECT_EQ(log_back->BridgeUUID, log->BridgeUUID);

  auto routing = NewNXActionRouting();
  EXPECT_EQ(Hex(routing->MarshalBinary()), Hex(FromHex("ffff0018 00002320 00ca 0000 00000000 00000000 00000000")));
  routing->SetDatalink(0xfffe).SetVrf(7);
  Bytes r1 = routing->MarshalBinary();
  // Datalink and Vrf as little-endian words at offsets 12 to 19.
  EXPECT_EQ(Hex(Bytes(r1.begin() + 12, r1.begin() + 20)), "feff000007000000");

  // 24 fixed bytes plus the 24-byte ct action.
  routing->AddAction({CommitZone5()});
  EXPECT_EQ(routing->Len(), 48);
  EXPECT_EQ(routing->Flags, 1);
  Bytes r2 = routing->MarshalBinary();
  EXPECT_EQ(Hex(Bytes(r2.begin() + 24, r2.end())), Hex(FromHex("ffff0018 00002320 0023 0001 00000000 0005 ff 000000 0000")));

  std::vector<std::string> warnings;
  // The sink is reset before the assertions, so that an early return from a failed ASSERT never
  // leaves it pointing at this local vector.
  util::SetLogSink([&](const util::LogRecord& r) {
    if (r.level == util::LogLevel::kWarning) warnings.push_back(r.message);
  });
  // A note is not a connection-tracking action, so one warning is logged and the length and count
  // stay the same.
  routing->AddAction({NewNXActionNote()});
  util::SetLogSink(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Unsupported NXActionRouting subAction: NXActionNote");
  EXPECT_EQ(routing->Len(), 48);
  EXPECT_EQ(routing->Actions.size(), 1u);

  auto twice = NewNXActionRouting();
  auto ct = CommitZone5();
  // The same pointer twice adds 24 twice.
  twice->AddAction({ct, ct});
  EXPECT_EQ(twice->Len(), 72);
}

TEST(VendorActions, RoutingDecode) {
  // Length 0x28 is 24 fixed bytes plus a 16-byte note.
  auto routing = std::dynamic_pointer_cast<NXActionRouting>(DecodeAction(
      FromHex("ffff0028 00002320 00ca 0000 feff0000 07000000 00000000 ffff0010 00002320 0008 6869 00000000")));
  ASSERT_TRUE(routing);
  EXPECT_EQ(routing->Datalink, 0xfffeu);
  EXPECT_EQ(routing->Vrf, 7u);
  EXPECT_EQ(routing->Flags, 0);
  ASSERT_EQ(routing->Actions.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<NXActionNote>(routing->Actions[0]));

  // A length field below the fixed part decodes no nested action and ends
  // at 24.
  NXActionRouting short_len;
  // A stored length of 16, below the 24-byte fixed part.
  short_len.UnmarshalBinary(FromHex("ffff0010 00002320 00ca 0001 01000000 02000000 00000000"));
  EXPECT_EQ(short_len.Len(), 24);
  EXPECT_TRUE(short_len.Actions.empty());

  // A nested action that runs past its container's length is refused even
  // when the input goes on: the bytes after the container are not its own.
  for (const char* hex : {
           // ct of length 32 whose nested output says 16, followed by 8 more bytes
           "ffff0020 00002320 0023 0001 00000000 0005 ff 000000 0000 00000010 00000001 ffe50000 00000000",
           // routing of length 32 whose nested note says 16
           "ffff0020 00002320 00ca 0000 feff0000 07000000 00000000 ffff0010 00002320 0008 6869 00000000",
       }) {
    EXPECT_THROW(DecodeAction(FromHex(hex)), errors::Error) << hex;
  }

  // Cut to 30 bytes, two short of the 32 this kind needs.
  NXActionSetUUID cut;
  Bytes b = NewNXActionSetUUID(UUIDBytes{})->MarshalBinary();
  b.resize(30);
  EXPECT_EQ(ErrorOf([&] { cut.UnmarshalBinary(b); }),
            "the []byte is too short to unmarshal a full NXActionSetUUID message");
}

TEST(ConnTrack, GoldenBytesAndNat) {
  auto ct = CommitZone5();
  EXPECT_EQ(Hex(ct->MarshalBinary()), Hex(FromHex("ffff0018 00002320 0023 0001 00000000 0005 ff 000000 0000")));

  auto nat = Snat();
  EXPECT_EQ(nat->Len(), 24);
  Bytes nat_wire = nat->MarshalBinary();
  EXPECT_EQ(Hex(nat_wire), Hex(FromHex("ffff0018 00002320 0024 0000 0009 0003 0a000001 0a000009")));
  ct->AddAction({nat});
  // 24 for the ct action plus 24 for the NAT.
  EXPECT_EQ(ct->Len(), 48);
  Bytes ct_wire = ct->MarshalBinary();
  // The NAT's bytes appear unchanged right after the 24-byte fixed part.
  EXPECT_EQ(Hex(Bytes(ct_wire.begin() + 24, ct_wire.end())), Hex(nat_wire));

  auto back = std::dynamic_pointer_cast<NXActionConnTrack>(DecodeAction(ct_wire));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Actions.size(), 1u);
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(ct_wire));

  auto ports = NewNXActionCTNAT();
  ports->SetRangeProtoMin(1000);
  ports->SetRangeProtoMax(2000);
  // 16 + 2 + 2 = 20 stored, reported as 24 and written with 4 zero bytes.
  EXPECT_EQ(ports->NxHeader.ActHeader.Length, 20);
  EXPECT_EQ(ports->Len(), 24);
  EXPECT_EQ(Hex(ports->MarshalBinary()), Hex(FromHex("ffff0018 00002320 0024 0000 0000 0030 03e8 07d0 00000000")));
  auto max_only = NewNXActionCTNAT();
  max_only->SetRangeProtoMax(2000);
  Bytes mo = max_only->MarshalBinary();
  // With only the max set, 2000 (07d0) takes the first range slot at offset 16.
  EXPECT_EQ(mo[16], 0x07);
  EXPECT_EQ(mo[17], 0xd0);

  auto v6_as_v4 = NewNXActionCTNAT();
  v6_as_v4->SetRangeIPv4Min(FromHex("20010db8000000000000000000000001"));
  EXPECT_EQ(Hex(v6_as_v4->MarshalBinary()), Hex(FromHex("ffff0018 00002320 0024 0000 0000 0001 00000000 00000000")));

  auto flags = NewNXActionCTNAT();
  flags->SetSNAT();
  // The refused setter leaves Flags at the SNAT value 1.
  EXPECT_EQ(ErrorOf([&] { flags->SetDNAT(); }), "the DNAT and SNAT actions should be mutually exclusive");
  EXPECT_EQ(flags->Flags, 1);
  flags->SetRandom();
  EXPECT_EQ(ErrorOf([&] { flags->SetProtoHash(); }), "protocol hash and random should be mutually exclusive");
  // Persistent has no partner flag, so it never throws.
  EXPECT_NO_THROW(flags->SetPersistent());

  // A NAT length of 20 needs 24 bytes of input, and reads 24 afterwards.
  NXActionCTNAT n20;
  // Length 20 rounds up to 24, and this input holds only 20 bytes.
  EXPECT_EQ(ErrorOf([&] { n20.UnmarshalBinary(FromHex("ffff0014 00002320 0024 0000 0000 0030 03e8 07d0")); }),
            "the []byte is too short to unmarshal a full NXActionCTNAT message");
  n20.UnmarshalBinary(FromHex("ffff0014 00002320 0024 0000 0000 0030 03e8 07d0 00000000"));
  EXPECT_EQ(n20.NxHeader.ActHeader.Length, 24);
  EXPECT_EQ(n20.RangeProtoMin, 1000);

  NXActionCTNAT mixed;
  // Bits 0x0005: IPv4 min (4 bytes), then IPv6 min (16 bytes), then 4 zero bytes, so 16 + 4 + 16 +
  // 4 = 40.
  mixed.UnmarshalBinary(FromHex("ffff0028 00002320 0024 0000 0000 0005 0a000001 20010db8000000000000000000000001 "
                                "00000000"));
  EXPECT_EQ(Hex(mixed.RangeIPv4Min), "0a000001");
  EXPECT_EQ(Hex(mixed.RangeIPv6Min), "20010db8000000000000000000000001");
  // Range fields beyond the action's length are refused.
  NXActionCTNAT overrun;
  // Bits 0x0007 ask for an IPv6 min that would end past the 24-byte length.
  EXPECT_NE(ErrorOf([&] { overrun.UnmarshalBinary(FromHex("ffff0018 00002320 0024 0000 0000 0007 0a000001 0a000002 "
                                                           "00000000 00000000")); }),
            "");

  NXActionConnTrack no_recirc;
  no_recirc.UnmarshalBinary(FromHex("ffff0018 00002320 0023 0000 00000000 0000 ff 000000 0000"));
  EXPECT_EQ(no_recirc.RecircTable, 255);
  EXPECT_EQ(NewNXActionConnTrack()->Table(0).RecircTable, 0);

  // A length that covers only part of the last nested action is refused:
  // the rest of that action lies outside the ct action.
  NXActionConnTrack partial;
  // Length 28 covers 4 bytes of an 8-byte nested action, which would end at 32.
  EXPECT_NE(ErrorOf([&] {
              partial.UnmarshalBinary(FromHex("ffff001c 00002320 0023 0001 00000000 0005 ff 000000 0000 "
                                              "00160008 00000001"));
            }),
            "");

  auto zoned = NewNXActionConnTrack();
  zoned->ZoneRange(FindFieldHeaderByName("NXM_NX_REG6", false), NewNXRange(0, 15));
  // The REG6 header goes in ZoneSrc, and range 0 to 15 gives 0x000f.
  EXPECT_EQ(zoned->ZoneSrc, 0x00010c04u);
  EXPECT_EQ(zoned->ZoneOfsNbits, 0x000f);
}

TEST(FixedNiciraActions, GoldenBytes) {
  auto note = NewNXActionNote();
  note->Note = FromHex("0102030405");
  auto note6 = NewNXActionNote();
  note6->Note = FromHex("010203040506");
  auto note7 = NewNXActionNote();
  note7->Note = FromHex("01020304050607");
  // No factory exists for this kind, so the header is set by hand to give subtype 33.
  auto load2 = std::make_shared<NXActionRegLoad2>();
  load2->NxHeader = NewNxActionHeader(kNxastRegLoad2);
  load2->DstField = NewRegMatchFieldWithMask(0, 7, 0);
  struct Case {
    const char* name;
    ActionPtr a;
    const char* hex;
  };
  const Case cases[] = {
      {"conjunction", NewNXActionConjunction(0, 2, 7), "ffff0010 00002320 0022 00 02 00000007"},
      {"resubmit table", NewNXActionResubmitTableAction(0xfff8, 255), "ffff0010 00002320 000e fff8 ff 000000"},
      {"resubmit table ct", NewNXActionResubmitTableCT(0xfff8, 255), "ffff0010 00002320 002c fff8 ff 000000"},
      {"note 5", note, "ffff0010 00002320 0008 0102030405 00"},
      {"note 6", note6, "ffff0010 00002320 0008 010203040506"},
      {"note 7", note7, "ffff0018 00002320 0008 01020304050607 00000000000000"},
      {"reg load2", load2, "ffff0018 00002320 0021 00010004 00000007 000000000000"},
  };
  // Each case must match its golden bytes, report a Len() equal to the wire size and survive a
  // decode and encode.
  for (const auto& c : cases) {
    Bytes wire = c.a->MarshalBinary();
    EXPECT_EQ(Hex(wire), Hex(FromHex(c.hex))) << c.name;
    EXPECT_EQ(c.a->Len(), wire.size()) << c.name;
    EXPECT_EQ(Hex(DecodeAction(wire)->MarshalBinary()), Hex(wire)) << c.name;
  }
  // 10 + 7 = 17, rounded up to 24.
  EXPECT_EQ(note7->Len(), 24);

  auto decoded_note = std::dynamic_pointer_cast<NXActionNote>(DecodeAction(FromHex("ffff0010 00002320 0008 0102030405 00")));
  // The pad byte is kept as part of the note.
  EXPECT_EQ(Hex(decoded_note->Note), "010203040500");

  // Plain resubmit keeps in-port and writes no table.
  Bytes resubmit = DecodeAction(FromHex("ffff0010 00002320 0001 0005 07 000000"))->MarshalBinary();
  // The table byte 07 is dropped, because plain resubmit writes only the port.
  EXPECT_EQ(Hex(resubmit), Hex(FromHex("ffff0010 00002320 0001 0005 00000000")));
  NXActionResubmit cut;
  EXPECT_EQ(ErrorOf([&] { cut.UnmarshalBinary(FromHex("ffff0010 00002320 0001 00")); }),
            "the []byte is too short to unmarshal a full NXActionResubmit message");

  // Two controller IDs, 1 and 2, after the count 2 and 4 zero bytes, for 24 bytes.
  Bytes dec_ttl = FromHex("ffff0018 00002320 0015 0002 00000000 0001 0002 00000000");
  auto cnt = std::dynamic_pointer_cast<NXActionDecTTLCntIDs>(DecodeAction(dec_ttl));
  EXPECT_EQ(cnt->controllers, 2);
  EXPECT_EQ(cnt->cntIDs, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(Hex(cnt->MarshalBinary()), Hex(dec_ttl));
  // Nine IDs would need 18 bytes past the 16-byte stored length.
  EXPECT_NE(ErrorOf([] { DecodeAction(FromHex("ffff0010 00002320 0015 0009 00000000")); }), "");

  Bytes out_reg2 = FromHex("ffff0018 00002320 0020 001f 00010004 ffff 000000000000");
  auto oreg = std::dynamic_pointer_cast<NXActionOutputReg>(DecodeAction(out_reg2));
  ASSERT_TRUE(oreg);
  // Subtype 32 survives the decode, so encoding writes 0020 again.
  EXPECT_EQ(oreg->NxHeader.Subtype, 32);
  EXPECT_EQ(Hex(oreg->MarshalBinary()), Hex(out_reg2));

  for (const char* hex : {"ffff0018 00002320 0007 001f 00010004 0000000000000005",
                          "ffff0018 00002320 0006 0010 0000 0000 00010004 00010204", "ffff0010 00002320 0012 0000 00000000"}) {
    Bytes wire = FromHex(hex);
    EXPECT_EQ(Hex(DecodeAction(wire)->MarshalBinary()), Hex(wire)) << hex;
  }
}

TEST(Learn, LayoutAndRoundTrip) {
  auto learn = NewNXActionLearn();
  Bytes empty = learn->MarshalBinary();
  EXPECT_EQ(empty.size(), 32u);
  EXPECT_EQ(learn->NxHeader.ActHeader.Length, 32);
  // The length byte and the subtype byte (16) of an action with no specs.
  EXPECT_EQ(empty[3], 32);
  EXPECT_EQ(empty[9], 16);

  auto eth = std::make_shared<MatchField>(FindFieldHeaderByName("NXM_OF_ETH_SRC", false));
  auto eth_dst = std::make_shared<MatchField>(FindFieldHeaderByName("NXM_OF_ETH_DST", false));
  auto spec = std::make_shared<NXLearnSpec>();
  spec->Header = NewLearnHeaderMatchFromField(48);
  spec->SrcField = std::make_shared<NXLearnSpecField>(NXLearnSpecField{eth, 0});
  spec->DstField = std::make_shared<NXLearnSpecField>(NXLearnSpecField{eth_dst, 0});
  EXPECT_EQ(spec->Len(), 14);
  learn->LearnSpecs.push_back(spec);
  learn->Priority = 10;
  learn->TableID = 3;
  // 32 + 14 = 46, padded to 48 with zero bytes at 46 and 47.
  Bytes wire = learn->MarshalBinary();
  EXPECT_EQ(wire.size(), 48u);
  EXPECT_EQ(wire[46], 0);
  EXPECT_EQ(wire[47], 0);
  auto back = std::dynamic_pointer_cast<NXActionLearn>(DecodeAction(wire));
  ASSERT_EQ(back->LearnSpecs.size(), 1u);
  EXPECT_EQ(Hex(back->LearnSpecs[0]->MarshalBinary()), Hex(spec->MarshalBinary()));
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));

  auto reg = std::make_shared<MatchField>(FindFieldHeaderByName("NXM_NX_REG0", false));
  struct Header {
    std::shared_ptr<NXLearnSpecHeader> h;
    const char* word;
  };
  // Each factory's word: 2000 marks an immediate source, 0800 a load and 1000 an output.
  const Header headers[] = {
      {NewLearnHeaderMatchFromField(13), "000d"}, {NewLearnHeaderMatchFromValue(13), "200d"},
      {NewLearnHeaderLoadFromField(16), "0810"},  {NewLearnHeaderOutputFromField(16), "1010"},
      {NewLearnHeaderLoadFromValue(16), "2810"},
  };
  for (const auto& h : headers) EXPECT_EQ(Hex(h.h->MarshalBinary()), h.word);

  NXLearnSpec imm;
  imm.Header = NewLearnHeaderMatchFromValue(33);
  imm.SrcValue = FromHex("010203040506");
  imm.DstField = std::make_shared<NXLearnSpecField>(NXLearnSpecField{reg, 0});
  EXPECT_EQ(imm.Len(), 14);  // 2 + 6 + 6
  // 33 bits need 6 bytes, so 5 throws.
  imm.SrcValue.resize(5);
  EXPECT_NE(ErrorOf([&] { imm.MarshalBinary(); }), "");

  // Words that would not encode back as received are refused.
  for (const char* word : {"5600 00000000 0000", "3010 00010004 0000"}) {
    NXLearnSpec bad;
    EXPECT_NE(ErrorOf([&] { bad.UnmarshalBinary(FromHex(word)); }), "") << word;
  }

  NXLearnSpec output;
  output.Header = NewLearnHeaderOutputFromField(16);
  output.SrcField = std::make_shared<NXLearnSpecField>(NXLearnSpecField{reg, 0});
  // 2 + 6, with no destination field.
  EXPECT_EQ(output.Len(), 8);

  // A last spec whose destination is cut.
  Bytes cut = FromHex("ffff0028 00002320 0010 0000 0000 000a 0000000000000000 0000 03 00 0000 0000 "
                      "0030 00000206 0000");
  EXPECT_EQ(ErrorOf([&] { DecodeAction(cut); }), "the []byte is too short to unmarshal a full NXLearnSpecField message");
}

TEST(Controller, ActionsAndProperties) {
  auto c = NewNXActionController(5);
  c->MaxLen = 65535;
  c->Reason = 1;
  // MaxLen ffff, ID 0005, reason 01 and one zero byte.
  EXPECT_EQ(Hex(c->MarshalBinary()), Hex(FromHex("ffff0010 00002320 0014 ffff 0005 01 00")));

  NXActionController2 c2;
  c2.NxHeader = NewNxActionHeader(kNxastController2);
  // 16 even though the assigned header says 10.
  EXPECT_EQ(c2.Len(), 16);
  c2.AddMaxLen(128);
  EXPECT_EQ(c2.NxHeader.ActHeader.Length, 24);
  c2.AddControllerID(1);
  EXPECT_EQ(c2.NxHeader.ActHeader.Length, 32);
  Bytes wire = c2.MarshalBinary();
  // 16 fixed bytes, then max length 128 and controller ID 1, each with length 6 and padded to 8.
  EXPECT_EQ(Hex(wire), Hex(FromHex("ffff0020 00002320 0025 000000000000 00000006 00800000 00010006 00010000")));
  auto back = std::dynamic_pointer_cast<NXActionController2>(DecodeAction(wire));
  ASSERT_EQ(back->Properties().size(), 2u);
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));

  NXActionController2 more;
  more.NxHeader = NewNxActionHeader(kNxastController2);
  more.AddPause(false);
  more.AddMeterID(0);
  // The false pause and the zero meter added nothing.
  EXPECT_EQ(more.Len(), 16);
  more.AddUserdata(FromHex("0102030405"));
  more.AddPause(true);
  more.AddMeterID(9);
  more.AddReason(2);
  Bytes mw = more.MarshalBinary();
  // Userdata type 3 with length 9, padded to 16 bytes.
  EXPECT_EQ(Hex(Bytes(mw.begin() + 16, mw.begin() + 32)), Hex(FromHex("00030009 0102030405 00000000000000")));
  // The pause property: type 4, length 4, then 4 zero bytes.
  EXPECT_EQ(Hex(Bytes(mw.begin() + 32, mw.begin() + 40)), "0004000400000000");
  EXPECT_EQ(Hex(DecodeAction(mw)->MarshalBinary()), Hex(mw));

  std::vector<std::string> logged;
  util::SetLogSink([&](const util::LogRecord& r) { logged.push_back(r.message); });
  // Type 9 is unknown, so decoding logs a failure and then throws.
  EXPECT_EQ(ErrorOf([] { DecodeAction(FromHex("ffff0018 00002320 0025 000000000000 00090008 00000000")); }),
            "An unknown property type was received");
  util::SetLogSink(nullptr);
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Failed to decode Controller2Prop"), logged.end());

  // The reason byte sits at offset 4.
  auto reason = std::dynamic_pointer_cast<NXActionController2PropReason>(
      DecodeController2Prop(FromHex("00020008 07000000")));
  EXPECT_EQ(reason->Reason, 7);
  EXPECT_EQ(reason->Len(), 8);
  // Three bytes are short of the 4-byte header.
  EXPECT_NE(ErrorOf([] { DecodeController2Prop(FromHex("000300")); }), "");
  // A stored length of 2 is below the header's own size.
  EXPECT_NE(ErrorOf([] { DecodeController2Prop(FromHex("00030002 00000000")); }), "");
}

TEST(Properties, HeaderAndExperimenter) {
  PropHeader h;
  h.Type = 3;
  h.Length = 8;
  EXPECT_EQ(Hex(h.MarshalBinary()), "00030008");
  PropHeader back;
  back.UnmarshalBinary(FromHex("00030008"));
  EXPECT_EQ(back.Type, 3);
  EXPECT_EQ(back.Length, 8);

  PropExperimenter e;
  e.Header.Type = 0xffff;
  e.Experimenter = 0x2320;
  e.ExpType = 1;
  e.Data = {7};
  Bytes wire = e.MarshalBinary();
  // Type, length 16, experimenter, exp type, then one 32-bit data word.
  EXPECT_EQ(Hex(wire), "ffff0010000023200000000100000007");
  PropExperimenter e2;
  e2.UnmarshalBinary(wire);
  EXPECT_EQ(e2.Data, (std::vector<uint32_t>{7}));
  EXPECT_EQ(e2.Len(), 16);

  PropExperimenter none;
  // Length 12 leaves room for no data words.
  none.UnmarshalBinary(FromHex("ffff000c 00002320 00000001"));
  EXPECT_TRUE(none.Data.empty());
  PropExperimenter two;
  // Length 20 gives two words.
  two.UnmarshalBinary(FromHex("ffff0014 00002320 00000001 00000001 00000002"));
  EXPECT_EQ(two.Data.size(), 2u);
  PropExperimenter cut;
  // Length 20, but only 16 bytes are given.
  EXPECT_NE(ErrorOf([&] { cut.UnmarshalBinary(FromHex("ffff0014 00002320 00000001 00000001")); }), "");
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
