// The switch object against a real ovsdb-server and ovs-vswitchd: a bridge
// created with tables, meters and flows (seen with ovs-vsctl and ovs-ofctl),
// read back, restored from its snapshot after a daemon restart, changed with
// its snapshot rewritten, and deleted with nothing left.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/pipeline.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/meter.h"
#include "internal/adapter/ovs/vswitchd/snapshot.h"
#include "pkg/ethtool/netns_test.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs {
namespace {

namespace fs = std::filesystem;
namespace oe = ovs::errors;
using tests::harness::RunCommand;

// A pipeline kind of the tests: tables 0 ("classifier") and 10 ("egress"),
// and a flow for every new port.
class TestPipeline : public Pipeline, public HookOnPortCreate {
 public:
  explicit TestPipeline(PipelineRow row) : row_(std::move(row)) {
    topology_.AddTable(0, "classifier");
    topology_.AddTable(10, "egress");
  }
  static PipelineRow Row(const std::string& setting = "a") {
    PipelineRow row;
    row.SetUUID(uuid::UUID::New().String()).SetType("test").SetVersion(1);
    row.SetExternalIDs(std::map<std::string, std::string>{});
    row.SetOtherConfig(std::map<std::string, std::string>{{"setting", setting}});
    return row;
  }
  void Apply(const context::Context& ctx, Switch& sw) override { topology_.Apply(ctx, &sw); }
  uuid::UUID ID() const override { return uuid::UUID::Parse(row_.GetUUID()); }
  PipelineRow Model() const override { return row_; }
  std::string Type() const override { return row_.GetType(); }
  int64_t Version() const override { return row_.GetVersion(); }
  void OnPortCreate(const context::Context& ctx, vswitchd::Session& session, const Port&,
                    const std::vector<Interface>& interfaces) override {
    for (const auto& iface : interfaces) {
      if (!iface.GetOfport()) continue;
      vswitchd::FlowMatch m;
      m.Parse(fmt::format("in_port={}", *iface.GetOfport()));
      m.Priority = 300;
      auto flow = vswitchd::NewFlow(&m, session.GetSwitch().GetTable(10).get());
      flow->Output(0xfffffffe);
      session.AddFlow(ctx, {flow});
    }
  }
  Topology& topology() { return topology_; }

