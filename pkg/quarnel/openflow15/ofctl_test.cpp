// Our encodings decoded by an independent decoder: Open vSwitch's ovs-ofctl
// prints what it reads from the bytes, and that must be what we meant.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/codec_testing.h"
#include "pkg/quarnel/openflow15/controller_status.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/monitor.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/openflow15/nx_bundle.h"
#include "pkg/quarnel/openflow15/nx_match.h"
#include "pkg/quarnel/openflow15/nx_packet_in.h"
#include "pkg/quarnel/openflow15/nxt_message.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::FromHex;
using util::Hex;

// Marshals a brace list of actions into one byte string, which each action test feeds to ovs-ofctl
// as a single action.
Bytes ActionBytes(std::initializer_list<ActionPtr> actions) { return MarshalActions(actions); }

// Fixture for every test below: each one marshals with this codec and checks text that ovs-ofctl
// prints after decoding those bytes on its own.
class OfctlDecodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP ends the test as skipped, not failed, so machines without the tool still pass the
    // suite; nothing after it in SetUp or the test body runs.
    if (!HaveOfctl()) GTEST_SKIP() << "ovs-ofctl (openvswitch-common) is not installed";
  }
};

TEST_F(OfctlDecodes, StandardAndNiciraActionsInOpenFlow15) {
  auto nat = NewNXActionCTNAT();
  nat->SetRangeIPv4Min(FromHex("0a000001"));
  nat->SetRangeIPv4Max(FromHex("0a000009"));
  nat->SetSNAT();
  nat->SetProtoHash();
  auto ct = NewNXActionConnTrack();
  // The ct action nests the NAT action. The expected output lists table before zone, so ovs-ofctl
  // uses its own field order, not the order of these setters.
  ct->Commit().ZoneImm(5).Table(3).AddAction({nat});
  auto zoned = NewNXActionConnTrack();
  // The zone comes from bits 0 to 15 of REG6 rather than an immediate value, printed as
  // zone=NXM_NX_REG6[0..15].
  zoned->Commit().ZoneRange(FindFieldHeaderByName("NXM_NX_REG6", false), NewNXRange(0, 15));
  auto controller = NewNXActionController(5);
  controller->MaxLen = 128;
  // Reason 0 is what the expected text prints as reason=no_match.
  controller->Reason = 0;
  // This builds the property-based controller action by hand. Its expected text has no reason
  // field, only max_len, id, userdata and pause.
  auto controller2 = std::make_shared<NXActionController2>();
  controller2->NxHeader = NewNxActionHeader(kNxastController2);
  controller2->AddMaxLen(128);
  controller2->AddControllerID(1);
  controller2->AddUserdata(FromHex("0102"));
  controller2->AddPause(true);
  auto note = NewNXActionNote();
  note->Note = FromHex("0102030405");
  auto dec_ttl = std::make_shared<NXActionDecTTLCntIDs>();
  dec_ttl->NxHeader = NewNxActionHeader(kNxastDecTtlCntIds);
  // Two controller IDs go with two counter IDs, printed as dec_ttl(1,2).
  dec_ttl->controllers = 2;
  dec_ttl->cntIDs = {1, 2};
  auto output_reg = std::make_shared<NXActionOutputReg>();
  output_reg->NxHeader = NewNxActionHeader(kNxastOutputReg);
  output_reg->SrcField = FindFieldHeaderByName("NXM_NX_REG0", false);
  // NewNXRange(0, 15) covers bits 0 through 15 inclusive, so 16 bits, printed as REG0[0..15].
  output_reg->OfsNbits = NewNXRange(0, 15).ToOfsBits();
  auto resubmit = std::make_shared<NXActionResubmit>();
  resubmit->NxHeader = NewNxActionHeader(kNxastResubmit);
  // A resubmit with only a port and no table prints as resubmit:5.
  resubmit->InPort = 5;

  struct Case {
    const char* name;
    ActionPtr action;
    const char* want;
  };
  // Each case holds one action and the exact first line that parse-actions must print for it. The
  // name labels a failure.
  const Case cases[] = {
      {"output", NewActionOutput(1), "actions=output:1"},
      {"output controller", NewActionOutput(kPortController), "actions=CONTROLLER:65535"},
      {"push vlan", NewActionPushVlan(0x8100), "actions=push_vlan:0x8100"},
      {"push mpls", NewActionPushMpls(0x8847), "actions=push_mpls:0x8847"},
      {"set queue", NewActionSetQueue(7), "actions=set_queue:7"},
      {"group", NewActionGroup(9), "actions=group:9"},
      {"set field ip_dst", NewActionSetField(NewIpv4DstField(FromHex("0a000001"))),
       "actions=set_field:10.0.0.1->ip_dst"},
      {"set field eth_src", NewActionSetField(NewEthSrcField(FromHex("001122334455"))),
       "actions=set_field:00:11:22:33:44:55->eth_src"},
      {"set field vlan", NewActionSetField(NewVlanIdField(100)), "actions=set_field:4196->vlan_vid"},
      {"set field dscp", NewActionSetField(NewIpDscpField(10)), "actions=set_field:10->ip_dscp"},
      {"copy field", NewActionCopyField(16, 0, 8, FindOxmIdByName("NXM_NX_REG0", false),
                                        FindOxmIdByName("NXM_NX_REG1", false)),
       "actions=move:NXM_NX_REG0[0..15]->NXM_NX_REG1[8..23]"},
      {"conjunction", NewNXActionConjunction(0, 2, 7), "actions=conjunction(7,1/2)"},
      {"resubmit table", NewNXActionResubmitTableAction(0xfff8, 4), "actions=resubmit(,4)"},
      {"resubmit table ct", NewNXActionResubmitTableCT(0xfff8, 4), "actions=resubmit(,4,ct)"},
      {"resubmit", resubmit, "actions=resubmit:5"},
      {"ct nat", ct, "actions=ct(commit,table=3,zone=5,nat(src=10.0.0.1-10.0.0.9,hash))"},
      {"ct zone range", zoned, "actions=ct(commit,zone=NXM_NX_REG6[0..15])"},
      {"controller", controller, "actions=controller(reason=no_match,max_len=128,id=5)"},
      {"controller2", controller2, "actions=controller(max_len=128,id=1,userdata=01.02,pause)"},
      {"note", note, "actions=note:01.02.03.04.05.00"},
      {"dec_ttl ids", dec_ttl, "actions=dec_ttl(1,2)"},
      {"output reg", output_reg, "actions=output:NXM_NX_REG0[0..15]"},
  };
  // Each action is marshalled alone, so one malformed case fails on its own without shifting the
  // decode of the others.
  for (const auto& c : cases) {
    // Only the first line of the tool's output is compared, and it must match exactly.
    EXPECT_EQ(FirstLine(RunOfctl("parse-actions OpenFlow15", ActionBytes({c.action}))), c.want) << c.name;
  }
}

