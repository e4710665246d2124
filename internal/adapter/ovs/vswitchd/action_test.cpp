/*
 * Tests the flow action models: exact command-line texts, encode-then-decode round trips through
 * the codec, equality rules, conntrack zones, learn specs, and decoding errors. ThroughTheWire is
 * the shared path: it encodes a model to bytes and decodes them back into a model, so a test can
 * compare the result with Equals. ErrorText, from the test utilities, is used to get the message
 * of what a lambda throws.
 */
#include "internal/adapter/ovs/vswitchd/action.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/test_util.h"

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// Encodes a model and decodes the bytes as an action read from the switch.
FlowActionPtr ThroughTheWire(const FlowActionPtr& model) {
  // MarshalBinary gives the wire bytes. of::DecodeAction turns them into a codec action, and
  // decodeAction turns that into a model, the same path as actions read from the switch.
  auto bytes = model->GetActionMessage()->MarshalBinary();
  return decodeAction(of::DecodeAction(bytes));
}

TEST(FlowActions, TextsOfTheSimpleModels) {
  struct Case {
    FlowActionPtr action;
    const char* text;
  };
  // Fixed ids so the expected texts can spell them out in full.
  uuid::UUID id = uuid::UUID::Parse("01234567-89ab-cdef-0123-456789abcdef");
  uuid::UUID br = uuid::UUID::Parse("fedcba98-7654-3210-fedc-ba9876543210");
  // Each case pairs a model with its exact text. Together they show reserved ports named only for
  // some values, one-based conjunction clauses, and controller and routing parts left out at their
  // defaults.
  std::vector<Case> cases = {
      {NewActionOutput(3), "output:3"},
      {NewActionOutput(0xfffffff6), "output:NORMAL_NO_LEARN"},
      {NewActionOutput(0xfffffffa), "output:NORMAL"},
      {NewActionOutput(0xfffffffb), "output:FLOOD"},
      {NewActionOutput(0xfffffffe), "output:4294967294"},
      {NewActionGroup(7), "group:7"},
      {NewActionSetQueue(2), "set_queue:2"},
      {NewActionPushVlan(0x8100), "push_vlan(0x8100)"},
      {NewActionPushVlan(0x88a8), "push_vlan(0x88a8)"},
      {NewActionPushMpls(0x8847), "push_mpls(0x8847)"},
      {NewActionLoad(0x2a, 3), "load:0x2a->reg3"},
      {vswitchd::NewActionCopyField(16, 0, 0, of::FindOxmIdByName("OXM_OF_ETH_DST", false),
                          of::FindOxmIdByName("OXM_OF_ETH_SRC", false)),
       "move:3->4"},
      {NewActionResubmit(std::nullopt, 3), "resubmit(,3)"},
      {NewActionResubmit(std::nullopt, std::nullopt), "resubmit(,0)"},
      {NewActionResubmitWithCT(7, 20), "resubmit(7,20)"},
      {NewActionConjunction(1, 2, 4096), "conjunction(4096,2/2)"},
      {NewActionConjunction(0, 2, 7), "conjunction(7,1/2)"},
      {NewActionNote({}), "note()"},
      {NewActionNote({0x01, 0xab}), "note(01ab)"},
      {NewActionSetUUID(id), "set_uuid:01234567-89ab-cdef-0123-456789abcdef"},
      {NewActionLogTimestamp(id, br),
       "log_timestamp(uuid=01234567-89ab-cdef-0123-456789abcdef,bridge_uuid=fedcba98-7654-3210-fedc-ba9876543210)"},
      {NewActionController(0, PacketInReason{1}, 0xffff), "controller()"},
      {NewActionController(3, PacketInReason{0}, 128), "controller(reason=no_match,max_len=128,id=3)"},
      {NewActionController(0, PacketInReason{5}, 0xffff), "controller(reason=reason(5))"},
      {NewActionController(0, PacketInReason{1}, 0), "controller(max_len=0)"},
      {NewActionRouting(0, {}), "routing()"},
      {NewActionRouting(12, {}), "routing(vrf=12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.action->String(), c.text);

  FlowMatch m;
  // With only the source MAC set, the match yields a set_field on dl_src. An empty match encodes
  // to nothing and throws.
  m.MacSa = *net::ParseMAC("02:00:00:00:00:01");
  EXPECT_EQ(NewActionSetFieldFromMatch(m)->String(), "set_field:02:00:00:00:00:01->dl_src");
  EXPECT_EQ(ErrorText([] { NewActionSetFieldFromMatch(FlowMatch()); }),
            "provided match has not field to define action set_field");
}

TEST(FlowActions, EncodeAndDecodeBack) {
  uuid::UUID id = uuid::UUID::Parse("01234567-89ab-cdef-0123-456789abcdef");
  auto zone = NewConnectionTrackingZone();
  // Zone of REG6 bits 0..15, to check that a field zone survives the round trip.
  zone->SetSrcField(of::newNXRegHeader(6, false)).SetSrcRange(of::NewNXRange(0, 15));
  std::vector<FlowActionPtr> same = {
      NewActionOutput(3),
      NewActionGroup(7),
      NewActionSetQueue(2),
      NewActionPushVlan(0x8100),
      NewActionPushMpls(0x8847),
      vswitchd::NewActionCopyField(16, 1, 2, of::FindOxmIdByName("NXM_NX_REG1", false),
                         of::FindOxmIdByName("NXM_NX_REG2", false)),
      NewActionResubmit(5, 12),
      NewActionResubmitWithCT(std::nullopt, 20),
      NewActionConjunction(0, 2, 7),
      NewActionNote({1, 2, 3, 4, 5, 6}),
      NewActionSetUUID(id),
      NewActionLogTimestamp(id, id),
      NewActionController(3, PacketInReason{0}, 128),
      NewActionConnectionTracking(true, false, 5, zone, {}),
      NewActionRouting(12, {}),
  };
  for (const auto& a : same) {
    auto back = ThroughTheWire(a);
    // The message prints both texts so a failure shows what changed.
    EXPECT_TRUE(back->Equals(a.get())) << a->String() << " came back as " << back->String();
  }

  // Forms that do not come back as the model they were made from.
  auto load = NewActionLoad(0x2a, 3);
  auto load_back = ThroughTheWire(load);
  // A load is read back as a set_field model, so it is not Equal to the ActionLoad.
  EXPECT_NE(dynamic_cast<ActionSetField*>(load_back.get()), nullptr);
  EXPECT_FALSE(load_back->Equals(load.get()));
  auto no_table = NewActionResubmit(std::nullopt, std::nullopt);
  auto with_255 = ThroughTheWire(no_table);
  EXPECT_EQ(Hex(with_255->GetActionMessage()->MarshalBinary()), Hex(no_table->GetActionMessage()->MarshalBinary()));
  // The bytes match, but the original's table is absent and the decoded one's is not, so Equals
  // fails.
  EXPECT_FALSE(with_255->Equals(no_table.get()));
  auto note = NewActionNote({1, 2, 3});
  // Fails for a 3-byte note, unlike the 6-byte note in the list above.
  EXPECT_FALSE(ThroughTheWire(note)->Equals(note.get()));
}

TEST(FlowActions, Equality) {
  EXPECT_FALSE(NewActionGroup(3)->Equals(NewActionOutput(3).get()));
  // A different kind with the same number is unequal, and a null other gives false.
  EXPECT_FALSE(NewActionGroup(3)->Equals(nullptr));
  auto dst = of::FindOxmIdByName("NXM_NX_REG2", false);
  auto dst_exp = dst;
  // Only ExperimenterID differs, and that alone makes the two copies unequal.
  dst_exp.ExperimenterID = 1;
  auto src = of::FindOxmIdByName("NXM_NX_REG1", false);
  EXPECT_FALSE(vswitchd::NewActionCopyField(1, 0, 0, src, dst)->Equals(vswitchd::NewActionCopyField(1, 0, 0, src, dst_exp).get()));

  FlowMatch m;
  m.IpDscp = 4;
  auto shared = NewActionSetFieldFromMatch(m);
  auto own = vswitchd::NewActionSetField(of::NewIpDscpField(4));
  // DSCP 4 built two ways gives equal models.
  EXPECT_TRUE(shared->Equals(own.get()));

  // Builds a committing ct with zone 7 around the given nested actions.
  auto ct = [](std::vector<of::ActionPtr> nested) {
    auto zone = NewConnectionTrackingZone();
    zone->SetID(7);
    return NewActionConnectionTracking(true, false, std::nullopt, zone, std::move(nested));
  };
  EXPECT_EQ(ct({})->String(), "ct(commit,zone=7)");
  EXPECT_EQ(NewActionConnectionTracking(false, false, std::nullopt, nullptr, {})->String(), "ct()");
  EXPECT_FALSE(ct({of::NewActionOutput(1)})->Equals(ct({of::NewActionOutput(2)}).get()));
  // Same text as the helper with no nested actions, even though nested outputs 1 and 2 made the
  // models unequal above.
  EXPECT_EQ(ct({of::NewActionOutput(1)})->String(), "ct(commit,zone=7)");

  // A nested action the routing encoding drops still counts in equality.
  EXPECT_FALSE(NewActionRouting(1, {of::NewActionOutput(1)})->Equals(NewActionRouting(1, {}).get()));
  // Cast to the codec type to read the encoded fields: vrf 0 is encoded as 0 and Datalink as
  // 0xfffe.
  auto routing = std::dynamic_pointer_cast<of::NXActionRouting>(NewActionRouting(0, {})->GetActionMessage());
  EXPECT_EQ(routing->Datalink, 0xfffeu);
  EXPECT_EQ(routing->Vrf, 0u);
}

TEST(FlowActions, ConnectionTrackingZones) {
  auto reg2 = NewConnectionTrackingZone();
  reg2->SetSrcField(of::newNXRegHeader(2, false)).SetSrcRange(of::NewNXRange(16, 16));
  // The range 16..16 prints as the single bit [16].
  EXPECT_EQ(reg2->String(), "zone=NXM_NX_REG2[16]");
  auto reg6 = NewConnectionTrackingZone();
  reg6->SetSrcField(of::newNXRegHeader(6, false)).SetSrcRange(of::NewNXRange(0, 15));
  EXPECT_EQ(NewActionConnectionTracking(true, false, std::nullopt, reg6, {})->String(),
            "ct(commit,zone=NXM_NX_REG6[0..15])");
  of::MatchField foreign;
  foreign.Class = 0xffff;
  foreign.Field = 1;
  auto odd = NewConnectionTrackingZone();
  odd->SetSrcField(foreign);
  // A field class the printer does not know prints raw as oxm(class,field).
  EXPECT_EQ(odd->String(), "zone=oxm(0xffff,1)");

  auto with_value = NewConnectionTrackingZone();
  auto field = of::newNXRegHeader(6, false);
  field.Value = std::make_shared<of::Uint32Message>(9);
  with_value->SetSrcField(field).SetSrcRange(of::NewNXRange(0, 15));
  // The source field's Value of 9 is ignored by Equals.
  EXPECT_TRUE(with_value->Equals(*reg6));
  auto imm = NewConnectionTrackingZone();
  imm->SetID(6);
  // An immediate id 6 is not equal to a register-6 field zone.
  EXPECT_FALSE(imm->Equals(*reg6));

  auto ct = of::NewNXActionConnTrack();
  // A fresh conntrack action prints no table; after Table(0) it prints table=0, so zero is kept
  // apart from absent.
  EXPECT_FALSE(decodeActionConnectionTracking(ct)->String().find("table") != std::string::npos);
  ct->Table(0);
  EXPECT_EQ(decodeActionConnectionTracking(ct)->String(), "ct(table=0)");
  auto imm_ct = of::NewNXActionConnTrack();
  imm_ct->ZoneOfsNbits = 5;
  // ZoneOfsNbits alone is read as the immediate zone 5.
  EXPECT_EQ(decodeActionConnectionTracking(imm_ct)->String(), "ct(zone=5)");
  auto field_ct = of::NewNXActionConnTrack();
  field_ct->ZoneSrc = 0x00010c04;
  field_ct->ZoneOfsNbits = 15;
  // With a source field, ZoneOfsNbits 15 is read as the bit range 0..15.
  EXPECT_EQ(decodeActionConnectionTracking(field_ct)->String(), "ct(zone=NXM_NX_REG6[0..15])");
  EXPECT_EQ(ErrorText([] { decodeActionConnectionTracking(nullptr); }), "conntrack action is nil");
}

TEST(FlowActions, Learn) {
  auto learn = NewLearnAction(10, 0x8000, 300, 0, 0, 0, 0, 0x1234);
  // Zero hard timeout and zero flags are not printed; 0x8000 prints in decimal as 32768.
  EXPECT_EQ(learn->String(), "learn(table=10,idle_timeout=300,priority=32768,cookie=0x1234)");
  // Flag 0x1 and the zero fields leave only the table.
  EXPECT_EQ(NewLearnAction(4, 0, 0, 0, 0, 0, 1, 0)->String(), "learn(table=4)");

  LearnField vlan{"NXM_OF_VLAN_TCI", 0};
  LearnField eth_dst{"NXM_OF_ETH_DST", 0};
  LearnField eth_src{"NXM_OF_ETH_SRC", 0};
  learn->AddMatch(vlan, 13, &vlan, nullptr);
  learn->AddMatch(eth_dst, 48, &eth_src, nullptr);
  LearnField in_port{"NXM_OF_IN_PORT", 0};
  LearnField reg{"NXM_NX_REG5", 0};
  learn->AddLoadAction(reg, 16, &in_port, nullptr);
  Bytes one{0x00, 0x01};
  learn->AddLoadAction(LearnField{"NXM_NX_REG6", 3}, 1, nullptr, &one);
  // Each successful add appended one spec.
  EXPECT_EQ(learn->Specs().size(), 4u);
  EXPECT_EQ(ErrorText([&] { learn->AddMatch(LearnField{"NO_SUCH_FIELD", 0}, 1, &vlan, nullptr); }),
            "failed to find header by name NO_SUCH_FIELD");
  // The failed lookup threw and left the count at 4.
  EXPECT_EQ(learn->Specs().size(), 4u);
  LearnField unknown{"NO_SUCH_FIELD", 0};
  learn->AddMatch(vlan, 16, &unknown, &one);  // a value given: the source is not looked up
  EXPECT_EQ(learn->Specs().size(), 5u);

  auto back = ThroughTheWire(learn);
  // The learn action with all five specs Equals its decoded form.
  EXPECT_TRUE(back->Equals(learn.get()));

  auto a = NewLearnAction(1, 0, 0, 0, 0, 0, 0, 0);
  auto b = NewLearnAction(1, 0, 0, 0, 0, 0, 0, 0);
  a->AddMatch(vlan, 13, &vlan, nullptr);
  a->AddMatch(eth_dst, 48, &eth_src, nullptr);
  b->AddMatch(eth_dst, 48, &eth_src, nullptr);
  b->AddMatch(vlan, 13, &vlan, nullptr);
  // Same two specs in opposite order: unequal.
  EXPECT_FALSE(a->Equals(b.get()));
  auto fin = NewLearnAction(1, 0, 0, 0, 0, 9, 0, 0);
  auto nofin = NewLearnAction(1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(fin->String(), nofin->String());
  // fin_hard_timeout 9 is not printed but still counts in Equals.
  EXPECT_FALSE(fin->Equals(nofin.get()));

  auto flags = NewLearnAction(1, 0, 0, 0, 0, 0, 0x1, 0);
  flags->DeleteLearnedFlowsAfterDeletion();
  flags->DeleteLearnedFlowsAfterDeletion();
  // 0x1 is kept and 0x2 is added, with no change from the second call.
  EXPECT_EQ(flags->Flags(), 0x3);
}

TEST(FlowActions, DecodingRefusals) {
  auto pbb = std::make_shared<of::ActionPush>();
  // A push action of PBB type has no model; the message gives its numeric type.
  pbb->ActHeader.Type = of::kActionTypePushPbb;
  pbb->ActHeader.Length = 8;
  EXPECT_EQ(ErrorText([&] { decodeAction(pbb); }), "unsupported push action type: 26");
  EXPECT_EQ(ErrorText([] { decodeAction(std::make_shared<of::ActionMeter>()); }),
            "unsupported action type: ActionMeter");
  // A null codec action is reported as <nil>.
  EXPECT_EQ(ErrorText([] { decodeAction(nullptr); }), "unsupported action type: <nil>");
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