 private:
  PipelineRow row_;
  Topology topology_;
};

template <typename Fn>
void ExpectError(Fn&& fn, const errors::Error& kind) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << kind.what();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, kind)) << e.what() << " is not " << kind.what();
  }
}

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
    NewClient();
    RegisterTestPipeline();
  }
  void TearDown() override {
    try {
      Del(ctx_);
    } catch (const errors::Error&) {
    }
  }
  static void RegisterTestPipeline() {
    PipelineRow key;
    key.SetType("test").SetVersion(1);
    RegisterPipeline(key, [](PipelineRow row) { return std::make_shared<TestPipeline>(std::move(row)); });
  }
  void NewClient(std::vector<Option> extra = {}) {
    std::vector<Option> options{WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
                                WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
                                WithSnapshotDirectory(ovs_->Dir()), WithLogger(log::Disabled())};
    for (auto& o : extra) options.push_back(std::move(o));
    New(ctx_, std::move(options));
  }

  // A bridge with its local port, tables 0 ("classifier") and 10
  // ("egress"), one meter and, unless `empty`, two flows.
  std::unique_ptr<Switch> MakeSwitch(const std::string& name, bool empty = false,
                                     PipelineRow pipeline = TestPipeline::Row()) {
    const std::string id = uuid::UUID::New().String();
    std::string secure = "secure";
    Bridge b = NewBridge(name, &secure, false, uuid::UUID::Parse(id));
    b.SetProtocols(std::vector<std::string>{"OpenFlow15"});
    Port port;
    port.SetUUID(uuid::UUID::New().String()).SetName(name);
    Interface iface;
    iface.SetUUID(uuid::UUID::New().String()).SetName(name).SetType("internal");
    auto meter = vswitchd::NewMeter(1);
    meter->SetKbps();
    auto band = std::make_shared<vswitchd::MeterBand>();
    band->SetRate(1000);
    band->SetBurstSize(1000);
    meter->AddBand(band);
    auto sw = NewSwitch(b, {WithLocalPort(port, iface), WithMeter({meter})});
    sw->ApplyPipeline(ctx_, std::make_shared<TestPipeline>(pipeline));
    auto t0 = sw->GetTable(0);
    auto t10 = sw->GetTable(10);
    if (!empty) {
      AddFlow(*t0, "ip,nw_dst=10.0.0.1", 100);
      AddFlow(*t10, "arp", 5);
    }
    return sw;
  }
  static void AddFlow(vswitchd::Table& t, const std::string& match, uint16_t priority) {
    vswitchd::FlowMatch m;
    m.Parse(match);
    m.Priority = priority;
    t.NewFlow(&m)->Output(0xfffffffe);
  }
  std::string Ofctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ovs-ofctl", "-O", "OpenFlow15"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv, ovs_->Env());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string Snapshot(const std::string& bridge) { return ovs_->Dir() + "/" + bridge + ".ofp"; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(SwitchTest, CreateGetAndDelete) {
  auto sw = MakeSwitch("br-t");
  sw->Create(ctx_, false);

  EXPECT_EQ(ovs_->Vsctl({"--bare", "--columns=_uuid", "list", "Bridge", "br-t"}), sw->Bridge().GetUUID() + "\n");
  EXPECT_EQ(ovs_->Vsctl({"--bare", "--columns=name", "list", "Interface", "br-t"}), "br-t\n");
  EXPECT_EQ(ovs_->Vsctl({"get", "Bridge", "br-t", "datapath_type"}), "\"\"\n");  // no test option: none
  std::string tables = ovs_->Vsctl({"get", "Bridge", "br-t", "flow_tables"});
  EXPECT_NE(tables.find("0=" + sw->GetTable(0)->ID().String()), std::string::npos) << tables;
  EXPECT_NE(tables.find("10=" + sw->GetTable(10)->ID().String()), std::string::npos) << tables;
  EXPECT_EQ(ovs_->Vsctl({"get", "Flow_Table", sw->GetTable(10)->ID().String(), "name"}), "egress\n");
  std::string flows = Ofctl({"dump-flows", "br-t"});
  EXPECT_NE(flows.find("priority=100,ip,nw_dst=10.0.0.1 actions=LOCAL"), std::string::npos) << flows;
  auto arp = flows.find("priority=5,arp actions=LOCAL");
  ASSERT_NE(arp, std::string::npos) << flows;
  EXPECT_NE(flows.rfind("table=10,", arp), std::string::npos) << flows;
  EXPECT_NE(Ofctl({"dump-meters", "br-t"}).find("meter=1 kbps"), std::string::npos);
  ASSERT_TRUE(fs::exists(Snapshot("br-t")));
  EXPECT_EQ(sw->runRuleFileName(), Snapshot("br-t"));

  // A second create without may-exist: refused, nothing else runs.
  auto again = MakeSwitch("br-t");
  ExpectError([&] { again->Create(ctx_, false); }, oe::ErrFailToCreateBridge());

  // Read back from the database alone.
  Bridge named;
  named.SetName("br-t");
  auto read = NewSwitch(named);
  read->Get(ctx_);
  EXPECT_EQ(read->ID(), sw->ID());
  EXPECT_EQ(read->GetTable(10)->Name(), "egress");
  ASSERT_TRUE(read->GetPipeline());
  // The pipeline's own tables took the slots; resolving names their rows.
  read->ResolveTables(ctx_);
  EXPECT_EQ(read->GetTable(10)->ID(), sw->GetTable(10)->ID());
  EXPECT_EQ(read->GetPipeline()->ID(), sw->GetPipeline()->ID());
  EXPECT_EQ(read->GetTable(10), dynamic_cast<TestPipeline&>(*read->GetPipeline()).topology().Table(10));
  Bridge missing;
  missing.SetName("nosuch");
  ExpectError([&] { NewSwitch(missing)->Get(ctx_); }, oe::ErrBridgeNotFound());

  sw->Delete(ctx_);
  EXPECT_EQ(ovs_->TryVsctl({"br-exists", "br-t"}).status, 2);
  EXPECT_FALSE(fs::exists(Snapshot("br-t")));
  ExpectError([&] { sw->Delete(ctx_); }, oe::ErrBridgeNotFound());
}

