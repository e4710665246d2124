/*
 * Tests for flow entries and the tables that hold them. Most tests build tables without a switch
 * and check keys, cookie masks, builder actions, equality and sort order. Others check what the
 * entry's OpenFlow messages look like: flow modifications, instructions, statistics requests and
 * table features. Several round-trip a message through its binary encoding and read it back into a
 * fresh entry, which must then equal the original. A small fake switch records deletions and makes
 * tables on demand, so the goto and timestamp paths have a switch to reach.
 */
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/test_util.h"

#include "internal/adapter/ovs/errors/errors.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/flowstats.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// A switch that holds tables by number.
class FakeSwitch : public Switch {
 public:
  // Meters are not used here, so both meter calls throw rather than hand back a meter.
  ovsdb::models::Bridge Bridge() const override { return {}; }
  std::shared_ptr<Meter> GetMeter(uint32_t) override { throw ovs::errors::ErrMeterNotFound(); }
  std::string Name() const override { return ""; }
  std::shared_ptr<Meter> NewMeter(uint32_t) override { throw ovs::errors::ErrMeterAlreadyExists(); }
  // Records only the command and the entry count, so a test can check what Delete asked of the
  // switch without any flows being removed.
  void DelFlows(const context::Context&, uint8_t command,
                const std::vector<std::shared_ptr<FlowTableEntry>>* entries) override {
    deleted_command = command;
    deleted = entries ? entries->size() : 0;
  }
  std::shared_ptr<Table> GetTable(uint8_t number) override {
    auto it = tables.find(number);
    // A missing number throws instead of returning null, so code that falls back to NewTable is
    // exercised when a goto names an unknown table.
    if (it == tables.end()) throw ovs::errors::ErrTableNotFound();
    return it->second;
  }
  uuid::UUID ID() const override { return id; }
  // Registers the table under its number so later GetTable calls, including those made while
  // resolving a goto, find the same object.
  std::shared_ptr<Table> NewTable(uint8_t number, const std::string& name) override {
    auto t = vswitchd::NewTable(number, name, this);
    tables[number] = t;
    return t;
  }
  std::map<uint8_t, std::shared_ptr<Table>> tables;
  uuid::UUID id = uuid::UUID::Parse("fedcba98-7654-3210-fedc-ba9876543210");
  int deleted_command = -1;
  size_t deleted = 0;
};

TEST(FlowEntry, CookiesAndKeys) {
  // Each argument fills 16 bits from the top down, so (1, 2, 3, 4) packs to 0x0001000200030004.
  EXPECT_EQ(NewCookie(0, 0xffff, 0xffff, 100), 0x0000ffffffff0064u);
  EXPECT_EQ(NewCookie(1, 2, 3, 4), 0x0001000200030004u);

  FlowTableEntry e;
  // With a zero cookie and no mask set, the mask is zero, so the entry selects any cookie.
  EXPECT_EQ(e.CookieMask(), 0u);
  e.SetCookie(5);
  EXPECT_EQ(e.CookieMask(), ~uint64_t{0});
  e.SetCookieMask(0xff);
  EXPECT_EQ(e.CookieMask(), 0xffu);
  e.SetCookie(0);
  // A mask set explicitly stays in force even after the cookie returns to zero.
  EXPECT_EQ(e.CookieMask(), 0xffu);

  auto table = NewTable(3, "", nullptr);
  FlowTableEntry zeroed;
  zeroed.SetTable(table.get());
  // With no match, the priority falls back to 32768, and the key has only the table and priority
  // parts.
  EXPECT_EQ(zeroed.Priority(), 32768);
  EXPECT_EQ(zeroed.Key(), "3|32768");
  FlowMatch m;
  m.Priority = 100;
  // The key's third part is the hex of the match's encoding, so a match with only a priority still
  // adds a non-empty part.
  EXPECT_EQ(NewFlow(&m, table.get())->Key(), "3|100|0001000400000000");
}

