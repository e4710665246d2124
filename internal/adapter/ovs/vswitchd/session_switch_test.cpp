// Sessions against a real ovs-vswitchd: the connection lent in arrival
// order, flows, groups, meters, ports and tables changed through sessions
// and checked with ovs-ofctl, snapshots replayed after the switch restarted,
// and flow files.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/client.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/session_test_util.h"
#include "internal/adapter/ovs/vswitchd/test_util.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

using tests::harness::OvsHarness;
using tests::harness::RunCommand;
namespace ovserr = ovs::errors;

// Runs ovs-ofctl with OpenFlow 1.5 against the harness switch and returns its output. After the
// three inserted words, args[3] is the subcommand, so a failing {"dump-flows", "br0"} throws
// "ovs-ofctl dump-flows: " followed by the tool's error text.
std::string Ofctl(const OvsHarness& ovs, std::vector<std::string> args) {
  args.insert(args.begin(), {"ovs-ofctl", "-O", "OpenFlow15"});
  auto r = RunCommand(args, ovs.Env());
  if (r.status != 0) throw errors::Errorf("ovs-ofctl {}: {}", args[3], r.err);
  return r.out;
}

// The lines of a dump without its header line, sorted, without counters;
// with `flags`, the flows' counter flags stay.
std::string Dump(const OvsHarness& ovs, const std::string& what, bool flags = false) {
  // Only dump-flows takes --no-stats; the other dumps get just the bridge name.
  std::vector<std::string> args{what, "br0"};
  if (what == "dump-flows") args.push_back("--no-stats");
  std::istringstream in(Ofctl(ovs, args));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Header lines and blank lines are dropped, so a bridge with nothing installed dumps as the
    // empty string.
    if (line.empty() || line.rfind("OFPST_", 0) == 0 || line.rfind("NXST_", 0) == 0) continue;
    // Durations differ on every dump, so each one is cut together with its trailing comma and
    // space.
    line = std::regex_replace(line, std::regex("duration=[^ ,]+,? ?"), "");
    if (!flags) line = std::regex_replace(line, std::regex("no_packet_counts no_byte_counts "), "");
    lines.push_back(line);
  }
  // Sorting removes the switch's reporting order; it also moves a meter's "type=drop" band line
  // away from its "meter=" line, as the meter checks show.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void AddBridge(const OvsHarness& ovs) {
  // fail-mode=secure keeps the switch from installing flows of its own, so every dumped flow comes
  // from the test.
  ovs.Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  // ofport_request pins p1, p2 and p3 to port numbers 1, 2 and 3, which the flows' outputs and the
  // port checks name directly.
  for (int p = 1; p <= 3; ++p) {
    auto name = fmt::format("p{}", p);
    ovs.Vsctl({"add-port", "br0", name, "--", "set", "interface", name, "type=dummy",
               fmt::format("ofport_request={}", p)});
  }
}

// The entry points at table t but is not installed until a session adds it.
std::shared_ptr<FlowTableEntry> Flow(Table* t, const std::string& match, uint16_t priority, uint32_t out_port) {
  FlowMatch m;
  m.Parse(match);
  m.Priority = priority;
  auto e = NewFlow(&m, t);
  e->Output(out_port);
  return e;
}

// Bucket i gets ID i, weight 10 + i and outputs to ports[i], so {1, 2} gives bucket 0 with weight
// 10 to port 1 and bucket 1 with weight 11 to port 2.
GroupPtr SelectGroup(uint32_t id, std::vector<uint32_t> ports) {
  std::vector<GroupBucketPtr> buckets;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto b = NewGroupBucket({WithBucketID(uint32_t(i)), WithActions({NewActionOutput(ports[i])})});
    b->SetWeight(uint16_t(10 + i));
    buckets.push_back(b);
  }
  return NewGroup({WithID(id), WithType(kGroupTypeSelect), WithBuckets(buckets)});
}