TEST_F(SwitchTest, DeleteWithoutSnapshotSucceeds) {
  auto sw = MakeSwitch("br-g");
  sw->Create(ctx_, false);
  fs::remove(Snapshot("br-g"));
  sw->Delete(ctx_);
  EXPECT_EQ(ovs_->TryVsctl({"br-exists", "br-g"}).status, 2);
}

TEST_F(SwitchTest, MayExistCreateRestoresTheSnapshotAfterARestart) {
  auto sw = MakeSwitch("br-r");
  sw->Create(ctx_, false);
  const std::string snapshot = Read(Snapshot("br-r"));
  // A change and its snapshot.
  vswitchd::FlowMatch m;
  m.Parse("udp");
  m.Priority = 7;
  auto extra = vswitchd::NewFlow(&m, sw->GetTable(0).get());
  extra->Output(0xfffffffe);
  FlowList add{extra};
  sw->AddFlows(ctx_, &add);
  const std::string changed = Read(Snapshot("br-r"));
  EXPECT_NE(changed, snapshot);
  // A refused change leaves the snapshot as it was.
  EXPECT_THROW(sw->DelFlows(ctx_, 0, nullptr), errors::Error);
  EXPECT_EQ(Read(Snapshot("br-r")), changed);

  ovs_->KillSwitch();
  ovs_->StartSwitch();
  // The restarted daemon lost its flows.
  EXPECT_EQ(Ofctl({"dump-flows", "br-r"}).find("udp"), std::string::npos);
  // A switch object without flows: what comes back is the snapshot's.
  auto again = MakeSwitch("br-r", /*empty=*/true, sw->GetPipeline()->Model());
  again->Create(ctx_, true);
  std::string flows = Ofctl({"dump-flows", "br-r"});
  EXPECT_NE(flows.find("priority=7,udp actions=LOCAL"), std::string::npos) << flows;
  EXPECT_NE(flows.find("nw_dst=10.0.0.1"), std::string::npos) << flows;
  EXPECT_EQ(Read(Snapshot("br-r")), changed);  // replayed, not rewritten

  // Snapshot missing: the tables' flows are installed and a snapshot made.
  fs::remove(Snapshot("br-r"));
  Bridge named;
  named.SetName("br-r");
  auto stored = NewSwitch(named);
  stored->Get(ctx_);
  auto fresh = MakeSwitch("br-r", false, stored->GetPipeline()->Model());
  fresh->Create(ctx_, true);
  EXPECT_TRUE(fs::exists(Snapshot("br-r")));

  // A changed pipeline: every flow goes, the tables' flows come back, and
  // the snapshot is not read.
  auto changed_pipeline = MakeSwitch("br-r", false, TestPipeline::Row("b"));
  std::ofstream(Snapshot("br-r"), std::ios::trunc) << "not a snapshot";
  Ofctl({"add-flow", "br-r", "table=3,priority=1,tcp,actions=drop"});
  changed_pipeline->Create(ctx_, true);
  flows = Ofctl({"dump-flows", "br-r"});
  EXPECT_EQ(flows.find("tcp"), std::string::npos) << flows;
  EXPECT_NE(flows.find("nw_dst=10.0.0.1"), std::string::npos) << flows;
  EXPECT_NE(Read(Snapshot("br-r")), "not a snapshot");
}

// The switch daemon's process id, as the engine's application knows it.
int64_t SwitchPid(const tests::harness::OvsHarness& ovs) {
  std::ifstream in(ovs.Dir() + "/ovs-vswitchd.pid");
  int64_t pid = 0;
  in >> pid;
  return pid;
}

