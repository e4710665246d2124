// Records of groups, meters and ports, the snapshot file and the bundle by
// difference, without a switch.
#include "internal/adapter/ovs/vswitchd/snapshot.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/client.h"
#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"
#include "internal/adapter/ovs/vswitchd/session_test_util.h"
#include "internal/adapter/ovs/vswitchd/test_util.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/multipart.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

namespace fs = std::filesystem;
namespace ovserr = ovs::errors;

// Makes a fresh, uniquely named directory under /tmp for one test and deletes it, with everything
// written inside, when the test ends.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/corvane-snap.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // remove_all also clears the nested directories that Write creates and any bad files the cases
  // plant.
  ~TempDir() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file in binary mode, so the bytes come back exactly as written, with no newline
// translation.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// trunc matters because cases reuse one path: a shorter file must fully replace a longer one
// written before it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Builds a flow entry on table t from match text and a priority, with a single output action. Two
// entries that differ only in out_port share a Key; the bundle and file cases rely on that.
std::shared_ptr<FlowTableEntry> Flow(Table* t, const std::string& match, uint16_t priority, uint32_t out_port) {
  FlowMatch m;
  m.Parse(match);
  m.Priority = priority;
  auto e = NewFlow(&m, t);
  e->Output(out_port);
  return e;
}

// A select group with one bucket per port. Bucket ids run 0, 1, … in list order, and each bucket
// has weight 10.
GroupPtr SelectGroup(uint32_t id, std::vector<uint32_t> ports) {
  std::vector<GroupBucketPtr> buckets;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto b = NewGroupBucket({WithBucketID(uint32_t(i)), WithActions({NewActionOutput(ports[i])})});
    b->SetWeight(10);
    buckets.push_back(b);
  }
  return NewGroup({WithID(id), WithType(kGroupTypeSelect), WithBuckets(buckets)});
}

// A kbps meter with a single band. Only the rate is set, so the band counts as a drop band, as the
// band-type checks below show.
MeterPtr DropMeter(uint32_t id, uint32_t rate) {
  auto m = NewMeter(id);
  m->SetKbps();
  auto band = std::make_shared<MeterBand>();
  band->SetRate(rate);
  m->AddBand(band);
  return m;
}

// A port built from a switch-style description: hardware address 02:00:00:00:00:<mac_last> and the
// given config bits.
PortPtr PortWith(uint32_t id, uint8_t mac_last, uint32_t config) {
  of::Port desc = of::NewPort(id);
  desc.HWAddr = {2, 0, 0, 0, 0, mac_last};
  desc.Config = config;
  auto p = std::make_shared<Port>();
  p->applyDesc(desc);
  return p;
}

// The (type, command) of every bundle member, as "15/2" etc.
std::vector<std::string> Members(const controller::Bundle& b) {
  // Groups print their command in hex and the others in decimal. A message of any other type adds
  // no entry, so it shows up as a length mismatch in the comparison.
  std::vector<std::string> out;
  for (const auto& add : b.messages()) {
    auto* m = add->Message.get();
    if (auto* f = dynamic_cast<of::FlowMod*>(m)) out.push_back(fmt::format("flow/{}", f->Command));
    if (auto* g = dynamic_cast<of::GroupMod*>(m)) out.push_back(fmt::format("group/{:x}", g->Command));
    if (auto* mm = dynamic_cast<of::MeterMod*>(m)) out.push_back(fmt::format("meter/{}", mm->Command));
    if (dynamic_cast<of::PortMod*>(m)) out.push_back("port");
  }
  return out;
}

