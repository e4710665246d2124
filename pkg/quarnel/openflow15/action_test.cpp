/*
 * Checks the action and instruction codecs against fixed wire bytes. Each standard action built by
 * its New helper must marshal to the expected hex, report a Len() equal to that size, and come
 * back through DecodeAction to the same bytes. Kinds made only by decoding are checked by round
 * trip alone. Decode failures are checked by their error text and by whether a log record is
 * written. Instruction tests cover goto-table, write-metadata and action lists, how AddAction
 * orders and rejects actions, and how DecodeInstr bounds an action list by the instruction's
 * length.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;

// The copy-field cases use two named ids and one experimenter id so both id widths reach the wire:
// 12 fixed bytes plus two 4-byte ids plus 4 pad gives 0x18, while two 8-byte ids give 12 + 16 + 4
// = 0x20.
TEST(StandardActions, GoldenBytes) {
  OxmId src4 = FindOxmIdByName("NXM_NX_REG0", false);
  OxmId dst4 = FindOxmIdByName("NXM_NX_REG1", false);
  OxmId onf;
  onf.Class = 0xffff;
  onf.Field = 42;
  onf.Length = 2;
  onf.ExperimenterID = kOnfExperimenterId;
  struct Case {
    const char* name;
    ActionPtr a;
    const char* hex;
  };
  // Each hex string is type, length, then body; output to port 1 is type 0, length 16, the 4-byte
  // port, a 2-byte max length and 6 pad bytes. NewActionOutput gives the controller port a max
  // length of 0xffff and port 1 a max length of 0. Set-field pads its OXM to 16: 4 + 4 + 4 = 12
  // and 4 + 4 + 6 = 14 both round up, while the masked 4-byte value fills 16 exactly.
  const Case cases[] = {
      {"output controller", NewActionOutput(0xfffffffd), "00000010 fffffffd ffff 000000000000"},
      {"output port 1", NewActionOutput(1), "00000010 00000001 0000 000000000000"},
      {"push vlan", NewActionPushVlan(0x8100), "00110008 81000000"},
      {"push mpls", NewActionPushMpls(0x8847), "00130008 88470000"},
      {"set queue", NewActionSetQueue(7), "00150008 00000007"},
      {"group", NewActionGroup(9), "00160008 00000009"},
      {"set field 4-byte", NewActionSetField(NewIpv4DstField(FromHex("0a000001"))),
       "00190010 80001804 0a000001 00000000"},
      {"set field 6-byte", NewActionSetField(NewEthSrcField(FromHex("001122334455"))),
       "00190010 80000806 001122334455 0000"},
      {"set field masked 4-byte", NewActionSetField(NewIpv4DstField(FromHex("0a000001"), FromHex("ffffff00"))),
       "00190010 80001908 0a000001 ffffff00"},
      {"copy field 4-byte ids", NewActionCopyField(16, 0, 8, src4, dst4),
       "001c0018 0010 0000 0008 0000 00010004 00010204 00000000"},
      {"copy field 8-byte ids", NewActionCopyField(1, 2, 3, onf, onf),
       "001c0020 0001 0002 0003 0000 ffff5402 4f4e4600 ffff5402 4f4e4600 00000000"},
  };
  for (const auto& c : cases) {
    Bytes wire = c.a->MarshalBinary();
    EXPECT_EQ(Hex(wire), Hex(FromHex(c.hex))) << c.name;
    // Len() must equal the encoded size because action lists are walked by stepping over each
    // action's Len().
    EXPECT_EQ(c.a->Len(), wire.size()) << c.name;
    ActionPtr back = DecodeAction(wire);
    // Comparing re-encoded bytes checks every decoded field without per-type accessors.
    EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire)) << c.name;
  }
}

// These types have no constructor helper, so only decode then re-encode is checked. The generic
// 8-byte kinds keep the decoded type, so pop-VLAN (0x12), copy-TTL-out (0x0b) and pop-PBB (0x1b)
// return with their own type numbers.
TEST(StandardActions, DecodedOnlyKindsRoundTrip) {
  for (const char* hex : {"00120008 00000000", "000f0008 40000000", "000b0008 00000000", "001b0008 00000000",
                          "00140008 88470000", "00170008 05000000", "001d0008 00000003", "001a0008 88e70000"}) {
    Bytes wire = FromHex(hex);
    EXPECT_EQ(Hex(DecodeAction(wire)->MarshalBinary()), Hex(wire)) << hex;
  }
}

TEST(StandardActions, DecodeErrors) {
  std::vector<std::string> logged;
  // The sink records log messages, showing that the short experimenter record and the unknown type
  // fail without a log record, while the cut output record fails inside its unmarshal step and
  // logs once.
  util::SetLogSink([&](const util::LogRecord& r) { logged.push_back(r.message); });
  EXPECT_EQ(ErrorOf([] { DecodeAction(FromHex("ffff0010 00002320 00")); }),
            "the []byte is too short to decode OpenFlow experimenter message");
  EXPECT_EQ(ErrorOf([] { DecodeAction(FromHex("00050008 00000000")); }), "DecodeAction unknown type: 5");
  EXPECT_TRUE(logged.empty());
  // The header declares 16 bytes but only 12 are given, so ActionOutput's own size check throws.
  EXPECT_EQ(ErrorOf([] { DecodeAction(FromHex("00000010 00000001 ffff0000")); }),
            "The []byte the wrong size to unmarshal an ActionOutput message.");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Failed to unmarshal");
  // Clearing the sink stops it from calling the lambda that refers to this test's local vector.
  util::SetLogSink(nullptr);

  // The set-queue record declares 8 bytes but only 6 are given.
  EXPECT_EQ(ErrorOf([] { DecodeAction(FromHex("00150008 0000")); }),
            "The []byte the wrong size to unmarshal an ActionEnqueue message.");
  // A length field that disagrees with the record would misplace the next
  // action of the list.
  EXPECT_NE(ErrorOf([] { DecodeAction(FromHex("00160010 00000001 00000000 00000000")); }), "");
  // Foreign experimenters and known-but-undecoded Nicira subtypes fail.
  EXPECT_NE(ErrorOf([] { DecodeAction(FromHex("ffff0010 00001234 0001 000000000000")); }), "");
  // This has the Nicira experimenter id with a subtype that DecodeNxAction does not decode.
  EXPECT_NE(ErrorOf([] { DecodeAction(FromHex("ffff0010 00002320 0002 000000000000")); }), "");
  // A single byte cannot hold the 4-byte action header.
  EXPECT_NE(ErrorOf([] { DecodeAction(FromHex("00")); }), "");
}

// Goto-table is 8 bytes with the table id in byte 4. Write-metadata is 24 bytes, with the value
// and then the mask. An empty apply-actions is its 8-byte header, and adding a 16-byte output
// makes 24 in both the stored length and Len().
TEST(Instructions, GoldenBytes) {
  EXPECT_EQ(Hex(NewInstrGotoTable(5)->MarshalBinary()), "0001000805000000");
  EXPECT_EQ(Hex(NewInstrWriteMetadata(1, ~uint64_t(0))->MarshalBinary()),
            "00020018000000000000000000000001ffffffffffffffff");
  auto apply = NewInstrApplyActions();
  EXPECT_EQ(Hex(apply->MarshalBinary()), "0004000800000000");
  apply->AddAction(NewActionOutput(1), false);
  EXPECT_EQ(apply->InstructionHeader.Length, 24);
  EXPECT_EQ(apply->Len(), 24);
  EXPECT_EQ(Hex(apply->MarshalBinary()), Hex(FromHex("00040018 00000000 00000010 00000001 0000 000000000000")));
}

TEST(Instructions, AddActionOrderAndUnsupported) {
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionGroup(1), false);
  apply->AddAction(NewActionGroup(2), false);
  // Passing true puts the action at the front and false appends it, so adding 1, 2, then 3 at the
  // front gives 3, 1, 2.
  apply->AddAction(NewActionGroup(3), true);
  std::vector<uint32_t> order;
  for (auto& a : apply->Actions) order.push_back(std::dynamic_pointer_cast<ActionGroup>(a)->GroupId);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2}));

  auto go = NewInstrGotoTable(1);
  // An instruction without an action list throws, and its stored length stays at 8.
  EXPECT_EQ(ErrorOf([&] { go->AddAction(NewActionGroup(1), false); }), "Not supported on this instrction");
  EXPECT_EQ(go->InstructionHeader.Length, 8);
}

TEST(Instructions, Decode) {
  // Length 8 ends the list even when more bytes follow.
  auto instr = DecodeInstr(FromHex("00040008 00000000 00120008 00000000"));
  EXPECT_TRUE(std::dynamic_pointer_cast<InstrActions>(instr)->Actions.empty());

  auto clear = DecodeInstr(FromHex("00050008 00000000"));
  EXPECT_EQ(clear->Header().Type, 5);
  EXPECT_EQ(Hex(clear->MarshalBinary()), "0005000800000000");

  // Length 16 takes in the pop-VLAN after the 8-byte header as the single action.
  auto write = DecodeInstr(FromHex("00030010 00000000 00120008 00000000"));
  EXPECT_EQ(write->Header().Type, 3);
  EXPECT_EQ(ErrorOf([] { DecodeInstr(FromHex("00")); }), "data too short to decode Instruction");
  EXPECT_EQ(ErrorOf([] { DecodeInstr(FromHex("00080008 00000000")); }), "unknown Instrheader type: 8");
  // Types 6, 7 and 0xffff are not decoded here; only that some error is raised is checked.
  for (const char* hex : {"00060008 00000000", "00070008 00000000", "ffff0008 00000000"}) {
    EXPECT_NE(ErrorOf([&] { DecodeInstr(FromHex(hex)); }), "") << hex;
  }
  // Truncated or overlong lists, and fixed kinds cut short.
  for (const char* hex : {"00040020 00000000 00000010 00000001 0000000000000000", "0001000405", "000200180000",
                          "00040010 00000000 00000010 00000001 00000000"}) {
    EXPECT_NE(ErrorOf([&] { DecodeInstr(FromHex(hex)); }), "") << hex;
  }
  // An action list: pop-VLAN then output, the output read from offset 8.
  auto list = DecodeInstr(FromHex("00040020 00000000 00120008 00000000 00000010 00000002 0000 000000000000"));
  auto actions = std::dynamic_pointer_cast<InstrActions>(list);
  ASSERT_EQ(actions->Actions.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<ActionOutput>(actions->Actions[1])->Port, 2u);
  // The first action re-encodes with type 18, so the generic record kept the decoded type.
  EXPECT_EQ(Hex(actions->Actions[0]->MarshalBinary()), "0012000800000000");
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
