/*
 * Drives the OpenFlow 1.5 codec through Parse and MarshalBinary. Hex is decoded, the result is
 * downcast to its concrete message type, its fields are checked, and the bytes marshalled back are
 * compared with the input. Constructors are checked against golden bytes with the xid cleared by
 * NoXid, because they draw ids from a process-wide counter that earlier tests advance. Failures go
 * through ErrorOf, and tests either compare the exact thrown text or only check that something was
 * thrown. The first test installs a log sink to count info records and removes it again, so later
 * tests run with no sink.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;

// The bytes of a message with its xid zeroed, so that golden bytes do not
// depend on the process-wide counter.
template <typename M>
std::string NoXid(M& msg) {
  Bytes b = msg.MarshalBinary();
  // Bytes 4 to 7 of every header hold the xid; the bound on size keeps a message shorter than 8
  // bytes from being written past its end.
  for (int i = 4; i < 8 && i < int(b.size()); ++i) b[i] = 0;
  return Hex(b);
}

TEST(Parse, HeaderOnlyAndUnknownTypes) {
  std::vector<std::string> infos;
  // The sink collects messages at verbosity 7, the same level meter-mod marshalling logs at, so
  // each Parse leaves its "Parsing" and "Parsed" records here.
  util::SetLogSink([&](const util::LogRecord& r) { infos.push_back(r.message); }, 7);
  // Version 6, type 2, length 8, xid 0x2a = 42: a header-only echo that comes back as a Header.
  auto echo = std::dynamic_pointer_cast<Header>(Parse(FromHex("06020008 0000002a")));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Type, 2);
  EXPECT_EQ(echo->Xid, 42u);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "Parsing Openflow15 message"), 1);
  EXPECT_EQ(std::count(infos.begin(), infos.end(), "Parsed Openflow15 message"), 1);
  // Each of these type codes is refused before the success record, so "Parsed" is never logged;
  // byte 1, the type, is patched into an otherwise valid 8-byte header.
  for (int type : {22, 23, 30, 36}) {
    infos.clear();
    Bytes b = FromHex("06000008 00000001");
    b[1] = static_cast<uint8_t>(type);
    EXPECT_EQ(ErrorOf([&] { Parse(b); }), "An unknown v1.5 packet type was received. Parse function will discard data.");
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Parsed Openflow15 message"), 0);
  }
  util::SetLogSink(nullptr);
  // Two bytes are too few for the 8-byte header, so Parse throws.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("0602")); }), "");
}

TEST(Parse, HeaderOnlyLengthsAndEchoData) {
  // An echo keeps the data behind its header and gives back the same bytes.
  Bytes wire = FromHex("0602000c 00000007 deadbeef");
  // Length 0x0c = 12 is the 8-byte header plus 4 bytes of data.
  auto echo = std::dynamic_pointer_cast<Echo>(Parse(wire));
  ASSERT_TRUE(echo);
  EXPECT_EQ(Hex(echo->Data), "deadbeef");
  EXPECT_EQ(echo->MarshalBinary(), wire);
  EXPECT_EQ(echo->Len(), 12);
  // The length field must lie inside the input and cover the header.
  for (const char* hex : {"0602000c 00000007 dead", "06140010 00000007", "06150004 00000007", "06030006 00000007"}) {
    // In order: 12 bytes claimed with 10 given, 16 claimed with 8 given, then lengths 4 and 6 that
    // fall short of the 8-byte header.
    EXPECT_NE(ErrorOf([&] { Parse(FromHex(hex)); }), "") << hex;
  }
  // Type 0x15 is parsed as header-only, so it yields a bare Header carrying its xid 9.
  auto barrier = std::dynamic_pointer_cast<Header>(Parse(FromHex("06150008 00000009")));
  ASSERT_TRUE(barrier);
  EXPECT_EQ(barrier->Xid, 9u);
}

TEST(Parse, ErrorsAndExperimenterMessages) {
  // Length 0x10 = 16: the 8-byte header, 2-byte type 5, 2-byte code 2 and 4 bytes of data.
  Bytes err = FromHex("06010010 00000007 0005 0002 01020304");
  auto e = std::dynamic_pointer_cast<ErrorMsg>(Parse(err));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, 5);
  EXPECT_EQ(e->Code, 2);
  EXPECT_EQ(Hex(e->Data.Unread()), "01020304");
  EXPECT_EQ(Hex(e->MarshalBinary()), Hex(err));

  // Type 0xffff makes Parse build a VendorError: code 9, then the 4-byte experimenter id 0x2320,
  // then 4 data bytes, 20 bytes in all.
  Bytes verr = FromHex("06010014 00000007 ffff 0009 00002320 0a0b0c0d");
  auto v = std::dynamic_pointer_cast<VendorError>(Parse(verr));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ExperimenterID, 0x2320u);
  EXPECT_EQ(Hex(v->Error->Data.Unread()), "0a0b0c0d");
  EXPECT_EQ(Hex(v->MarshalBinary()), Hex(verr));

  // The header claims 0x14 = 20 bytes but only 16 are given.
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("06010014 00000007 0005 0002 01020304")); }),
            "data too short to unmarshal ErrorMsg");
  // Length 14 leaves 2 bytes after type and code, too few for the 4-byte experimenter id.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("0601000e 00000007 ffff 0002 0102")); }), "");

  // Type 4 with experimenter 0x2320, experimenter type 0x14 and no body, so VendorData stays empty
  // and all 16 bytes round-trip.
  Bytes vendor = FromHex("06040010 00000009 00002320 00000014");
  auto vh = std::dynamic_pointer_cast<VendorHeader>(Parse(vendor));
  ASSERT_TRUE(vh);
  EXPECT_FALSE(vh->VendorData);
  EXPECT_EQ(Hex(vh->MarshalBinary()), Hex(vendor));
  // 15 bytes, one short of the 16-byte experimenter header, fail with this exact text.
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("0604000f 00000009 00002320 000000")); }),
            "The []byte the wrong size to unmarshal an VendorHeader message.");
}

TEST(Constructors, EchoAndBarrierIds) {
  auto a = NewEchoRequest();
  auto b = NewEchoRequest();
  // Two constructors in a row draw consecutive xids.
  EXPECT_EQ(b->Xid, a->Xid + 1);
  EXPECT_EQ(a->Version, 6);
  EXPECT_EQ(a->Type, 2);
  EXPECT_EQ(NewEchoReply()->Type, 3);
  EXPECT_EQ(NewBarrierRequest()->Type, 20);
  // Parsing a message with a constructor draws one id; a header-only one
  // draws none.
  uint32_t before = NewEchoRequest()->Xid;
  // A header-only echo is parsed without drawing an xid.
  Parse(FromHex("06020008 00000001"));
  EXPECT_EQ(NewEchoRequest()->Xid, before + 1);
  // The features reply is built through its constructor and draws one id; with X the value of
  // before, the requests after the two parses get X+1 and X+3.
  Parse(FromHex("06060020 00000001 0000000000000001 00000000 fe 00 0000 00000000 00000000"));
  EXPECT_EQ(NewEchoRequest()->Xid, before + 3);
}

TEST(Messages, FeaturesConfigRoleAsync) {
  auto set = NewSetConfig();
  set->MissSendLen = 0xffff;
  // Type 9, length 12: flags 0 and miss-send length 0xffff.
  EXPECT_EQ(NoXid(*set), Hex(FromHex("0609000c 00000000 0000 ffff")));

  auto features = NewFeaturesReply();
  EXPECT_EQ(features->MarshalBinary().size(), 32u);
  auto parsed = std::dynamic_pointer_cast<SwitchFeatures>(
      Parse(FromHex("06060020 00000001 0000000000000001 00000100 fe 00 0000 00000047 ffffffff")));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Reserved, 0u);
  EXPECT_EQ(parsed->NumTables, 0xfe);
  EXPECT_EQ(parsed->Capabilities, 0x47u);

  auto role = NewRoleRequest();
  role->Role = 2;
  role->GenerationId = 1;
  // Length 0x18 = 24: role 2 in 4 bytes, 4 pad bytes, then the 8-byte generation id.
  EXPECT_EQ(NoXid(*role), Hex(FromHex("06180018 00000000 00000002 0000 0000 0000000000000001")));

  auto async = NewSetAsync();
  auto reason = std::make_shared<AsyncConfigPropReasons>();
  reason->Header.Type = 1;
  reason->Mask = 5;
  async->Properties.push_back(reason);
  Bytes aw = async->MarshalBinary();
  // Type 0x1c, length 16: the 8-byte header plus one 8-byte reasons property of type 1, length 8,
  // mask 5.
  EXPECT_EQ(Hex(Bytes(aw.begin(), aw.begin() + 4)), "061c0010");
  EXPECT_EQ(Hex(Bytes(aw.begin() + 8, aw.end())), "0001000800000005");
  auto back = std::dynamic_pointer_cast<Async_Config>(Parse(aw));
  ASSERT_EQ(back->Properties.size(), 1u);

  // A header-only message of type 0x1b parses with an empty property list.
  auto empty = std::dynamic_pointer_cast<Async_Config>(Parse(FromHex("061b0008 00000001")));
  EXPECT_TRUE(empty->Properties.empty());
  // Property type 0x10 is not one the async parser knows.
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("061b0010 00000001 00100008 00000001")); }),
            "An unknown property type was received");
  // An experimenter property keeps its data and the walk lands after its
  // padding.
  Bytes exp = FromHex("061c0020 00000001 ffff000b 00002320 000000 00000000 00 0002000800000003");
  auto withexp = std::dynamic_pointer_cast<Async_Config>(Parse(exp));
  ASSERT_EQ(withexp->Properties.size(), 2u);
  EXPECT_EQ(Hex(withexp->MarshalBinary()), Hex(exp));
}

TEST(Messages, PacketInAndPacketOut) {
  auto out = NewPacketOut();
  // 24 bytes: buffer id 0xffffffff, actions length 0, 2 pad bytes, then an empty match of length 4
  // padded to 8.
  EXPECT_EQ(NoXid(*out), Hex(FromHex("060d0018 00000000 ffffffff 0000 0000 00010004 00000000")));
  out->AddAction(NewActionOutput(1));
  // One output action is 16 bytes, so ActionsLen becomes 16 and the message 24 + 16 = 40.
  EXPECT_EQ(out->ActionsLen, 16);
  EXPECT_EQ(out->MarshalBinary().size(), 40u);

  auto in = NewPacketIn();
  EXPECT_EQ(in->MarshalBinary().size(), 34u);

  // Length 0x2e = 46: header 8, buffer id 4, total length 2, reason 1, table 3, cookie 8, a
  // 12-byte match padded to 16, the 2 bytes after the match, then 4 data bytes.
  Bytes pin = FromHex("060a002e 00000005 ffffffff 0040 01 03 0000000000000007 0001000c 80000004 00000002 00000000 "
                      "abcd aabbccdd");
  auto p = std::dynamic_pointer_cast<PacketIn>(Parse(pin));
  ASSERT_TRUE(p);
  // The 2 bytes after the match are kept and written back, so "abcd" survives the round trip.
  EXPECT_EQ(Hex(p->pad), "abcd");
  EXPECT_EQ(p->TableId, 3);
  EXPECT_EQ(Hex(p->MarshalBinary()), Hex(pin));

  // Length 0x30 = 48: header 8, buffer id 4, actions length 16, 2 pad bytes "abcd", an 8-byte
  // match, one 16-byte output action, then 8 data bytes.
  Bytes pout = FromHex("060d0030 00000005 ffffffff 0010 abcd 00010004 00000000 00000010 00000001 0000 000000000000 "
                       "0102030405060708");
  auto po = std::dynamic_pointer_cast<PacketOut>(Parse(pout));
  ASSERT_TRUE(po);
  ASSERT_EQ(po->Actions.size(), 1u);
  EXPECT_EQ(Hex(std::dynamic_pointer_cast<util::Buffer>(po->Data)->Unread()), "0102030405060708");
  Bytes again = po->MarshalBinary();
  // Unlike the packet-in, the packet-out writes its pad bytes at 14 and 15 as zero rather than as
  // parsed.
  EXPECT_EQ(again[14], 0);
  EXPECT_EQ(again[15], 0);

  // With actions length 0, everything after the match is data.
  Bytes no_actions = FromHex("060d0020 00000005 ffffffff 0000 0000 00010004 00000000 0102030405060708");
  auto na = std::dynamic_pointer_cast<PacketOut>(Parse(no_actions));
  EXPECT_TRUE(na->Actions.empty());
  EXPECT_EQ(std::dynamic_pointer_cast<util::Buffer>(na->Data)->Size(), 8u);
  // Actions length 0x40 = 64 runs past the 8 bytes after the match.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("060d0020 00000005 ffffffff 0040 0000 00010004 00000000 0102030405060708")); }),
            "");
}

TEST(Messages, FlowModAndFlowRemoved) {
  auto fm = NewFlowMod();
  // 56 bytes: two zero cookie words, table, command, timeouts, priority 0x8000, three all-ones
  // words, 4 zero bytes, then an empty 8-byte match.
  EXPECT_EQ(NoXid(*fm), Hex(FromHex("060e0038 00000000 0000000000000000 0000000000000000 00 00 0000 0000 8000 "
                                    "ffffffff ffffffff ffffffff 0000 0000 00010004 00000000")));
  fm->OutPort = 3;
  fm->OutGroup = 4;
  fm->Match.AddField(NewInPortField(1));
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(2), false);
  fm->AddInstruction(apply);
  fm->AddInstruction(NewInstrGotoTable(3));
  Bytes wire = fm->MarshalBinary();
  // Marshalling twice gives the same bytes, so marshal does not grow the message.
  EXPECT_EQ(Hex(fm->MarshalBinary()), Hex(wire));
  auto back = std::dynamic_pointer_cast<FlowMod>(Parse(wire));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->OutPort, 3u);
  EXPECT_EQ(back->OutGroup, 4u);
  ASSERT_EQ(back->Instructions.size(), 2u);
  // The parsed copy, with its apply-actions and goto-table instructions, marshals back to the same
  // bytes.
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));

  // A delete carries no instructions, so its length ends after the match.
  fm->Command = kFlowModDelete;
  // Same object with only Command changed: the instructions are still held but left out of the
  // bytes.
  Bytes del = fm->MarshalBinary();
  EXPECT_EQ(del.size(), 48u + fm->Match.Len());
  auto del_back = std::dynamic_pointer_cast<FlowMod>(Parse(del));
  EXPECT_TRUE(del_back->Instructions.empty());

  Bytes bad = wire;
  // The in-port match is 16 bytes after padding, so the first instruction's type lies at 48 + 16;
  // setting it to 9 makes the parser refuse it.
  bad[48 + 16] = 0;
  bad[48 + 17] = 9;  // instruction type 9
  EXPECT_EQ(ErrorOf([&] { Parse(bad); }), "unknown Instrheader type: 9");

  auto fr = NewFlowRemoved();
  auto duration = std::make_shared<TimeStatField>();
  duration->Header.Class = 0x8002;
  duration->Sec = 5;
  fr->AddField(duration);
  auto packets = std::make_shared<PBCountStatField>();
  packets->Header.Class = 0x8002;
  packets->Header.Field = 4;
  packets->Count = 9;
  fr->AddField(packets);
  Bytes frw = fr->MarshalBinary();
  // The head before the match is 24 bytes and the empty match 8, so stats start at 32; their
  // length 0x1c = 28 is 4 plus two 12-byte fields.
  EXPECT_EQ(Hex(Bytes(frw.begin() + 32, frw.begin() + 36)), "0000001c");  // stats at 32 with an empty match
  auto fr_back = std::dynamic_pointer_cast<FlowRemoved>(Parse(frw));
  ASSERT_EQ(fr_back->Stats.Fields.size(), 2u);
  EXPECT_EQ(Hex(fr_back->MarshalBinary()), Hex(frw));
}

TEST(Stats, BlockLayout) {
  Stats s;
  // An empty block has length 4 and is zero-padded to 8.
  EXPECT_EQ(Hex(s.MarshalBinary()), "0000000400000000");
  auto t = std::make_shared<TimeStatField>();
  s.AddField(t);
  Bytes one = s.MarshalBinary();
  EXPECT_EQ(one.size(), 16u);  // 4 + 12, already a multiple of 8
  EXPECT_EQ(s.Length, 16);
  s.Reserved = 7;
  // Changing a field after marshalling leaves the returned bytes as they were.
  EXPECT_EQ(one[0], 0);

  Stats odd;
  // Length 16: 4-byte head and one 12-byte time field, then 4 pad bytes outside the length; Len
  // reports 16.
  odd.UnmarshalBinary(FromHex("00000010 80020108 00000001 00000002 00000000"));
  ASSERT_EQ(odd.Fields.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<TimeStatField>(odd.Fields[0]));
  EXPECT_EQ(odd.Len(), 16);
  // Padding to a multiple of 8 lies outside Length and must be present.
  Stats three;
  for (int i = 0; i < 3; ++i) three.AddField(std::make_shared<TimeStatField>());
  Bytes three_wire = three.MarshalBinary();
  // Three 12-byte fields make 4 + 36 = 40, already a multiple of 8, so no pad follows.
  EXPECT_EQ(three_wire.size(), 40u);
  EXPECT_EQ(three.Length, 40);
  Stats two_fields;
  two_fields.AddField(std::make_shared<TimeStatField>());
  two_fields.AddField(std::make_shared<TimeStatField>());
  Bytes two_wire = two_fields.MarshalBinary();
  // Two fields make 4 + 24 = 28, which Length records, while the wire is padded to 32.
  EXPECT_EQ(two_wire.size(), 32u);
  EXPECT_EQ(two_fields.Length, 28);
  // The first 28 bytes lack that padding and are refused.
  EXPECT_NE(ErrorOf([&] { Stats().UnmarshalBinary(ByteView(two_wire).first(28)); }), "");
  EXPECT_EQ(ErrorOf([] { Stats().UnmarshalBinary(FromHex("0000000c 80020404 00000001 00000000")); }),
            "Received unknown Stats field: 2");
  // Length 16 with only 12 bytes given.
  EXPECT_NE(ErrorOf([] { Stats().UnmarshalBinary(FromHex("00000010 80020008 00000001")); }), "");
}


TEST(Messages, GroupMod) {
  auto g = NewGroupMod();
  // 24 bytes: command, type, pad, group id, bucket array length, pad, then command bucket id
  // 0xffffffff by default.
  EXPECT_EQ(NoXid(*g), Hex(FromHex("060f0018 00000000 0000 00 00 00000000 0000 0000 ffffffff")));
  EXPECT_EQ(g->CommandBucketId, 0xffffffffu);
  auto bucket_cmd = NewGroupMod();
  bucket_cmd->Command = 3;
  bucket_cmd->CommandBucketId = 7;
  bucket_cmd->MarshalBinary();
  // A chosen bucket id is kept through marshal rather than reset to the default.
  EXPECT_EQ(bucket_cmd->CommandBucketId, 7u);

  Bucket empty = NewBucket(7);
  EXPECT_EQ(empty.Length, 8);
  // An empty bucket is 8 bytes: length 8, action array length 0, pad, bucket id 7.
  EXPECT_EQ(Hex(empty.MarshalBinary()), "0008000000000007");

  Bucket b = NewBucket(1);
  b.AddAction(NewActionOutput(2));
  b.AddProperty(NewGroupBucketPropWeight(50));
  // 8-byte bucket head, a 16-byte output action and an 8-byte weight property: 32.
  EXPECT_EQ(b.Len(), 32);
  EXPECT_EQ(b.ActionArrayLen, 16);
  auto sel = std::make_shared<GroupMod>(*NewGroupMod());
  sel->Type = 1;  // select
  sel->GroupId = 9;
  sel->AddBucket(b);
  EXPECT_EQ(sel->BucketArrayLen, 32);
  sel->Properties.push_back(NewNTRSelectionMethod("hash", 0, {NewIpv4SrcField(FromHex("0a000001"))}));
  Bytes wire = sel->MarshalBinary();
  auto back = std::dynamic_pointer_cast<GroupMod>(Parse(wire));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Buckets.size(), 1u);
  ASSERT_EQ(back->Buckets[0].Properties.size(), 1u);
  ASSERT_EQ(back->Properties.size(), 1u);
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));

  auto dp = NewNTRSelectionMethod("dp_hash", 0, {});
  // A selection method with no fields is 40 bytes.
  EXPECT_EQ(dp->MarshalBinary().size(), 40u);
  EXPECT_EQ(dp->Length, 40);
  auto long_name = NewNTRSelectionMethod("abcdefghijklmnopqrst", 0, {});
  // Names longer than 16 bytes are cut to their first 16.
  EXPECT_EQ(std::string(long_name->SelectionMethod.begin(), long_name->SelectionMethod.end()), "abcdefghijklmnop");
  auto eth = NewNTRSelectionMethod("hash", 0, {NewEthSrcField(FromHex("001122334455"))});
  EXPECT_EQ(eth->MarshalBinary().size(), 56u);
  // One Ethernet source field adds 10 bytes, 40 + 10 = 50, which Length keeps while the wire is
  // padded to 56.
  EXPECT_EQ(eth->Length, 50);

  // Watch group keeps type 2; bucket property type 3 and group property
  // types other than experimenter are refused.
  Bucket watch;
  // Length 16: no actions, bucket id 1, then a type-2 property of 8 bytes with value 5.
  watch.UnmarshalBinary(FromHex("0010 0000 00000001 00020008 00000005"));
  EXPECT_EQ(std::dynamic_pointer_cast<GroupBucketPropWatch>(watch.Properties[0])->Header.Type, 2);
  EXPECT_EQ(ErrorOf([] { Bucket().UnmarshalBinary(FromHex("0010 0000 00000001 00030008 00000005")); }),
            "An unknown property type was received");
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("060f0020 00000001 0000 00 00 00000001 0000 0000 ffffffff 00010008 00000000")); }),
            "An unknown property type was received");
  // Buckets that run past the message are refused.
  EXPECT_NE(ErrorOf([] { Parse(FromHex("060f0020 00000001 0000 00 00 00000001 0040 0000 ffffffff 0008000000000001")); }),
            "");
}

// Experimenter properties of group, bucket and bundle property lists are
// padded to 8 outside their length, as the standard lays the lists out:
// a property of one or three data words is followed by 4 zero bytes, and the
// walk lands on the property after it.
TEST(Messages, ExperimenterPropertiesArePaddedInTheirLists) {
  // Builds an experimenter property with experimenter 0x2320, type 5 and the given data words.
  auto exp = [](std::vector<uint32_t> data) {
    auto p = std::make_shared<PropExperimenter>();
    p->Header.Type = 0xffff;
    p->Experimenter = 0x2320;
    p->ExpType = 5;
    p->Data = std::move(data);
    return p;
  };
  // Checks the size, finds the padded property by its hex, then requires Parse and marshal to
  // reproduce the wire.
  auto check = [](Bytes wire, size_t want_size, const std::string& padded_prop) {
    EXPECT_EQ(wire.size(), want_size);
    EXPECT_NE(Hex(wire).find(padded_prop), std::string::npos) << Hex(wire);
    auto back = Parse(wire);
    EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));
    return back;
  };
  // No data gives length 0x0c = 12 plus 4 pad bytes; two words give length 0x14 = 20 plus 4 pad
  // bytes.
  const std::string no_words = "ffff000c0000232000000005" "00000000";
  const std::string two_words = "ffff00140000232000000005" "0000000100000002" "00000000";

  auto ctrl = NewBundleCtrl(7, 4, 0);
  ctrl->Properties.push_back(exp({}));
  ctrl->Properties.push_back(exp({1, 2}));
  // 16-byte bundle control, the 12-byte property padded to 16, the 20-byte one padded to 24.
  auto cb = std::dynamic_pointer_cast<BundleCtrl>(check(ctrl->MarshalBinary(), 16 + 16 + 24, no_words));
  ASSERT_EQ(cb->Properties.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<PropExperimenter>(cb->Properties[1])->Data,
            (std::vector<uint32_t>{1, 2}));

  auto g = std::make_shared<GroupMod>(*NewGroupMod());
  g->GroupId = 3;
  Bucket b = NewBucket(1);
  b.AddAction(NewActionOutput(2));
  b.AddProperty(exp({1, 2}));
  b.AddProperty(NewGroupBucketPropWeight(50));
  g->AddBucket(b);
  g->Properties.push_back(exp({}));
  // 24-byte head, a bucket of 8 head, 16 action, 24 padded experimenter and 8 weight, then the
  // 16-byte padded group property: 96 bytes.
  auto gb = std::dynamic_pointer_cast<GroupMod>(check(g->MarshalBinary(), 24 + 8 + 16 + 24 + 8 + 16, two_words));
  ASSERT_EQ(gb->Buckets.size(), 1u);
  ASSERT_EQ(gb->Buckets[0].Properties.size(), 2u);
  // The weight property is found after the padded experimenter one, so the walk stepped over the
  // pad.
  EXPECT_TRUE(std::dynamic_pointer_cast<GroupBucketPropWeight>(gb->Buckets[0].Properties[1]));
  ASSERT_EQ(gb->Properties.size(), 1u);
  EXPECT_NE(Hex(g->MarshalBinary()).find(no_words), std::string::npos);
}

TEST(Messages, MeterMod) {
  auto m = NewMeterMod();
  // 16 bytes: command 0, flags 0, meter id 0.
  EXPECT_EQ(NoXid(*m), Hex(FromHex("061d0010 00000000 0000 0000 00000000")));
  auto drop = NewMeterBandDrop();
  drop->Header.Rate = 1000;
  drop->Header.BurstSize = 100;
  m->AddMeterBand(drop);
  Bytes wire = m->MarshalBinary();
  EXPECT_EQ(wire.size(), 32u);
  // Drop band: type 1, length 16, rate 1000, burst 100, 4 zero bytes.
  EXPECT_EQ(Hex(Bytes(wire.begin() + 16, wire.end())), Hex(FromHex("0001 0010 000003e8 00000064 00000000")));
  auto dscp = NewMeterBandDSCP();
  dscp->PrecLevel = 2;
  EXPECT_EQ(Hex(dscp->MarshalBinary()), Hex(FromHex("0002 0010 00000000 00000000 02000000")));
  m->Command = 2;
  // Command 2 leaves the bands out, so only the 16-byte head remains.
  EXPECT_EQ(m->MarshalBinary().size(), 16u);

  // The first band's length says 0x20, but the parser steps 16 bytes per band and finds the DSCP
  // band at byte 32; the message is 16 + 16 + 16 = 48.
  auto two = std::dynamic_pointer_cast<MeterMod>(
      Parse(FromHex("061d0030 00000001 0000 0001 00000005 0001 0020 000003e8 00000064 00000000 "
                    "0002 0010 000003e8 00000064 03000000")));
  ASSERT_EQ(two->MeterBands.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<MeterBandDSCP>(two->MeterBands[1])->PrecLevel, 3);
  // Band type 3 is not drop, DSCP or experimenter.
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("061d0020 00000001 0000 0001 00000005 0003 0010 000003e8 00000064 00000000")); }),
            "unknown MeterBandHeader type : 3");
  MeterBandExperimenter exp;
  // A default experimenter band marshals to 16 zero bytes, its length included.
  EXPECT_EQ(Hex(exp.MarshalBinary()), Hex(Bytes(16)));
}

TEST(Messages, Bundles) {
  auto ctrl = NewBundleCtrl(7, 4, 3);
  // 16 bytes: bundle id 7, type 4, flags 3.
  EXPECT_EQ(NoXid(*ctrl), Hex(FromHex("06210010 00000000 00000007 0004 0003")));
  auto time = std::make_shared<BundlePropTime>();
  time->Header.Type = 1;
  time->SchedTime.Seconds = 5;
  ctrl->Properties.push_back(time);
  Bytes cw = ctrl->MarshalBinary();
  // The time property is 24 bytes, so 16 + 24 = 40, and marshal writes that length back into the
  // property.
  EXPECT_EQ(cw.size(), 40u);
  EXPECT_EQ(time->Header.Length, 24);
  auto cback = std::dynamic_pointer_cast<BundleCtrl>(Parse(cw));
  ASSERT_EQ(cback->Properties.size(), 1u);
  EXPECT_EQ(Hex(cback->MarshalBinary()), Hex(cw));
  // Bundle property type 2 is refused.
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("06210018 00000001 00000007 0004 0003 00020008 00000000")); }),
            "An unknown property type was received");

  auto add = NewBndleAdd(7, 1);
  auto barrier = std::make_shared<Header>(NewHeaderOfType(kTypeBarrierRequest));
  // The inner barrier is a bare header whose length is set by hand to 8.
  barrier->Length = 8;
  add->Message = barrier;
  Bytes aw = add->MarshalBinary();
  // 16-byte bundle-add head plus the 8-byte inner message.
  EXPECT_EQ(aw.size(), 24u);
  // Bytes 8 to 15: bundle id 7, 2 pad bytes, flags 1.
  EXPECT_EQ(Hex(Bytes(aw.begin() + 8, aw.begin() + 16)), "0000000700000001");

  auto with_fm = NewBndleAdd(9, 3);
  auto fm = NewFlowMod();
  fm->Match.AddField(NewInPortField(1));
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(2), false);
  fm->AddInstruction(apply);
  with_fm->Message = fm;
  // The same time property object is shared with the control message above.
  with_fm->Properties.push_back(time);
  Bytes fw = with_fm->MarshalBinary();
  auto fback = std::dynamic_pointer_cast<BndleAdd>(Parse(fw));
  ASSERT_TRUE(fback);
  EXPECT_TRUE(std::dynamic_pointer_cast<FlowMod>(fback->Message));
  EXPECT_EQ(fback->Properties.size(), 1u);
  EXPECT_EQ(Hex(fback->MarshalBinary()), Hex(fw));

  // The inner message type 0x16 is unknown, and Parse reports it with the same text as for a
  // top-level message.
  EXPECT_EQ(ErrorOf([] { Parse(FromHex("06220018 00000001 00000007 0000 0001 06160008 00000002")); }),
            "An unknown v1.5 packet type was received. Parse function will discard data.");
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