// The switch reports a burst size equal to the rate when the burst flag is
// not set, so the meters here carry that burst size from the start.
MeterPtr DropMeter(uint32_t id, uint32_t rate) {
  auto m = NewMeter(id);
  m->SetKbps();
  auto band = std::make_shared<MeterBand>();
  band->SetRate(rate);
  band->SetBurstSize(rate);
  m->AddBand(band);
  return m;
}

// Returns the message of an errors::Error that f throws, or "" when f throws nothing. With want
// set, it also checks that the error matches want. Other exception types pass through.
std::string ErrorOf(const std::function<void()>& f, const errors::Error* want = nullptr) {
  try {
    f();
  } catch (const errors::Error& e) {
    if (want) {
      EXPECT_TRUE(errors::Is(e, *want)) << e.Message();
    }
    return e.Message();
  }
  return "";
}

TEST(SessionSwitch, SessionsAreServedInArrivalOrderAndACancelledWaiterPassesOn) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Client client(ovs->Dir());
  TestSwitch sw("br0", &client);
  auto ctx = context::Context::Background();

  // The first session takes the bridge's connection; later sessions for the same bridge queue for
  // it.
  auto first = client.NewSession(ctx, sw);
  auto ctrl = first->Controller();
  first->DumpPortsDesc(ctx);  // the connection works

  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread> threads;
  auto [cancel_ctx, cancel] = context::WithCancel(ctx);
  std::string cancelled_error;
  // One waiter gives up while queued; the ones behind it still get the
  // connection, in the order they came.
  auto start = [&](const std::string& name, const context::Context& c) {
    // The thread copies name and its context; everything else is shared by reference.
    threads.emplace_back([&, name, c] {
      try {
        auto s = client.NewSession(c, sw);
        // A waiter must get the very controller the first session used, not a new dial.
        EXPECT_EQ(s->Controller(), ctrl) << name << " got a new connection";
        s->DumpPortsDesc(c);
        std::lock_guard lock(mu);
        order.push_back(name);
      } catch (const errors::Error& e) {
        std::lock_guard lock(mu);
        cancelled_error = name + ": " + e.Message();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // queued before the next
  };
  start("a", ctx);
  start("cancelled", cancel_ctx);
  start("b", ctx);
  start("c", ctx);
  // The first session still holds the connection, so the second waiter gives up with "context
  // canceled" while still queued.
  cancel();
  // Gives the cancelled thread time to record its error before the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(order.empty());  // all wait for the first
  EXPECT_EQ(cancelled_error, "cancelled: context canceled");
  // Closing hands the connection on; a, b and c then run in the order they queued, skipping the
  // cancelled one.
  first->Close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

  // The last one closed the connection; the next session dials anew.
  EXPECT_EQ(client.connections(), 0u);
  auto again = client.NewSession(ctx, sw);
  EXPECT_NE(again->Controller(), ctrl);
  again->Close();
  again->Close();  // a second close does nothing
  EXPECT_EQ(client.connections(), 0u);

  // Releasing a bridge without a connection is refused.
  auto err = client.releaseController(ctx, sw.Bridge());
  // releaseController returns the error rather than throwing it; it must be set and match
  // ErrControllerNotFound.
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(*err, ovserr::ErrControllerNotFound()));
}

TEST(SessionSwitch, FlowsGroupsMetersAndPortsChangeOnTheSwitch) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Client client(ovs->Dir());
  TestSwitch sw("br0", &client);
  auto ctx = context::Context::Background();
  auto s = client.NewSession(ctx, sw);
  // The flows below point at these table records.
  auto t0 = sw.NewTable(0, ""), t1 = sw.NewTable(1, "");

  // Flows.
  auto f1 = Flow(t0.get(), "ip,nw_dst=10.0.0.1", 100, 1);
  auto f2 = Flow(t0.get(), "arp", 50, 2);
  auto f3 = Flow(t1.get(), "in_port=3", 10, 1);
  // An empty batch is accepted without error.
  s->AddFlow(ctx, {});
  s->AddFlow(ctx, {f1, f2, f3});
  // Flows in table 0 dump without a table= prefix; flows in table 1 have one.
  EXPECT_EQ(Dump(*ovs, "dump-flows"),
            " priority=100,ip,nw_dst=10.0.0.1 actions=output:1\n"
            " priority=50,arp actions=output:2\n"
            " table=1, priority=10,in_port=3 actions=output:1\n");
  auto changed = Flow(t0.get(), "arp", 50, 3);
  // ModFlows changes the installed arp flow's output from port 2 to port 3.
  s->ModFlows(ctx, {changed});
  // A fresh entry equal to f3 is enough to name f3 for removal.
  auto gone = Flow(t1.get(), "in_port=3", 10, 1);
  // In one call the first list's flow leaves and the third list's flow arrives; the middle list is
  // empty here.
  s->BundleFlows(ctx, {gone}, {}, {Flow(t1.get(), "in_port=2", 11, 3)});
  EXPECT_EQ(Dump(*ovs, "dump-flows"),
            " priority=100,ip,nw_dst=10.0.0.1 actions=output:1\n"
            " priority=50,arp actions=output:3\n"
            " table=1, priority=11,in_port=2 actions=output:3\n");
  // With no template, every flow comes back pointing at the bridge's own table record.
  auto dumped = s->DumpFlows(ctx, nullptr);
  ASSERT_EQ(dumped.size(), 3u);
  for (const auto& e : dumped) EXPECT_EQ(e->GetTable(), sw.GetTable(e->GetTable()->Index()));
  // A template that sets only a table narrows the dump to that table.
  FlowTableEntry only_t1;
  only_t1.SetTable(t1.get());
  FlowList templates{std::make_shared<FlowTableEntry>(only_t1)};
  auto from_t1 = s->DumpFlows(ctx, &templates);
  ASSERT_EQ(from_t1.size(), 1u);
  EXPECT_EQ(from_t1[0]->GetTable(), t1);
  // A command other than the delete commands is refused with this message.
  EXPECT_EQ(ErrorOf([&] { s->DelFlows(ctx, 1, nullptr); }), "invalid command for deleting flows");
  FlowList strict{Flow(t0.get(), "arp", 50, 3)};
  // A strict delete removes only the flow with exactly this match and priority.
  s->DelFlows(ctx, of::kFlowModDeleteStrict, &strict);
  EXPECT_EQ(Dump(*ovs, "dump-flows").find("arp"), std::string::npos);
  // A strict delete with no entries removes every flow.
  s->DelFlows(ctx, of::kFlowModDeleteStrict, nullptr);
  EXPECT_EQ(Dump(*ovs, "dump-flows"), "");

  // A flow from a table the bridge has no record of makes that table.
  Ofctl(*ovs, {"add-flow", "br0", "table=7,priority=1,actions=drop"});
  s->DumpFlows(ctx, nullptr);
  EXPECT_EQ(sw.GetTable(7)->Name(), "");

  // Groups.
  s->AddGroup(ctx, false, SelectGroup(1, {1, 2}));
  // Adding a group that exists, without may-exist, fails with ErrGroupAlreadyExists.
  EXPECT_EQ(ErrorOf([&] { s->AddGroup(ctx, false, SelectGroup(1, {1})); }, &ovserr::ErrGroupAlreadyExists()),
            "group already exists");
  s->AddGroup(ctx, true, SelectGroup(1, {1}));  // may exist: nothing changes
  // Group 2 is given no type; the switch reports it as type=all.
  s->AddGroups(ctx, SeqOf<GroupPtr>({NewGroup({WithID(2), WithBuckets({NewGroupBucket(
                                                                   {WithBucketID(0), WithActions({NewActionOutput(3)})})})})}));
  // Group 1's two buckets become one bucket to port 3.
  s->ModGroups(ctx, SeqOf<GroupPtr>({SelectGroup(1, {3})}));
  // An empty sequence is accepted.
  s->AddGroups(ctx, SeqOf<GroupPtr>({}));
  // The switch adds selection_method fields of its own to a select group, so the expected text
  // carries them.
  EXPECT_EQ(Dump(*ovs, "dump-groups"),
            " group_id=1,type=select,selection_method=dp_hash,selection_method_param=1,bucket=bucket_id:0,weight:10,"
            "actions=output:3\n"
            " group_id=2,type=all,bucket=bucket_id:0,actions=output:3\n");
  // Both groups come back, and group 1 must equal the model it was changed to.
  auto groups = s->DumpGroups(ctx, kGroupAll);
  ASSERT_EQ(groups.size(), 2u);
  GroupMap by_id;
  for (const auto& g : groups) by_id[g->ID()] = g;
  EXPECT_TRUE(by_id.at(1)->Equals(SelectGroup(1, {3}).get()));
  // A group that gives only its ID is enough to delete it.
  s->DelGroups(ctx, SeqOf<GroupPtr>({NewGroup({WithID(2)})}));
  EXPECT_EQ(Dump(*ovs, "dump-groups").find("group_id=2"), std::string::npos);

  // Meters.
  s->AddMeter(ctx, false, DropMeter(1, 1000));
  // As with groups, a second add without may-exist fails with ErrMeterAlreadyExists.
  EXPECT_EQ(ErrorOf([&] { s->AddMeter(ctx, false, DropMeter(1, 5)); }, &ovserr::ErrMeterAlreadyExists()),
            "meter already exists");
  // With may-exist the same add succeeds.
  s->AddMeter(ctx, true, DropMeter(1, 5));
  // May exist: meter 1 changes, meter 2 is new, both on the stock switch.
  s->AddMeters(ctx, true, SeqOf<MeterPtr>({DropMeter(1, 2000), nullptr, DropMeter(2, 300)}));
  // Sorting puts both meter= lines ahead of both band lines.
  EXPECT_EQ(Dump(*ovs, "dump-meters"),
            "meter=1 kbps bands=\n"
            "meter=2 kbps bands=\n"
            "type=drop rate=2000\n"
            "type=drop rate=300\n");
  auto meters = s->DumpMeters(ctx, kMeterAll);
  ASSERT_EQ(meters.size(), 2u);
  // DumpMeters returns the bridge's own records, so GetMeter(2) gives the same pointer; no dump
  // order is assumed.
  EXPECT_EQ(sw.GetMeter(2), meters[0]->ID() == 2 ? meters[0] : meters[1]);  // the bridge's own records
  // The bridge's record for meter 1 now holds the switch's rate of 2000.
  EXPECT_TRUE(sw.GetMeter(1)->Equals(DropMeter(1, 2000).get()));
  // A meter ID the switch lacks fails with ErrMeterNotFound.
  EXPECT_EQ(ErrorOf([&] { s->DumpMeters(ctx, 99); }, &ovserr::ErrMeterNotFound()), "meter not found");

  // Ports: only the bits under the mask change.
  auto ports = s->DumpPortsDesc(ctx);
  auto p2 = std::find_if(ports.begin(), ports.end(), [](const of::Port& p) { return p.PortNo == 2; });
  ASSERT_NE(p2, ports.end());
  // The config asks for NO_FWD and NO_PACKET_IN, but the mask covers only NO_FWD, so NO_FWD alone
  // changes.
  s->ModPort(ctx, 2, p2->HWAddr, kPortConfigNoFwd | kPortConfigNoPacketIn, kPortConfigNoFwd);
  auto show = Ofctl(*ovs, {"show", "br0"});
  // Cuts the show output down to port 2's entry, from "2(p2)" up to its state field.
  auto line = show.substr(show.find("2(p2)"));
  line = line.substr(0, line.find(" state:"));
  EXPECT_NE(line.find("NO_FWD"), std::string::npos) << line;
  EXPECT_EQ(line.find("NO_PACKET_IN"), std::string::npos) << line;
  // Config 0 under the same mask clears NO_FWD again.
  s->ModPort(ctx, 2, p2->HWAddr, 0, kPortConfigNoFwd);
  show = Ofctl(*ovs, {"show", "br0"});
  EXPECT_EQ(show.find("NO_FWD"), std::string::npos);
  // An address that is not port 2's own is refused with "bad hardware address" in the message.
  EXPECT_NE(ErrorOf([&] { s->ModPort(ctx, 2, {2, 0, 0, 0, 0, 0x99}, 0, kPortConfigNoFwd); }).find("bad hardware address"),
            std::string::npos);
  s->Close();
}

