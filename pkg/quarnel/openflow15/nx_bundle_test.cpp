/*
 * Tests the experimenter-framed bundle bodies and the bundle-features bodies by building messages,
 * checking their bytes, parsing them back through Parse and re-marshalling to the same bytes.
 * Malformed inputs go to the decoders in case tables, where an empty expected error accepts any
 * error text. The features cases run through both the reply decoder and the request decoder, which
 * share the same 8-byte minimum and property walk.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/nx_bundle.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;

inline constexpr uint32_t kOnf = 0x4f4e4600;

// Wraps a body in an experimenter message with the vendor id above and the given experimenter
// type, which Parse uses to hand the body back as a bundle body type.
std::shared_ptr<VendorHeader> Onf(uint32_t subtype, util::MessagePtr body) {
  auto v = std::make_shared<VendorHeader>();
  v->Header = NewHeaderOfType(kTypeExperimenter);
  v->Vendor = kOnf;
  v->ExperimenterType = subtype;
  v->VendorData = std::move(body);
  return v;
}

TEST(ExperimenterBundles, ControlAndAddRoundTrip) {
  auto ctrl = std::make_shared<BundleControl>();
  ctrl->BundleID = 7;
  ctrl->Type = kBundleCommitRequest;
  ctrl->Flags = kBundleFlagAtomic | kBundleFlagOrdered;
  // Flags atomic|ordered show up as 0003 at offset 6, and the commit request type as 0004 at
  // offset 4.
  EXPECT_EQ(Hex(ctrl->MarshalBinary()), "0000000700040003");
  Bytes wire = Onf(kOnfExperimenterBundleControl, ctrl)->MarshalBinary();
  // 16 bytes of experimenter frame plus the 8-byte control body.
  EXPECT_EQ(wire.size(), 24u);
  auto parsed = std::dynamic_pointer_cast<VendorHeader>(Parse(wire));
  ASSERT_TRUE(parsed);
  auto got_ctrl = std::dynamic_pointer_cast<BundleControl>(parsed->VendorData);
  ASSERT_TRUE(got_ctrl);
  EXPECT_EQ(got_ctrl->Flags, 3);

  BundleControl extra;
  // Twelve bytes are given; the trailing four are ignored, and re-marshalling yields only the
  // 8-byte body.
  extra.UnmarshalBinary(FromHex("00000009 0000 0001 deadbeef"));
  EXPECT_EQ(extra.BundleID, 9u);
  EXPECT_EQ(Hex(extra.MarshalBinary()), "0000000900000001");
  BundleControl cut;
  // Seven bytes fall short of the 8-byte minimum.
  EXPECT_EQ(ErrorOf([&] { cut.UnmarshalBinary(FromHex("00000009 0000 00")); }),
            "the []byte is too short to unmarshal a full BundleControl message");

  auto fm = NewFlowMod();
  fm->Priority = 5;
  fm->Match.AddField(NewInPortField(3));
  auto add = std::make_shared<BundleAdd>();
  add->BundleID = 7;
  add->Flags = kBundleFlagAtomic;
  add->Message = fm;
  auto prop = std::make_shared<BundlePropertyExperimenter>();
  prop->Type = 0xffff;
  prop->ExperimenterID = 0x2320;
  prop->ExperimenterType = 1;
  prop->data = FromHex("01020304");
  add->Properties.push_back(prop);
  wire = Onf(kOnfExperimenterBundleAdd, add)->MarshalBinary();
  Bytes fm_wire = fm->MarshalBinary();
  // Frame 16, add head 8, the flow mod, and a 16-byte property made of a 12-byte head and 4
  // payload bytes.
  EXPECT_EQ(wire.size(), 16 + 8 + fm_wire.size() + 16);
  // The property's length is that of what is written.
  EXPECT_EQ(Hex(Bytes(wire.end() - 16, wire.end())), "ffff001000002320" "0000000101020304");
  parsed = std::dynamic_pointer_cast<VendorHeader>(Parse(wire));
  ASSERT_TRUE(parsed);
  auto got_add = std::dynamic_pointer_cast<BundleAdd>(parsed->VendorData);
  ASSERT_TRUE(got_add);
  EXPECT_EQ(got_add->BundleID, 7u);
  ASSERT_TRUE(std::dynamic_pointer_cast<FlowMod>(got_add->Message));
  ASSERT_EQ(got_add->Properties.size(), 1u);
  EXPECT_EQ(Hex(got_add->Properties[0]->data), "01020304");
  // Re-marshalling the parsed message must reproduce the input bytes exactly.
  EXPECT_EQ(Hex(parsed->MarshalBinary()), Hex(wire));
}

TEST(ExperimenterBundles, MalformedAddsAreRefused) {
  struct Case {
    const char* name;
    const char* hex;
    const char* error;  // "" for any error
  };
  // Each case breaks one bound of BundleAdd's decoder: a carried message Parse rejects, a message
  // length past the bytes left, a property shorter than its 12-byte head, a property length beyond
  // the body or below 12, and a body under the 16-byte minimum.
  const Case cases[] = {
      {"message that does not parse", "00000001 0000 0001 06160008 00000001",
       "failed to parse BundleAdd's Message: An unknown v1.5 packet type was received. Parse function will discard "
       "data."},
      {"message length past the body", "00000001 0000 0001 06140010 00000001", ""},
      {"property head cut", "00000001 0000 0001 06140008 00000001 ffff000c 0000", ""},
      {"property length past the body", "00000001 0000 0001 06140008 00000001 ffff0014 00002320 00000001", ""},
      {"property length below its head", "00000001 0000 0001 06140008 00000001 ffff0004 00002320 00000001", ""},
      {"no message", "00000001 0000 0001", ""},
  };
  for (const auto& c : cases) {
    BundleAdd add;
    std::string err = ErrorOf([&] { add.UnmarshalBinary(FromHex(c.hex)); });
    if (*c.error) {
      EXPECT_EQ(err, c.error) << c.name;
    } else {
      EXPECT_NE(err, "") << c.name;
    }
  }
  BundleAdd barrier;
  // The carried message ends exactly at the body's end, so no properties are decoded.
  barrier.UnmarshalBinary(FromHex("00000001 0000 0001 06140008 00000001"));
  EXPECT_TRUE(barrier.Properties.empty());
}

BundleFeaturesPropTime SampleTime() {
  BundleFeaturesPropTime t;
  t.Header.Type = kBundleFeaturesPropTime;
  // 1000 nanoseconds appear as 000003e8 in the expected encoding below.
  t.SchedAccuracy.NanoSeconds = 1000;
  t.SchedMaxFuture.Seconds = 60;
  t.SchedMaxPast.Seconds = 30;
  t.Timestamp.Seconds = 0x5f000000;
  return t;
}

TEST(BundleFeatures, BodiesRoundTrip) {
  BundleFeaturesPropTime t = SampleTime();
  Bytes tb = t.MarshalBinary();
  EXPECT_EQ(tb.size(), 72u);
  // Header type 1 with length 0x48 (72) and four zero bytes, then each time as 8 bytes of seconds,
  // 4 of nanoseconds and 4 zero bytes.
  EXPECT_EQ(Hex(tb), Hex(FromHex("00010048 00000000"
                                 "0000000000000000 000003e8 00000000"
                                 "000000000000003c 00000000 00000000"
                                 "000000000000001e 00000000 00000000"
                                 "000000005f000000 00000000 00000000")));

  auto reply = std::make_shared<MultipartReply>();
  reply->Header = NewHeaderOfType(kTypeMultipartReply);
  reply->Type = kMultipartBundleFeatures;
  auto features = NewBundleFeatures();
  features->Capabilities = 0x7;
  // The copy keeps t's fields, and marshalling sets its header length to 72.
  features->Properties.push_back(std::make_shared<BundleFeaturesPropTime>(t));
  auto exp = std::make_shared<PropExperimenter>();
  exp->Header.Type = 0xffff;
  exp->Experimenter = 0x2320;
  exp->ExpType = 9;
  features->Properties.push_back(exp);
  reply->Body.push_back(features);
  Bytes wire = reply->MarshalBinary();
  auto got = std::dynamic_pointer_cast<MultipartReply>(Parse(wire));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Body.size(), 1u);
  auto f = std::dynamic_pointer_cast<BundleFeatures>(got->Body[0]);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Capabilities, 7);
  ASSERT_EQ(f->Properties.size(), 2u);
  // The first property comes back as the time property, which shows the type-1 dispatch of the
  // shared property walk.
  EXPECT_EQ(std::dynamic_pointer_cast<BundleFeaturesPropTime>(f->Properties[0])->SchedMaxFuture.Seconds, 60u);
  EXPECT_EQ(Hex(got->MarshalBinary()), Hex(wire));

  auto req = NewMpRequest(kMultipartBundleFeatures);
  auto body = std::make_shared<BundleFeaturesRequest>();
  body->FeaturesRequestFlag = 0x1;
  body->Properties.push_back(std::make_shared<BundleFeaturesPropTime>(t));
  req->Body.push_back(body);
  wire = req->MarshalBinary();
  auto got_req = std::dynamic_pointer_cast<MultipartRequest>(Parse(wire));
  ASSERT_TRUE(got_req);
  ASSERT_EQ(got_req->Body.size(), 1u);
  EXPECT_EQ(Hex(got_req->MarshalBinary()), Hex(wire));

  BundleFeatures bare;
  // An 8-byte body with nothing after the fixed part yields no properties.
  bare.UnmarshalBinary(FromHex("0003 000000000000"));
  EXPECT_EQ(bare.Capabilities, 3);
  EXPECT_TRUE(bare.Properties.empty());
}

TEST(BundleFeatures, MalformedBodiesAreRefused) {
  Bytes time = SampleTime().MarshalBinary();
  std::string time_hex = Hex(time);
  // Dropping 8 hex digits removes 4 bytes, leaving 68 while the header still says 72.
  std::string cut_time = time_hex.substr(0, time_hex.size() - 8);
  // Header length 0x50 (80) with 8 more zero bytes appended, so the bytes are all present but the
  // length is not 72.
  std::string long_time = "00010050" + time_hex.substr(8) + "0000000000000000";
  struct Case {
    const char* name;
    std::string hex;
    const char* error;  // "" for any error
  };
  // "fixed part cut" has 4 bytes, under 8; the experimenter property claims 16 bytes but only 12
  // follow; "property header cut" leaves 2 bytes.
  const Case cases[] = {
      {"unknown property type", "0001 000000000000 00020008 00000000", "An unknown property type was received"},
      {"fixed part cut", "0001 0000", ""},
      {"time property cut", "0001 000000000000 " + cut_time, ""},
      {"time property of another length", "0001 000000000000 " + long_time, ""},
      {"experimenter property cut", "0001 000000000000 ffff0010 00002320 00000001", ""},
      {"property header cut", "0001 000000000000 ffff", ""},
  };
  for (const auto& c : cases) {
    BundleFeatures f;
    std::string err = ErrorOf([&] { f.UnmarshalBinary(FromHex(c.hex)); });
    if (*c.error) {
      EXPECT_EQ(err, c.error) << c.name;
    } else {
      EXPECT_NE(err, "") << c.name;
    }
    BundleFeaturesRequest r;
    // Every case must fail for the request body too, since it has the same 8-byte minimum and the
    // same property decoder.
    EXPECT_NE(ErrorOf([&] { r.UnmarshalBinary(FromHex(c.hex)); }), "") << "request: " << c.name;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