TEST(GroupRecord, OptionsEqualityAndMessages) {
  // The select method given before the type is lost.
  auto late = NewGroup({WithID(1), WithSelectMethod(1), WithType(kGroupTypeSelect)});
  // WithSelectMethod after WithType is kept; `late`, given the method first, stores 0 instead of
  // 1.
  auto early = NewGroup({WithID(1), WithType(kGroupTypeSelect), WithSelectMethod(1)});
  EXPECT_EQ(late->SelectMethod(), 0);
  EXPECT_EQ(early->SelectMethod(), 1);
  // The lost method alone is enough to make the two select groups unequal.
  EXPECT_FALSE(late->Equals(early.get()));
  // Builds an ADD message and reads its first property as the selection method: the name is a
  // NUL-terminated byte array, returned together with the parameter.
  auto name_of = [](const GroupPtr& g) {
    auto mod = g->genGroupModMessage(kGroupCommandAdd);
    auto* sm = dynamic_cast<of::NTRSelectionMethod*>(mod->Properties.at(0).get());
    return std::make_pair(std::string(reinterpret_cast<const char*>(sm->SelectionMethod.data())), sm->SelectionParam);
  };
  EXPECT_EQ(name_of(late), std::make_pair(std::string("dp_hash"), uint64_t{1}));
  EXPECT_EQ(name_of(early), std::make_pair(std::string("hash"), uint64_t{0}));

  // "all" groups differing only in a stored select method are equal.
  auto all1 = NewGroup({WithID(2)});
  auto all2 = NewGroup({WithID(2)});
  all2->SetType(kGroupTypeSelect);
  all2->SetSelectMethod(1);
  all2->SetType(kGroupTypeAll);
  EXPECT_TRUE(all1->Equals(all2.get()));
  // An "all" group with no buckets encodes with type 0 and no properties; the selection property
  // belongs to select groups only.
  auto empty = all1->genGroupModMessage(kGroupCommandAdd);
  EXPECT_EQ(empty->Type, 0);
  EXPECT_TRUE(empty->Buckets.empty());
  EXPECT_TRUE(empty->Properties.empty());

  // A delete carries the id alone; a description decodes back to the group.
  auto g = SelectGroup(9, {1, 2});
  // A delete must not carry buckets or properties, however full the group is.
  auto del = g->genGroupModMessage(kGroupCommandDelete);
  EXPECT_EQ(del->GroupId, 9u);
  EXPECT_EQ(del->Type, 0);
  EXPECT_TRUE(del->Buckets.empty() && del->Properties.empty());
  // Round trip: marshal, parse as a raw OpenFlow message, decode into an empty group. The decoded
  // group must equal the source group.
  auto mod = g->genGroupModMessage(kGroupCommandAddOrModify);
  auto back = controller::ParseMessage(mod->MarshalBinary());
  auto decoded = NewGroup();
  decoded->applyGroupMod(dynamic_cast<of::GroupMod&>(*back));
  EXPECT_TRUE(decoded->Equals(g.get()));

  // Weight 1 written out is not the same as no weight at all.
  auto b1 = NewGroupBucket({WithBucketID(1)});
  auto b2 = NewGroupBucket({WithBucketID(1)});
  b1->SetWeight(1);
  EXPECT_EQ(b1->Weight(), 1);
  EXPECT_EQ(b2->Weight(), 1);
  EXPECT_FALSE(b1->Equals(b2.get()));
  // A second SetWeight is ignored, so b1 keeps 1.
  b1->SetWeight(7);
  EXPECT_EQ(b1->Weight(), 1);  // the first one counts
  EXPECT_EQ(b2->WatchPort(), 0u);
}

TEST(MeterRecord, NamesFlagsBandsAndEquality) {
  // The reserved high ids have fixed names; any other id is named "Meter#<id>".
  EXPECT_EQ(NewMeter(0xfffffffd)->Name(), "SlowPath");
  EXPECT_TRUE(NewMeter(0xfffffffd)->SlowPath());
  EXPECT_EQ(NewMeter(0xfffffffe)->Name(), "Controller");
  EXPECT_EQ(NewMeter(7)->Name(), "Meter#7");
  EXPECT_EQ(MeterFlag(1).String(), "kbps");
  EXPECT_EQ(MeterFlag(3).String(), "unknown");
  EXPECT_EQ(MeterFlag(0).String(), "unknown");
  EXPECT_EQ(MeterType(2).String(), "DscpRemark");

  // The band type follows the precedence level: nonzero gives DSCP remark, and going back to zero
  // gives drop again.
  MeterBand band;
  band.SetRate(10);
  EXPECT_EQ(band.Type(), kMeterBandDrop);
  band.SetPrecLevel(5);
  EXPECT_EQ(band.Type(), kMeterBandDscpRemark);
  band.SetPrecLevel(0);
  EXPECT_EQ(band.Type(), kMeterBandDrop);

  MeterBand untyped;  // sent as a drop band, equal to one
  // A band with no rate or level set is still encoded as a drop band in the ADD message.
  auto m = NewMeter(3);
  m->AddBand(std::make_shared<MeterBand>(untyped));
  auto mod = m->genMeterModMessage(kMeterCommandAdd);
  ASSERT_EQ(mod->MeterBands.size(), 1u);
  EXPECT_NE(dynamic_cast<of::MeterBandDrop*>(mod->MeterBands[0].get()), nullptr);
  MeterBand drop;
  drop.SetRate(0);
  EXPECT_TRUE(untyped.Equals(&drop));

  // Setting the id a meter already has leaves it equal to its twin.
  auto a = DropMeter(4, 100), b = DropMeter(4, 100);
  b->SetMeterID(4);
  EXPECT_TRUE(a->Equals(b.get()));
  // Two DSCP bands that differ only in precedence level are unequal.
  auto dscp1 = std::make_shared<MeterBand>(), dscp2 = std::make_shared<MeterBand>();
  dscp1->SetPrecLevel(1);
  dscp2->SetPrecLevel(2);
  EXPECT_FALSE(dscp1->Equals(dscp2.get()));

  // Through the wire and back.
  auto back = controller::ParseMessage(a->genMeterModMessage(kMeterCommandAddOrModify)->MarshalBinary());
  auto decoded = NewMeter(0);
  decoded->applyMeterMod(dynamic_cast<of::MeterMod&>(*back));
  EXPECT_TRUE(decoded->Equals(a.get()));
  EXPECT_EQ(decoded->Name(), "Meter#4");
}