TEST_F(OfctlDecodes, NiciraActionsOfOpenFlow10Form) {
  // Open vSwitch reads these Nicira forms only outside OpenFlow 1.5, where
  // set-field and copy-field replaced them; the bytes are the same.
  auto load = std::make_shared<NXActionRegLoad>();
  load->NxHeader = NewNxActionHeader(kNxastRegLoad);
  load->DstReg = FindFieldHeaderByName("NXM_NX_REG0", false);
  // An offset of 0 and 32 bits covers the whole 32-bit register, which ovs-ofctl prints as
  // NXM_NX_REG0[] with empty brackets.
  load->OfsNbits = NewNXRangeByOfsNBits(0, 32).ToOfsBits();
  load->Value = 5;
  auto move = std::make_shared<NXActionRegMove>();
  move->NxHeader = NewNxActionHeader(kNxastRegMove);
  move->Nbits = 16;
  move->SrcField = FindFieldHeaderByName("NXM_NX_REG0", false);
  move->DstField = FindFieldHeaderByName("NXM_NX_REG1", false);
  // With 16 bits from offset 0 of REG0 into offset 8 of REG1, the destination covers bits 8 to 23,
  // printed as REG1[8..23].
  move->DstOfs = 8;
  auto load2 = std::make_shared<NXActionRegLoad2>();
  load2->NxHeader = NewNxActionHeader(kNxastRegLoad2);
  // Register 0 gets value 7 with mask argument 0, and the expected text shows no mask:
  // set_field:0x7->reg0.
  load2->DstField = NewRegMatchFieldWithMask(0, 7, 0);
  auto dec_ttl = std::make_shared<NXActionDecTTL>();
  dec_ttl->NxHeader = NewNxActionHeader(kNxastDecTtl);

  auto learn = NewNXActionLearn();
  learn->TableID = 3;
  learn->Priority = 10;
  learn->IdleTimeout = 30;
  learn->Cookie = 0x99;
  // Helper that wraps a named field and a bit offset into a learn spec field. Offset 0 with the
  // field's full width prints as an empty [] slice.
  auto field = [](const char* name, uint16_t ofs = 0) {
    return std::make_shared<NXLearnSpecField>(
        NXLearnSpecField{std::make_shared<MatchField>(FindFieldHeaderByName(name, false)), ofs});
  };
  auto match_field = std::make_shared<NXLearnSpec>();
  // 48 bits, the full width of a MAC address, copied from the packet's eth_src into the learned
  // flow's eth_dst match. The printout puts the destination first.
  match_field->Header = NewLearnHeaderMatchFromField(48);
  match_field->SrcField = field("NXM_OF_ETH_SRC");
  match_field->DstField = field("NXM_OF_ETH_DST");
  auto match_value = std::make_shared<NXLearnSpec>();
  // A 16-bit immediate 0800 matched against eth_type, printed as eth_type=0x800 with the leading
  // zero dropped.
  match_value->Header = NewLearnHeaderMatchFromValue(16);
  match_value->SrcValue = FromHex("0800");
  match_value->DstField = field("NXM_OF_ETH_TYPE");
  auto load_field = std::make_shared<NXLearnSpec>();
  // A 32-bit load from REG1 into REG2 in the learned flow's actions.
  load_field->Header = NewLearnHeaderLoadFromField(32);
  load_field->SrcField = field("NXM_NX_REG1");
  load_field->DstField = field("NXM_NX_REG2");
  auto output = std::make_shared<NXLearnSpec>();
  // Output to the port held in the 16-bit in_port field, printed as output:NXM_OF_IN_PORT[].
  output->Header = NewLearnHeaderOutputFromField(16);
  output->SrcField = field("NXM_OF_IN_PORT");
  // The expected text follows this order of specs, matching the order in which they are
  // marshalled.
  learn->LearnSpecs = {match_field, match_value, load_field, output};

  struct Case {
    const char* name;
    ActionPtr action;
    const char* want;
  };
  const Case cases[] = {
      {"reg load", load, "actions=load:0x5->NXM_NX_REG0[]"},
      {"reg move", move, "actions=move:NXM_NX_REG0[0..15]->NXM_NX_REG1[8..23]"},
      {"reg load2", load2, "actions=set_field:0x7->reg0"},
      {"dec_ttl", dec_ttl, "actions=dec_ttl"},
      {"learn", learn,
       "actions=learn(table=3,idle_timeout=30,priority=10,cookie=0x99,NXM_OF_ETH_DST[]=NXM_OF_ETH_SRC[],"
       "eth_type=0x800,load:NXM_NX_REG1[]->NXM_NX_REG2[],output:NXM_OF_IN_PORT[])"},
  };
  for (const auto& c : cases) {
    // The same bytes are parsed as OpenFlow 1.0. The Nicira forms above are only accepted there.
    EXPECT_EQ(FirstLine(RunOfctl("parse-actions OpenFlow10", ActionBytes({c.action}))), c.want) << c.name;
  }
}

