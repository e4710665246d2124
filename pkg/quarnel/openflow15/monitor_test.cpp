/*
 * Checks the flow-monitor bodies against hand-written wire bytes, alone and inside multipart
 * messages. Encoding is compared byte for byte, and each Len is compared with the encoded size.
 * Decoding is checked by re-encoding what was parsed. The multipart walk is shown to pick each
 * reply body's kind by its event and to step over an abbreviated update by its fixed 8 bytes. Cut
 * or inconsistent lengths must raise errors rather than yield short values.
 */
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/monitor.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::ErrorOf;
using util::FromHex;
using util::Hex;
using util::ZeroXid;

// Starts a flow-monitor reply with no bodies; its 16-byte encoding serves as the front of
// hand-built reply bytes below.
std::shared_ptr<MultipartReply> MonitorReply() {
  auto r = std::make_shared<MultipartReply>();
  r->Header = NewHeaderOfType(kTypeMultipartReply);
  r->Type = kMultipartFlowMonitor;
  return r;
}

TEST(FlowMonitor, GoldenBytes) {
  auto full = NewFlowUpdateFull(kFlowUpdateAdded);
  full->TableId = 3;
  full->Reason = 1;
  full->IdleTimeout = 10;
  full->HardTimeout = 20;
  full->Priority = 100;
  full->Cookie = 0x1122334455667788;
  auto abbrev = NewFlowUpdateAbbrev();
  abbrev->Xid = 5;
  auto resumed = NewFlowUpdatePaused(kFlowUpdateResumed);
  FlowMonitorRequest req;
  req.MonitorId = 1;
  req.OutPort = 0xffffffff;
  req.OutGroup = 0xffffffff;
  req.Flags = 0x000f;
  req.TableId = 0xff;
  req.Command = 0;
  req.Match = NewMatch();
  auto with_instr = NewFlowUpdateFull(kFlowUpdateInitial);
  with_instr->AddInstruction(NewInstrGotoTable(7));

  struct Case {
    const char* name;
    util::Message* msg;
    const char* hex;
  };
  // Traced sizes: a full update is the 4-byte update header, 20 bytes of fixed fields and an
  // 8-byte empty match (type 1, length 4, padded to 8), giving 32 (0x20); the 8-byte goto-table
  // instruction makes it 40 (0x28). The request has no length field: 16 fixed bytes plus the
  // 8-byte match give 24.
  const Case cases[] = {
      {"full update, no instructions", full.get(),
       "00200001 03 01 000a 0014 0064 00000000 1122334455667788 00010004 00000000"},
      {"full update with goto-table", with_instr.get(),
       "00280000 00 00 0000 0000 0000 00000000 0000000000000000 00010004 00000000 00010008 07000000"},
      {"abbreviated", abbrev.get(), "00080004 00000005"},
      {"resumed", resumed.get(), "00080006 00000000"},
      {"monitor request", &req, "00000001 ffffffff ffffffff 000f ff 00 00010004 00000000"},
  };
  for (const auto& c : cases) {
    Bytes want = FromHex(c.hex);
    EXPECT_EQ(Hex(c.msg->MarshalBinary()), Hex(want)) << c.name;
    // Len must equal the encoded size, because the multipart walk steps from one body to the next
    // by Len.
    EXPECT_EQ(c.msg->Len(), want.size()) << c.name;
  }
  // Encoding also stores the computed length back into Header.Length, not only into the output
  // bytes.
  EXPECT_EQ(full->Header.Length, 32);
}

TEST(FlowMonitor, MultipartRoundTrips) {
  // The second body gets an in-port field so the two bodies differ in length; reaching the second
  // one depends on stepping by the first body's own Len.
  auto req = NewMpRequest(kMultipartFlowMonitor);
  for (uint32_t id : {1u, 2u}) {
    auto body = std::make_shared<FlowMonitorRequest>();
    body->MonitorId = id;
    body->Match = NewMatch();
    if (id == 2) body->Match.AddField(NewInPortField(9));
    req->Body.push_back(body);
  }
  Bytes wire = req->MarshalBinary();
  auto parsed = std::dynamic_pointer_cast<MultipartRequest>(Parse(wire));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->Body.size(), 2u);
  auto second = std::dynamic_pointer_cast<FlowMonitorRequest>(parsed->Body[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->MonitorId, 2u);
  ASSERT_EQ(second->Match.Fields.size(), 1u);
  // Re-encoding the parsed request must reproduce the original bytes exactly.
  EXPECT_EQ(Hex(parsed->MarshalBinary()), Hex(wire));

  auto reply = MonitorReply();
  auto full = NewFlowUpdateFull(kFlowUpdateModified);
  full->Priority = 7;
  full->Match.AddField(NewEthTypeField(0x0800));
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(3), false);
  full->AddInstruction(apply);
  full->AddInstruction(NewInstrGotoTable(4));
  auto abbrev = NewFlowUpdateAbbrev();
  abbrev->Xid = 77;
  // Four updates of three kinds share one reply; decoding chooses each kind from its event, so
  // Body[1] must return abbreviated and Body[3] paused with the resumed event.
  reply->Body = {full, abbrev, NewFlowUpdatePaused(kFlowUpdatePaused), NewFlowUpdatePaused(kFlowUpdateResumed)};
  wire = reply->MarshalBinary();
  auto got = std::dynamic_pointer_cast<MultipartReply>(Parse(wire));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Body.size(), 4u);
  auto f = std::dynamic_pointer_cast<FlowUpdateFull>(got->Body[0]);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Header.Event, kFlowUpdateModified);
  EXPECT_EQ(f->Priority, 7);
  EXPECT_EQ(f->Instructions.size(), 2u);
  auto a = std::dynamic_pointer_cast<FlowUpdateAbbrev>(got->Body[1]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Xid, 77u);
  auto resumed = std::dynamic_pointer_cast<FlowUpdatePaused>(got->Body[3]);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Header.Event, kFlowUpdateResumed);
  EXPECT_EQ(Hex(got->MarshalBinary()), Hex(wire));
}