TEST(SessionSwitch, ARefusedFlowLeavesTheBridgeUnchanged) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Client client(ovs->Dir());
  TestSwitch sw("br0", &client);
  auto ctx = context::Context::Background();
  auto s = client.NewSession(ctx, sw);
  auto t0 = sw.NewTable(0, ""), t3 = sw.NewTable(3, "");
  auto good = Flow(t0.get(), "ip", 10, 1);
  auto bad = Flow(t3.get(), "arp", 10, 1);
  bad->GotoID(1);  // backwards: the switch refuses it
  // The refused flow travels in the same batch as a valid one.
  auto err = ErrorOf([&] { s->AddFlow(ctx, {good, bad}); });
  EXPECT_NE(err, "");
  // The error names the table problem.
  EXPECT_NE(err.find("table"), std::string::npos) << err;
  // Neither flow stays: the refusal takes the valid flow with it.
  EXPECT_EQ(Dump(*ovs, "dump-flows"), "");
}

// The two tables the installed flows point at, kept alive for the caller.
struct Installed {
  std::shared_ptr<Table> t0, t2;
};

// Installs meters 1 and 7, select groups 1 and 4, 21 flows and NO_FWD on port 3; the snapshot test
// saves and restores this state.
Installed InstallState(Session& s, TestSwitch& sw, const context::Context& ctx) {
  Installed st{sw.NewTable(0, ""), sw.NewTable(2, "")};
  s.AddMeters(ctx, false, SeqOf<MeterPtr>({DropMeter(1, 1000), DropMeter(7, 64)}));
  s.AddGroups(ctx, SeqOf<GroupPtr>({SelectGroup(1, {1, 2}), SelectGroup(4, {3})}));
  FlowList flows;
  // Odd i goes to table 0 and even i to table 2, at priorities 100 to 119 with one source address
  // each: twenty flows.
  for (int i = 0; i < 20; ++i) {
    flows.push_back(Flow(i % 2 ? st.t0.get() : st.t2.get(), fmt::format("ip,nw_src=10.0.0.{}", i), uint16_t(100 + i), 1));
  }
  // The 21st flow sends arp to group 1, which puts group:1 into the dump checked below.
  auto grouped = Flow(st.t0.get(), "arp", 5, 2);
  grouped->Group(1);
  flows.push_back(grouped);
  s.AddFlow(ctx, flows);
  auto ports = s.DumpPortsDesc(ctx);
  for (const auto& p : ports) {
    // Only port 3 is changed, and only its NO_FWD bit.
    if (p.PortNo == 3) s.ModPort(ctx, 3, p.HWAddr, kPortConfigNoFwd, kPortConfigNoFwd);
  }
  return st;
}