TEST_F(OfctlDecodes, Instructions) {
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(1), false);
  // In the expected text push_vlan comes before output:1, so adding with true placed it ahead of
  // the action already in the list.
  apply->AddAction(NewActionPushVlan(0x8100), true);
  auto write = NewInstrWriteActions();
  write->AddAction(NewActionGroup(3), false);
  Bytes wire;
  // The instructions are marshalled one by one and concatenated in this order, which is the order
  // of the expected printout.
  for (InstructionPtr i : std::initializer_list<InstructionPtr>{apply, write, NewInstrWriteMetadata(1, 0xff),
                                                               NewInstrGotoTable(5)}) {
    Bytes b = i->MarshalBinary();
    wire.insert(wire.end(), b.begin(), b.end());
  }
  // write_metadata prints value/mask as 0x1/0xff, and the write_actions contents appear in
  // parentheses.
  EXPECT_EQ(FirstLine(RunOfctl("parse-instructions OpenFlow15", wire)),
            "actions=push_vlan:0x8100,output:1,write_actions(group:3),write_metadata:0x1/0xff,goto_table:5");
}

// A flow modification framed by hand around our match, so that the
// printer of whole messages reads the match.
Bytes FlowModAround(Match& match, uint16_t priority) {
  // The match is marshalled first so the total length can be set in the header before the match is
  // appended.
  Bytes m = match.MarshalBinary();
  // 48 bytes is the fixed part of an OpenFlow 1.5 flow mod before the match. Zero-filled fields
  // leave cookie 0, table 0, command ADD and timeouts 0.
  Bytes b(48);
  // Version 6 is OpenFlow 1.5, and message type 14 is a flow modification.
  b[0] = 6;
  b[1] = 14;
  // The big-endian length covers the fixed part plus the match. For example, a 16-byte match gives
  // 64, so b[2]=0x00 and b[3]=0x40.
  uint16_t len = static_cast<uint16_t>(48 + m.size());
  b[2] = uint8_t(len >> 8);
  b[3] = uint8_t(len);
  // Transaction id 1, in the last byte of the 4-byte xid at offsets 4 to 7.
  b[7] = 1;
  // The priority sits at offsets 30 and 31, big-endian, so 100 gives 0x00 0x64.
  b[30] = uint8_t(priority >> 8);
  b[31] = uint8_t(priority);
  for (int i = 32; i < 44; ++i) b[i] = 0xff;  // buffer, out port, out group: none
  b.insert(b.end(), m.begin(), m.end());
  return b;
}

