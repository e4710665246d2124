/*
 * Checks the framing of multipart requests and replies and the encoding of the flow bodies they
 * carry. Expected bytes are written as hex, with the transaction id zeroed by ZeroXid where it
 * would vary. Most cases decode the wire again through Parse or UnmarshalBinary and compare the
 * re-encoding byte for byte. Failures are checked through ErrorOf, which yields an error's
 * message, and ErrorRecords, which yields the log records written meanwhile, the last of them from
 * the outermost decoder.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/codec_testing.h"
#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::ErrorRecords;
using util::FromHex;
using util::Hex;
using util::ZeroXid;

// A description with every fixed field set, a one-field match, three statistics and two
// instructions, goto-table then apply-actions.
FlowDesc SampleFlowDesc() {
  FlowDesc d = NewFlowDesc();
  d.TableId = 3;
  d.Priority = 100;
  d.IdleTimeout = 10;
  d.HardTimeout = 20;
  d.Flags = 1;
  d.Importance = 2;
  d.Cookie = 0x1122334455667788;
  d.Match.AddField(NewInPortField(7));
  d.Stats.AddField(NewTimeStat(0, 5));
  d.Stats.AddField(NewCountStat(4, 9));
  d.Stats.AddField(NewCountStat(5, 900));
  d.AddInstruction(NewInstrGotoTable(4));
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(2), false);
  d.AddInstruction(apply);
  return d;
}

TEST(Multipart, RequestFraming) {
  auto req = NewMpRequest(kMultipartTableStats);
  // 16 bytes: header with length 0x0010 and the xid zeroed, then type 3, flags 0 and four pad
  // bytes.
  EXPECT_EQ(Hex(ZeroXid(req->MarshalBinary())), "0612001000000000" "0003" "0000" "00000000");
  auto other = NewMpRequest(kMultipartTableStats);
  // Each new request takes the next transaction id.
  EXPECT_EQ(other->Header.Xid, req->Header.Xid + 1);

  auto flows = NewMpRequest(kMultipartFlowDesc);
  flows->Flags = kMultipartMore;
  flows->Body.push_back(std::make_shared<FlowStatsRequest>(NewFlowStatsRequest()));
  Bytes wire = flows->MarshalBinary();
  // 56 = 16-byte multipart header + 32-byte fixed selection + 8-byte empty match; the header's
  // length reads 0x0038.
  ASSERT_EQ(wire.size(), 56u);
  // Flags 0001 is kMultipartMore; the default selection has out port and out group 0xffffffff, and
  // the empty match is type 1, length 4, padded to 8.
  EXPECT_EQ(Hex(ZeroXid(wire)), Hex(FromHex("0612003800000000 0001 0001 00000000"
                                            "00000000 ffffffff ffffffff 00000000"
                                            "0000000000000000 0000000000000000"
                                            "0001000400000000")));
  // Parse picks the message class from the header and the body class from the multipart type.
  auto back = std::dynamic_pointer_cast<MultipartRequest>(Parse(wire));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Flags, kMultipartMore);
  ASSERT_EQ(back->Body.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<FlowStatsRequest>(back->Body[0]));
  EXPECT_EQ(Hex(back->MarshalBinary()), Hex(wire));

  // Decoding a request appends to the bodies it held.
  back->UnmarshalBinary(wire);
  EXPECT_EQ(back->Body.size(), 2u);

  // A request of length 16 carries no body, whatever its type.
  for (uint16_t type : {0, 1, 12, 0xffff, 99}) {
    Bytes empty = FromHex("06120010 00000001 0000 0000 00000000");
    empty[8] = uint8_t(type >> 8);
    empty[9] = uint8_t(type);
    auto r = std::dynamic_pointer_cast<MultipartRequest>(Parse(empty));
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->Type, type);
    EXPECT_TRUE(r->Body.empty());
  }
}

TEST(Multipart, ReplyFramingAndDescription) {
  // A reply of length 16 decodes to no bodies, whatever its type.
  for (uint16_t type : {0, 17, 20, 0xffff}) {
    // Bytes 10-11 read 0001, so every reply here also carries kMultipartMore.
    Bytes empty = FromHex("06130010 00000001 0000 0001 00000000");
    empty[8] = uint8_t(type >> 8);
    empty[9] = uint8_t(type);
    auto r = std::dynamic_pointer_cast<MultipartReply>(Parse(empty));
    ASSERT_TRUE(r) << type;
    EXPECT_TRUE(r->Body.empty());
    EXPECT_EQ(r->Flags, kMultipartMore);
  }

  auto desc = NewDescStats();
  desc->MfrDesc[0] = 'a';
  desc->MfrDesc[1] = 'b';
  desc->MfrDesc[2] = 'c';
  desc->DPDesc[255] = 'z';
  Bytes desc_wire = desc->MarshalBinary();
  // The description record is 1056 bytes and DPDesc fills its last 256, so DPDesc[255] lands at
  // byte 1055.
  ASSERT_EQ(desc_wire.size(), 1056u);
  EXPECT_EQ(Hex(Bytes(desc_wire.begin(), desc_wire.begin() + 4)), "61626300");
  // Of MfrDesc's 256 bytes, three are set and 253 stay zero.
  EXPECT_EQ(std::count(desc_wire.begin(), desc_wire.begin() + 256, 0), 253);
  EXPECT_EQ(desc_wire[1055], 'z');

  MultipartReply reply;
  reply.Header = NewHeaderOfType(kTypeMultipartReply);
  reply.Type = kMultipartDesc;
  reply.Body.push_back(desc);
  Bytes wire = reply.MarshalBinary();
  // 1072 = 16-byte header + 1056-byte description, written as 0x0430 in the header.
  ASSERT_EQ(wire.size(), 1072u);
  EXPECT_EQ(Hex(Bytes(wire.begin(), wire.begin() + 4)), "06130430");
  auto back = std::dynamic_pointer_cast<MultipartReply>(Parse(wire));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Body.size(), 1u);
  auto desc_back = std::dynamic_pointer_cast<DescStats>(back->Body[0]);
  ASSERT_TRUE(desc_back);
  EXPECT_EQ(desc_back->MfrDesc, desc->MfrDesc);
  EXPECT_EQ(desc_back->DPDesc, desc->DPDesc);

  // Decoding a reply replaces the bodies it held, and only once all decoded.
  back->UnmarshalBinary(wire);
  EXPECT_EQ(back->Body.size(), 1u);
  // 0x0420 is 1056, leaving 1040 bytes after the header for a 1056-byte description.
  Bytes cut = wire;
  cut[2] = 0x04;
  cut[3] = 0x20;  // 1056: the description is cut
  EXPECT_NE(ErrorOf([&] { back->UnmarshalBinary(cut); }), "");
  EXPECT_EQ(back->Body.size(), 1u);

  // A description field longer than its room is cut at byte 1056.
  auto wide = NewDescStats();
  wide->DPDesc = Bytes(300, 'x');
  EXPECT_EQ(wide->MarshalBinary().size(), 1056u);
}

TEST(Multipart, FramingErrors) {
  struct Case {
    const char* name;
    std::string hex;
    std::string error;  // "" : any error
  };
  // Types 0x0014 and 0xffff have no reply body decoder, so their 8 body bytes fail, as do the 8
  // bytes of request type 3. Length 12 is under the 16-byte header, and length 32 exceeds the 16
  // bytes given. In the last case a body claiming 0x0018 = 24 bytes has only 16 of the message's
  // 32 left.
  const std::vector<Case> cases = {
      {"reply without a body kind", "06130018 00000001 0014 0000 00000000 0000000000000000",
       "reply structure is nil in MultipartReply UnmarshalBinary"},
      {"experimenter reply with bytes", "06130018 00000001 ffff 0000 00000000 0000000000000000",
       "reply structure is nil in MultipartReply UnmarshalBinary"},
      {"request without a body kind but with bytes", "06120018 00000001 0003 0000 00000000 0000000000000000",
       "multipart request of type 3 carries no body, but has 8 bytes after its header"},
      {"length below the fixed part", "0613000c 00000001 0000 0000", ""},
      {"length past the input", "06130020 00000001 0000 0000 00000000", ""},
      {"body cut by the message length",
       "06130020 00000001 0011 0000 00000000 0018 0000 00000000 00010004 00000000", ""},
  };
  for (const auto& c : cases) {
    std::string error = ErrorOf([&] { Parse(FromHex(c.hex)); });
    if (c.error.empty()) {
      EXPECT_NE(error, "") << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  // The last log record comes from the reply's body decoding, after the inner decoder's records.
  auto records = ErrorRecords([] {
    Parse(FromHex("06130020 00000001 0011 0000 00000000 0018 0000 00000000 00010004 00000000"));
  });
  EXPECT_EQ(records.back(), "Failed to unmarshal MultipartReply's Body");

  // More than a 16-bit length can carry is refused, not cut.
  auto big = NewMpRequest(kMultipartFlowStats);
  // 2000 default selections of 40 bytes each come to 80016 bytes with the header, past the 65535 a
  // 16-bit length holds.
  for (int i = 0; i < 2000; ++i) big->Body.push_back(std::make_shared<FlowStatsRequest>(NewFlowStatsRequest()));
  EXPECT_NE(ErrorOf([&] { big->MarshalBinary(); }), "");
}

TEST(FlowBodies, SelectionLayout) {
  FlowStatsRequest r = NewFlowStatsRequest();
  r.TableId = 0xff;
  r.Cookie = 0x0000000100000002;
  r.CookieMask = ~uint64_t(0);
  r.OutPort = 5;
  r.AddField(NewEthTypeField(0x0800));
  Bytes wire = r.MarshalBinary();
  // Table 0xff and three pad bytes, out port 5, out group 0xffffffff, four pad bytes, cookie and
  // mask. Then a match of type 1 and length 10: 4 header bytes, a 4-byte field header and the
  // 2-byte Ethernet type, padded with 6 zeros to 16.
  EXPECT_EQ(Hex(wire), Hex(FromHex("ff000000 00000005 ffffffff 00000000"
                                   "0000000100000002 ffffffffffffffff"
                                   "0001000a 80000a02 0800 000000000000")));
  FlowStatsRequest back = NewFlowStatsRequest();
  back.UnmarshalBinary(wire);
  EXPECT_EQ(back.TableId, 0xff);
  EXPECT_EQ(back.OutPort, 5u);
  EXPECT_EQ(back.Cookie, r.Cookie);
  EXPECT_EQ(back.CookieMask, r.CookieMask);
  ASSERT_EQ(back.Match.Fields.size(), 1u);
  EXPECT_EQ(Hex(back.MarshalBinary()), Hex(wire));

  // The aggregate selection has the same layout and a valid match even when
  // never set.
  AggregateStatsRequest agg;
  // Unlike NewFlowStatsRequest's defaults, out port and out group are 0 here.
  EXPECT_EQ(Hex(agg.MarshalBinary()), Hex(FromHex("00000000 00000000 00000000 00000000"
                                                  "0000000000000000 0000000000000000 0001000400000000")));

  // Dropping the last 8 bytes leaves 8 bytes for a match whose length says 10, so exactly one
  // record is written, by the match decoder.
  auto records = ErrorRecords([&] { AggregateStatsRequest().UnmarshalBinary(Bytes(wire.begin(), wire.end() - 8)); });
  EXPECT_EQ(records, std::vector<std::string>{"Failed to unmarshal AggregateStatsRequest's Match"});
  // 31 bytes is one short of the 32-byte fixed part.
  EXPECT_NE(ErrorOf([] { NewFlowStatsRequest().UnmarshalBinary(Bytes(31)); }), "");
}

TEST(FlowBodies, FlowDescRoundTrip) {
  FlowDesc d = SampleFlowDesc();
  Bytes wire = d.MarshalBinary();
  EXPECT_EQ(d.Length, wire.size());
  // Fixed 24 bytes: length, two pad bytes, table 3, a pad byte, priority 100, idle 10, hard 20,
  // flags 1, importance 2, cookie.
  EXPECT_EQ(Hex(Bytes(wire.begin(), wire.begin() + 24)),
            Hex(FromHex(fmt::format("{:04x}0000 03000064 000a0014 00010002 1122334455667788", wire.size()))));
  // Instructions follow the statistics, in the order added.
  size_t instr = 24 + d.Match.Len() + d.Stats.Len();
  // Goto-table: type 1, length 8, table 4, three pad bytes.
  EXPECT_EQ(Hex(Bytes(wire.begin() + instr, wire.begin() + instr + 8)), "0001000804000000");
  // The second instruction starts at instr + 8, so byte instr + 9 is the low byte of its type.
  EXPECT_EQ(wire[instr + 9], 4);  // apply-actions second

  FlowDesc back = NewFlowDesc();
  back.UnmarshalBinary(wire);
  EXPECT_EQ(back.Cookie, d.Cookie);
  EXPECT_EQ(back.Importance, 2);
  EXPECT_EQ(back.Stats.Fields.size(), 3u);
  ASSERT_EQ(back.Instructions.size(), 2u);
  EXPECT_EQ(Hex(back.MarshalBinary()), Hex(wire));

  // Length ending right after the statistics: no instructions.
  FlowDesc bare = SampleFlowDesc();
  bare.Instructions.clear();
  Bytes bare_wire = bare.MarshalBinary();
  Bytes padded = bare_wire;
  padded.insert(padded.end(), 16, 0xee);  // the next body, not ours to read
  FlowDesc bare_back = NewFlowDesc();
  // Decoding stops at the encoded Length, so the 16 trailing bytes are left unread.
  bare_back.UnmarshalBinary(padded);
  EXPECT_TRUE(bare_back.Instructions.empty());
  EXPECT_EQ(bare_back.Len(), bare_wire.size());

  // An unknown instruction type fails with the instruction decoder's error;
  // what was read before it stays.
  Bytes bad = wire;
  // Changes the first instruction's type from 1 to 8.
  bad[instr + 1] = 8;
  FlowDesc partial = NewFlowDesc();
  std::string error;
  auto records = ErrorRecords([&] { error = ErrorOf([&] { partial.UnmarshalBinary(bad); }); });
  EXPECT_EQ(error, "unknown Instrheader type: 8");
  EXPECT_EQ(records.back(), "Failed to unmarshal FlowDesc's Instructions");
  // Fields decoded before the instructions keep their values.
  EXPECT_EQ(partial.Cookie, d.Cookie);
}

TEST(FlowBodies, FlowStatsAndAggregate) {
  FlowStats s = NewFlowStats();
  s.TableId = 1;
  s.Reason = 1;
  s.Priority = 7;
  s.AddField(NewInPortField(3));
  Stats block;
  block.AddField(NewTimeStat(0, 1));
  s.Stats.push_back(block);
  // Two identical blocks, so decoding must split the statistics area into two.
  s.Stats.push_back(block);
  Bytes wire = s.MarshalBinary();
  EXPECT_EQ(s.Length, wire.size());
  // Length, two pad bytes, table 1, reason 1, priority 7.
  EXPECT_EQ(Hex(Bytes(wire.begin(), wire.begin() + 8)), fmt::format("{:04x}0000" "01010007", wire.size()));
  FlowStats back = NewFlowStats();
  back.UnmarshalBinary(wire);
  EXPECT_EQ(back.Stats.size(), 2u);
  EXPECT_EQ(Hex(back.MarshalBinary()), Hex(wire));

  // Length ending right after the match: no statistics.
  FlowStats bare = NewFlowStats();
  Bytes bare_wire = bare.MarshalBinary();
  // An empty FlowStats is its 8-byte fixed part and an 8-byte empty match, so Length is 0x0010.
  EXPECT_EQ(Hex(bare_wire), "0010000000000000" "0001000400000000");
  FlowStats bare_back = NewFlowStats();
  bare_back.UnmarshalBinary(bare_wire);
  EXPECT_TRUE(bare_back.Stats.empty());

  AggregateStatsReply agg;
  agg.AddField(NewCountStat(4, 10));
  Bytes agg_wire = agg.MarshalBinary();
  MultipartReply reply;
  reply.Header = NewHeaderOfType(kTypeMultipartReply);
  reply.Type = kMultipartAggregateStats;
  reply.Body.push_back(std::make_shared<AggregateStatsReply>(agg));
  // The aggregate body goes through a whole reply and back, and must re-encode to the bytes it had
  // on its own.
  auto parsed = std::dynamic_pointer_cast<MultipartReply>(Parse(reply.MarshalBinary()));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->Body.size(), 1u);
  EXPECT_EQ(Hex(parsed->Body[0]->MarshalBinary()), Hex(agg_wire));
}

TEST(FlowBodies, TruncatedBodiesAreErrors) {
  Bytes desc = SampleFlowDesc().MarshalBinary();
  FlowStats one = NewFlowStats();
  Stats block;
  block.AddField(NewTimeStat(0, 1));
  one.Stats.push_back(block);
  Bytes stats = one.MarshalBinary();
  struct Case {
    const char* name;
    bool flow_desc;
    Bytes wire;
  };
  // Copies the wire and sets one byte; byte 1 is the low byte of the record's 16-bit length, so
  // the high byte stays as encoded.
  auto with = [](Bytes b, size_t off, uint8_t v) {
    b[off] = v;
    return b;
  };
  // 24 + 16 + 8 = 48 is the 24-byte fixed part, the in-port match padded to 16, and 8 bytes into
  // the statistics. For FlowStats, 12 falls inside the 8-byte empty match at bytes 8 to 15.
  const std::vector<Case> cases = {
      {"desc cut inside its length", true, Bytes(desc.begin(), desc.end() - 8)},
      {"desc length below its fixed part", true, with(desc, 1, 16)},
      {"desc length inside an instruction", true, with(desc, 1, uint8_t(desc.size() - 4))},
      {"desc length inside the statistics", true, with(desc, 1, 24 + 16 + 8)},
      {"stats length inside a block", false, with(stats, 1, uint8_t(stats.size() - 4))},
      {"stats cut inside its length", false, Bytes(stats.begin(), stats.end() - 1)},
      {"stats length inside the match", false, with(stats, 1, 12)},
  };
  for (const auto& c : cases) {
    std::string error = c.flow_desc ? ErrorOf([&] { NewFlowDesc().UnmarshalBinary(c.wire); })
                                    : ErrorOf([&] { NewFlowStats().UnmarshalBinary(c.wire); });
    // Every case must fail with some error; its message is not checked.
    EXPECT_NE(error, "") << c.name;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