TEST(SessionSwitch, ASnapshotBringsBackTheStateAfterTheSwitchRestarted) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Client client(ovs->Dir());
  TestSwitch sw("br0", &client);
  auto ctx = context::Context::Background();
  const std::string path = ovs->Dir() + "/snapshots/br0.ofp";
  {
    auto s = client.NewSession(ctx, sw);
    InstallState(*s, sw, ctx);
    // Dumps the switch and writes the result sealed.
    s->SaveSnapshot(ctx, path);
    s->Close();
  }
  // The flows keep their counter flags here, so the restore check can see those flags go.
  const auto flows = Dump(*ovs, "dump-flows", /*flags=*/true), groups = Dump(*ovs, "dump-groups"),
             meters = Dump(*ovs, "dump-meters"), show = Ofctl(*ovs, {"show", "br0"});
  ASSERT_NE(flows.find("group:1"), std::string::npos);
  ASSERT_NE(show.find("NO_FWD"), std::string::npos);

  // The switch's own decoder reads every port, group and flow message; it
  // reports the meters' add-or-modify command as unknown, as expected.
  auto parsed = RunCommand({"ovs-ofctl", "ofp-parse", path}, ovs->Env());
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  int ports_seen = 0, groups_seen = 0, flows_seen = 0, meter_errors = 0;
  std::istringstream in(parsed.out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("OFPT_PORT_MOD") != std::string::npos) ++ports_seen;
    if (line.find("OFPT_GROUP_MOD") != std::string::npos) ++groups_seen;
    if (line.find("OFPT_FLOW_MOD") != std::string::npos) ++flows_seen;
    if (line.find("OFPT_METER_MOD") != std::string::npos) ++meter_errors;
  }
  EXPECT_EQ(ports_seen, 4);  // three ports and the local one
  EXPECT_EQ(groups_seen, 2);
  // Twenty flows plus the arp flow that sends to group 1.
  EXPECT_EQ(flows_seen, 21);
  // With no decode error both finds give npos; otherwise the first decode error must be the meter
  // command one.
  EXPECT_EQ(parsed.out.find("***decode error"), parsed.out.find("***decode error: OFPMMFC_BAD_COMMAND"))
      << parsed.out;
  // The integrity trailer is the last message, an echo request every
  // reader walks over.
  EXPECT_NE(parsed.out.rfind("OFPT_ECHO_REQUEST"), std::string::npos) << parsed.out;
  EXPECT_GT(parsed.out.rfind("OFPT_ECHO_REQUEST"), parsed.out.rfind("OFPT_FLOW_MOD")) << parsed.out;
  (void)meter_errors;
  // Reading into a separate bridge leaves sw alone; the file holds meters 1 and 7, and meter 7
  // must equal its model.
  Snapshot file;
  TestSwitch reader("br0");
  file.ReadSealed(reader, path);
  EXPECT_EQ(file.Meters.size(), 2u);
  EXPECT_TRUE(file.Meters.at(7)->Equals(DropMeter(7, 64).get()));

  // After the restart the switch has lost its flows and the port config, as the two asserts show.
  ovs->KillSwitch();
  ovs->StartSwitch();
  ASSERT_EQ(Dump(*ovs, "dump-flows"), "");
  ASSERT_EQ(Ofctl(*ovs, {"show", "br0"}).find("NO_FWD"), std::string::npos);

  auto s = client.NewSession(ctx, sw);
  s->OfpReplace(ctx, path);
  // Flows come back as dumped, but for the counter flags: a dump does not
  // report them, so every restored flow counts packets and bytes again.
  const std::string no_counts = "no_packet_counts no_byte_counts ";
  ASSERT_NE(flows.find(no_counts), std::string::npos) << flows;
  const std::string restored = Dump(*ovs, "dump-flows", /*flags=*/true);
  EXPECT_EQ(restored.find("no_packet_counts"), std::string::npos) << restored;
  // Apart from those flags, the restored flows equal the saved ones.
  EXPECT_EQ(restored, std::regex_replace(flows, std::regex(no_counts), ""));
  EXPECT_EQ(Dump(*ovs, "dump-groups"), groups);
  EXPECT_EQ(Dump(*ovs, "dump-meters"), meters);
  EXPECT_NE(Ofctl(*ovs, {"show", "br0"}).find("NO_FWD"), std::string::npos);
  // A second replace finds no difference and fails with ErrNothingToReplace.
  EXPECT_EQ(ErrorOf([&] { s->OfpReplace(ctx, path); }, &ovserr::ErrNothingToReplace()), "nothing to replace");

  // An empty snapshot removes every group, meter and flow; ports stay.
  const std::string empty = ovs->Dir() + "/empty.ofp";
  // No records and sealed=true give a file that holds only a trailer counting zero messages.
  Snapshot().Write(empty, /*sealed=*/true);
  // Ports stay because the port diff only looks at ports that the target lists.
  s->OfpReplace(ctx, empty);
  EXPECT_EQ(Dump(*ovs, "dump-flows"), "");
  EXPECT_EQ(Dump(*ovs, "dump-groups"), "");
  EXPECT_EQ(Dump(*ovs, "dump-meters"), "");
  EXPECT_NE(Ofctl(*ovs, {"show", "br0"}).find("NO_FWD"), std::string::npos);

  // A missing or cut file sends nothing.
  try {
    // A missing file must be a system not-found error rather than a corrupt snapshot; ADD_FAILURE
    // catches the case where no error comes.
    s->OfpReplace(ctx, ovs->Dir() + "/missing.ofp");
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(IsNotExist(e)) << e.Message();
  }
  std::ifstream whole(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(whole)), {});
  const std::string cut = ovs->Dir() + "/cut.ofp";
  // Losing the last five bytes moves the trailer window, so the header check fails.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 5);
  auto err = ErrorOf([&] { s->OfpReplace(ctx, cut); }, &ovserr::ErrSnapshotCorrupt());
  EXPECT_EQ(err, "openflow snapshot is corrupt: " + cut + ": no integrity trailer");
  // A zero-byte file is no empty bridge, and one flipped byte is caught.
  const std::string zero = ovs->Dir() + "/zero.ofp";
  // A zero-byte file is refused before any trailer is looked for.
  std::ofstream(zero).close();
  EXPECT_EQ(ErrorOf([&] { s->OfpReplace(ctx, zero); }, &ovserr::ErrSnapshotCorrupt()),
            "openflow snapshot is corrupt: " + zero + ": empty file");
  const std::string flipped = ovs->Dir() + "/flipped.ofp";
  std::string damaged = bytes;
  // The flipped byte lies 30 bytes before the trailer, inside the body, so only the digest catches
  // it.
  damaged[damaged.size() - kTrailerSize - 30] ^= 0x40;
  std::ofstream(flipped, std::ios::binary) << damaged;
  EXPECT_EQ(ErrorOf([&] { s->OfpReplace(ctx, flipped); }, &ovserr::ErrSnapshotCorrupt()),
            "openflow snapshot is corrupt: " + flipped + ": checksum mismatch");
  // None of the bad files changed the empty bridge.
  EXPECT_EQ(Dump(*ovs, "dump-flows"), "");
  s->Close();
}