TEST(FlowMonitor, LengthFieldsAndWalks) {
  // The update's Length ends its instructions: what follows is not read.
  auto f = NewFlowUpdateFull(kFlowUpdateAdded);
  // Length 32 ends right after the empty match, so the goto-table instruction that follows lies
  // outside the update and is not decoded.
  f->UnmarshalBinary(FromHex("00200001 00 00 0000 0000 0000 00000000 0000000000000000 00010004 00000000"
                             "00010008 07000000"));
  EXPECT_TRUE(f->Instructions.empty());
  EXPECT_EQ(f->Len(), 32);

  // An abbreviated update is stepped over by its 8 bytes whatever its length
  // field says.
  auto reply = MonitorReply();
  Bytes wire = reply->MarshalBinary();
  // The abbreviated update claims length 16 (0x10), yet the paused update starts right after its 8
  // bytes; stepping by the length field would swallow the paused update.
  Bytes updates = FromHex("00100004 00000005 00080005 00000000");
  wire.insert(wire.end(), updates.begin(), updates.end());
  // Byte 3 is the low byte of the multipart header's 16-bit length; the whole message stays under
  // 256 bytes, so that one byte holds the size.
  wire[3] = static_cast<uint8_t>(wire.size());
  auto got = std::dynamic_pointer_cast<MultipartReply>(Parse(wire));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Body.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<FlowUpdatePaused>(got->Body[1]));

  Bytes bad_event = ZeroXid(MonitorReply()->MarshalBinary());
  Bytes seven = FromHex("00080007 00000000");
  bad_event.insert(bad_event.end(), seven.begin(), seven.end());
  bad_event[3] = static_cast<uint8_t>(bad_event.size());
  // Event 7 lies outside 0-6, so choosing the body kind throws before any decoding is tried.
  EXPECT_EQ(ErrorOf([&] { Parse(bad_event); }), "Unknown Event type 7");
}

TEST(FlowMonitor, TruncatedUpdatesAndRequestsAreRefused) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<util::Message>()> make;
    const char* hex;
  };
  auto full = [] { return NewFlowUpdateFull(kFlowUpdateAdded); };
  // Traces: the cut head ends after 20 bytes, inside the cookie; 48 (0x30) exceeds the 32 bytes
  // given; 28 (0x1c) ends inside the match, which runs from 24 to 32; 36 (0x24) ends inside the
  // instruction at 32-40; the abbreviated update has 6 of 8 bytes, the paused 4 of 8, the request
  // head 10 of 16; the last match states 12 bytes, pads to 16, and only 12 are present.
  const Case cases[] = {
      {"full update head cut", full, "00200001 00 00 0000 0000 0000 00000000 00000000"},
      {"full update length past the input", full,
       "00300001 00 00 0000 0000 0000 00000000 0000000000000000 00010004 00000000"},
      {"full update length inside its match", full,
       "001c0001 00 00 0000 0000 0000 00000000 0000000000000000 00010004 00000000"},
      {"instruction crosses the update's length", full,
       "00240001 00 00 0000 0000 0000 00000000 0000000000000000 00010004 00000000 00010008 07000000"},
      {"abbreviated update cut", [] { return NewFlowUpdateAbbrev(); }, "00080004 0000"},
      {"paused update cut", [] { return NewFlowUpdatePaused(kFlowUpdatePaused); }, "00080005"},
      {"request head cut", [] { return std::make_shared<FlowMonitorRequest>(); }, "00000001 ffffffff ffff"},
      {"request match padding cut", [] { return std::make_shared<FlowMonitorRequest>(); },
       "00000001 ffffffff ffffffff 000f ff 00 0001000c 80000004 00000001"},
  };
  for (const auto& c : cases) {
    auto msg = c.make();
    // Only a non-empty error is demanded; the wording of each message is not pinned.
    EXPECT_NE(ErrorOf([&] { msg->UnmarshalBinary(FromHex(c.hex)); }), "") << c.name;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