TEST(FlowEntry, TableRegistersFlowsByKey) {
  auto table = NewTable(1, "ingress", nullptr);
  EXPECT_EQ(table->String(), "ingress");
  EXPECT_EQ(NewTable(7, "", nullptr)->String(), "7");
  EXPECT_EQ(table->FlowLimit(), 1000000u);
  FlowMatch m;
  m.Ethertype = 0x0800;
  // Flows are registered under their key, so a second flow with an identical match collides and
  // throws ErrFlowAlreadyExists.
  auto first = table->NewFlow(&m);
  first->SetCookie(9);
  try {
    table->NewFlow(&m);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovs::errors::ErrFlowAlreadyExists()));
  }
  EXPECT_EQ(table->GetFlows().size(), 1u);
  // Changing the priority changes the key, so the same match object can now register a second
  // flow.
  m.Priority = 7;
  table->NewFlow(&m);
  EXPECT_EQ(table->GetFlows().size(), 2u);
  EXPECT_EQ(table->GetFlow(9), first);
  // Lookup is by cookie; the second flow never had a cookie set, so it is the one found under
  // zero.
  EXPECT_EQ(table->GetFlow(0)->Priority(), 7);
  try {
    table->GetFlow(42);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovs::errors::ErrFlowNotFound()));
  }

  auto row = table->FlowTable();
  EXPECT_EQ(*row.GetFlowLimit(), 1000000);
  EXPECT_EQ(*row.GetOverflowPolicy(), "refuse");
  ovsdb::models::FlowTable bad;
  bad.SetUUID("not-a-uuid");
  auto before = table->ID();
  // A model whose UUID does not parse throws before anything is applied, leaving the table's ID
  // unchanged.
  EXPECT_THROW(table->ApplyModel(bad), errors::Error);
  EXPECT_EQ(table->ID(), before);
  ovsdb::models::FlowTable unnamed;
  unnamed.SetUUID("01234567-89ab-cdef-0123-456789abcdef");
  // A model without a name updates only the ID; the table keeps its existing name.
  table->ApplyModel(unnamed);
  EXPECT_EQ(table->ID().String(), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(table->Name(), "ingress");
}