TEST(SessionSwitch, FlowFilesSaveAddAndReplace) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Client client(ovs->Dir());
  TestSwitch sw("br0", &client);
  auto ctx = context::Context::Background();
  auto s = client.NewSession(ctx, sw);
  auto t0 = sw.NewTable(0, ""), t5 = sw.NewTable(5, "");
  // Flows of priority 200 and up are the scope ("customer" flows).
  FlowPredicate scoped = [](const FlowTableEntry& e) { return e.Priority() >= 200; };
  // One flow out of scope at priority 10, and two in scope at 200 and 201 in table 5.
  s->AddFlow(ctx, {Flow(t0.get(), "ip", 10, 1), Flow(t5.get(), "tcp", 200, 2), Flow(t5.get(), "udp", 201, 2)});
  const auto all = Dump(*ovs, "dump-flows");

  const std::string dir = ovs->Dir() + "/firewall";
  // This file holds all three flows; the scoped file holds only tcp and udp.
  s->SaveFlows(ctx, dir + "/all.rules");
  s->SaveFlowsScoped(ctx, dir + "/scoped.rules", &scoped);
  // A scoped save without a predicate fails with ErrPredicateRequired and writes no file.
  EXPECT_EQ(ErrorOf([&] { s->SaveFlowsScoped(ctx, dir + "/none.rules", nullptr); }, &ovserr::ErrPredicateRequired()),
            ovserr::ErrPredicateRequired().Message());
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.rules"));
  FlowPredicate nothing = [](const FlowTableEntry&) { return false; };
  // A predicate that matches nothing gives a file of zero bytes, so flow files carry no trailer.
  s->SaveFlowsScoped(ctx, dir + "/empty.rules", &nothing);
  EXPECT_EQ(std::filesystem::file_size(dir + "/empty.rules"), 0u);
  // The file matches the bridge, so there is nothing to replace.
  EXPECT_EQ(ErrorOf([&] { s->ReplaceFlows(ctx, dir + "/all.rules"); }, &ovserr::ErrNothingToReplace()),
            "nothing to replace");

  // Scoped replace touches only scoped flows: the out-of-scope flow that
  // the file lacks stays, the changed scoped flow comes back.
  s->BundleFlows(ctx, {Flow(t5.get(), "tcp", 200, 2)}, {}, {Flow(t5.get(), "udp", 201, 3), Flow(t0.get(), "arp", 11, 1)});
  s->ReplaceFlowsScoped(ctx, dir + "/scoped.rules", &scoped);
  auto now = Dump(*ovs, "dump-flows");
  EXPECT_NE(now.find("priority=11,arp"), std::string::npos);
  EXPECT_NE(now.find("priority=200,tcp"), std::string::npos);
  EXPECT_NE(now.find("priority=201,udp actions=output:2"), std::string::npos);
  // Run again, the scoped file already matches and nothing is sent.
  EXPECT_EQ(ErrorOf([&] { s->ReplaceFlowsScoped(ctx, dir + "/scoped.rules", &scoped); }), "nothing to replace");

  // The whole file: the extra flow goes.
  s->ReplaceFlows(ctx, dir + "/all.rules");
  EXPECT_EQ(Dump(*ovs, "dump-flows"), all);

  // ReplaceFlow with entries.
  s->ReplaceFlow(ctx, {Flow(t5.get(), "tcp", 200, 3)}, &scoped);
  now = Dump(*ovs, "dump-flows");
  EXPECT_NE(now.find("priority=10,ip"), std::string::npos);
  EXPECT_NE(now.find("priority=200,tcp actions=output:3"), std::string::npos);
  EXPECT_EQ(now.find("udp"), std::string::npos);

  // AddFlows: from a file, whatever its commands; a group in it is refused.
  s->DelFlows(ctx, of::kFlowModDelete, nullptr);
  s->AddFlows(ctx, dir + "/all.rules");
  EXPECT_EQ(Dump(*ovs, "dump-flows"), all);
  // An empty file adds nothing and is no error.
  s->AddFlows(ctx, dir + "/empty.rules");
  Snapshot with_group;
  with_group.AddGroup(SelectGroup(1, {1}));
  // Written unsealed, the file holds a single group message.
  with_group.Write(dir + "/group.rules");
  // AddFlows refuses the file, naming the message type it met, and the group is not installed.
  EXPECT_EQ(ErrorOf([&] { s->AddFlows(ctx, dir + "/group.rules"); }),
            dir + "/group.rules: expected FlowMod, got GroupMod");
  EXPECT_EQ(Dump(*ovs, "dump-groups"), "");
  s->Close();
}

