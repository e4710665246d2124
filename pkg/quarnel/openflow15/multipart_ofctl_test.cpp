// Our multipart, port and table messages as Open vSwitch's ovs-ofctl reads
// them.
#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/multipart_group_meter.h"
#include "pkg/quarnel/openflow15/codec_testing.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::FromHex;

// Fixture for tests that print our encodings with ovs-ofctl; each test is skipped when the tool is
// absent rather than failing.
class OfctlDecodesMultipart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOfctl()) GTEST_SKIP() << "ovs-ofctl (openvswitch-common) is not installed";
  }
};

// Builds a multipart reply of the given type whose bodies are the given messages, under a
// multipart-reply header.
std::shared_ptr<MultipartReply> Reply(uint16_t type, std::vector<util::MessagePtr> bodies) {
  auto r = std::make_shared<MultipartReply>();
  r->Header = NewHeaderOfType(kTypeMultipartReply);
  r->Type = type;
  r->Body = std::move(bodies);
  return r;
}

// The request counterpart, starting from NewMpRequest for the header and type.
std::shared_ptr<MultipartRequest> Request(uint16_t type, std::vector<util::MessagePtr> bodies) {
  auto r = NewMpRequest(type);
  r->Body = std::move(bodies);
  return r;
}

TEST_F(OfctlDecodesMultipart, RequestsRepliesAndMessages) {
  // A flow selection with table 3, out port 5 and an Ethernet-type match of 0x0800, which
  // ovs-ofctl is expected to print as ip; cookie and mask are set but not checked.
  auto flow_sel = std::make_shared<FlowStatsRequest>(NewFlowStatsRequest());
  flow_sel->TableId = 3;
  flow_sel->OutPort = 5;
  flow_sel->Cookie = 0x10;
  flow_sel->CookieMask = 0xff;
  flow_sel->AddField(NewEthTypeField(0x0800));

  // Three statistics fields: a block whose padding matters.
  auto desc = std::make_shared<FlowDesc>(NewFlowDesc());
  desc->TableId = 3;
  desc->Priority = 100;
  desc->Cookie = 0x11;
  desc->Match.AddField(NewInPortField(7));
  desc->Stats.AddField(NewTimeStat(0, 5));
  desc->Stats.AddField(NewCountStat(4, 9));
  desc->Stats.AddField(NewCountStat(5, 900));
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(2), false);
  desc->AddInstruction(apply);
  // desc2 copies desc but keeps a single time statistic and priority 5, so the reply holds two
  // descriptions of different lengths and both must print.
  auto desc2 = std::make_shared<FlowDesc>(*desc);
  desc2->Stats = Stats();
  desc2->Stats.AddField(NewTimeStat(0, 6));
  desc2->Priority = 5;

  auto agg = std::make_shared<AggregateStatsReply>();
  agg->AddField(NewCountStat(4, 10));
  agg->AddField(NewCountStat(5, 1000));
  // The flow-count statistic is built by hand from its header class and field, and its Count of 2
  // is expected back as flow_count=2.
  auto flow_count = std::make_shared<FlowCountStatField>();
  flow_count->Header.Class = 0x8002;
  flow_count->Header.Field = 3;
  flow_count->Count = 2;
  agg->AddField(flow_count);

  auto mfr = NewDescStats();
  std::string text = "corvane";
  // Text is copied into the fixed-size field; the remaining bytes stay as NewDescStats left them.
  std::copy(text.begin(), text.end(), mfr->MfrDesc.begin());

  auto port = std::make_shared<Port>(NewPort(1));
  port->HWAddr = FromHex("001122334455");
  std::string name = "eth0";
  std::copy(name.begin(), name.end(), port->Name.begin());
  auto port_eth = std::make_shared<PortDescPropEthernet>();
  // 10000000 is expected to print as 10000 Mbps, so ovs-ofctl reads these speeds in kbps.
  port_eth->CurrSpeed = 10000000;
  port_eth->MaxSpeed = 10000000;
  port->Properties.push_back(port_eth);
  auto status = NewPortStatus();
  status->Reason = 0;
  status->Desc = *port;

  auto port_mod = NewPortMod(3);
  port_mod->HWAddr = FromHex("001122334455");
  port_mod->Config = 1;
  port_mod->Mask = 1;

  auto table_mod = NewTableMod();
  table_mod->TableId = 2;
  table_mod->Config = 8;  // vacancy events
  auto vacancy = std::make_shared<TableModPropVacancy>();
  // Vacancy property of type 3 with thresholds 20 and 80, expected back as vacancy:20,80.
  vacancy->Header.Type = 3;
  vacancy->VacancyDown = 20;
  vacancy->VacancyUp = 80;
  table_mod->Properties.push_back(vacancy);

  auto table_desc = std::make_shared<TableDesc>();
  table_desc->TableId = 4;
  table_desc->Config = 4;  // eviction
  auto eviction = std::make_shared<TableModPropEviction>();
  eviction->Header.Type = 2;
  eviction->Flags = 1;
  table_desc->Properties.push_back(eviction);

  auto table_stats = std::make_shared<TableStats>();
  table_stats->TableId = 2;
  table_stats->ActiveCount = 7;
  table_stats->LookupCount = 100;
  table_stats->MatchedCount = 40;

  auto group_desc = std::make_shared<GroupDesc>();
  group_desc->Type = 0;
  group_desc->GroupId = 9;
  Bucket bucket = NewBucket(1);
  bucket.AddAction(NewActionOutput(2));
  // AddBucket also adds the bucket's length to BucketArrayLen; MarshalBinary recomputes it from
  // the buckets written.
  group_desc->AddBucket(bucket);

  auto meter_desc = std::make_shared<MeterDesc>();
  meter_desc->MeterId = 5;
  meter_desc->Flags = 1;
  auto drop = NewMeterBandDrop();
  drop->Header.Rate = 1000;
  // Flags 1 is expected to print as kbps and the drop band as rate=1000.
  meter_desc->AddBand(drop);

  auto features = CompleteTableFeatures(0, 4);
  std::string table_name = "classifier";
  std::copy(table_name.begin(), table_name.end(), features->Name.begin());
  features->MaxEntries = 1000;
  // All 64 bits of metadata are matchable.
  features->MetadataMatch = ~uint64_t(0);

  // Each case names a message and the substrings its printed form must contain.
  struct Case {
    const char* name;
    util::MessagePtr msg;
    std::vector<const char*> want;
  };
  const std::vector<Case> cases = {
      {"table stats request", NewMpRequest(kMultipartTableStats), {"OFPST_TABLE request (OF1.5)"}},
      // Open vSwitch reads flow descriptions (type 1) as its flow statistics.
      {"flow desc request", Request(kMultipartFlowDesc, {flow_sel}),
       {"OFPST_FLOW request (OF1.5)", "table=3 out_port=5 ip"}},
      {"port desc request", Request(kMultipartPortDesc, {NewPortMultipartRequest(0xffffffff)}),
       {"OFPST_PORT_DESC request (OF1.5)", "port=ANY"}},
      {"group desc request", Request(kMultipartGroupDesc, {NewGroupMultipartRequest(0xfffffffc)}),
       {"OFPST_GROUP_DESC request (OF1.5)", "group_id=ALL"}},
      {"meter desc request", Request(kMultipartMeterDesc, {NewMeterMultipartRequest(0xffffffff)}),
       {"OFPST_METER_CONFIG request (OF1.5)", "meter=all"}},
      {"switch description", Reply(kMultipartDesc, {mfr}), {"OFPST_DESC reply (OF1.5)", "Manufacturer: corvane"}},
      {"flow descriptions", Reply(kMultipartFlowDesc, {desc, desc2}),
       {"OFPST_FLOW reply (OF1.5)", "duration=5s, table=3, n_packets=9, n_bytes=900, priority=100,in_port=7",
        "actions=output:2", "duration=6s, table=3", "priority=5,in_port=7 actions=output:2"}},
      {"aggregate", Reply(kMultipartAggregateStats, {agg}),
       {"OFPST_AGGREGATE reply (OF1.5)", "packet_count=10 byte_count=1000 flow_count=2"}},
      {"port descriptions", Reply(kMultipartPortDesc, {port}),
       {"OFPST_PORT_DESC reply (OF1.5)", "1(eth0): addr:00:11:22:33:44:55", "speed: 10000 Mbps now, 10000 Mbps max"}},
      {"port status", status, {"OFPT_PORT_STATUS (OF1.5)", "ADD: 1(eth0): addr:00:11:22:33:44:55"}},
      {"port mod", port_mod, {"OFPT_PORT_MOD (OF1.5)", "port: 3: addr:00:11:22:33:44:55", "config: PORT_DOWN"}},
      {"table mod", table_mod, {"OFPT_TABLE_MOD (OF1.5)", "table_id=2", "vacancy:20,80"}},
      {"table descriptions", Reply(kMultipartTableDesc, {table_desc}),
       {"OFPST_TABLE_DESC reply (OF1.5)", "table 4:", "eviction=on"}},
      {"table stats", Reply(kMultipartTableStats, {table_stats}),
       {"OFPST_TABLE reply (OF1.5)", "table 2:", "active=7, lookup=100, matched=40"}},
      {"group descriptions", Reply(kMultipartGroupDesc, {group_desc}),
       {"OFPST_GROUP_DESC reply (OF1.5)", "group_id=9,type=all,bucket=bucket_id:1,actions=output:2"}},
      {"meter descriptions", Reply(kMultipartMeterDesc, {meter_desc}),
       {"OFPST_METER_CONFIG reply (OF1.5)", "meter=5 kbps bands=", "type=drop rate=1000"}},
      {"table features", Reply(kMultipartTableFeatures, {features}),
       {"OFPST_TABLE_FEATURES reply (OF1.5)", "table 0 (\"classifier\")", "max_entries=1000"}},
  };
  for (const auto& c : cases) {
    // Each message is encoded by our code and printed by ovs-ofctl ofp-print; the case passes only
    // if every expected part appears.
    std::string printed = RunOfctl("ofp-print", c.msg->MarshalBinary(), true);
    for (const char* part : c.want) {
      // A failure reports the case, the missing part and the whole output.
      EXPECT_NE(printed.find(part), std::string::npos) << c.name << ": " << part << "\n" << printed;
    }
    // The output must also hold no decode error or warning, so a message whose fields print but
    // which ovs-ofctl flags still fails.
    EXPECT_EQ(printed.find("decode error"), std::string::npos) << c.name << "\n" << printed;
    EXPECT_EQ(printed.find("WARN"), std::string::npos) << c.name << "\n" << printed;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