TEST(PortRecord, DescriptionsMessagesAndEquality) {
  // Name bytes end at the first NUL, and whatever follows is ignored. Without a NUL, the whole
  // array is the name.
  EXPECT_EQ(decodePortName({'e', 't', 'h', '0', 0, 0, 'x'}), "eth0");
  EXPECT_EQ(decodePortName({'a', 'b'}), "ab");
  auto p = PortWith(3, 9, kPortConfigNoFwd);
  EXPECT_EQ(p->Mask(), 0x7fu);
  // The port modification carries the record's hardware address and config.
  auto mod = p->genPortModMessage();
  EXPECT_EQ(Hex(mod->HWAddr), "020000000009");
  EXPECT_EQ(mod->Config, kPortConfigNoFwd);
  Port empty;
  EXPECT_EQ(Hex(empty.genPortModMessage()->HWAddr), "000000000000");

  // This description differs from p only in name and state. Equals compares neither, so q equals
  // p.
  of::Port renamed = of::NewPort(3);
  renamed.HWAddr = {2, 0, 0, 0, 0, 9};
  renamed.Config = kPortConfigNoFwd;
  renamed.Name = {'x', 0};
  renamed.State = 4;
  Port q;
  q.applyDesc(renamed);
  EXPECT_TRUE(p->Equals(&q));
  // Applying p's own modification reproduces p.
  Port masked;
  masked.applyPortMod(*p->genPortModMessage());
  EXPECT_TRUE(masked.Equals(p.get()));
  // applyPortMod also takes the message's mask. With 0x20 in place of p's 0x7f, the record no
  // longer equals p.
  auto narrower = p->genPortModMessage();
  narrower->Mask = 0x20;
  masked.applyPortMod(*narrower);
  EXPECT_FALSE(masked.Equals(p.get()));
}

// The visitors walk the map in ascending unsigned id order, so reserved ids near 0xffffffff come
// last. Returning false stops the walk after the current entry: group 5 is seen, group 7 is not.
TEST(SortedEntries, AscendingByIdAndStopEarly) {
  PortMap ports{{0xfffffffe, PortWith(0xfffffffe, 1, 0)}, {3, PortWith(3, 1, 0)}, {1, PortWith(1, 1, 0)}};
  std::vector<uint32_t> seen;
  SortedPortEntries(ports)([&](uint32_t k, const PortPtr&) {
    seen.push_back(k);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 0xfffffffe}));

  MeterMap meters{{0xfffffffe, NewMeter(0xfffffffe)}, {1, NewMeter(1)}, {0xfffffffd, NewMeter(0xfffffffd)}};
  seen.clear();
  SortedMeterEntries(meters)([&](uint32_t k, const MeterPtr&) {
    seen.push_back(k);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0xfffffffd, 0xfffffffe}));

  GroupMap groups{{7, NewGroup({WithID(7)})}, {2, NewGroup({WithID(2)})}, {5, NewGroup({WithID(5)})}};
  seen.clear();
  SortedGroupEntries(groups)([&](uint32_t k, const GroupPtr&) {
    seen.push_back(k);
    return k != 5;
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 5}));
}

