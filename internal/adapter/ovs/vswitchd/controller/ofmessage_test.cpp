/*
 * Tests framing round trips and the header helpers. Messages written back to back into one stream
 * must come back frame by frame with identical bytes, and malformed inputs must produce the exact
 * error texts. The xid, type, equality and naming helpers are checked too, including against a
 * message whose encoding always throws.
 */
#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"

#include <sstream>

#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {
namespace {

namespace of = ::corvane::quarnel::openflow15;

std::string Raw(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The three messages differ in kind and length, so reading them back checks that each frame ends
// exactly where its length field says.
TEST(Framing, MessagesWrittenOneAfterAnotherReadBackFrameByFrame) {
  auto flow = of::NewFlowMod();
  flow->Priority = 7;
  auto barrier = of::NewBarrierRequest();
  auto bundle = of::NewBundleCtrl(3, of::kBundleCommitRequest, 1);
  std::vector<MessagePtr> written = {flow, barrier, bundle};
  std::stringstream file;
  for (auto& m : written) WriteMessage(file, *m);

  for (auto& m : written) {
    auto frame = ReadOpenFlowFrame(file);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, m->MarshalBinary());
  }
  // After the last frame the stream is at its end with no bytes left, which must read as nothing
  // rather than as an error.
  EXPECT_FALSE(ReadOpenFlowFrame(file).has_value());

  // ReadMessage decodes the same sequence back to equal messages.
  std::stringstream again(file.str());
  // EqualMessage compares encodings, so this holds only if parsing and re-encoding reproduce the
  // written bytes.
  for (auto& m : written) EXPECT_TRUE(EqualMessage(ReadMessage(again), m));
  EXPECT_EQ(ReadMessage(again), nullptr);
}

TEST(Framing, TruncatedAndShortInputs) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Case one declares length 8 but supplies only 5 bytes, so the header read falls short. Case two
  // declares 16: a full header arrives but only 4 of the 8 body bytes. Case three is a full header
  // declaring length 6.
  const std::vector<Case> cases = {
      {Raw({6, 20, 0, 8, 0}), "read OpenFlow header: truncated OpenFlow message"},
      {Raw({6, 14, 0, 16, 0, 0, 0, 1, 1, 2, 3, 4}), "read OpenFlow body: truncated OpenFlow message"},
      {Raw({6, 20, 0, 6, 0, 0, 0, 1}), "OpenFlow message length 6 is shorter than header length 8"},
  };
  for (const auto& c : cases) {
    std::stringstream in(c.input);
    try {
      ReadOpenFlowFrame(in);
      ADD_FAILURE() << "no error for: " << c.error;
    } catch (const ::corvane::errors::Error& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
  // An empty stream is the clean-end case, not a truncated header.
  std::stringstream empty;
  EXPECT_FALSE(ReadOpenFlowFrame(empty).has_value());
}

TEST(Framing, ParseMessageRefusesOtherVersions) {
  auto barrier = of::NewBarrierRequest()->MarshalBinary();
  // Changing only the version byte shows the version check runs before parsing.
  barrier[0] = 4;
  try {
    ParseMessage(barrier);
    FAIL();
  } catch (const ::corvane::errors::Error& e) {
    EXPECT_EQ(e.Message(), "received unsupported OpenFlow version: 4");
  }
  barrier[0] = 6;
  // Version 6 with type byte 22, a slot ResolveType lists as unknown, passes the version check but
  // must still fail inside the parser.
  barrier[1] = 22;
  EXPECT_THROW(ParseMessage(barrier), ::corvane::errors::Error);
}

TEST(MessageHelpers, XidsTypesAndEquality) {
  auto flow = of::NewFlowMod();
  flow->Header.Xid = 0x01020304;
  EXPECT_EQ(GetMessageXID(*flow), 0x01020304u);
  auto raw = flow->MarshalBinary();
  EXPECT_EQ(GetRawMessageXID(raw), 0x01020304u);
  EXPECT_EQ(GetRawMessageType(raw), of::kTypeFlowMod);

  EXPECT_TRUE(EqualMessage(nullptr, nullptr));
  EXPECT_FALSE(EqualMessage(nullptr, flow));
  auto other = of::NewFlowMod();
  other->Header.Xid = flow->Header.Xid;
  EXPECT_TRUE(EqualMessage(flow, other));
  // Changing one field changes the encoding, so equality no longer holds.
  other->Priority = 1;
  EXPECT_FALSE(EqualMessage(flow, other));

  EXPECT_EQ(ResolveType(22), "UNKNOWN");
  EXPECT_EQ(ResolveType(23), "UNKNOWN");
  EXPECT_EQ(ResolveType(36), "UNKNOWN");
  EXPECT_EQ(ResolveType(33), "OFPT_BUNDLE_CONTROL");
  EXPECT_EQ(ResolveType(0), "OFPT_HELLO");
  // TypeName strips the namespaces from the demangled dynamic type.
  EXPECT_EQ(TypeName(flow.get()), "FlowMod");
  EXPECT_EQ(TypeName(nullptr), "nil");
}

// A message whose encoding fails.
class Unencodable : public Message {
 public:
  uint16_t Len() const override { return 8; }
  // Len claims a header-sized message while MarshalBinary always throws, so every helper that
  // encodes takes its failure path.
  Bytes MarshalBinary() override { throw ::corvane::errors::New("cannot encode"); }
  void UnmarshalBinary(ByteView) override {}
};

TEST(MessageHelpers, UnencodableMessages) {
  Unencodable u;
  EXPECT_EQ(GetMessageXID(u), 0u);
  // Two messages of the same type are still unequal, because EqualMessage treats an encoding
  // failure as a mismatch.
  EXPECT_FALSE(EqualMessage(std::make_shared<Unencodable>(), std::make_shared<Unencodable>()));
  std::stringstream out;
  try {
    WriteMessage(out, u);
    FAIL();
  } catch (const ::corvane::errors::Error& e) {
    EXPECT_EQ(e.Message(), "marshalling message: cannot encode");
  }
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd::controller