TEST_F(OfctlDecodes, MatchInFlowMod) {
  // The fields are added in one order, but ovs-ofctl prints them in its own order: ct_state, then
  // tcp, then reg3, then in_port, and so on.
  Match m = NewMatch();
  m.AddField(NewInPortField(3));
  m.AddField(NewEthTypeField(0x0800));
  m.AddField(NewIpv4SrcField(FromHex("0a000000"), FromHex("ffffff00")));
  m.AddField(NewIpv4DstField(FromHex("0a000102")));
  m.AddField(NewIpProtoField(6));
  m.AddField(NewTcpDstField(80));
  m.AddField(NewRegMatchFieldWithMask(3, 0x10, 0xff));
  // Tracked and established set and new cleared, printed as ct_state=-new+est+trk.
  m.AddField(NewCTStateMatchField(NewCTStates().SetTrk().SetEst().UnsetNew()));
  std::string second = RunOfctl("ofp-print", FlowModAround(m, 100), true);
  // The whole match is searched for as one substring inside the multi-line ofp-print output.
  EXPECT_NE(second.find("priority=100,ct_state=-new+est+trk,tcp,reg3=0x10/0xff,in_port=3,nw_src=10.0.0.0/24,"
                        "nw_dst=10.0.1.2,tp_dst=80"),
            std::string::npos)
      << second;

  Match l2 = NewMatch();
  l2.AddField(NewEthDstField(FromHex("001122334400"), FromHex("ffffffffff00")));
  l2.AddField(NewVlanIdField(100));
  l2.AddField(NewMetadataField(0x5, 0xff));
  l2.AddField(NewTunnelIdField(42));
  l2.AddField(NewConjIDMatchField(7));
  l2.AddField(NewCTMarkMatchField(9));
  // These fields are checked one by one, so the test does not depend on the order in which
  // ovs-ofctl prints them.
  std::string l2out = RunOfctl("ofp-print", FlowModAround(l2, 7), true);
  // tun_id=0x2a is 42 in hex, and dl_vlan=100 is the plain VLAN id.
  for (const char* part : {"conj_id=7", "ct_mark=0x9", "tun_id=0x2a", "metadata=0x5/0xff",
                           "dl_dst=00:11:22:33:44:00/ff:ff:ff:ff:ff:00", "dl_vlan=100"}) {
    EXPECT_NE(l2out.find(part), std::string::npos) << part << " in " << l2out;
  }
}