// Files that cannot be the bridge's state. Each one, found where the
// bridge's snapshot belongs after the daemon restarted, is moved aside as
// "<name>.corrupt" and logged; the pipeline's own flows come back and a new
// snapshot is written. Nothing fails and nothing stays empty.
TEST_F(SwitchTest, ACorruptSnapshotIsMovedAsideAndThePipelineReinstalled) {
  const std::string log_path = ovs_->Dir() + "/engine.log";
  Del(ctx_);
  NewClient({WithLogger(log::New({log::WithOutput({log_path})}))});
  auto sw = MakeSwitch("br-c");
  sw->Create(ctx_, false);
  const std::string good = Read(Snapshot("br-c"));
  ASSERT_GT(good.size(), vswitchd::kTrailerSize);

  // A file of our own making that holds only a flow of another table.
  vswitchd::Snapshot foreign;
  {
    auto other = MakeSwitch("br-other", true);
    vswitchd::FlowMatch m;
    m.Parse("tcp");
    m.Priority = 3;
    auto flow = vswitchd::NewFlow(&m, other->GetTable(0).get());
    flow->Output(0xfffffffe);
    foreign.AddFlow(flow);
  }
  const std::string foreign_path = ovs_->Dir() + "/foreign.ofp";
  foreign.Write(foreign_path, /*sealed=*/true);

  struct Case {
    std::string name;
    std::string contents;
  } cases[] = {
      {"cut inside a message", good.substr(0, good.size() / 2)},
      {"cut at the trailer", good.substr(0, good.size() - vswitchd::kTrailerSize)},
      {"one flipped byte", [&] {
         std::string s = good;
         s[s.size() - vswitchd::kTrailerSize - 20] ^= 0x01;
         return s;
       }()},
      {"zero bytes", ""},
      {"sealed, without the pipeline's flows", Read(foreign_path)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Snapshot("br-c") + ".corrupt");
    std::ofstream(Snapshot("br-c"), std::ios::binary | std::ios::trunc) << c.contents;
    ovs_->KillSwitch();
    ovs_->StartSwitch();
    ASSERT_EQ(Ofctl({"dump-flows", "br-c"}).find("nw_dst=10.0.0.1"), std::string::npos);

    auto again = MakeSwitch("br-c", /*empty=*/false, sw->GetPipeline()->Model());
    EXPECT_NO_THROW(again->Create(ctx_, true));
    std::string flows = Ofctl({"dump-flows", "br-c"});
    EXPECT_NE(flows.find("nw_dst=10.0.0.1"), std::string::npos) << flows;
    EXPECT_NE(flows.find("arp"), std::string::npos) << flows;
    EXPECT_EQ(Read(Snapshot("br-c") + ".corrupt"), c.contents);
    // The new snapshot is whole: a second create replays it and sends nothing.
    auto third = MakeSwitch("br-c", true, sw->GetPipeline()->Model());
    EXPECT_NO_THROW(third->Create(ctx_, true));
    EXPECT_EQ(Read(Snapshot("br-c") + ".corrupt"), c.contents);
  }
  const std::string logged = Read(log_path);
  EXPECT_NE(logged.find("Moving corrupt openflow snapshot aside"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ERROR"), std::string::npos) << logged;
}

// After the daemon restarted, the first change of a bridge (here on a
// switch read back as a request reads it) replays the bridge's snapshot
// before it changes anything, so its flows, meters and the snapshot written
// after the change hold the whole bridge, not the change alone.
TEST_F(SwitchTest, AChangeAfterARestartReplaysTheBridgeFirst) {
  auto pid = std::make_shared<std::atomic<int64_t>>(SwitchPid(*ovs_));
  Del(ctx_);
  NewClient({WithApplicationPID(pid)});
  auto sw = MakeSwitch("br-x");
  sw->Create(ctx_, false);
  auto flow_of = [](Switch& on, const std::string& match) {
    vswitchd::FlowMatch m;
    m.Parse(match);
    m.Priority = 7;
    auto f = vswitchd::NewFlow(&m, on.GetTable(0).get());
    f->Output(0xfffffffe);
    return FlowList{f};
  };
  auto udp = flow_of(*sw, "udp");
  sw->AddFlows(ctx_, &udp);

  ovs_->KillSwitch();
  ovs_->StartSwitch();
  pid->store(SwitchPid(*ovs_));  // as the engine's application does on a restart
  ASSERT_EQ(Ofctl({"dump-flows", "br-x"}).find("udp"), std::string::npos);

  Bridge named;
  named.SetName("br-x");
  auto read = NewSwitch(named);
  read->Get(ctx_);
  auto tcp = flow_of(*read, "tcp");
  read->AddFlows(ctx_, &tcp);
  const std::string flows = Ofctl({"dump-flows", "br-x"});
  for (const auto& want : {"tcp", "udp", "nw_dst=10.0.0.1", "arp"}) {
    EXPECT_NE(flows.find(want), std::string::npos) << want << "\n" << flows;
  }
  EXPECT_NE(Ofctl({"dump-meters", "br-x"}).find("meter=1 kbps"), std::string::npos);
  auto parsed = RunCommand({"ovs-ofctl", "ofp-parse", Snapshot("br-x")}, ovs_->Env());
  size_t flow_mods = 0;
  for (size_t at = 0; (at = parsed.out.find("OFPT_FLOW_MOD", at)) != std::string::npos; ++at) ++flow_mods;
  EXPECT_EQ(flow_mods, 4u) << parsed.out;

  // Current again: the next change replays nothing (a flow added by hand
  // behind the engine's back stays).
  Ofctl({"add-flow", "br-x", "table=3,priority=1,icmp,actions=drop"});
  auto sctp = flow_of(*read, "sctp");
  read->AddFlows(ctx_, &sctp);
  EXPECT_NE(Ofctl({"dump-flows", "br-x"}).find("icmp"), std::string::npos);
}

// The OpenFlow side reads the owner's run-directory variable at every
// connection, as the control socket does.
TEST_F(SwitchTest, TheRunDirectoryIsTheOwnersVariable) {
  auto dir = std::make_shared<std::string>(ovs_->Dir() + "/elsewhere");
  Del(ctx_);
  NewClient({WithRunningDirectory(dir)});
  auto sw = MakeSwitch("br-d");
  EXPECT_THROW(sw->Create(ctx_, false), errors::Error);  // no management socket there
  *dir = ovs_->Dir();
  auto again = MakeSwitch("br-d", false, sw->GetPipeline()->Model());
  again->Create(ctx_, true);
  EXPECT_NE(Ofctl({"dump-flows", "br-d"}).find("nw_dst=10.0.0.1"), std::string::npos);
}

// Table rows are checked and written under one write lock: of several
// creates of the same tables at once, one writes them and every other finds
// them there.
TEST_F(SwitchTest, ConcurrentTableCreatesWriteOnce) {
  auto sw = MakeSwitch("br-t2");
  sw->Create(ctx_, false);
  auto c = GetClient(ctx_);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<TablePtr> tables;
    for (uint8_t n = 20; n < 30; ++n) tables.push_back(vswitchd::NewTable(uint8_t(n + round * 10), "t", nullptr));
    vswitchd::Seq<TablePtr> seq = [&](const vswitchd::Visitor<TablePtr>& visit) {
      for (const auto& t : tables) {
        if (!visit(t)) return;
      }
    };
    std::atomic<int> created{0}, existed{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        Bridge b = sw->Bridge();
        ReadHold hold(*c);
        try {
          c->CreateTables(ctx_, false, b, seq);
          ++created;
        } catch (const errors::Error& e) {
          if (errors::Is(e, oe::ErrTableAlreadyExists())) {
            ++existed;
          } else {
            ++other;
            ADD_FAILURE() << e.what();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(existed.load(), 5);
    EXPECT_EQ(other.load(), 0);
  }
}

TEST_F(SwitchTest, PortsErrorsAndForwarding) {
  auto sw = MakeSwitch("br-p");
  sw->Create(ctx_, false);
  auto port_of = [](const std::string& name, const std::string& type, std::vector<Interface>& ifaces) {
    Port p;
    p.SetUUID(uuid::UUID::New().String()).SetName(name);
    Interface i;
    i.SetUUID(uuid::UUID::New().String()).SetName(name).SetType(type);
    ifaces = {i};
    return p;
  };

  // The switch cannot open the device: its error column is the answer, and
  // the rows stay.
  std::vector<Interface> bad_ifaces;
  Port bad = port_of("nodev0", "bogus", bad_ifaces);
  try {
    sw->AddPort(ctx_, false, bad, bad_ifaces);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "could not open network device nodev0 (Address family not supported by protocol)");
  }
  EXPECT_EQ(ovs_->Vsctl({"--bare", "--columns=name", "list", "Port", "nodev0"}), "nodev0\n");

  std::vector<Interface> ifaces;
  Port p1 = port_of("p1", "dummy", ifaces);
  sw->AddPort(ctx_, false, p1, ifaces);
  ASSERT_TRUE(ifaces[0].GetOfport());
  // The pipeline's hook answered the port with a flow, and the snapshot has it.
  const std::string hook_flow = fmt::format("priority=300,in_port={}", *ifaces[0].GetOfport());
  EXPECT_NE(Ofctl({"--no-names", "dump-flows", "br-p"}).find(hook_flow), std::string::npos);
  std::vector<Interface> dup_ifaces;
  Port dup = port_of("p1", "dummy", dup_ifaces);
  ExpectError([&] { sw->AddPort(ctx_, false, dup, dup_ifaces); }, oe::ErrFailToCreatePort());
  sw->AddPort(ctx_, true, dup, dup_ifaces);  // already on this bridge

  Bridge named;
  named.SetName("br-p");
  EXPECT_EQ(ListPorts(ctx_, named).size(), 3u);  // br-p, nodev0, p1

  const std::string before = Read(Snapshot("br-p"));
  Interface target = Interface().SetName("p1");
  sw->ModPortNoForward(ctx_, target);
  std::string show = Ofctl({"show", "br-p"});
  auto at = show.find("(p1)");
  ASSERT_NE(at, std::string::npos) << show;
  EXPECT_NE(show.find("config:     NO_FWD", at), std::string::npos) << show;
  EXPECT_NE(Read(Snapshot("br-p")), before);
  sw->ModPortForward(ctx_, target);
  show = Ofctl({"show", "br-p"});
  EXPECT_EQ(show.find("NO_FWD"), std::string::npos) << show;
  Interface nobody;
  ExpectError([&] { sw->ModPortForward(ctx_, nobody); }, oe::ErrInterfaceNotFound());

  sw->DelPort(ctx_, p1, ifaces);
  EXPECT_EQ(ovs_->TryVsctl({"--bare", "--columns=name", "list", "Port", "p1"}).status, 1);
}

TEST_F(SwitchTest, PatchBetweenTwoBridges) {
  auto a = MakeSwitch("br-a");
  a->Create(ctx_, false);
  auto b = MakeSwitch("br-b");
  b->Create(ctx_, false);
  const std::string snap_a = Read(Snapshot("br-a"));
  auto end = [](const std::string& name, const std::string& peer, Port& port, Interface& iface) {
    port.SetUUID(uuid::UUID::New().String()).SetName(name);
    iface.SetUUID(uuid::UUID::New().String()).SetName(name).SetType("patch");
    iface.SetOptions(std::map<std::string, std::string>{{"peer", peer}});
  };
  Port pa, pb;
  Interface ia, ib;
  end("a-to-b", "b-to-a", pa, ia);
  end("b-to-a", "a-to-b", pb, ib);
  a->AddPatch(ctx_, false, pa, ia, *b, pb, ib);
  EXPECT_EQ(ovs_->Vsctl({"get", "Interface", "b-to-a", "options:peer"}), "a-to-b\n");
  EXPECT_TRUE(ia.GetOfport());
  // No pipeline hook on either end: no session, no new snapshot.
  EXPECT_EQ(Read(Snapshot("br-a")), snap_a);
  a->AddPatch(ctx_, true, pa, ia, *b, pb, ib);  // both ends there already

  a->DelPatch(ctx_, pa, *b, pb);
  EXPECT_EQ(ovs_->TryVsctl({"list", "Port", "a-to-b"}).status, 1);
  EXPECT_EQ(ovs_->TryVsctl({"list", "Port", "b-to-a"}).status, 1);
  ExpectError([&] { a->DelPatch(ctx_, pa, *b, pb); }, oe::ErrPortNotFound());
}

// Without the dummy override and in a network namespace of the test's own
// (the switch daemon is started from it, so the host sees none of its links):
// a bridge's ports are the namespace's real links.
class NetdevSwitchTest : public SwitchTest {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    netns_ = std::make_unique<corvane::testing::NetnsScope>();
    if (!netns_->ok() && !netns_->broken()) GTEST_SKIP() << netns_->reason();
    ASSERT_TRUE(netns_->ok()) << netns_->reason();
    tests::harness::OvsHarness::Options options;
    options.kernel_links = true;
    ovs_ = std::make_unique<tests::harness::OvsHarness>(options);
    RegisterTestPipeline();
  }
  void TearDown() override {
    SwitchTest::TearDown();
    ovs_.reset();  // the daemons stop before the thread leaves their namespace
    netns_.reset();
  }
  std::unique_ptr<corvane::testing::NetnsScope> netns_;
};

TEST_F(NetdevSwitchTest, TestDatapathOptionRunsBridgesOnRealLinks) {
  NewClient({WithNetdevDatapathForTests(true)});
  auto sw = MakeSwitch("br-n");
  sw->Create(ctx_, false);
  EXPECT_EQ(ovs_->Vsctl({"get", "Bridge", "br-n", "datapath_type"}), "netdev\n");
  // Not the DPDK forms: the switch's root row is left alone.
  EXPECT_FALSE(IsDPDK(ctx_));
  EXPECT_EQ(ovs_->Vsctl({"get", "Open_vSwitch", ".", "other_config"}), "{}\n");
  EXPECT_NE(Ofctl({"dump-flows", "br-n"}).find("nw_dst=10.0.0.1"), std::string::npos);

  ASSERT_TRUE(corvane::testing::Sh("ip link add ve-n0 type veth peer name ve-n1 && ip link set ve-n0 up && "
                                   "ip link set ve-n1 up"));
  auto port_of = [](const std::string& name, std::vector<Interface>& ifaces) {
    Port p;
    p.SetUUID(uuid::UUID::New().String()).SetName(name);
    Interface i;
    i.SetUUID(uuid::UUID::New().String()).SetName(name).SetType("system");
    ifaces = {i};
    return p;
  };
  std::vector<Interface> ifaces;
  Port veth = port_of("ve-n0", ifaces);
  sw->AddPort(ctx_, false, veth, ifaces);
  EXPECT_EQ(ovs_->Vsctl({"get", "Interface", "ve-n0", "error"}), "[]\n");
  ASSERT_TRUE(ifaces[0].GetOfport());
  const std::string dpif = ovs_->Appctl({"dpif/show"});
  EXPECT_NE(dpif.find("ve-n0 " + std::to_string(*ifaces[0].GetOfport()) + "/"), std::string::npos) << dpif;

  // A name with no link behind it is refused by the switch itself, which the
  // dummy datapath would have made up.
  std::vector<Interface> none_ifaces;
  Port none = port_of("ve-none", none_ifaces);
  try {
    sw->AddPort(ctx_, false, none, none_ifaces);
    ADD_FAILURE() << "a port without a link was taken";
  } catch (const errors::Error& e) {
    EXPECT_NE(std::string(e.what()).find("No such device"), std::string::npos) << e.what();
  }
}

TEST_F(SwitchTest, PipelineRegistryAndRows) {
  // Unknown kind: the switch is left without a pipeline.
  auto sw = MakeSwitch("br-q");
  sw->Create(ctx_, false);
  PipelineRow other = sw->GetPipeline()->Model();
  other.SetVersion(2);
  SetPipeline(ctx_, other);
  Bridge named;
  named.SetName("br-q");
  auto read = NewSwitch(named);
  try {
    read->Get(ctx_);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "ovs: pipeline \"test\" version 2 is not registered");
  }
  EXPECT_FALSE(read->GetPipeline());
  EXPECT_EQ(read->GetTable(10)->Name(), "egress");  // tables were resolved first

  // Rows: create may-exist writes nothing; update reports what it wrote.
  auto c = GetClient(ctx_);
  Bridge br = Bridge().SetName("br-q");
  PipelineRow row = other;
  row.SetVersion(1);
  {
    ReadHold hold(*c);
    c->CreatePipeline(ctx_, true, br, row);
    ExpectError([&] { c->CreatePipeline(ctx_, false, br, row); }, oe::ErrPipelineAlreadyExists());
    EXPECT_TRUE(c->UpdatePipeline(ctx_, br, row));   // differs from the stored version 2
    EXPECT_FALSE(c->UpdatePipeline(ctx_, br, row));  // identical and bound
    PipelineRow fresh = TestPipeline::Row();
    EXPECT_TRUE(c->UpdatePipeline(ctx_, br, fresh));  // new row, bridge re-pointed
    c->GetBridge(ctx_, br);
    EXPECT_EQ(*br.GetPipeline(), fresh.GetUUID());
  }

  // No pipeline referenced: ErrPipelineNotFound.
  ovs_->Vsctl({"add-br", "plain"});
  Bridge plain;
  plain.SetName("plain");
  // The client's cache hears of a bridge that another client made a moment
  // after that client returns.
  for (int i = 0; i < 100; ++i) {
    Bridge probe;
    probe.SetName("plain");
    auto c2 = GetClient(ctx_);
    ReadHold hold(*c2);
    try {
      c2->GetBridge(ctx_, probe);
      break;
    } catch (const errors::Error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ExpectError([&] { NewSwitch(plain)->Get(ctx_); }, oe::ErrPipelineNotFound());
}

TEST(Topology, SlotsAndApply) {
  Topology topo;
  topo.AddTable(5, "five");
  auto five = topo.Table(5);
  EXPECT_EQ(five->GetSwitch(), nullptr);
  topo.AddTable(5, "renamed");
  EXPECT_EQ(topo.Table(5), five);
  EXPECT_EQ(five->Name(), "renamed");
  topo.AddTable(253, "last");
  std::vector<int> seen;
  topo.Tables([&](uint8_t i, const TablePtr&) {
    seen.push_back(i);
    topo.AddTable(1, "added during the walk");
    return true;
  });
  EXPECT_EQ(seen, (std::vector<int>{5, 253}));
  try {
    topo.Apply(context::Context::Background(), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, oe::ErrNotFound()));
  }
  Bridge b;
  b.SetName("b").SetUUID(uuid::UUID::New().String());
  auto sw = NewSwitch(b);
  topo.Apply(context::Context::Background(), sw.get());
  EXPECT_EQ(sw->GetTable(5), five);
  EXPECT_EQ(five->GetSwitch(), sw.get());
  EXPECT_EQ(sw->GetTable(253)->Name(), "last");

  // Registry: the later factory wins, and it gets a copy of the row.
  int which = 0;
  PipelineRow key;
  key.SetType("reg").SetVersion(1);
  RegisterPipeline(key, [&](PipelineRow) { which = 1; return PipelinePtr(); });
  RegisterPipeline(key, [&](PipelineRow row) {
    which = 2;
    row.SetType("changed");
    return PipelinePtr();
  });
  buildPipeline(key);
  EXPECT_EQ(which, 2);
  EXPECT_EQ(key.GetType(), "reg");
}

}  // namespace
}  // namespace corvane::adapter::ovs
