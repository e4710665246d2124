// The connection against a real ovs-vswitchd (userspace datapath).
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/controller/oferror.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/table.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::vswitchd::controller {
namespace {

namespace of = ::corvane::quarnel::openflow15;
namespace ovserr = ::corvane::adapter::ovs::errors;
using tests::harness::OvsHarness;
using tests::harness::RunCommand;
using namespace std::chrono_literals;

// Runs ovs-ofctl speaking OpenFlow 1.5 in the harness's environment so it reaches the test switch;
// a non-zero exit becomes an Error carrying the tool's stderr, otherwise the caller gets stdout.
std::string Ofctl(const OvsHarness& ovs, std::vector<std::string> args) {
  std::vector<std::string> argv = {"ovs-ofctl", "-O", "OpenFlow15"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunCommand(argv, ovs.Env());
  if (r.status != 0) throw ::corvane::errors::Error("ovs-ofctl failed: " + r.err);
  return r.out;
}

// Counts installed flows on br0 by counting "priority=" occurrences in the dump, one per flow
// line; stats are left out so only the flow text is searched.
int FlowCount(const OvsHarness& ovs) {
  auto out = Ofctl(ovs, {"--no-stats", "dump-flows", "br0"});
  int n = 0;
  for (std::size_t pos = 0; (pos = out.find("priority=", pos)) != std::string::npos; ++pos) ++n;
  return n;
}

void AddBridge(const OvsHarness& ovs) {
  // Secure fail mode keeps the bridge from adding flows of its own, so the counts in these tests
  // see only flows the tests install.
  ovs.Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
}

// Flow i of table `table`: a distinct TCP match that outputs to NORMAL.
std::shared_ptr<of::FlowMod> TcpFlow(uint8_t table, int i) {
  // One Table object per table id is kept for the life of the process and reused by every call,
  // since NewFlow is handed a raw pointer to it.
  static std::shared_ptr<Table> tables[255];
  if (!tables[table]) tables[table] = NewTable(table, "", nullptr);
  FlowMatch m;
  // The source address spreads i over three octets, so flows stay distinct for i below 2^24; for
  // example i = 300 gives 300 >> 16 = 0, (300 >> 8) & 255 = 1, 300 & 255 = 44, that is 10.0.1.44.
  m.Parse(fmt::format("tcp,nw_src=10.{}.{}.{},tcp_dst={}", (i >> 16) & 255, (i >> 8) & 255, i & 255, 80));
  m.Priority = 100;
  auto e = NewFlow(&m, tables[table].get());
  e->OutputNormal();
  return e->genFlowModMessage(of::kFlowModAdd);
}

// A flow the switch refuses: goto_table may only go forward.
std::shared_ptr<of::FlowMod> BadFlow() {
  // The flow lives in table 3 and jumps to table 1, which points backward.
  static auto t3 = NewTable(3, "", nullptr);
  FlowMatch m;
  m.Parse("ip");
  auto e = NewFlow(&m, t3.get());
  e->GotoID(1);
  return e->genFlowModMessage(of::kFlowModAdd);
}

std::vector<MessagePtr> DumpFlows(Controller& c, const context::Context& ctx) {
  auto request = of::NewMpRequest(of::kMultipartFlowDesc);
  auto selection = std::make_shared<of::FlowStatsRequest>(of::NewFlowStatsRequest());
  // Table id 0xff selects the flows of every table, not only table 0.
  selection->TableId = 0xff;
  request->Body.push_back(selection);
  return c.SendMultipartMessage(ctx, request);
}

struct Connected {
  std::shared_ptr<Controller> ctrl;
  context::Context ctx = context::Context::Background();
  // Connects with protocol version 6 to br0's management socket and waits in the constructor until
  // ready, so each test starts connected; the destructor releases the connection at scope end.
  explicit Connected(const OvsHarness& ovs)
      : ctrl(Controller::NewController(context::Context::Background(), 6, ovs.Dir() + "/br0.mgmt")) {
    ctrl->IsReady(ctx);
  }
  ~Connected() { ctrl->Release(ctx); }
};

TEST(ControllerSwitch, HelloFeaturesFlowAndBarrierOrdering) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Connected c(*ovs);
  EXPECT_EQ(c.ctrl->state(), StateReady);

  // Features: the switch answers under our xid with its datapath id.
  auto s = c.ctrl->stream();
  auto request = of::NewFeaturesRequest();
  // The transaction is registered before sending so the reply, matched by xid, has a waiter to go
  // to; it is removed by hand once the reply is taken.
  auto tx = s->newTransaction(*request);
  s->Send(c.ctx, *request, 2s);
  auto reply = s->Receive(c.ctx, *tx, 5s);
  s->removeTransaction(tx->xid);
  auto* features = dynamic_cast<of::SwitchFeatures*>(reply.get());
  ASSERT_NE(features, nullptr) << TypeName(reply.get());
  EXPECT_EQ(features->Header.Xid, request->Xid);
  EXPECT_GT(features->NumTables, 0);
  // A datapath id of eight zero bytes would mean the field was never filled in.
  EXPECT_NE(features->DPID, Bytes(8, 0));

  // A flow sent with Transact is installed when the call returns, and our
  // dump reads it back as we built it.
  auto flow = TcpFlow(0, 1);
  c.ctrl->Transact(c.ctx, flow);
  // ovs-ofctl prints the tcp_dst match back as tp_dst, so this finds the flow for i = 1 exactly as
  // the switch stores it.
  EXPECT_NE(Ofctl(*ovs, {"--no-stats", "dump-flows", "br0"}).find("nw_src=10.0.0.1,tp_dst=80"), std::string::npos);
  auto dumped = DumpFlows(*c.ctrl, c.ctx);
  ASSERT_EQ(dumped.size(), 1u);
  auto& desc = dynamic_cast<of::FlowDesc&>(*dumped[0]);
  EXPECT_EQ(desc.TableId, 0);
  EXPECT_EQ(desc.Priority, 100);
  // Comparing marshalled matches checks the round trip field by field against the FlowMod that was
  // sent.
  EXPECT_EQ(desc.Match.MarshalBinary(), flow->Match.MarshalBinary());

  // The switch's error for the message arrives before the barrier reply.
  try {
    c.ctrl->Transact(c.ctx, BadFlow());
    FAIL() << "the switch accepted a backward goto_table";
  } catch (const ::corvane::errors::Error& e) {
    EXPECT_TRUE(::corvane::errors::Is(e, ErrBadInstruction())) << e.Message();
    // Transact throws the switch's error instead of returning after the barrier, and the text
    // names the refused table id.
    EXPECT_EQ(e.Message(), "bad instruction: bad table ID");
  }

  // Many modifications queued without waiting, then one barrier: the
  // barrier's reply comes after all of them took effect.
  for (int i = 0; i < 300; ++i) c.ctrl->sendMessage(c.ctx, *TcpFlow(1, i));
  c.ctrl->bundleBarrierTransact(c.ctx);
  EXPECT_EQ(FlowCount(*ovs), 301);
}

TEST(ControllerSwitch, BundleCommitsAllOrNothing) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Connected c(*ovs);

  Bundle good;
  good.EnableAtomic().EnableOrdered();
  for (int i = 0; i < 50; ++i) good.AddFlow(TcpFlow(2, i));
  // With atomic and ordered set, either all 50 flows land or none do.
  c.ctrl->BundleTransact(c.ctx, good);
  // The first bundle on a fresh connection gets id 1.
  EXPECT_EQ(good.ID(), 1u);
  EXPECT_EQ(FlowCount(*ovs), 50);
  // Clears br0 so the refused bundle below starts from zero flows.
  Ofctl(*ovs, {"del-flows", "br0"});

  Bundle bad;
  bad.EnableAtomic();
  bad.AddFlow(TcpFlow(0, 1)).AddFlow(BadFlow()).AddFlow(TcpFlow(0, 2));
  try {
    c.ctrl->BundleTransact(c.ctx, bad);
    FAIL() << "a bundle with a refused member was committed";
  } catch (const ::corvane::errors::Error& e) {
    EXPECT_TRUE(::corvane::errors::Is(e, ErrBadInstruction())) << e.Message();
  }
  // The refused bundle still consumed the next id, 2.
  EXPECT_EQ(bad.ID(), 2u);
  // Zero flows means neither of the good members around BadFlow was applied.
  EXPECT_EQ(FlowCount(*ovs), 0);

  // The connection is still usable after the refused bundle.
  c.ctrl->Transact(c.ctx, TcpFlow(0, 3));
  EXPECT_EQ(FlowCount(*ovs), 1);
}

TEST(ControllerSwitch, StreamedBundleCommitsAllOrNothing) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Connected c(*ovs);
  const uint16_t flags = of::kBundleFlagAtomic | of::kBundleFlagOrdered;

  auto good = c.ctrl->OpenBundle(c.ctx, flags);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(good->AddFlow(TcpFlow(2, i)));
  EXPECT_EQ(FlowCount(*ovs), 0);  // sent, not committed
  good->Commit();
  EXPECT_EQ(FlowCount(*ovs), 2000);
  Ofctl(*ovs, {"del-flows", "br0"});

  auto bad = c.ctrl->OpenBundle(c.ctx, flags);
  bad->AddFlow(TcpFlow(0, 1));
  bad->AddFlow(BadFlow());
  bad->AddFlow(TcpFlow(0, 2));
  try {
    bad->Commit();
    FAIL() << "a bundle with a refused member was committed";
  } catch (const ::corvane::errors::Error& e) {
    EXPECT_TRUE(::corvane::errors::Is(e, ErrBadInstruction())) << e.Message();
  }
  EXPECT_EQ(FlowCount(*ovs), 0);

  {
    // The stream is destroyed at the closing brace without Commit, so its flow is discarded and
    // the count stays at zero.
    auto dropped = c.ctrl->OpenBundle(c.ctx, flags);
    dropped->AddFlow(TcpFlow(0, 4));
  }
  EXPECT_EQ(FlowCount(*ovs), 0);
  // A plain Transact afterwards shows the discarded stream left the connection usable.
  c.ctrl->Transact(c.ctx, TcpFlow(0, 3));
  EXPECT_EQ(FlowCount(*ovs), 1);
}