TEST_F(OfctlDecodes, Hello) {
  auto hello = common::NewHello(6);
  std::string out = RunOfctl("ofp-print", hello->MarshalBinary(), true);
  EXPECT_NE(out.find("OFPT_HELLO (OF1.5)"), std::string::npos) << out;
  // The hello carries a version bitmap, which the tool prints as a list of versions. The expected
  // list is 0x01 and 0x06.
  EXPECT_NE(out.find("version bitmap: 0x01, 0x06"), std::string::npos) << out;
}


// Whole messages of the message codec, printed by ovs-ofctl ofp-print.
TEST_F(OfctlDecodes, Messages) {
  auto fm = NewFlowMod();
  fm->TableId = 3;
  fm->Priority = 10;
  fm->Cookie = 0x99;
  fm->Match.AddField(NewEthTypeField(0x0800));
  fm->Match.AddField(NewIpv4SrcField(FromHex("0a000000"), FromHex("ffffff00")));
  auto apply = NewInstrApplyActions();
  // Resubmitting to port 0xfff8 is printed as the empty port in resubmit(,4).
  apply->AddAction(NewNXActionResubmitTableAction(0xfff8, 4), false);
  fm->AddInstruction(apply);
  fm->AddInstruction(NewInstrGotoTable(7));
  auto group = NewGroupMod();
  // Group type 1 is printed as type=select.
  group->Type = 1;
  group->GroupId = 9;
  Bucket bucket = NewBucket(1);
  bucket.AddAction(NewActionOutput(2));
  bucket.AddProperty(NewGroupBucketPropWeight(50));
  group->AddBucket(bucket);
  // The selection method property names "hash" over ip_src. The printout lists the field without a
  // value.
  group->Properties.push_back(NewNTRSelectionMethod("hash", 0, {NewIpv4SrcField(FromHex("00000000"))}));
  auto meter = NewMeterMod();
  meter->MeterId = 5;
  // The meter flag value 1 is printed as kbps.
  meter->Flags = 0x1;  // kbps
  auto drop = NewMeterBandDrop();
  drop->Header.Rate = 1000;
  drop->Header.BurstSize = 100;
  meter->AddMeterBand(drop);
  auto ctrl = NewBundleCtrl(7, kBundleOpenRequest, kBundleFlagAtomic | kBundleFlagOrdered);
  // The switch refuses a bundle control whose experimenter property is not
  // padded to 8 ("incorrect length").
  auto ctrl_exp = NewBundleCtrl(8, kBundleOpenRequest, 0);
  auto prop = std::make_shared<PropExperimenter>();
  prop->Header.Type = 0xffff;
  prop->Experimenter = 0x2320;
  prop->ExpType = 1;
  ctrl_exp->Properties.push_back(prop);
  // The bundle add wraps the flow mod built above. Its expected printout includes the inner
  // OFPT_FLOW_MOD.
  auto add = NewBndleAdd(7, kBundleFlagAtomic);
  add->Message = fm;
  // The connection gives a bundle add the xid of the message it carries.
  add->Header.Xid = fm->Header.Xid;
  auto out = NewPacketOut();
  out->Match.AddField(NewInPortField(1));
  out->AddAction(NewActionOutput(2));
  // Broadcast destination, a source MAC, and ethertype 0806, which the tool decodes as arp.
  out->Data = util::NewBuffer(FromHex("ffffffffffff0011223344550806"));
  auto set_config = NewSetConfig();
  set_config->MissSendLen = 128;
  auto role = NewRoleRequest();
  // Role 2 is printed as role=primary.
  role->Role = 2;
  role->GenerationId = 1;

  struct Case {
    const char* name;
    util::Message* msg;
    std::vector<const char*> want;
  };
  // Each case lists substrings that must all appear somewhere in the ofp-print output for that
  // message.
  const Case cases[] = {
      {"flow mod", fm.get(),
       {"OFPT_FLOW_MOD (OF1.5)", "ADD table:3 priority=10,ip,nw_src=10.0.0.0/24 cookie:0x99",
        "actions=resubmit(,4),goto_table:7"}},
      {"group mod", group.get(),
       {"OFPT_GROUP_MOD (OF1.5)", "ADD group_id=9,type=select,selection_method=hash,fields=ip_src",
        "bucket=bucket_id:1,weight:50,actions=output:2"}},
      {"meter mod", meter.get(), {"OFPT_METER_MOD (OF1.5)", "ADD meter=5 kbps bands=", "type=drop rate=1000"}},
      {"bundle control", ctrl.get(), {"OFPT_BUNDLE_CONTROL (OF1.5)", "bundle_id=0x7 type=OPEN_REQUEST",
                                      "flags=atomic ordered"}},
      {"bundle control with an experimenter property", ctrl_exp.get(),
       {"OFPT_BUNDLE_CONTROL (OF1.5)", "bundle_id=0x8 type=OPEN_REQUEST"}},
      {"bundle add", add.get(), {"OFPT_BUNDLE_ADD_MESSAGE (OF1.5)", "bundle_id=0x7 flags=atomic", "OFPT_FLOW_MOD"}},
      {"packet out", out.get(), {"OFPT_PACKET_OUT (OF1.5)", "in_port=1", "actions=output:2", "arp"}},
      {"set config", set_config.get(), {"OFPT_SET_CONFIG (OF1.5)", "miss_send_len=128"}},
      {"role", role.get(), {"OFPT_ROLE_REQUEST (OF1.5)", "role=primary generation_id=1"}},
  };
  for (const auto& c : cases) {
    std::string printed = RunOfctl("ofp-print", c.msg->MarshalBinary(), true);
    // The whole printout is attached to each failure so a mismatch can be read against what the
    // tool actually decoded.
    for (const char* part : c.want) EXPECT_NE(printed.find(part), std::string::npos) << c.name << ": " << part << "\n" << printed;
  }
}