TEST(SessionSwitch, TablesTakeTheSwitchStatisticsAndFeaturesAndChangeTheirNames) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Client client(ovs->Dir());
  TestSwitch sw("br0", &client);
  auto ctx = context::Context::Background();
  // The flow is added outside the client, in a table the bridge has no record of.
  Ofctl(*ovs, {"add-flow", "br0", "table=4,priority=1,actions=drop"});
  // Table statistics create the bridge's records and set their active counts: 1 for table 4 and 0
  // for table 0.
  client.DumpTables(ctx, sw);
  EXPECT_EQ(sw.GetTable(4)->ActiveCount(), 1u);
  EXPECT_EQ(sw.GetTable(0)->ActiveCount(), 0u);
  // The feature dump gives each table record a flow limit.
  client.DumpTableFeatures(ctx, sw);
  EXPECT_GT(sw.GetTable(4)->FlowLimit(), 0u);

  auto t0 = sw.GetTable(0), t4 = sw.GetTable(4);
  t0->SetName("classifier");
  t4->SetName("egress");
  // The names go to the switch; the empty list after it is accepted.
  client.ModTables(ctx, sw, {t0, t4});
  client.ModTables(ctx, sw, {});
  auto features = Ofctl(*ovs, {"dump-table-features", "br0"});
  // dump-table-features prints each table's name in quotes after its number.
  EXPECT_NE(features.find("table 0 (\"classifier\")"), std::string::npos) << features.substr(0, 400);
  EXPECT_NE(features.find("table 4 (\"egress\")"), std::string::npos);
  EXPECT_EQ(sw.GetTable(4)->Name(), "egress");
  // The client's table operations leave no connection open.
  EXPECT_EQ(client.connections(), 0u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