TEST(ControllerSwitch, EchoAnsweredWhileABigBundleIsInFlight) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Connected c(*ovs);
  Bundle big;
  // 20000 members keep the bundle busy long enough for the echo loop below to complete at least
  // one round trip.
  for (int i = 0; i < 20000; ++i) big.AddFlow(TcpFlow(0, i));
  auto done = std::async(std::launch::async, [&] { c.ctrl->BundleTransact(c.ctx, big); });
  int echoes = 0;
  // Each echo round trip completes while the bundle thread still waits, so replies reach their own
  // waiters rather than queueing behind the bundle.
  while (done.wait_for(0ms) != std::future_status::ready) {
    auto echo = of::NewEchoRequest();
    c.ctrl->transact(c.ctx, *echo);
    ++echoes;
  }
  done.get();
  EXPECT_GT(echoes, 0);
  EXPECT_EQ(FlowCount(*ovs), 20000);
}

TEST(ControllerSwitch, EchoAnsweredWhileALargeDumpIsInFlight) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  Connected c(*ovs);
  Bundle flows;
  // Spreads 30000 flows over tables 0 to 3, 7500 each, so the dump's all-tables selection has to
  // gather every table.
  for (int i = 0; i < 30000; ++i) flows.AddFlow(TcpFlow(uint8_t(i % 4), i));
  c.ctrl->BundleTransact(c.ctx, flows);

  auto dump = std::async(std::launch::async, [&] { return DumpFlows(*c.ctrl, c.ctx); });
  int echoes = 0;
  while (dump.wait_for(0ms) != std::future_status::ready) {
    auto echo = of::NewEchoRequest();
    c.ctrl->transact(c.ctx, *echo);
    ++echoes;
  }
  // All 30000 descriptions arrive across the reply's parts while echoes keep being answered.
  EXPECT_EQ(dump.get().size(), 30000u);
  EXPECT_GT(echoes, 0);
}