TEST(BuildBundleTo, Cases) {
  // Flows in these cases live on tables 0 and 3 of one test switch.
  TestSwitch sw("br0");
  auto t0 = sw.NewTable(0, "");
  auto t3 = sw.NewTable(3, "");
  // members lists the expected Members() output in bundle order. meters_before and meters_after
  // list the expected meter mods as "meter<id>/<command>", and check optionally inspects the
  // bundle further.
  struct Case {
    std::string name;
    std::function<void(Snapshot& current, Snapshot& target)> build;
    std::vector<std::string> members;
    std::function<void(const controller::Bundle&)> check = nullptr;
    std::vector<std::string> meters_before = {}, meters_after = {};
  };
  const std::vector<Case> cases = {
      {"equal states send nothing",
       [&](Snapshot& c, Snapshot& t) {
         // Both states get identical copies of every kind of record, so neither the bundle nor the
         // meter diff has anything to send.
         for (auto* s : {&c, &t}) {
           s->AddPort(PortWith(1, 1, 0));
           s->AddGroup(SelectGroup(1, {1, 2}));
           s->AddMeter(DropMeter(1, 100));
           s->AddFlow(Flow(t0.get(), "ip", 10, 1));
         }
       },
       {}},
      {"a port keeps the switch's hardware address",
       [&](Snapshot& c, Snapshot& t) {
         c.AddPort(PortWith(1, 0xaa, 0));
         t.AddPort(PortWith(1, 0xbb, kPortConfigNoFwd));
         t.AddPort(PortWith(2, 0xbb, kPortConfigNoFwd));  // only in the file: left alone
         c.AddPort(PortWith(4, 0xcc, 0));                  // only on the switch: left alone
         c.AddPort(PortWith(5, 0xaa, 0));
         t.AddPort(PortWith(5, 0xbb, 0));  // differs in the address alone: nothing
       },
       {"port"},
       [](const controller::Bundle& b) {
         // Only port 1 differs in config. Its modification keeps the current hardware address
         // (…aa) and takes the target's config.
         auto* pm = dynamic_cast<of::PortMod*>(b.messages()[0]->Message.get());
         EXPECT_EQ(pm->PortNo, 1u);
         EXPECT_EQ(Hex(pm->HWAddr), "0200000000aa");
         EXPECT_EQ(pm->Config, kPortConfigNoFwd);
       }},
      {"deletions come before additions in every section, sections in order",
       [&](Snapshot& c, Snapshot& t) {
         // Group 5 exists only in current and is deleted first. Group 2 (changed) and group 1
         // (new) then follow under one shared command, in ascending id order.
         c.AddGroup(SelectGroup(5, {1}));
         c.AddGroup(SelectGroup(2, {1}));
         t.AddGroup(SelectGroup(2, {1, 2}));  // differs
         t.AddGroup(SelectGroup(1, {1}));     // new
         // Meter 8 exists only in current and is deleted after the bundle. Meter 3 differs and
         // meter 4 is new, so both are sent before it and stay out of the bundle.
         c.AddMeter(DropMeter(8, 10));
         c.AddMeter(DropMeter(3, 10));
         t.AddMeter(DropMeter(3, 20));  // differs: modify
         t.AddMeter(DropMeter(4, 10));  // new: add
         // The table-0 "ip" flow is gone from the target, so it is the only flow deletion. The
         // table-3 "arp" flow keeps its key but changes its action, so it is sent as a plain ADD
         // with no deletion before it.
         c.AddFlow(Flow(t0.get(), "ip", 10, 1));
         c.AddFlow(Flow(t3.get(), "arp", 10, 1));
         t.AddFlow(Flow(t3.get(), "arp", 10, 2));  // same key, other actions: ADD
         t.AddFlow(Flow(t0.get(), "ipv6", 5, 1));
       },
       {"group/2", "group/8000", "group/8000", "flow/4", "flow/0", "flow/0"},
       [](const controller::Bundle& b) {
         EXPECT_EQ(b.Flags(), 0x2);  // ordered, not atomic
         auto* del = dynamic_cast<of::GroupMod*>(b.messages()[0]->Message.get());
         EXPECT_EQ(del->GroupId, 5u);
         EXPECT_TRUE(del->Buckets.empty());
         auto* g1 = dynamic_cast<of::GroupMod*>(b.messages()[1]->Message.get());
         EXPECT_EQ(g1->GroupId, 1u);  // ascending ids
         auto* fdel = dynamic_cast<of::FlowMod*>(b.messages()[3]->Message.get());
         EXPECT_EQ(fdel->TableId, 0);
         auto* fadd = dynamic_cast<of::FlowMod*>(b.messages()[4]->Message.get());
         EXPECT_EQ(fadd->TableId, 0);  // table 0 before table 3
       },
       {"meter3/1", "meter4/0"},
       {"meter8/2"}},
      {"an empty target deletes every group, meter and flow; ports stay",
       [&](Snapshot& c, Snapshot&) {
         // Port 1 exists only in current, and ports present on one side only are left alone.
         // Groups and flows are deleted in the bundle, and the meter after it.
         c.AddPort(PortWith(1, 1, 0));
         c.AddGroup(SelectGroup(1, {1}));
         c.AddMeter(DropMeter(1, 1));
         c.AddFlow(Flow(t0.get(), "ip", 10, 1));
       },
       {"group/2", "flow/4"},
       nullptr,
       {},
       {"meter1/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot current, target;
    // Each case checks the bundle members, emptiness agreeing with an empty member list, the
    // optional extra check, and then the meter diff on its own.
    c.build(current, target);
    auto bundle = current.BuildBundleTo(target);
    EXPECT_EQ(Members(bundle), c.members);
    EXPECT_EQ(bundle.IsEmpty(), c.members.empty());
    if (c.check) c.check(bundle);
    auto meters = current.MeterDiffTo(target);
    auto names = [](const auto& mods) {
      std::vector<std::string> out;
      for (const auto& m : mods) out.push_back(fmt::format("meter{}/{}", m->MeterId, m->Command));
      return out;
    };
    EXPECT_EQ(names(meters.before), c.meters_before);
    EXPECT_EQ(names(meters.after), c.meters_after);
  }
}

TEST(BuildBundleTo, OnePercentOfTenThousandFlowsGivesExactlyThoseMessages) {
  TestSwitch sw("br0");
  std::vector<std::shared_ptr<Table>> tables;
  // Flow i goes to table i % 4 with source address 10.(i>>16).(i>>8 & 0xff).(i & 0xff) and
  // priority 100 + i % 7, so every key is distinct.
  for (uint8_t t = 0; t < 4; ++t) tables.push_back(sw.NewTable(t, ""));
  Snapshot current, target;
  std::set<std::string> changed, removed, added;
  for (int i = 0; i < 10000; ++i) {
    auto* t = tables[i % 4].get();
    auto match = fmt::format("ip,nw_src=10.{}.{}.{}", i >> 16 & 0xff, i >> 8 & 0xff, i & 0xff);
    auto have = Flow(t, match, uint16_t(100 + i % 7), 1);
    current.AddFlow(have);
    // Hits i = 0, 300, …, 9900. Counts never matter below, because the test compares sets.
    if (i % 300 == 0) {  // 34 removed
      removed.insert(have->Key());
      continue;
    }
    // Same match and priority but out port 2 in the target, so the key is unchanged and only the
    // action differs.
    if (i % 300 == 7) {  // 33 changed actions
      target.AddFlow(Flow(t, match, uint16_t(100 + i % 7), 2));
      changed.insert(have->Key());
      continue;
    }
    target.AddFlow(Flow(t, match, uint16_t(100 + i % 7), 1));
  }
  // New flows all go to table 3, with destination matches and priority 50, so none of them
  // collides with an existing key.
  for (int i = 0; i < 33; ++i) {  // 33 new
    auto e = Flow(tables[3].get(), fmt::format("ip,nw_dst=192.168.0.{}", i), 50, 3);
    target.AddFlow(e);
    added.insert(e->Key());
  }
  auto bundle = current.BuildBundleTo(target);
  // Unchanged flows send nothing, removed flows one deletion each, and changed or new flows one
  // ADD each.
  ASSERT_EQ(bundle.Size(), removed.size() + changed.size() + added.size());
  std::set<std::string> got_removed, got_added;
  // Each FlowMod is decoded back onto the table named by its TableId to recover its key. The first
  // removed.size() messages must all be strict deletions, because deletions precede additions.
  for (size_t i = 0; i < bundle.Size(); ++i) {
    auto& fm = dynamic_cast<of::FlowMod&>(*bundle.messages()[i]->Message);
    FlowTableEntry e;
    e.SetTable(sw.GetTable(fm.TableId).get());
    e.applyFlowMod(fm);
    if (i < removed.size()) {
      EXPECT_EQ(fm.Command, of::kFlowModDeleteStrict);
      got_removed.insert(e.Key());
    } else {
      EXPECT_EQ(fm.Command, of::kFlowModAdd);
      got_added.insert(e.Key());
    }
  }
  EXPECT_EQ(got_removed, removed);
  // The additions are exactly the changed keys plus the new ones.
  std::set<std::string> want_added = changed;
  want_added.insert(added.begin(), added.end());
  EXPECT_EQ(got_added, want_added);
}

TEST(SnapshotFile, WrittenInSortedSectionsWithXidZeroAndReadBack) {
  TempDir dir;
  TestSwitch sw("br0");
  auto t0 = sw.NewTable(0, ""), t9 = sw.NewTable(9, "");
  Snapshot s;
  // Records are added out of id order so that the file order below shows the sorting Write does.
  s.AddFlow(Flow(t9.get(), "ip", 300, 1));
  s.AddFlow(Flow(t0.get(), "ip", 20, 1));
  s.AddFlow(Flow(t9.get(), "arp", 300, 1));
  s.AddMeter(DropMeter(9, 1));
  s.AddMeter(DropMeter(2, 1));
  s.AddGroup(SelectGroup(4, {1}));
  s.AddGroup(SelectGroup(3, {2}));
  s.AddPort(PortWith(7, 1, kPortConfigNoFwd));
  s.AddPort(PortWith(2, 1, 0));
  // Neither "new" nor "new/dir" exists yet; Write creates both, with mode 0755.
  const std::string path = dir.Path() + "/new/dir/br0.ofp";
  s.Write(path);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.Path() + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The directory holds only the target name, so the temporary file used for the replacement was
  // renamed or removed.
  for (const auto& f : fs::directory_iterator(dir.Path() + "/new/dir")) {
    EXPECT_EQ(f.path().filename(), "br0.ofp");  // no temporary file left
  }

  std::vector<std::string> order;
  // Every message, marshalled again, has xid 0. The visitor records each message's kind and sort
  // key in file order.
  readMessages(path, [&](const quarnel::util::MessagePtr& m, const errors::Error* err) {
    EXPECT_EQ(err, nullptr);
    auto bytes = m->MarshalBinary();
    EXPECT_EQ(controller::GetRawMessageXID(bytes), 0u);
    if (auto* p = dynamic_cast<of::PortMod*>(m.get())) order.push_back(fmt::format("port{}", p->PortNo));
    if (auto* g = dynamic_cast<of::GroupMod*>(m.get())) order.push_back(fmt::format("group{}/{:x}", g->GroupId, g->Command));
    if (auto* mm = dynamic_cast<of::MeterMod*>(m.get())) order.push_back(fmt::format("meter{}/{}", mm->MeterId, mm->Command));
    if (auto* f = dynamic_cast<of::FlowMod*>(m.get())) order.push_back(fmt::format("flow{}/{}", f->TableId, f->Priority));
    return true;
  });
  // Sections run port, group, meter, flow, each ascending by id. Flows are ordered by table first,
  // so table 0 at priority 20 precedes table 9 at priority 300.
  EXPECT_EQ(order, (std::vector<std::string>{"port2", "port7", "group3/8000", "group4/8000", "meter2/3", "meter9/3",
                                             "flow0/20", "flow9/300", "flow9/300"}));

  // br1 has no tables; reading creates tables 0 and 9 there, both with empty names.
  TestSwitch other("br1");  // tables are made on the switch that reads
  Snapshot back;
  back.Read(other, path);
  EXPECT_EQ(back.Ports.size(), 2u);
  EXPECT_EQ(back.Flows.size(), 3u);
  // Diffing in both directions yields an empty bundle, so the file round trip loses nothing the
  // diff compares.
  EXPECT_TRUE(back.BuildBundleTo(s).IsEmpty());
  EXPECT_TRUE(s.BuildBundleTo(back).IsEmpty());
  EXPECT_EQ(other.tables.size(), 2u);
  EXPECT_EQ(other.tables.at(9)->Name(), "");

  // Writing again replaces the file whole.
  Snapshot empty;
  empty.Write(path);
  EXPECT_TRUE(ReadBytes(path).empty());
  back.Read(other, path);
  EXPECT_TRUE(back.Flows.empty() && back.Ports.empty());
}

TEST(SnapshotFile, BadFilesAreRefusedWithPathAndIndex) {
  TempDir dir;
  TestSwitch sw("br0");
  auto t0 = sw.NewTable(0, "");
  Snapshot s;
  s.AddFlow(Flow(t0.get(), "ip", 20, 1));
  s.AddFlow(Flow(t0.get(), "arp", 20, 1));
  const std::string good = dir.Path() + "/good.ofp";
  s.Write(good);
  auto bytes = ReadBytes(good);
  // The OpenFlow length sits in header bytes 2-3, big-endian. first_len is therefore the offset of
  // the second message, which is "message 1" in the errors.
  auto first_len = size_t(bytes[2]) << 8 | bytes[3];

  // Single-message files: a group delete, a meter delete, and an ADD for a default entry, whose
  // table id is 255.
  auto group_del = NewGroup({WithID(1)})->genGroupModMessage(kGroupCommandDelete)->MarshalBinary();
  auto meter_del = NewMeter(1)->genMeterModMessage(kMeterCommandDelete)->MarshalBinary();
  auto all_tables = FlowTableEntry{}.genFlowModMessage(of::kFlowModAdd)->MarshalBinary();
  // A 12-byte message with version 6 and type 9 that parses but has no place in a snapshot.
  auto set_config = std::vector<uint8_t>{6, 9, 0, 12, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  auto v4 = bytes;
  // Changes the version byte of the second message only, so the error names message 1.
  v4[first_len] = 4;
  auto short_len = bytes;
  // Sets the second message's length to 4, below the 8-byte header.
  short_len[first_len + 2] = 0;
  short_len[first_len + 3] = 4;
  struct Case {
    std::string name;
    std::vector<uint8_t> content;
    std::string error;  // "%s" stands for the path
  };
  const std::vector<Case> cases = {
      {"cut in the body", {bytes.begin(), bytes.end() - 3}, "%s: message 1: read OpenFlow body: truncated OpenFlow message"},
      {"cut in the header", {bytes.begin(), bytes.begin() + first_len + 5}, "%s: message 1: read OpenFlow header: truncated OpenFlow message"},
      {"length below the header", short_len, "%s: message 1: OpenFlow message length 4 is shorter than header length 8"},
      {"another version", v4, "%s: message 1: received unsupported OpenFlow version: 4"},
      {"group delete", group_del, "cannot decode group delete into snapshot state"},
      {"meter delete", meter_del, "cannot decode meter delete into snapshot state"},
      {"another message", set_config, "%s: unsupported OpenFlow message type SwitchConfig in binary file"},
      {"all tables", all_tables, "%s: message 0: flow modification for table 255 (all tables) names no table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path() + "/bad.ofp";
    WriteBytes(path, c.content);
    Snapshot back;
    std::string want = c.error;
    // The comparison is exact, so the cases also fix which errors carry the path and index and
    // which do not.
    if (auto pos = want.find("%s"); pos != std::string::npos) want.replace(pos, 2, path);
    EXPECT_EQ(ErrorText([&] { back.Read(sw, path); }), want);
  }

  // A missing file gives the system's own error, recognisable as such.
  Snapshot back;
  // A missing file is not wrapped with an index; the message is the system's own.
  try {
    back.Read(sw, dir.Path() + "/missing.ofp");
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(IsNotExist(e)) << e.Message();
    EXPECT_EQ(e.Message(), "open " + dir.Path() + "/missing.ofp: No such file or directory");
  }
  // Two modifications of one key: the later one counts.
  auto later = Flow(t0.get(), "ip", 20, 9)->genFlowModMessage(of::kFlowModAdd)->MarshalBinary();
  auto twice = bytes;
  twice.insert(twice.end(), later.begin(), later.end());
  WriteBytes(dir.Path() + "/twice.ofp", twice);
  back.Read(sw, dir.Path() + "/twice.ofp");
  ASSERT_EQ(back.Flows.size(), 2u);
  EXPECT_TRUE(back.Flows.at(Flow(t0.get(), "ip", 20, 9)->Key())->Equals(Flow(t0.get(), "ip", 20, 9).get()));
}

// A bridge snapshot ends with its trailer (an echo request holding the mark,
// the message count and the SHA-256 of what precedes it); a file that is not
// exactly what was written is refused as corrupt, whatever was changed.
TEST(SnapshotFile, SealedFilesCarryATrailerAndRefuseAnyDamage) {
  TempDir dir;
  TestSwitch sw("br0");
  auto t0 = sw.NewTable(0, "");
  Snapshot s;
  s.AddFlow(Flow(t0.get(), "ip", 20, 1));
  s.AddFlow(Flow(t0.get(), "arp", 20, 1));
  s.AddGroup(NewGroup({WithID(3)}));
  const std::string path = dir.Path() + "/br0.ofp";
  // Three messages are written (one group, two flows), followed by the trailer.
  s.Write(path, /*sealed=*/true);
  const auto bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), kTrailerSize);
  const std::vector<uint8_t> trailer(bytes.end() - long(kTrailerSize), bytes.end());
  // The first 24 trailer bytes: an echo-request header with length 0x38 = 56 = kTrailerSize and
  // xid 0, the 8-byte mark, count 3, and four zero bytes. The last 32 bytes are the SHA-256: 8 + 8
  // + 4 + 4 + 32 = 56.
  EXPECT_EQ(Hex({trailer.begin(), trailer.begin() + 24}),
            "06020038" "00000000" "6f66736e61700001" "00000003" "00000000");
  const std::string body(bytes.begin(), bytes.end() - long(kTrailerSize));
  // Recomputing the trailer over the body alone reproduces the written one byte for byte.
  EXPECT_EQ(SnapshotTrailer(body, 3), std::string(trailer.begin(), trailer.end()));
  Snapshot back;
  back.ReadSealed(sw, path);
  EXPECT_EQ(back.Flows.size(), 2u);
  EXPECT_EQ(back.Groups.size(), 1u);

  // A copy of the file with the lowest bit of one byte toggled.
  auto flipped = [&](size_t at) {
    auto b = bytes;
    b[at] ^= 0x01;
    return b;
  };
  const size_t end = bytes.size();
  struct Case {
    std::string name;
    std::vector<uint8_t> content;
    std::string why;
  } cases[] = {
      {"empty", {}, "empty file"},
      {"no trailer", {bytes.begin(), bytes.end() - long(kTrailerSize)}, "no integrity trailer"},
      {"cut short", {bytes.begin(), bytes.end() - 1}, "no integrity trailer"},
      {"a body byte", flipped(40), "checksum mismatch"},
      {"the checksum", flipped(end - 1), "checksum mismatch"},
      {"the mark", flipped(end - kTrailerSize + 9), "no integrity trailer"},
      {"the count", flipped(end - kTrailerSize + 19), "trailer counts 2 messages, the file holds 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = dir.Path() + "/bad.ofp";
    WriteBytes(bad, c.content);
    try {
      Snapshot b;
      b.ReadSealed(sw, bad);
      ADD_FAILURE() << "accepted";
    } catch (const errors::Error& e) {
      // Every refusal carries ErrSnapshotCorrupt, and its message starts with the corrupt prefix
      // and the path.
      EXPECT_TRUE(errors::Is(e, ovserr::ErrSnapshotCorrupt())) << e.Message();
      EXPECT_EQ(e.Message(), "openflow snapshot is corrupt: " + bad + ": " + c.why);
    }
  }
  // A message that does not parse keeps its index in the cause.
  auto garbled = bytes;
  // Sets the first message's version to 4, then reseals with a fresh trailer so the integrity
  // checks pass. The parse error then surfaces as message 0, wrapped as corrupt.
  garbled[0] = 4;
  std::string body2(garbled.begin(), garbled.end() - long(kTrailerSize));
  auto resealed = std::vector<uint8_t>(body2.begin(), body2.end());
  auto t = SnapshotTrailer(body2, 3);
  resealed.insert(resealed.end(), t.begin(), t.end());
  WriteBytes(dir.Path() + "/v4.ofp", resealed);
  EXPECT_EQ(ErrorText([&] { Snapshot().ReadSealed(sw, dir.Path() + "/v4.ofp"); }),
            "openflow snapshot is corrupt: " + dir.Path() + "/v4.ofp: message 0: received unsupported OpenFlow version: 4");
}

// A write that fails leaves the previous file whole and no temporary file.
TEST(SnapshotFile, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const std::string mnt = dir.Path() + "/mnt";
  fs::create_directory(mnt);
  // The directory is created before the skip, so a skipped run still leaves TempDir its cleanup.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << "mount tmpfs: " << std::strerror(errno);
  // Lazy-detaches the 64k tmpfs when the test leaves, even after a failed assertion, so TempDir
  // can remove the directory.
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};

  TestSwitch sw("br0");
  auto t0 = sw.NewTable(0, "");
  Snapshot small;
  small.AddFlow(Flow(t0.get(), "ip", 20, 1));
  const std::string path = mnt + "/rules";
  small.Write(path);
  auto before = ReadBytes(path);
  ASSERT_FALSE(before.empty());

  Snapshot big;
  // 2000 flows do not fit in 64k, so the write fails with ENOSPC while the earlier file is still
  // present.
  for (int i = 0; i < 2000; ++i) big.AddFlow(Flow(t0.get(), fmt::format("ip,nw_src=10.0.{}.{}", i >> 8, i & 0xff), 20, 1));
  auto err = ErrorText([&] { big.Write(path); });
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(ReadBytes(path), before);

  // On a read-only remount, even the small write fails. The old bytes stay, and the directory
  // still holds only "rules".
  ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  err = ErrorText([&] { small.Write(path); });
  EXPECT_NE(err.find("Read-only file system"), std::string::npos) << err;
  EXPECT_EQ(ReadBytes(path), before);
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(mnt)) names.push_back(f.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"rules"});
}

TEST(TableFeaturesRequest, OneRequestForAllTablesAndAtMost1023) {
  std::vector<std::shared_ptr<Table>> tables;
  for (int i = 0; i < 3; ++i) tables.push_back(NewTable(uint8_t(i), "t" + std::to_string(i), nullptr));
  auto request = tableFeaturesRequest(tables);
  auto bytes = request->MarshalBinary();
  // 3 tables give 208 bytes: 16 bytes of request header plus 64 bytes per table.
  EXPECT_EQ(bytes.size(), 208u);
  EXPECT_EQ(request->Flags, 0);
  for (const auto& b : request->Body) EXPECT_EQ(dynamic_cast<of::TableFeatures&>(*b).Command, 1);
  // 1023 tables give 16 + 1023 × 64 = 65488 bytes, within the 16-bit OpenFlow length of 65535. A
  // 1024th table would reach 65552, so it is refused.
  std::vector<std::shared_ptr<Table>> many(1023, tables[0]);
  EXPECT_EQ(tableFeaturesRequest(many)->MarshalBinary().size(), 65488u);
  many.push_back(tables[0]);
  EXPECT_EQ(ErrorText([&] { tableFeaturesRequest(many); }),
            "too many tables for one table-features request: 1024 (at most 1023)");
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