// Builds an experimenter-type message with the given vendor, subtype and body. It returns the
// object rather than bytes, so a caller can change header fields such as the version before
// marshalling.
std::shared_ptr<VendorHeader> Experimenter(uint32_t vendor, uint32_t subtype, util::MessagePtr body) {
  auto v = std::make_shared<VendorHeader>();
  v->Header = NewHeaderOfType(kTypeExperimenter);
  v->Vendor = vendor;
  v->ExperimenterType = subtype;
  v->VendorData = std::move(body);
  return v;
}

// Nicira controller messages, packet-in2, flow monitoring, request
// forwarding and the bundle features, printed by ovs-ofctl ofp-print.
TEST_F(OfctlDecodes, ControllerAndMonitorMessages) {
  auto spif = std::make_shared<PacketInFormat>();
  // Format 2 is printed as format=nxt_packet_in2.
  spif->Spif = 2;
  auto cid = std::make_shared<ControllerID>();
  cid->ID = 7;
  auto tlv_mod = std::make_shared<TLVTableMod>();
  auto map = std::make_shared<TLVTableMap>();
  map->OptClass = 0xffff;
  map->OptType = 3;
  map->OptLength = 8;
  // Index 2 is printed as tun_metadata2. The same map object is shared by the mod and the reply
  // below.
  map->Index = 2;
  tlv_mod->TlvMaps.push_back(map);
  auto tlv_reply = std::make_shared<TLVTableReply>();
  tlv_reply->MaxSpace = 256;
  tlv_reply->MaxFields = 64;
  tlv_reply->TlvMaps.push_back(map);

  auto pin2 = std::make_shared<PacketIn2>();
  auto packet = std::make_shared<PacketIn2PropPacket>();
  packet->PropHdr.Type = kPacketIn2PropPacket;
  packet->Packet.HWDst = FromHex("ffffffffffff");
  packet->Packet.HWSrc = FromHex("001122334455");
  packet->Packet.Ethertype = 0x0806;
  // The payload is 28 bytes of ARP body. With the 14-byte Ethernet header that gives 42, which
  // matches FullLen and the expected total_len=42.
  packet->Packet.Data = util::NewBuffer(FromHex("0001080006040001 001122334455 0a000001 000000000000 0a000002"));
  auto full_len = std::make_shared<PacketIn2PropFullLen>();
  full_len->PropHdr.Type = kPacketIn2PropFullLen;
  full_len->FullLen = 42;
  auto table = std::make_shared<PacketIn2PropTableID>();
  table->PropHdr.Type = kPacketIn2PropTableID;
  table->TableID = 7;
  auto cookie = std::make_shared<PacketIn2PropCookie>();
  cookie->PropHdr.Type = kPacketIn2PropCookie;
  cookie->Cookie = 0x99;
  auto reason = std::make_shared<PacketIn2PropReason>();
  reason->PropHdr.Type = kPacketIn2PropReason;
  reason->Reason = 1;
  auto metadata = std::make_shared<PacketIn2PropMetadata>();
  metadata->PropHdr.Type = kPacketIn2PropMetadata;
  metadata->Fields.push_back(NewInPortField(5));
  // A mask argument of 0 prints plainly as reg1=0x1234, without a mask.
  metadata->Fields.push_back(NewRegMatchFieldWithMask(1, 0x1234, 0));
  auto userdata = std::make_shared<PacketIn2PropUserdata>();
  userdata->PropHdr.Type = kPacketIn2PropUserdata;
  userdata->Userdata = FromHex("aabbcc");
  // All seven properties go into one packet-in2. The expected printout checks fields drawn from
  // several of them.
  pin2->Props = {packet, full_len, table, cookie, reason, metadata, userdata};

  auto monitor = NewMpRequest(kMultipartFlowMonitor);
  auto mreq = std::make_shared<FlowMonitorRequest>();
  mreq->MonitorId = 1;
  // All-ones port and group values mean no filter on output port or group.
  mreq->OutPort = 0xffffffff;
  mreq->OutGroup = 0xffffffff;
  mreq->Flags = 0x1 | 0x2 | 0x4 | 0x8;  // initial, add, removed, modify
  // Table 0xff means all tables.
  mreq->TableId = 0xff;
  mreq->Command = 0;  // add
  mreq->Match = NewMatch();
  mreq->Match.AddField(NewInPortField(3));
  monitor->Body.push_back(mreq);

  auto updates = std::make_shared<MultipartReply>();
  updates->Header = NewHeaderOfType(kTypeMultipartReply);
  updates->Type = kMultipartFlowMonitor;
  auto added = NewFlowUpdateFull(kFlowUpdateAdded);
  added->TableId = 2;
  added->Priority = 100;
  added->IdleTimeout = 10;
  added->HardTimeout = 20;
  added->Cookie = 0x5;
  added->Match.AddField(NewEthTypeField(0x0800));
  added->AddInstruction(NewInstrGotoTable(4));
  auto abbrev = NewFlowUpdateAbbrev();
  abbrev->Xid = 0x42;
  // One full update and one abbreviated update in the same reply. The abbreviated one carries only
  // the xid, printed as event=ABBREV xid=0x42.
  updates->Body = {added, abbrev};

  auto fwd = ForwardedGroupMod();

  struct Case {
    const char* name;
    Bytes wire;
    std::vector<const char*> want;
  };
  const Case cases[] = {
      {"packet-in format", Experimenter(kNiciraExperimenterId, kNxtSetPacketInFormat, spif)->MarshalBinary(),
       {"NXT_SET_PACKET_IN_FORMAT (OF1.5)", "format=nxt_packet_in2"}},
      {"controller id", Experimenter(kNiciraExperimenterId, kNxtSetControllerId, cid)->MarshalBinary(),
       {"NXT_SET_CONTROLLER_ID (OF1.5)", "id=7"}},
      {"tlv table mod", Experimenter(kNiciraExperimenterId, kNxtTlvTableMod, tlv_mod)->MarshalBinary(),
       {"NXT_TLV_TABLE_MOD (OF1.5)", "ADD", "0xffff", "0x3", "8", "tun_metadata2"}},
      {"tlv table reply", Experimenter(kNiciraExperimenterId, kNxtTlvTableReply, tlv_reply)->MarshalBinary(),
       {"NXT_TLV_TABLE_REPLY (OF1.5)", "max option space=256", "max fields=64", "tun_metadata2"}},
      {"packet-in2", Experimenter(kNiciraExperimenterId, kNxtPacketIn2, pin2)->MarshalBinary(),
       {"NXT_PACKET_IN2 (OF1.5)", "total_len=42", "in_port=5", "reg1=0x1234", "table_id=7", "cookie=0x99",
        "userdata=aa.bb.cc", "arp"}},
      {"flow monitor request", monitor->MarshalBinary(),
       {"OFPST_FLOW_MONITOR request (OF1.5)", "id=1", "in_port=3"}},
      {"flow monitor reply", updates->MarshalBinary(),
       {"OFPST_FLOW_MONITOR reply (OF1.5)", "event=ADDED", "table=2", "idle_timeout=10", "hard_timeout=20",
        "cookie=0x5", "ip",
        "goto_table:4", "event=ABBREV xid=0x42"}},
      {"request forward", fwd->MarshalBinary(),
       {"OFPT_REQUESTFORWARD (OF1.5)", "reason=group_mod", "group_id=3", "bucket=bucket_id:0,actions=output:1"}},
  };
  for (const auto& c : cases) {
    // Unlike the earlier table, these cases hold bytes that are already marshalled, because some
    // messages here are built with the Experimenter helper.
    std::string printed = RunOfctl("ofp-print", c.wire, true);
    for (const char* part : c.want) {
      EXPECT_NE(printed.find(part), std::string::npos) << c.name << ": " << part << "\n" << printed;
    }
  }
}

// The experimenter-framed bundle bodies. Open vSwitch knows these
// experimenter messages in OpenFlow 1.3 only, so the frame says version 4;
// the bodies are the same.
TEST_F(OfctlDecodes, ExperimenterFramedBundleControl) {
  auto ctrl = std::make_shared<BundleControl>();
  ctrl->BundleID = 9;
  ctrl->Type = kBundleOpenRequest;
  ctrl->Flags = kBundleFlagAtomic | kBundleFlagOrdered;
  auto msg = Experimenter(0x4f4e4600, kOnfExperimenterBundleControl, ctrl);
  // The helper's header is overwritten afterwards so the frame says version 4, which ovs-ofctl
  // prints as OF1.3.
  msg->Header.Version = 4;
  std::string printed = RunOfctl("ofp-print", msg->MarshalBinary(), true);
  for (const char* part : {"ONFT_BUNDLE_CONTROL (OF1.3)", "bundle_id=0x9 type=OPEN_REQUEST", "flags=atomic ordered"}) {
    EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