// Table features go out with the table's name cut to 31 bytes and a zero, and
// come back, through the wire, as the switch's number, flags, name and limit.
TEST(FlowEntry, TableFeaturesAndStatisticsFromTheSwitch) {
  auto long_name = std::string(40, 'x');
  auto table = NewTable(6, long_name, nullptr);
  table->SetEgressFirst();
  auto out = table->TableFeatures();
  EXPECT_EQ(out->TableID, 6);
  EXPECT_EQ(out->Command, 0);
  EXPECT_EQ(out->Features, 0x10u);
  EXPECT_EQ(out->MaxEntries, 1000000u);
  // Forty bytes of name become 31 bytes followed by a zero, filling the 32-byte field exactly.
  EXPECT_EQ(std::string(out->Name.begin(), out->Name.end()), std::string(31, 'x') + '\0');
  // A 32-byte name is also cut, so the last byte is always the terminating zero.
  EXPECT_EQ(NewTable(1, std::string(32, 'y'), nullptr)->TableFeatures()->Name.back(), 0);
  EXPECT_EQ(NewTable(1, std::string(31, 'y'), nullptr)->TableFeatures()->Name[30], 'y');
  EXPECT_TRUE(out->Properties.empty());
  // Short names are padded with zeros to the full 32 bytes.
  EXPECT_EQ(NewTable(1, "in", nullptr)->TableFeatures()->Name,
            std::vector<uint8_t>({'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto reply = of::NewTableFeatures(9);
  reply->Features = 0x2;
  std::string egress = "egress";
  std::copy(egress.begin(), egress.end(), reply->Name.begin());
  reply->MaxEntries = 5000;
  auto wire = reply->MarshalBinary();
  of::TableFeatures decoded;
  decoded.UnmarshalBinary(wire);
  // WithFeatures returns the table itself and takes the number, flags, name and limit from the
  // features.
  auto& same = table->WithFeatures(decoded);
  EXPECT_EQ(&same, table.get());
  EXPECT_EQ(table->Index(), 9);
  EXPECT_EQ(table->Flag(), 0x2u);
  EXPECT_EQ(table->Name(), "egress");
  EXPECT_EQ(table->FlowLimit(), 5000u);
  table->WithFeatures(*out);
  // Reading its own features back yields the 31-byte cut name, not the original 40.
  EXPECT_EQ(table->Name(), std::string(31, 'x'));
  // A full name field from a peer without a terminating zero is taken whole.
  std::fill(decoded.Name.begin(), decoded.Name.end(), uint8_t('z'));
  table->WithFeatures(decoded);
  EXPECT_EQ(table->Name(), std::string(32, 'z'));

  of::TableStats stats;
  stats.TableId = 3;
  stats.ActiveCount = 12;
  stats.LookupCount = 1000;
  stats.MatchedCount = 900;
  of::TableStats read;
  read.UnmarshalBinary(stats.MarshalBinary());
  table->WithStats(read);
  EXPECT_EQ(table->Index(), 3);  // the statistics' number wins
  EXPECT_EQ(table->ActiveCount(), 12u);
  EXPECT_EQ(table->LookupCount(), 1000u);
  EXPECT_EQ(table->MatchedCount(), 900u);
}

TEST(FlowEntry, BuildersAndText) {
  FakeSwitch sw;
  auto t0 = sw.NewTable(0, "classifier");
  auto t5 = sw.NewTable(5, "");
  auto e = t0->NewFlow(nullptr);
  // New flows start with flags 0x18; the two Enable calls clear 0x8 and 0x10, leaving zero.
  EXPECT_EQ(e->Flags(), 0x18);
  e->EnablePacketCount();
  e->EnableByteCount();
  EXPECT_EQ(e->Flags(), 0);
  // With no actions and no goto, the text shows DROP. There are two spaces before actions because
  // no statistics are attached.
  EXPECT_EQ(e->String(), "cookie=0x0, table=classifier  actions=DROP");
  e->Goto(t5.get());
  // The goto is printed after every action even when it was set first, as the next check also
  // shows.
  EXPECT_EQ(e->String(), "cookie=0x0, table=classifier  actions=goto_table:5");
  e->Output(3);
  e->OutputNormal();
  EXPECT_EQ(e->String(), "cookie=0x0, table=classifier  actions=output:3,output:NORMAL,goto_table:5");
  EXPECT_EQ(e->GetGoToTable(), t5);
  e->GotoID(9);
  // Table 9 does not exist yet, so resolving the goto creates it on the switch through NewTable.
  EXPECT_EQ(e->GetGoToTable()->Index(), 9);  // made on the switch

  // Null tables are accepted here: none of these calls throws, and the connection tracking action
  // then prints without a table.
  e->Resubmit(nullptr);
  e->Goto(nullptr);
  e->ConnectionTracking(true, false, nullptr, nullptr);
  EXPECT_EQ(e->Actions().back()->String(), "ct(commit)");

  FlowMatch other;
  other.Priority = 1;
  auto c = t0->NewFlow(&other);
  c->SetUUID(uuid::UUID::Parse("01234567-89ab-cdef-0123-456789abcdef"));
  c->Output(1);
  c->Note({1});
  c->addActions({NewActionSetUUID(c->ID())});
  // Conjunction drops every action except set-UUID, conjunction and note. The output goes, leaving
  // note, set-UUID and the new conjunction, three in all. Clause 0 of 2 prints as 1/2.
  c->Conjunction(0, 2, 7);
  ASSERT_EQ(c->Actions().size(), 3u);
  EXPECT_EQ(c->Actions()[0]->String(), "note(01)");
  EXPECT_EQ(c->Actions()[2]->String(), "conjunction(7,1/2)");

  FlowTableEntry lonely;
  // An entry with no table fails before appending, so its action list stays empty.
  EXPECT_EQ(ErrorText([&] { lonely.LogTimestamp(); }),
            "cannot apply action LogTimestamp to flow without table: table not found");
  EXPECT_TRUE(lonely.Actions().empty());
  c->LogTimestamp();
  // The timestamp action carries both the flow's UUID and the UUID of the switch the table belongs
  // to.
  EXPECT_EQ(c->Actions().back()->String(),
            "log_timestamp(uuid=01234567-89ab-cdef-0123-456789abcdef,bridge_uuid=fedcba98-7654-3210-fedc-ba9876543210)");

  // An unknown field name throws from the lookup, and no move action is appended.
  EXPECT_EQ(ErrorText([&] { c->Move("NO_SUCH", "NXM_NX_REG1", 8, 0, 0); }), "failed to find header by name NO_SUCH");
  c->Move("NXM_NX_REG0", "NXM_NX_REG1", 8, 0, 0);
  EXPECT_EQ(c->Actions().back()->String(), "move:0->1");

  // Delete goes through the table's switch with command 4, delete strict, for just this one entry.
  c->Delete(context::Context::Background());
  EXPECT_EQ(sw.deleted_command, 4);
  EXPECT_EQ(sw.deleted, 1u);
}

TEST(FlowEntry, InstructionsAndReadingBack) {
  auto table = NewTable(2, "", nullptr);
  FlowMatch m;
  m.Metadata = 0x10;
  auto e = table->NewFlow(&m);
  auto id = uuid::UUID::Parse("01234567-89ab-cdef-0123-456789abcdef");
  e->SetUUID(id);
  e->Output(3);
  e->GotoID(4);
  // A non-zero metadata match adds write-metadata. Apply-actions carries set-UUID followed by
  // output, and the goto adds a third instruction.
  auto instrs = e->genInstructions();
  ASSERT_EQ(instrs.size(), 3u);
  auto md = std::dynamic_pointer_cast<of::InstrWriteMetadata>(instrs[0]);
  ASSERT_TRUE(md);
  // The mask is all ones, so the whole metadata value is written.
  EXPECT_EQ(md->MetadataMask, ~uint64_t{0});
  auto apply = std::dynamic_pointer_cast<of::InstrActions>(instrs[1]);
  ASSERT_EQ(apply->Actions.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<of::NXActionSetUUID>(apply->Actions[0]));

  // Through the bytes, as the switch hands them back.
  std::vector<of::InstructionPtr> decoded;
  for (auto& i : instrs) decoded.push_back(of::DecodeInstr(i->MarshalBinary()));
  FlowTableEntry back;
  back.SetTable(table.get());
  back.Match = std::make_shared<FlowMatch>(m);
  // The set-UUID action comes back as the entry's ID rather than as an action, leaving only the
  // output in the list.
  back.applyInstruction(decoded);
  EXPECT_EQ(back.ID(), id);
  EXPECT_EQ(back.Actions().size(), 1u);
  EXPECT_EQ(back.GotoTable(), 4);
  // Equality holds although the IDs were set by different routes, since the match, actions and
  // goto agree.
  EXPECT_TRUE(back.Equals(e.get()));

  FlowTableEntry uuid_only;
  uuid_only.SetUUID(id);
  auto only = uuid_only.genInstructions();
  // An entry with only an ID still produces apply-actions, carrying the set-UUID alone.
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<of::InstrActions>(only[0])->Actions.size(), 1u);
}

TEST(FlowEntry, EqualityAndOrder) {
  auto t1 = NewTable(1, "", nullptr);
  auto t1_again = NewTable(1, "other", nullptr);
  auto t2 = NewTable(2, "", nullptr);
  auto a = NewFlow(nullptr, t1.get());
  auto b = NewFlow(nullptr, t1_again.get());
  a->Output(1);
  a->Output(2);
  b->Output(1);
  b->Output(2);
  b->SetUUID(uuid::UUID::New());
  b->SetCookieMask(0xff);
  b->EnablePacketCount();
  // Equality ignores the UUID, the cookie mask, the flags and which table object is used, as long
  // as the table numbers agree.
  EXPECT_TRUE(a->Equals(b.get()));
  auto c = NewFlow(nullptr, t1.get());
  c->Output(2);
  c->Output(1);
  // Action order matters: the same outputs in reverse order are not equal.
  EXPECT_FALSE(a->Equals(c.get()));
  EXPECT_FALSE(a->Equals(nullptr));

  std::map<std::string, std::shared_ptr<FlowTableEntry>> flows;
  // Keys are inserted out of order on purpose, so the visit order below comes from the sort rather
  // than from the map.
  for (auto [table, prio] : {std::pair{t2.get(), 10}, {t1.get(), 20}, {t1.get(), 10}, {t2.get(), 5}}) {
    FlowMatch m;
    m.Priority = uint16_t(prio);
    auto e = NewFlow(&m, table);
    flows[e->Key()] = e;
  }
  std::vector<std::string> seen;
  SortedFlowEntries(flows, [&](const std::string&, const std::shared_ptr<FlowTableEntry>& e) {
    seen.push_back(fmt::format("{}/{}", e->GetTable()->Index(), e->Priority()));
    return true;
  });
  // Entries are ordered by table number, then by ascending priority.
  EXPECT_EQ(seen, (std::vector<std::string>{"1/10", "1/20", "2/5", "2/10"}));
  int count = 0;
  SortedFlowEntries(flows, [&](const std::string&, const std::shared_ptr<FlowTableEntry>&) {
    ++count;
    return false;
  });
  // Returning false stops the walk after the first entry.
  EXPECT_EQ(count, 1);
}

TEST(FlowEntry, FlowModifications) {
  auto table = NewTable(3, "", nullptr);
  FlowMatch m;
  m.Priority = 100;
  m.Ethertype = 0x0800;
  auto e = NewFlow(&m, table.get());
  e->SetCookie(0x55);
  e->Output(2);
  e->HardTimeout = std::chrono::milliseconds(1900);
  e->IdleTimeout = std::chrono::seconds(70000);
  auto add = e->genFlowModMessage(of::kFlowModAdd);
  EXPECT_EQ(add->Flags, 0x18);
  EXPECT_EQ(add->TableId, 3);
  EXPECT_EQ(add->Priority, 100);
  EXPECT_EQ(add->Cookie, 0x55u);
  EXPECT_EQ(add->CookieMask, ~uint64_t{0});
  // Timeouts are sent in whole seconds, so 1900 ms truncates to 1 and 70000 s clamps to the 16-bit
  // maximum of 65535.
  EXPECT_EQ(add->HardTimeout, 1);
  EXPECT_EQ(add->IdleTimeout, 65535);
  EXPECT_EQ(add->Instructions.size(), 1u);
  e->EnablePacketCount();
  e->EnableByteCount();
  EXPECT_EQ(e->genFlowModMessage(of::kFlowModAdd)->Flags, 0);
  e->HardTimeout = std::chrono::seconds(-5);
  // A negative timeout is sent as zero.
  EXPECT_EQ(e->genFlowModMessage(of::kFlowModAdd)->HardTimeout, 0);

  auto del = e->genFlowModMessage(of::kFlowModDeleteStrict);
  // A strict delete keeps the priority and match but sends no instructions, timeouts or flags.
  EXPECT_TRUE(del->Instructions.empty());
  EXPECT_EQ(del->IdleTimeout, 0);
  EXPECT_EQ(del->Flags, 0);
  EXPECT_EQ(del->Priority, 100);
  // The match has one field, the ethertype; priority travels in its own header field, not in the
  // match.
  EXPECT_EQ(del->Match.Fields.size(), 1u);

  FlowTableEntry zeroed;
  auto all = zeroed.genFlowModMessage(of::kFlowModDelete);
  // A zeroed entry deletes across every table (255), with cookie and mask zero and an empty match.
  EXPECT_EQ(all->TableId, 255);
  EXPECT_EQ(all->Cookie, 0u);
  EXPECT_EQ(all->CookieMask, 0u);
  EXPECT_EQ(all->Priority, 32768);
  EXPECT_TRUE(all->Match.Fields.empty());

  // A snapshot's flow modification reads back as the same flow.
  e->SetUUID(uuid::UUID::Parse("01234567-89ab-cdef-0123-456789abcdef"));
  e->HardTimeout = std::chrono::seconds(30);
  e->IdleTimeout = std::chrono::seconds(10);
  auto bytes = e->genFlowModMessage(of::kFlowModAdd)->MarshalBinary();
  of::FlowMod decoded;
  decoded.UnmarshalBinary(bytes);
  FlowTableEntry back;
  back.SetTable(table.get());
  // Reading the decoded message back restores the match, cookie, timeouts, actions and ID, so the
  // key and equality match the source.
  back.applyFlowMod(decoded);
  EXPECT_TRUE(back.Equals(e.get()));
  EXPECT_EQ(back.ID(), e->ID());
  EXPECT_EQ(back.Key(), e->Key());
}

TEST(FlowEntry, StatisticsFromTheSwitch) {
  of::Stats stats = of::NewStats();
  auto duration = std::make_shared<of::TimeStatField>();
  // The fields numbered 0, 4 and 5 land in Duration, PacketCount and ByteCount, as the checks
  // below show.
  duration->Header.Field = 0;
  duration->Sec = 5;
  duration->NSec = 500000000;
  stats.AddField(duration);
  auto packets = std::make_shared<of::PBCountStatField>();
  packets->Header.Field = 4;
  packets->Count = 10;
  stats.AddField(packets);
  auto bytes = std::make_shared<of::PBCountStatField>();
  bytes->Header.Field = 5;
  bytes->Count = 1500;
  stats.AddField(bytes);
  FlowStats fs;
  fs.UnmarshalMessage(stats);
  // Five seconds plus 500000000 ns gives 5500 ms.
  EXPECT_EQ(fs.Duration, std::chrono::milliseconds(5500));
  EXPECT_EQ(fs.PacketCount, 10u);
  EXPECT_EQ(fs.ByteCount, 1500u);
  EXPECT_EQ(fs.IdleTimeout.count(), 0);
  // Fields that were absent from the statistics stay at zero.
  EXPECT_EQ(fs.FlowCount, 0u);

  auto table = NewTable(0, "", nullptr);
  auto e = NewFlow(nullptr, table.get());
  e->Stats = std::make_shared<FlowStats>(fs);
  // With statistics attached, the duration is printed to millisecond precision and the packet and
  // byte counts appear after the table.
  EXPECT_EQ(e->String(), "cookie=0x0, duration=5.500s, table=0, n_packets=10, n_bytes=1500  actions=DROP");
}

TEST(FlowEntry, FlowStatisticsRequestsSelectTheEntrysFlows) {
  auto table = NewTable(4, "", nullptr);
  FlowMatch m;
  m.Priority = 300;
  m.Ethertype = 0x0806;
  auto e = NewFlow(&m, table.get());
  e->SetCookie(0x77);
  auto req = e->genFlowStatsRequest();
  EXPECT_EQ(req.TableId, 4);
  EXPECT_EQ(req.Cookie, 0x77u);
  EXPECT_EQ(req.CookieMask, ~uint64_t{0});
  // The out port and out group are all ones, so they do not narrow the selection.
  EXPECT_EQ(req.OutPort, 0xffffffffu);
  EXPECT_EQ(req.OutGroup, 0xffffffffu);
  // The request carries the entry's own encoded match.
  EXPECT_EQ(req.Match.MarshalBinary(), m.MarshalMessage().MarshalBinary());

  // A zeroed entry selects every flow of the bridge.
  FlowTableEntry zeroed;
  auto all = zeroed.genFlowStatsRequest();
  EXPECT_EQ(all.TableId, 255);
  EXPECT_EQ(all.Cookie, 0u);
  EXPECT_EQ(all.CookieMask, 0u);
  EXPECT_TRUE(all.Match.Fields.empty());
}

// What the switch describes of a flow we installed reads back as that flow,
// with its statistics, and without the flags and importance.
TEST(FlowEntry, FlowDescriptionsReadBackAsTheFlow) {
  auto table = NewTable(2, "", nullptr);
  FlowMatch m;
  m.Priority = 120;
  m.Ethertype = 0x0800;
  m.IpProto = 6;
  auto e = NewFlow(&m, table.get());
  e->SetCookie(0x99);
  e->SetUUID(uuid::UUID::Parse("01234567-89ab-cdef-0123-456789abcdef"));
  e->Output(7);
  e->GotoID(5);
  e->HardTimeout = std::chrono::seconds(40);
  e->IdleTimeout = std::chrono::seconds(20);
  auto mod = e->genFlowModMessage(of::kFlowModAdd);

  auto desc = of::NewFlowDesc();
  desc.TableId = 9;  // the caller chose the table; the description's is not taken
  desc.Priority = mod->Priority;
  desc.IdleTimeout = mod->IdleTimeout;
  desc.HardTimeout = mod->HardTimeout;
  desc.Flags = 0x4;
  desc.Importance = 3;
  desc.Cookie = mod->Cookie;
  desc.Match = mod->Match;
  desc.Stats = of::NewStats();
  auto packets = std::make_shared<of::PBCountStatField>();
  packets->Header.Field = 4;
  packets->Count = 42;
  desc.Stats.AddField(packets);
  desc.Instructions = mod->Instructions;
  // Through the wire, as the switch's reply would come.
  auto bytes = desc.MarshalBinary();
  auto decoded = of::NewFlowDesc();
  decoded.UnmarshalBinary(bytes);

  FlowTableEntry back;
  back.SetTable(table.get());
  // The table comes from the entry's SetTable; the description's table number 9 is ignored.
  back.applyDesc(decoded);
  EXPECT_TRUE(back.Equals(e.get()));
  EXPECT_EQ(back.Key(), e->Key());
  EXPECT_EQ(back.ID(), e->ID());
  EXPECT_EQ(back.Cookie(), 0x99u);
  EXPECT_EQ(back.HardTimeout, std::chrono::seconds(40));
  EXPECT_EQ(back.IdleTimeout, std::chrono::seconds(20));
  ASSERT_NE(back.Stats, nullptr);
  EXPECT_EQ(back.Stats->PacketCount, 42u);
  // The description's flags 0x4 and importance 3 are not copied, so both stay zero.
  EXPECT_EQ(back.Flags(), 0);
  EXPECT_EQ(back.Importance(), 0);
  // No mask is read back; the entry's own cookie selects it whole.
  EXPECT_EQ(back.CookieMask(), ~uint64_t{0});
  EXPECT_EQ(back.GetTable().get(), table.get());

  // An instruction without a model fails the read and keeps what came before.
  decoded.Instructions.push_back(nullptr);
  FlowTableEntry broken;
  // The null instruction is reached only after the cookie and match are filled, so those survive
  // the throw.
  EXPECT_THROW(broken.applyDesc(decoded), errors::Error);
  EXPECT_EQ(broken.Cookie(), 0x99u);
  ASSERT_NE(broken.Match, nullptr);
  EXPECT_EQ(broken.Match->Priority, 120);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd

namespace corvane::adapter::ovs::vswitchd {
namespace {

// The key is made once per match object; a new match gives a new key and
// equality follows it.
TEST(FlowEntry, KeyFollowsTheMatchObject) {
  auto table = NewTable(2, "", nullptr);
  FlowMatch ssh;
  ssh.Parse("tcp,tcp_dst=22");
  auto e = NewFlow(&ssh, table.get());
  auto other = NewFlow(&ssh, table.get());
  std::string key = e->Key();
  EXPECT_EQ(e->Key(), key);
  // Two entries built from the same match each copy it, so they encode alike and are equal.
  EXPECT_TRUE(e->Equals(other.get()));

  auto web = std::make_shared<FlowMatch>();
  web->Parse("tcp,tcp_dst=80");
  // Assigning a new match object invalidates the cached encoding, so the key and equality follow
  // the new match.
  e->Match = web;
  EXPECT_NE(e->Key(), key);
  EXPECT_EQ(Hex(e->EncodedMatch()), Hex(web->MarshalMessage().MarshalBinary()));
  EXPECT_FALSE(e->Equals(other.get()));
  // Only the table prefix of the key changes; the cached encoding is kept because the match object
  // is the same.
  e->SetTable(NewTable(3, "", nullptr).get());
  EXPECT_EQ(e->Key().substr(0, 2), "3|");

  e->Match = nullptr;
  EXPECT_TRUE(e->EncodedMatch().empty());
  // With no match, the encoding is empty and the key falls back to the default priority 32768.
  EXPECT_EQ(e->Key(), "3|32768");

  // A match that cannot be encoded equals nothing and has no key.
  auto bad = std::make_shared<FlowMatch>();
  bad->IpSa = net::ParseIP("2001:db8::1");
  e->Match = bad;
  // An encoding failure makes Equals return false, but Key lets the error out.
  EXPECT_FALSE(e->Equals(other.get()));
  EXPECT_THROW(e->Key(), errors::Error);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
