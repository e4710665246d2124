/*
 * Tests the experimenter bodies and the packet-in2 body against golden bytes. Each one also makes
 * a round trip through VendorHeader framing and Parse. They check the short-body errors, the walk
 * over mapping records and properties, and the fallback that keeps undecodable frames raw. The
 * helpers build wrapped messages, hand-framed wire bytes, mappings and typed properties for the
 * cases.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/nx_match.h"
#include "pkg/quarnel/openflow15/nx_packet_in.h"
#include "pkg/quarnel/openflow15/nxt_message.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::ErrorRecords;
using util::Hex;

// Wraps a body in an experimenter message with kNiciraExperimenterId and the given subtype, so
// VendorHeader does the framing.
std::shared_ptr<VendorHeader> Nicira(uint32_t subtype, util::MessagePtr body) {
  auto v = std::make_shared<VendorHeader>();
  v->Header = NewHeaderOfType(kTypeExperimenter);
  v->Vendor = kNiciraExperimenterId;
  v->ExperimenterType = subtype;
  v->VendorData = std::move(body);
  return v;
}

// Builds the 16-byte experimenter header by hand, independent of VendorHeader::MarshalBinary. The
// header has version 6, type 4, xid 1 and the experimenter id at bytes 8 to 11. For an 8-byte body
// the length at bytes 2 and 3 becomes 24, or 0x0018, and bytes 12 to 15 carry the subtype
// big-endian.
Bytes Framed(uint32_t subtype, const char* body_hex) {
  Bytes body = FromHex(body_hex);
  Bytes b = FromHex("06040000 00000001 00002320 00000000");
  b[2] = static_cast<uint8_t>((16 + body.size()) >> 8);
  b[3] = static_cast<uint8_t>(16 + body.size());
  b[12] = static_cast<uint8_t>(subtype >> 24);
  b[13] = static_cast<uint8_t>(subtype >> 16);
  b[14] = static_cast<uint8_t>(subtype >> 8);
  b[15] = static_cast<uint8_t>(subtype);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::shared_ptr<TLVTableMap> Map(uint16_t cls, uint8_t type, uint8_t len, uint16_t index) {
  auto m = std::make_shared<TLVTableMap>();
  m->OptClass = cls;
  m->OptType = type;
  m->OptLength = len;
  m->Index = index;
  return m;
}

TEST(NiciraMessages, GoldenBytesAndParse) {
  auto spif = std::make_shared<PacketInFormat>();
  spif->Spif = 2;
  auto cid = std::make_shared<ControllerID>();
  cid->ID = 7;
  auto mod = std::make_shared<TLVTableMod>();
  mod->Command = 0;
  mod->TlvMaps = {Map(0xffff, 1, 4, 0), Map(0x0102, 0x80, 8, 3)};
  auto reply = std::make_shared<TLVTableReply>();
  reply->MaxSpace = 256;
  reply->MaxFields = 64;
  reply->TlvMaps = {Map(0xffff, 1, 4, 0)};

  struct Case {
    const char* name;
    uint32_t subtype;
    util::MessagePtr body;
    const char* hex;
  };
  const Case cases[] = {
      {"packet-in format", kNxtSetPacketInFormat, spif, "00000002"},
      {"controller id", kNxtSetControllerId, cid, "0000000000000007"},
      {"TLV table mod", kNxtTlvTableMod, mod, "0000 000000000000 ffff0104 00000000 01028008 00030000"},
      {"TLV table reply", kNxtTlvTableReply, reply, "00000100 0040 00000000000000000000 ffff0104 00000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.body->MarshalBinary()), Hex(FromHex(c.hex))) << c.name;
    auto msg = Nicira(c.subtype, c.body);
    Bytes wire = msg->MarshalBinary();
    // The wire message is the 16-byte experimenter header plus the body's own Len.
    EXPECT_EQ(wire.size(), 16 + c.body->Len()) << c.name;
    // The header's big-endian length field at bytes 2 and 3 must equal the whole encoded size.
    EXPECT_EQ(size_t(wire[2] << 8 | wire[3]), wire.size()) << c.name;
    auto parsed = std::dynamic_pointer_cast<VendorHeader>(Parse(wire));
    ASSERT_TRUE(parsed) << c.name;
    ASSERT_TRUE(parsed->VendorData) << c.name;
    // Parsing and re-encoding must give back exactly the bytes sent.
    EXPECT_EQ(Hex(parsed->MarshalBinary()), Hex(wire)) << c.name;
  }
  // A ControllerID body is 8 bytes, so with the 16-byte header the whole message is 24 bytes.
  EXPECT_EQ(Nicira(kNxtSetControllerId, cid)->MarshalBinary().size(), 24u);
}

TEST(NiciraMessages, TlvWalksAndShortBodies) {
  TLVTableMod none;
  // A body holding only the 8-byte fixed part decodes with no mappings.
  none.UnmarshalBinary(FromHex("0001 000000000000"));
  EXPECT_EQ(none.Command, 1);
  EXPECT_TRUE(none.TlvMaps.empty());
  TLVTableMod two;
  two.UnmarshalBinary(FromHex("0000 000000000000 ffff0104 00000000 01028008 00030000"));
  ASSERT_EQ(two.TlvMaps.size(), 2u);
  EXPECT_EQ(two.TlvMaps[1]->Index, 3);

  TLVTableMod cut;
  std::vector<std::string> records = ErrorRecords([&] {
    // The body stops 4 bytes into the second mapping. The first mapping survives, the error comes
    // from the mapping decoder, and exactly one error record is logged.
    EXPECT_EQ(ErrorOf([&] { cut.UnmarshalBinary(FromHex("0000 000000000000 ffff0104 00000000 01028008")); }),
              "the []byte is too short to unmarshal a full TLVTableMap message");
  });
  EXPECT_EQ(cut.TlvMaps.size(), 1u);
  EXPECT_EQ(records, std::vector<std::string>{"Failed to unmarshal TLVTableMod's TlvMaps"});

  TLVTableReply reply;
  // Reserved bytes that are not zero are kept on decode, but the encode below writes zeros in
  // their place.
  reply.UnmarshalBinary(FromHex("00000100 0040 0102030405060708090a"));
  EXPECT_EQ(Hex(reply.reserved), "0102030405060708090a");
  EXPECT_EQ(Hex(reply.MarshalBinary()), "000001000040" "00000000000000000000");

  struct Short {
    util::MessagePtr body;
    const char* hex;
    const char* error;
  };
  const Short shorts[] = {
      {std::make_shared<ControllerID>(), "000000000007", "the []byte is too short to unmarshal a full ControllerID message"},
      {std::make_shared<TLVTableMod>(), "0000000000", "the []byte is too short to unmarshal a full TLVTableMod message"},
      {std::make_shared<PacketInFormat>(), "000002", "the []byte is too short to unmarshal a full PacketInFormat message"},
      {std::make_shared<TLVTableReply>(), "00000100 0040 00",
       "the []byte is too short to unmarshal a full TLVTableReply message"},
  };
  for (const auto& s : shorts) EXPECT_EQ(ErrorOf([&] { s.body->UnmarshalBinary(FromHex(s.hex)); }), s.error);
  // Through the parser the body's failure fails the message.
  EXPECT_EQ(ErrorOf([] { Parse(Framed(kNxtSetControllerId, "000000000007")); }),
            "the []byte is too short to unmarshal a full ControllerID message");
}

// Only the type is set here. The length field is filled in when the property is marshalled.
template <typename P>
std::shared_ptr<P> Prop(uint16_t type) {
  auto p = std::make_shared<P>();
  p->PropHdr.Type = type;
  return p;
}

TEST(PacketIn2, PropertyGoldenBytes) {
  auto cookie = Prop<PacketIn2PropCookie>(kPacketIn2PropCookie);
  cookie->Cookie = 1;
  auto table = Prop<PacketIn2PropTableID>(kPacketIn2PropTableID);
  table->TableID = 7;
  auto reason = Prop<PacketIn2PropReason>(kPacketIn2PropReason);
  reason->Reason = 1;
  auto full_len = Prop<PacketIn2PropFullLen>(kPacketIn2PropFullLen);
  full_len->FullLen = 60;
  auto buffer = Prop<PacketIn2PropBufferID>(kPacketIn2PropBufferID);
  buffer->BufferID = 0xffffffff;
  auto userdata = Prop<PacketIn2PropUserdata>(kPacketIn2PropUserdata);
  userdata->Userdata = FromHex("aabbcc");
  auto metadata = Prop<PacketIn2PropMetadata>(kPacketIn2PropMetadata);
  // The golden bytes below show this as an unmasked field: a 4-byte header with length 4, then the
  // value.
  metadata->Fields.push_back(NewRegMatchFieldWithMask(0, 0x11223344, 0));
  auto cont = Prop<PacketIn2PropContinuation>(kPacketIn2PropContinuation);
  cont->Continuation = FromHex("0102030405060708");
  auto packet = Prop<PacketIn2PropPacket>(kPacketIn2PropPacket);
  packet->Packet.HWDst = FromHex("ffffffffffff");
  packet->Packet.HWSrc = FromHex("001122334455");
  packet->Packet.Ethertype = 0x88b5;
  packet->Packet.Data = util::NewBuffer(FromHex("0102"));

  struct Case {
    const char* name;
    util::Message* prop;
    const char* hex;
  };
  // Each length field is the unpadded size and the padding is zero: table id 0x0005 in 8 bytes,
  // user data 0x0007 in 8 bytes, the packet 0x0014 (20) in 24 bytes.
  const Case cases[] = {
      {"cookie", cookie.get(), "00040010 00000000 0000000000000001"},
      {"table id", table.get(), "00030005 07000000"},
      {"reason", reason.get(), "00050005 01000000"},
      {"full length", full_len.get(), "00010008 0000003c"},
      {"buffer id", buffer.get(), "00020008 ffffffff"},
      {"userdata", userdata.get(), "00070007 aabbcc00"},
      {"metadata", metadata.get(), "0006000c 00010004 11223344 00000000"},
      {"continuation", cont.get(), "0008000c 01020304 05060708 00000000"},
      {"packet", packet.get(), "00000014 ffffffffffff 001122334455 88b5 0102 00000000"},
  };
  PacketIn2 all;
  for (const auto& c : cases) {
    Bytes want = FromHex(c.hex);
    EXPECT_EQ(Hex(c.prop->MarshalBinary()), Hex(want)) << c.name;
    // Len reports the padded size, the same as the encoded byte count.
    EXPECT_EQ(c.prop->Len(), want.size()) << c.name;
  }
  all.Props = {packet, full_len, buffer, table, cookie, reason, metadata, userdata, cont};
  Bytes body = all.MarshalBinary();
  // The body length equals the sum of the padded property sizes.
  EXPECT_EQ(body.size(), all.Len());
  PacketIn2 back;
  back.UnmarshalBinary(body);
  ASSERT_EQ(back.Props.size(), 9u);
  // Decoding then encoding all nine properties reproduces the body byte for byte.
  EXPECT_EQ(Hex(back.MarshalBinary()), Hex(body));
  // Index 6 is the metadata property, in the order assigned to Props above.
  auto meta = std::dynamic_pointer_cast<PacketIn2PropMetadata>(back.Props[6]);
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->Fields.size(), 1u);

  // Whole message through the parser.
  Bytes wire = Nicira(kNxtPacketIn2, std::make_shared<PacketIn2>(all))->MarshalBinary();
  // The full message goes through Parse, which has to pick PacketIn2 for subtype 30.
  auto parsed = std::dynamic_pointer_cast<VendorHeader>(Parse(wire));
  ASSERT_TRUE(parsed);
  auto pin2 = std::dynamic_pointer_cast<PacketIn2>(parsed->VendorData);
  ASSERT_TRUE(pin2);
  EXPECT_EQ(pin2->Props.size(), 9u);
  EXPECT_EQ(Hex(parsed->MarshalBinary()), Hex(wire));

  PacketIn2 empty;
  // An empty body decodes to no properties and encodes to no bytes.
  empty.UnmarshalBinary(Bytes());
  EXPECT_TRUE(empty.Props.empty());
  EXPECT_TRUE(empty.MarshalBinary().empty());
}

TEST(PacketIn2, BodyWalk) {
  PacketIn2 two;
  // Two 8-byte properties: full length 60 (0x3c) and buffer id 16 (0x10).
  two.UnmarshalBinary(FromHex("00010008 0000003c 00020008 00000010"));
  ASSERT_EQ(two.Props.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<PacketIn2PropFullLen>(two.Props[0])->FullLen, 60u);
  EXPECT_EQ(std::dynamic_pointer_cast<PacketIn2PropBufferID>(two.Props[1])->BufferID, 16u);

  // A received continuation goes out as it came.
  Bytes cont = FromHex("00080015 0102030405060708090a0b0c0d0e0f1011 000000");
  // The length field is 0x15 (21): a 4-byte header and 17 bytes of value, padded to 24. The
  // padding has to come back out too.
  PacketIn2 c;
  c.UnmarshalBinary(cont);
  EXPECT_EQ(Hex(c.MarshalBinary()), Hex(cont));

  // A property that does not decode fails the body: later properties are
  // never dropped silently.
  struct Case {
    const char* name;
    const char* hex;
    const char* error;  // "" for any error
  };
  // The cases fail at different points. A length of 16 is given with only 8 bytes present; a
  // length of 7 comes with no padding byte; 2 bytes are left where a header needs 4; a length of 2
  // is below the header's 4; a cookie length of 12 is below 16; and a metadata field crosses a
  // property of length 10.
  const Case cases[] = {
      {"unknown type", "00010008 0000003c 000c0008 00000000", "An unknown property type was received"},
      {"property past the body", "00010008 0000003c 00070010 aabbccdd", ""},
      {"padding cut", "00070007 aabbcc", ""},
      {"header cut", "00010008 0000003c 0001", ""},
      {"length below its header", "00070002 00000000", ""},
      {"cookie length too small", "0004000c 00000000 00000000", "the []byte is too short to unmarshal a full PacketIn2PropCookie message"},
      {"metadata field crosses the property", "0006000a 00010004 11223344 00000000", ""},
  };
  for (const auto& k : cases) {
    PacketIn2 p;
    std::string err = ErrorOf([&] { p.UnmarshalBinary(FromHex(k.hex)); });
    // An empty expected error means any non-empty error is accepted.
    if (*k.error) {
      EXPECT_EQ(err, k.error) << k.name;
    } else {
      EXPECT_NE(err, "") << k.name;
    }
  }
}

TEST(PacketIn2, FramesThatDoNotDecodeAreKeptRaw) {
  // A frame shorter than an Ethernet header (cut by max_len), and an IPv6
  // frame whose payload is cut inside its header: the packet-in stays whole
  // and re-encodes byte for byte.
  const char* bodies[] = {
      "00010008 0000003c 0000000c 0102030405060708 00000000",
      "00010008 0000003c 00000020 333300000001 0200000000aa 86dd 6000000000203a01 fe80 00000000",
  };
  // Each body holds a full-length property and then a packet property. The first frame is 8 bytes,
  // shorter than a 14-byte Ethernet header; the second is a 28-byte frame in a property of length
  // 32.
  for (const char* hex : bodies) {
    Bytes body = FromHex(hex);
    PacketIn2 p;
    p.UnmarshalBinary(body);
    ASSERT_EQ(p.Props.size(), 2u) << hex;
    // Props[1] is the packet property, the second in each body.
    auto packet = std::dynamic_pointer_cast<PacketIn2PropPacket>(p.Props[1]);
    ASSERT_NE(packet, nullptr) << hex;
    ASSERT_TRUE(packet->Raw.has_value()) << hex;
    EXPECT_EQ(p.MarshalBinary(), body) << hex;
  }
  // The raw-frame fallback logs only at info level, so parsing records no errors.
  std::vector<std::string> records =
      ErrorRecords([] { Parse(Framed(kNxtPacketIn2, "00010008 0000003c 0000000c 0102030405060708 00000000")); });
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