TEST(ControllerSwitch, SwitchKilledMidTransactionThenBack) {
  CORVANE_REQUIRE_OVS(ovs);
  AddBridge(*ovs);
  auto ctx = context::Context::Background();
  auto ctrl = Controller::NewController(ctx, 6, ovs->Dir() + "/br0.mgmt");
  ctrl->IsReady(ctx);

  Bundle big;
  // 100000 members keep the bundle in flight when the switch is killed 100 ms after the task
  // starts.
  for (int i = 0; i < 100000; ++i) big.AddFlow(TcpFlow(0, i));
  std::atomic<bool> started{false};
  auto run = std::async(std::launch::async, [&]() -> std::optional<::corvane::errors::Error> {
    started = true;
    try {
      ctrl->BundleTransact(ctx, big);
    } catch (const ::corvane::errors::Error& e) {
      return e;
    }
    return std::nullopt;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  ovs->KillSwitch();
  auto killed_at = std::chrono::steady_clock::now();
  // Without the connection's end answering every waiter, the caller would
  // sit out each step's time-out (up to 30 s).
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto err = run.get();
  ASSERT_TRUE(err.has_value()) << "the bundle reported success on a dead switch";
  // The dead switch shows up as a socket-connection error, not as a time-out.
  EXPECT_TRUE(::corvane::errors::Is(*err, ovserr::ErrConnectionToSocketFailed())) << err->Message();
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 5s);
  // Once the connection has ended, the controller stays closed and IsReady throws rather than
  // reconnecting.
  EXPECT_EQ(ctrl->state(), StateClosed);
  EXPECT_THROW(ctrl->IsReady(ctx), ::corvane::errors::Error);
  ctrl->Release(ctx);

  // Only a fresh controller is used against the restarted switch; the closed one is not reused.
  ovs->StartSwitch();
  Connected again(*ovs);
  again.ctrl->Transact(again.ctx, TcpFlow(0, 7));
  EXPECT_EQ(FlowCount(*ovs), 1);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd::controller
