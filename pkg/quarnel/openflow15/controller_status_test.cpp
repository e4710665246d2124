/*
 * Tests of the controller-status and request-forward codecs. Golden encodings are compared as hex,
 * Parse results are cast to the expected class, and re-marshalling a parsed message must reproduce
 * the input bytes. A table of malformed entries checks that each one raises an error, and the
 * request-forward tests use ForwardedGroupMod to carry a real group modification.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/codec_testing.h"
#include "pkg/quarnel/openflow15/controller_status.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;
using util::ZeroXid;

// Only the type and URI bytes are set; the property's length is filled in by MarshalBinary.
std::shared_ptr<ControllerStatusPropUri> Uri(const std::string& uri) {
  auto p = std::make_shared<ControllerStatusPropUri>();
  p->Header.Type = kControllerStatusPropUri;
  p->Uri.assign(uri.begin(), uri.end());
  return p;
}

// Lets expected hex spell the URI as text rather than as byte values.
std::string HexOf(const std::string& s) { return Hex(Bytes(s.begin(), s.end())); }

TEST(ControllerStatus, GoldenBytesAndParse) {
  auto msg = NewControllerStatusHeader();
  msg->Status.ShortId = 1;
  msg->Status.Role = 2;
  msg->Status.Reason = 1;
  msg->Status.ChannelStatus = 0;
  msg->Status.Properties.push_back(Uri("tcp:1.2.34"));
  // The expected bytes trace the lengths: message 0x26 = 38 = 8 + 30, entry 0x1e = 30 = 16 + 14,
  // and URI property 0x0e = 14 = 4 + 10 characters.
  Bytes wire = ZeroXid(msg->MarshalBinary());
  // No padding behind the URI: the lengths count exactly what is written.
  EXPECT_EQ(Hex(wire), Hex(FromHex("06230026 00000000 001e 0001 00000002 01 00 000000000000 0000000e" +
                                   HexOf("tcp:1.2.34"))));
  EXPECT_EQ(msg->Len(), 38);
  // Parse picks the class from the message type; a failed cast yields null and stops the test.
  auto parsed = std::dynamic_pointer_cast<ControllerStatusHeader>(Parse(wire));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Status.Length, 30);
  ASSERT_EQ(parsed->Status.Properties.size(), 1u);
  auto uri = std::dynamic_pointer_cast<ControllerStatusPropUri>(parsed->Status.Properties[0]);
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->Header.Length, 14);
  EXPECT_EQ(std::string(uri->Uri.begin(), uri->Uri.end()), "tcp:1.2.34");
  // Re-encoding the parsed message must give back exactly the bytes it came from.
  EXPECT_EQ(Hex(parsed->MarshalBinary()), Hex(wire));

  auto empty = NewControllerStatus();
  // An entry with no properties is its 16-byte fixed part alone, with 0x0010 as its length.
  EXPECT_EQ(Hex(empty->MarshalBinary()), "00100000000000000000000000000000");
  EXPECT_EQ(empty->Length, 16);
}

TEST(ControllerStatus, MultipartEntriesAndEmptyUri) {
  auto reply = std::make_shared<MultipartReply>();
  reply->Header = NewHeaderOfType(kTypeMultipartReply);
  reply->Type = kMultipartControllerStatus;
  for (const char* u : {"tcp:10.0.0.1:6653", "unix:/run/c.sock"}) {
    auto entry = NewControllerStatus();
    entry->Properties.push_back(Uri(u));
    reply->Body.push_back(entry);
  }
  // Two entries of different sizes check that each is read within its own length and the second
  // starts where the first ends.
  Bytes wire = reply->MarshalBinary();
  auto got = std::dynamic_pointer_cast<MultipartReply>(Parse(wire));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Body.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto entry = std::dynamic_pointer_cast<ControllerStatus>(got->Body[i]);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->Properties.size(), 1u) << i;
  }
  auto second = std::dynamic_pointer_cast<ControllerStatus>(got->Body[1]);
  auto uri = std::dynamic_pointer_cast<ControllerStatusPropUri>(second->Properties[0]);
  EXPECT_EQ(std::string(uri->Uri.begin(), uri->Uri.end()), "unix:/run/c.sock");
  EXPECT_EQ(Hex(got->MarshalBinary()), Hex(wire));

  // An empty URI property is stepped over by its 4 bytes; an experimenter
  // property follows it, padded to 8 outside its length as the standard has it.
  ControllerStatus entry;
  // Entry length 0x24 = 36 = 16 fixed + 4 empty URI + 12 experimenter + 4 padding; getting exactly
  // two properties shows the walk lands on the entry's end.
  entry.UnmarshalBinary(
      FromHex("0024 0000 00000000 00 00 000000000000 00000004 ffff000c 00002320 00000001 00000000"));
  ASSERT_EQ(entry.Properties.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<ControllerStatusPropUri>(entry.Properties[0])->Uri.empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<PropExperimenter>(entry.Properties[1]));
}

TEST(ControllerStatus, MalformedEntriesAreRefused) {
  struct Case {
    const char* name;
    const char* hex;
    const char* error;  // "" for any error
  };
  // Traces: unknown type 1 with length 8; a 14-byte URI from offset 16 reaching 30 past the
  // 24-byte entry; URI length 2 below its 4-byte header; length 48 over 16 bytes; length 12 below
  // 16; only 10 bytes; length 18 leaving a 2-byte property header.
  const Case cases[] = {
      {"unknown property type", "0018 0000 00000000 00 00 000000000000 00010008 00000000",
       "An unknown property type was received"},
      {"URI past the entry", "0018 0000 00000000 00 00 000000000000 0000000e 41424344", ""},
      {"URI length below its header", "0018 0000 00000000 00 00 000000000000 00000002 41424344", ""},
      {"entry length past the input", "0030 0000 00000000 00 00 000000000000", ""},
      {"entry length below its fixed part", "000c 0000 00000000 00 00 000000000000", ""},
      {"fixed part cut", "0010 0000 00000000 00", ""},
      {"property header cut", "0012 0000 00000000 00 00 000000000000 0000", ""},
  };
  for (const auto& c : cases) {
    ControllerStatus entry;
    std::string err = ErrorOf([&] { entry.UnmarshalBinary(FromHex(c.hex)); });
    // An empty expected text accepts any non-empty error.
    if (*c.error) {
      EXPECT_EQ(err, c.error) << c.name;
    } else {
      EXPECT_NE(err, "") << c.name;
    }
  }
  // The message's body must be exactly its entry.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("06230020 00000001 0010 0000 00000000 00 00 000000000000 00000000 00000000")); }),
            "");
}

TEST(RequestForward, GoldenAndForwardedMessage) {
  auto fwd = NewRequestForward();
  // An empty forward is 16 bytes: type 0x20 = 32, length 0x10, then an all-zero forwarded header.
  EXPECT_EQ(Hex(ZeroXid(fwd->MarshalBinary())), "0620001000000000" "0000000000000000");

  auto carrier = ForwardedGroupMod();
  // The forwarded message's size is its 8-byte header plus the kept body.
  size_t inner_size = 8 + carrier->RequestBody.size();
  Bytes wire = carrier->MarshalBinary();
  EXPECT_EQ(wire.size(), 8 + inner_size);
  auto got = std::dynamic_pointer_cast<RequestForward>(Parse(wire));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Request.Type, kTypeGroupMod);
  EXPECT_EQ(got->Request.Length, inner_size);
  // The forwarded request comes back whole.
  EXPECT_EQ(Hex(got->MarshalBinary()), Hex(wire));
  // The bytes after the outer header parse on their own as the group modification, showing that
  // the forwarded message is kept whole.
  auto regroup = std::dynamic_pointer_cast<GroupMod>(Parse(Bytes(wire.begin() + 8, wire.end())));
  ASSERT_TRUE(regroup);
  EXPECT_EQ(regroup->GroupId, 3u);

  // A forwarded request longer than the message is refused.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("06200018 00000001 060f0030 00000002 0000000000000000")); }), "");
  // A declared length of 12 is below the 16 bytes of the two headers.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("0620000c 00000001 060f0030")); }), "");
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
