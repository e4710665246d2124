// The access layer against real ovsdb-server and ovs-vswitchd.
#include "internal/adapter/ovs/ovsdb/client.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::ovsdb {
namespace {

namespace ovserr = ::corvane::adapter::ovs::errors;
using tests::harness::OvsHarness;

// Pads n to twelve digits in the last group, so Uuid(5) ends in 000000000005. Each test uses small
// distinct n, so rows are distinct and can be checked by value.
std::string Uuid(int n) { return fmt::format("c0de0000-0000-4000-8000-{:012d}", n); }

// Every test client is built with a 200 ms back-off. Monitor runs before the client is returned,
// because the tests read through the cache right away.
std::unique_ptr<Client> Connect(const OvsHarness& ovs, ConnectionOptions options = {}) {
  options.backoff = std::chrono::milliseconds(200);
  auto c = Client::NewClient(context::Context::Background(), ovs.DbEndpoint(), options);
  c->Monitor(context::Context::Background());
  return c;
}

// Strips only trailing newlines and spaces, so vsctl's "10\n" compares as "10". Quotes stay, which
// is why the hwaddr check expects a quoted string.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One column of a row as the server holds it, read with ovsdb-client (which,
// unlike ovs-vsctl, knows the added tables).
Json ServerColumn(const OvsHarness& ovs, const std::string& table, const std::string& uuid, const std::string& column) {
  // Selects one column of the row with this _uuid in a single-operation transact. Reply element 0
  // is that operation's result, and a missing row gives a null Json instead of throwing.
  Json select = Json::array({"Open_vSwitch", {{"op", "select"},
                                              {"table", table},
                                              {"where", Json::array({Json::array({"_uuid", "==", Json::array({"uuid", uuid})})})},
                                              {"columns", Json::array({column})}}});
  Json reply = Json::parse(ovs.OvsdbClient({"transact", ovs.DbEndpoint(), select.dump()}));
  const auto& rows = reply.at(0).at("rows");
  return rows.empty() ? Json() : rows.at(0).at(column);
}

// Every test bridge gets a fixed uuid from Uuid(n), the given name and OpenFlow15 as its only
// protocol. Other columns are left for each test.
Bridge NewBridge(int n, const std::string& name) {
  Bridge b;
  b.SetUUID(Uuid(n)).SetName(name).SetProtocols(std::vector<std::string>{"OpenFlow15"});
  return b;
}

TEST(Client, BridgesPortsAndInterfaces) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  EXPECT_TRUE(c->ListBridges(ctx).empty());

  Bridge br = NewBridge(1, "br0");
  br.SetOtherConfig(std::map<std::string, std::string>{{"hwaddr", "02:00:00:00:00:01"}});
  br.SetExternalIDs(std::map<std::string, std::string>{{"network", "n1"}, {"type", "vlan"}});
  Port own;
  own.SetUUID(Uuid(2)).SetName("br0");
  Interface own_if;
  own_if.SetUUID(Uuid(3)).SetName("br0").SetType("internal");
  // The bridge is created together with its own same-named port and internal interface, passed by
  // pointer. The other tests pass nullptr for both.
  c->AddBridge(ctx, false, br, &own, &own_if);
  EXPECT_EQ(ovs->Vsctl({"list-br"}), "br0\n");
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Bridge", "br0", "_uuid"})), Uuid(1));
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Bridge", "br0", "other_config:hwaddr"})), "\"02:00:00:00:00:01\"");

  // An internal port: when AddPort returns, ovs-vswitchd has it.
  Port p;
  p.SetUUID(Uuid(4)).SetName("p0").SetTag(10);
  std::vector<Interface> ifs(1);
  ifs[0].SetUUID(Uuid(5)).SetName("p0").SetType("internal").SetIpv4Address("192.0.2.1/24");
  c->AddPort(ctx, false, br, p, ifs);
  // dpif/show lists the datapath's ports, so p0 there shows ovs-vswitchd applied it, not only that
  // the row was written.
  EXPECT_NE(ovs->Appctl({"dpif/show"}).find("p0"), std::string::npos);
  EXPECT_EQ(ovs->Vsctl({"list-ports", "br0"}), "p0\n");
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Port", "p0", "tag"})), "10");

  // Reads come from the cache, by name or by uuid.
  Interface read;
  read.SetName("p0");
  c->GetInterface(ctx, read);
  // read held only a name, so GetInterface found the row through a name lookup and filled in the
  // uuid.
  EXPECT_EQ(read.GetUUID(), Uuid(5));
  EXPECT_EQ(read.GetIpv4Address(), "192.0.2.1/24");
  EXPECT_TRUE(read.GetOfport().has_value());  // filled in by ovs-vswitchd
  Port byname;
  byname.SetName("p0");
  EXPECT_EQ(c->PortToBridge(ctx, byname).GetName(), "br0");
  EXPECT_EQ(byname.GetUUID(), Uuid(4));
  // FindBridge matches on the external_ids pair on the probe bridge: "n1" finds br0, "n2" finds
  // nothing.
  EXPECT_EQ(c->FindBridge(ctx, Bridge().SetExternalIDs(std::map<std::string, std::string>{{"network", "n1"}})).size(),
            1u);
  EXPECT_TRUE(c->FindBridge(ctx, Bridge().SetExternalIDs(std::map<std::string, std::string>{{"network", "n2"}})).empty());

  // may-exist: nothing written, the stored other_config comes back.
  Bridge again = NewBridge(9, "br0");
  // With may-exist set, a new uuid and the existing name, nothing is written, and again is filled
  // from the stored row, hwaddr included.
  c->AddBridge(ctx, true, again, nullptr, nullptr);
  EXPECT_EQ((*again.GetOtherConfig())["hwaddr"], "02:00:00:00:00:01");
  EXPECT_EQ(ovs->Vsctl({"list-br"}), "br0\n");

  // Updates of interfaces.
  read.SetMTURequest(1400);
  // read was refreshed by GetInterface, so it carries the uuid this update needs.
  c->SetInterfacesMTU(ctx, {read});
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Interface", "p0", "mtu_request"})), "1400");
  // Re-reading before DelAddress gives it the current row, including the new MTU.
  c->GetInterface(ctx, read);
  c->DelAddress(ctx, read);
  // Passes only if no Interface row still shows 192.0.2.1.
  EXPECT_EQ(Trim(ovs->OvsdbClient({"dump", ovs->DbEndpoint(), "Open_vSwitch", "Interface", "name", "ipv4_address"}))
                .find("192.0.2.1"),
            std::string::npos);

  c->DelPort(ctx, br, p);
  EXPECT_EQ(ovs->Vsctl({"list-ports", "br0"}), "");
  c->DelBridge(ctx, br);
  EXPECT_EQ(ovs->Vsctl({"list-br"}), "");
  Bridge gone;
  gone.SetName("br0");
  // Once deleted, br0 must be reported as not found: SameAs requires exactly ErrBridgeNotFound,
  // not something that merely wraps it.
  try {
    c->GetBridge(ctx, gone);
    ADD_FAILURE() << "deleted bridge still found";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(e.SameAs(ovserr::ErrBridgeNotFound()));
  }
}

// Each refused call must throw the expected error kinds and message, and the database must come
// out unchanged.
TEST(Client, BadInputGivesTheVocabularyAndChangesNothing) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);
  Port p;
  p.SetUUID(Uuid(4)).SetName("p0");
  std::vector<Interface> ifs(1);
  ifs[0].SetUUID(Uuid(5)).SetName("p0").SetType("internal");
  c->AddPort(ctx, false, br, p, ifs);
  // A full database dump taken after setup. The dump after the refused calls must equal it.
  auto before = ovs->OvsdbClient({"dump", ovs->DbEndpoint(), "Open_vSwitch"});

  // Runs fn and fails if it returns. Otherwise every listed kind must match through errors::Is and
  // the message must contain text; an empty kinds list checks only the message.
  auto expect_error = [](auto&& fn, std::vector<const errors::Error*> kinds, const std::string& text) {
    try {
      fn();
      ADD_FAILURE() << "no error, expected " << text;
    } catch (const errors::Error& e) {
      for (const auto* k : kinds) EXPECT_TRUE(errors::Is(e, *k)) << e.Message() << " is not " << k->Message();
      EXPECT_NE(e.Message().find(text), std::string::npos) << e.Message();
    }
  };
  Bridge dup = NewBridge(2, "br0");
  // Reusing the name without may-exist must match all three kinds: the creation failure, the
  // bridge-specific kind and the general one.
  expect_error([&] { c->AddBridge(ctx, false, dup, nullptr, nullptr); },
               {&ovserr::ErrFailToCreateBridge(), &ovserr::ErrBridgeAlreadyExists(), &ovserr::ErrAlreadyExists()},
               "fail to create bridge: bridge already exists");
  Bridge named_like_port = NewBridge(3, "p0");
  // Even with may-exist, a bridge cannot take the name of an existing port.
  expect_error([&] { c->AddBridge(ctx, true, named_like_port, nullptr, nullptr); },
               {&ovserr::ErrFailToCreateBridge(), &ovserr::ErrPortAlreadyExists()},
               "fail to create bridge: port already exists");
  Port p2;
  p2.SetUUID(Uuid(6)).SetName("p1");
  std::vector<Interface> ifs2(1);
  ifs2[0].SetUUID(Uuid(7)).SetName("p1").SetType("internal");
  Bridge unknown = NewBridge(8, "nosuch");
  // p1 is new, so the only fault is the unknown bridge.
  expect_error([&] { c->AddPort(ctx, false, unknown, p2, ifs2); }, {&ovserr::ErrBridgeNotFound()}, "bridge not found");
  Port dup_port;
  dup_port.SetUUID(Uuid(10)).SetName("p0");
  // dup_port reuses the name p0 under a new uuid.
  expect_error([&] { c->AddPort(ctx, false, br, dup_port, ifs2); },
               {&ovserr::ErrFailToCreatePort(), &ovserr::ErrPortAlreadyExists()}, "fail to create port");
  // A reference to a row that does not exist: the server refuses the whole
  // transaction.
  p2.SetQOS(Uuid(99));
  // Uuid(99) names no QoS row. There is no kind to check, only the server's message.
  expect_error([&] { c->AddPort(ctx, false, br, p2, ifs2); }, {}, "referential integrity violation");
  // Equal dumps show none of the refused calls, including this partly valid AddPort, left a row
  // behind.
  EXPECT_EQ(ovs->OvsdbClient({"dump", ovs->DbEndpoint(), "Open_vSwitch"}), before);

  Port missing;
  missing.SetName("nosuch");
  try {
    c->GetPort(ctx, missing);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(e.SameAs(ovserr::ErrPortNotFound()));
  }
}

// The wait is for cur_cfg >= the raised next_cfg: another client raising
// next_cfg at the same time never makes an applied change fail.
TEST(Client, ConcurrentVsctlDoesNotFailTheWait) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);
  std::atomic<bool> stop{false};
  // A second thread keeps rewriting the root row's external_ids until stop is set. TryVsctl's
  // results are never checked.
  std::thread vsctl([&] {
    for (int i = 0; !stop; ++i) ovs->TryVsctl({"set", "Open_vSwitch", ".", fmt::format("external_ids:n={}", i)});
  });
  for (int i = 0; i < 20; ++i) {
    br.SetExternalIDs(std::map<std::string, std::string>{{"i", std::to_string(i)}});
    // Each SetBridge waits for the switch to apply it and must not throw, however far the other
    // thread moves next_cfg.
    EXPECT_NO_THROW(c->SetBridge(ctx, br)) << i;
  }
  stop = true;
  vsctl.join();
  auto root = c->GetOpenvSwitch();
  ASSERT_TRUE(root.has_value());
  // The bound counts only this client's writes: one AddBridge plus twenty SetBridge calls, 1 + 20
  // = 21.
  EXPECT_GE(root->GetCurCfg(), 21);
}

TEST(Client, ReconnectsAfterServerRestartAndResyncsTheCache) {
  CORVANE_REQUIRE_OVS(ovs);
  std::string log_path = ovs->Dir() + "/engine.log";
  // Debug logs go to a file in the harness directory, so the test can search them at the end.
  auto logger = log::New({log::WithSeverity(log::kLevelDebug), log::WithOutput({log_path})});
  auto ctx = log::NewContext(context::Context::Background(), logger);
  ConnectionOptions options;
  options.backoff = std::chrono::milliseconds(200);
  // Built directly rather than through Connect, so the client carries the logging context.
  auto c = Client::NewClient(ctx, ovs->DbEndpoint(), options);
  c->Monitor(ctx);
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);

  // Once the server stops, the test polls Connected every 20 ms for up to 5 s.
  ovs->StopDb();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (c->Connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(c->Connected());
  Bridge b2 = NewBridge(2, "br1");
  EXPECT_THROW(c->AddBridge(ctx, false, b2, nullptr, nullptr), errors::Error);  // not connected
  EXPECT_EQ(c->ListBridges(ctx).size(), 1u);  // reads still answer from the cache

  ovs->StartDb();
  // A change made while the client was away must show up after the resync.
  ovs->Vsctl({"--no-wait", "add-br", "br2"});
  // br2 is added with --no-wait while this client is disconnected, so it can reach the cache only
  // through the resync. The loop waits up to 20 s for two bridges.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (c->ListBridges(ctx).size() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::set<std::string> names;
  for (const auto& b : c->ListBridges(ctx)) names.insert(b.GetName());
  EXPECT_EQ(names, (std::set<std::string>{"br0", "br2"}));
  // br1 was refused while disconnected and was never written, so it can be created now.
  EXPECT_NO_THROW(c->AddBridge(ctx, false, b2, nullptr, nullptr));
  EXPECT_EQ(ovs->Vsctl({"list-br"}), "br0\nbr1\nbr2\n");

  // The client logged the loss and the reconnection under module/type=ovsdb.
  std::string text;
  // Re-reads the log every 50 ms, up to 100 times, until the reconnection line appears.
  for (int i = 0; i < 100 && text.find("reconnected to the database") == std::string::npos; ++i) {
    std::ifstream in(log_path);
    text.assign(std::istreambuf_iterator<char>(in), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(text.find("connection to the database lost"), std::string::npos) << text;
  EXPECT_NE(text.find("reconnected to the database"), std::string::npos) << text;
  // A plain text search for the JSON field "type":"ovsdb".
  EXPECT_NE(text.find("\"type\":\"ovsdb\""), std::string::npos) << text;
}

TEST(Client, CollectorsAndOtherAttachedRows) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);

  LogTimestampExport lte;
  lte.SetUUID(Uuid(20)).SetProtocol("udp").SetTarget("192.0.2.9").SetTargetPort(4739);
  // Inserts the row and references it from the named column of each bridge listed.
  c->CreateAttached(ctx, {&lte}, {&br}, "log_timestamp_export");
  Bridge read;
  read.SetName("br0");
  c->GetBridge(ctx, read);
  // The column holds a set, so it is read back as a vector with one uuid.
  EXPECT_EQ(read.GetLogTimestampExport(), std::vector<std::string>{Uuid(20)});
  LogTimestampExport back;
  back.SetUUID(Uuid(20));
  c->Get(ctx, back);
  EXPECT_EQ(back.GetTarget(), "192.0.2.9");
  // The engine's update names configuration columns only.
  back.SetSampling(100);
  // Only the named column, sampling, is written.
  c->Update(ctx, back, {"sampling"});
  c->Get(ctx, back);
  EXPECT_EQ(back.GetSampling(), 100);
  // Calling again with the same row and no bridge to attach must throw.
  EXPECT_THROW(c->CreateAttached(ctx, {&lte}, {}, "log_timestamp_export"), errors::Error);

  Vrf vrf;
  vrf.SetUUID(Uuid(21)).SetTableID(1001);
  // The same call attaches a single-reference column, read back below as a plain uuid string.
  c->CreateAttached(ctx, {&vrf}, {&br}, "vrf");
  c->GetBridge(ctx, read);
  EXPECT_EQ(read.GetVrf(), Uuid(21));

  // Removes br0's reference and the row itself, so Get by uuid afterwards fails with the
  // exporter's not-found kind.
  c->DeleteAttached(ctx, lte, {&br}, "log_timestamp_export");
  c->GetBridge(ctx, read);
  EXPECT_FALSE(read.HasLogTimestampExport());
  try {
    c->Get(ctx, back);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovserr::ErrLogTimestampExportNotFound()));
  }
}


TEST(Client, NamedTableOperations) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);
  // Raw ovsdb-client dump of one table, searched as text.
  auto dump = [&](const std::string& table) {
    return ovs->OvsdbClient({"dump", ovs->DbEndpoint(), "Open_vSwitch", table});
  };

  QoS qos;
  // The queue map points at queue 31, which CreateQoS inserts in the same call.
  qos.SetUUID(Uuid(30)).SetType("linux-htb").SetQueues(std::map<int64_t, std::string>{{0, Uuid(31)}});
  std::vector<Queue> queues(1);
  queues[0].SetUUID(Uuid(31)).SetOtherConfig(std::map<std::string, std::string>{{"max-rate", "1000"}});
  c->CreateQoS(ctx, qos, queues);
  EXPECT_NE(dump("Queue").find("max-rate"), std::string::npos);
  QoS qos_back;
  qos_back.SetUUID(Uuid(30));
  c->GetQoS(ctx, qos_back);
  EXPECT_EQ(qos_back.GetType(), "linux-htb");
  // Deleting the QoS with its queues removes the queue row too.
  c->DeleteQoS(ctx, qos, queues);
  EXPECT_EQ(dump("Queue").find(Uuid(31)), std::string::npos);

  Vrf vrf;
  vrf.SetUUID(Uuid(40)).SetTableID(1001);
  c->CreateVrf(ctx, vrf);
  EXPECT_EQ(c->ListVrf(ctx).size(), 1u);
  c->DeleteVrf(ctx, vrf);
  EXPECT_TRUE(c->ListVrf(ctx).empty());

  Mirror m;
  m.SetUUID(Uuid(50)).SetName("m0").SetFilter("tcp");
  c->CreateMirror(ctx, br, m);
  // vsctl prints the mirrors set in brackets, so one mirror is its uuid inside [ ].
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Bridge", "br0", "mirrors"})), "[" + Uuid(50) + "]");
  m.SetFilter(std::nullopt);
  c->SetMirror(ctx, m);  // names its seven columns: an absent filter clears it
  Mirror m_back;
  m_back.SetUUID(Uuid(50));
  c->GetMirror(ctx, m_back);
  EXPECT_FALSE(m_back.GetFilter().has_value());
  c->DeleteMirror(ctx, br, m);
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Bridge", "br0", "mirrors"})), "[]");

  Pipeline p;
  p.SetUUID(Uuid(60)).SetType("default").SetVersion(1);
  // Inserts the pipeline and points br0's pipeline column at it, as GetBridge shows.
  c->CreatePipeline(ctx, br, p);
  Bridge read;
  read.SetName("br0");
  c->GetBridge(ctx, read);
  EXPECT_EQ(read.GetPipeline(), Uuid(60));
  p.SetVersion(2);
  c->SetPipeline(ctx, p);
  Pipeline p_back;
  p_back.SetUUID(Uuid(60));
  c->GetPipeline(ctx, p_back);
  EXPECT_EQ(p_back.GetVersion(), 2);

  // Collectors: the exporter's statistics survive the engine's updates.
  LogTimestampExport lte;
  lte.SetUUID(Uuid(70)).SetProtocol("udp").SetTarget("192.0.2.9");
  // Created without any bridge; it is attached later.
  c->CreateLogTimestampExport(ctx, {}, lte);
  // Sets statistics reader_total to 42 directly on the server, bypassing the client.
  ovs->OvsdbClient({"transact", ovs->DbEndpoint(),
                    R"(["Open_vSwitch",{"op":"update","table":"LogTimestampExport","where":[["_uuid","==",["uuid",")" +
                        Uuid(70) + R"("]]],"row":{"statistics":["map",[["reader_total",42]]]}}])"});
  lte.SetTargetPort(4739).SetStatistics(std::map<std::string, int64_t>{{"reader_total", 0}});
  // lte carries reader_total 0, yet 42 must survive: SetLogTimestampExport leaves the statistics
  // column alone.
  c->SetLogTimestampExport(ctx, lte);
  EXPECT_NE(dump("LogTimestampExport").find("reader_total=42"), std::string::npos) << dump("LogTimestampExport");
  // Attach and Detach change only the bridge's reference column. The row is deleted only
  // afterwards.
  c->AttachLogTimestampExport(ctx, {br}, lte);
  c->GetBridge(ctx, read);
  EXPECT_EQ(read.GetLogTimestampExport(), std::vector<std::string>{Uuid(70)});
  c->DetachLogTimestampExport(ctx, {br}, lte);
  c->GetBridge(ctx, read);
  EXPECT_FALSE(read.HasLogTimestampExport());
  c->DeleteLogTimestampExport(ctx, {br}, lte);
  EXPECT_TRUE(c->ListLogTimestampExport(ctx).empty());
}


// Without ovs-vswitchd nothing applies the change: the wait times out with
// the vocabulary's timeout, and the change stays committed.
TEST(Client, WaitTimesOutWhenTheSwitchDoesNotApply) {
  // Builds its own harness without the switch daemon, so no OVS_REQUIRE macro is used here.
  if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
  OvsHarness ovs(OvsHarness::Options{.switch_daemon = false});
  auto c = Connect(ovs);
  auto ctx = context::Context::Background();
  Vrf vrf;
  vrf.SetUUID(Uuid(1)).SetTableID(1001);
  try {
    // Inserts one Vrf row and gives the wait 300 ms.
    c->SyncTransact(ctx, std::chrono::milliseconds(300), Json::array({ops::Insert(vrf)}));
    ADD_FAILURE() << "the wait returned without ovs-vswitchd";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovserr::ErrTimeout())) << e.Message();
  }
  // The failed wait did not undo the insert: the Vrf row is still on the server.
  EXPECT_NE(ovs.OvsdbClient({"dump", ovs.DbEndpoint(), "Open_vSwitch", "Vrf"}).find("1001"), std::string::npos);
  // The single transaction raised next_cfg to 1.
  EXPECT_EQ(Trim(ovs.Vsctl({"--no-wait", "get", "Open_vSwitch", ".", "next_cfg"})), "1");
}


TEST(Client, PatchPairsBondsAndQoSRemoval) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge a = NewBridge(1, "bra"), b = NewBridge(2, "brb");
  c->AddBridge(ctx, false, a, nullptr, nullptr);
  c->AddBridge(ctx, false, b, nullptr, nullptr);

  Port pa, pb;
  pa.SetUUID(Uuid(3)).SetName("pa");
  pb.SetUUID(Uuid(4)).SetName("pb");
  Interface ia, ib;
  ia.SetUUID(Uuid(5)).SetName("pa").SetType("patch").SetOptions(std::map<std::string, std::string>{{"peer", "pb"}});
  ib.SetUUID(Uuid(6)).SetName("pb").SetType("patch").SetOptions(std::map<std::string, std::string>{{"peer", "pa"}});
  Bridge side_a, side_b;
  side_a.SetName("bra");
  side_b.SetName("brb");
  // The sides carry only bridge names; AddPatch fills them in from the cache, as the uuid check
  // shows.
  c->AddPatch(ctx, false, &side_a, &pa, &ia, &side_b, &pb, &ib);
  EXPECT_EQ(side_a.GetUUID(), Uuid(1));  // refilled from the cache
  EXPECT_EQ(ovs->Vsctl({"list-ports", "bra"}), "pa\n");
  EXPECT_EQ(ovs->Vsctl({"list-ports", "brb"}), "pb\n");
  // may-exist with both sides in place commits only the increment.
  c->AddPatch(ctx, true, &side_a, &pa, &ia, &side_b, &pb, &ib);
  // A side whose port sits on another bridge is refused.
  Bridge wrong;
  wrong.SetName("brb");
  try {
    // wrong names brb while pa already sits on bra, and no second side is given. The message must
    // name the real bridge.
    c->AddPatch(ctx, true, &wrong, &pa, &ia, nullptr, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ovserr::ErrFailToCreatePort()));
    EXPECT_EQ(e.Message(), "fail to create port: port pa is actually attached to bridge \"bra\"");
  }
  c->DelPatch(ctx, side_a, pa, side_b, pb);
  // Both port lists are empty, so the concatenation is empty.
  EXPECT_EQ(ovs->Vsctl({"list-ports", "bra"}) + ovs->Vsctl({"list-ports", "brb"}), "");

  // A bond: two members added, one removed (its row goes too).
  Port bond;
  bond.SetUUID(Uuid(10)).SetName("bond0").SetBondMode("active-backup");
  std::vector<Interface> members(1);
  members[0].SetUUID(Uuid(11)).SetName("m0").SetType("internal");
  c->AddPort(ctx, false, a, bond, members);
  std::vector<Interface> more(2);
  more[0].SetUUID(Uuid(12)).SetName("m1").SetType("internal");
  more[1].SetUUID(Uuid(13)).SetName("m2").SetType("internal");
  c->AddBondIface(ctx, bond, more);
  auto members_text = ovs->Vsctl({"get", "Port", "bond0", "interfaces"});
  // m0 plus m1 and m2 make three members, printed with two commas.
  EXPECT_EQ(std::count(members_text.begin(), members_text.end(), ','), 2) << members_text;
  c->DelBondIface(ctx, bond, {more[1]});
  Port bond_back;
  bond_back.SetName("bond0");
  c->GetPort(ctx, bond_back);
  // m0 and m1 remain.
  EXPECT_EQ(bond_back.GetInterfaces()->size(), 2u);
  Interface gone;
  gone.SetName("m2");
  // The removed member's Interface row is deleted, not just detached.
  EXPECT_THROW(c->GetInterface(ctx, gone), errors::Error);

  // QoS removal: the reference goes, the policing is subtracted away.
  QoS qos;
  qos.SetUUID(Uuid(20)).SetType("linux-htb");
  c->CreateQoS(ctx, qos, {});
  Port p;
  p.SetUUID(Uuid(21)).SetName("q0").SetQOS(Uuid(20));
  std::vector<Interface> qi(1);
  // The interface starts with ingress policing at rate 1000 and burst 100, to be cleared by
  // UnsetQoS.
  qi[0].SetUUID(Uuid(22)).SetName("q0").SetType("internal").SetIngressPolicingRate(1000).SetIngressPolicingBurst(100);
  c->AddPort(ctx, false, a, p, qi);
  // Refreshes qi[0] from the cache before UnsetQoS.
  c->GetInterface(ctx, qi[0]);
  c->UnsetQoS(ctx, p, qi);
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Port", "q0", "qos"})), "[]");
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Interface", "q0", "ingress_policing_rate"})), "0");
  EXPECT_EQ(Trim(ovs->Vsctl({"get", "Interface", "q0", "ingress_policing_burst"})), "0");
  // UnsetQoS also writes 0 into the caller's own record.
  EXPECT_EQ(qi[0].GetIngressPolicingRate(), 0);
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb

namespace corvane::adapter::ovs::ovsdb {
namespace {

// An update that names no column is refused before anything is sent: the
// stored values stay, and next_cfg is not raised.
TEST(Client, UpdatesThatNameNoColumnAreRefusedBeforeSending) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);
  LogTimestampExport lte;
  lte.SetUUID(Uuid(2)).SetProtocol("udp").SetTarget("192.0.2.9").SetTargetPort(4739);
  c->CreateLogTimestampExport(ctx, {br}, lte);
  Pipeline p;
  p.SetUUID(Uuid(3)).SetType("default").SetVersion(1);
  c->CreatePipeline(ctx, br, p);
  // Reads next_cfg with --no-wait, so reading does not wait for the switch.
  auto next_cfg = [&] { return Trim(ovs->Vsctl({"--no-wait", "get", "Open_vSwitch", ".", "next_cfg"})); };
  std::string before = next_cfg();

  // Bare records carry only a uuid and name no configuration column.
  LogTimestampExport bare_lte;
  bare_lte.SetUUID(Uuid(2));
  Pipeline bare_pipeline;
  bare_pipeline.SetUUID(Uuid(3));
  QoS bare_qos;
  bare_qos.SetUUID(Uuid(4));
  Bridge bare_bridge;
  bare_bridge.SetUUID(Uuid(1));
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // No row with uuid 4 exists, yet SetQoS must still fail with the names-no error. So the check
  // comes before anything that would notice the missing row.
  std::vector<Case> cases = {
      {"SetLogTimestampExport", [&] { c->SetLogTimestampExport(ctx, bare_lte); }},
      {"SetPipeline", [&] { c->SetPipeline(ctx, bare_pipeline); }},
      {"SetQoS", [&] { c->SetQoS(ctx, bare_qos, {}); }},
      {"SetBridge", [&] { c->SetBridge(ctx, bare_bridge); }},
      {"Update", [&] { c->Update(ctx, bare_pipeline); }},
  };
  for (const auto& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << k.name << " sent an update that names no column";
    } catch (const errors::Error& e) {
      EXPECT_NE(e.Message().find("names no"), std::string::npos) << k.name << ": " << e.Message();
    }
  }
  // next_cfg did not move, so none of the five refused calls reached the server.
  EXPECT_EQ(next_cfg(), before);
  EXPECT_EQ(ServerColumn(*ovs, "LogTimestampExport", Uuid(2), "target"), "192.0.2.9");
  EXPECT_EQ(ServerColumn(*ovs, "Pipeline", Uuid(3), "type"), "default");
  EXPECT_EQ(ServerColumn(*ovs, "Pipeline", Uuid(3), "version"), 1);

  // A record naming one configuration column writes that column alone.
  bare_lte.SetTargetPort(4740);
  // Only target_port is set on bare_lte, so it is the only column written. target keeps 192.0.2.9.
  c->SetLogTimestampExport(ctx, bare_lte);
  EXPECT_EQ(ServerColumn(*ovs, "LogTimestampExport", Uuid(2), "target"), "192.0.2.9");
  EXPECT_EQ(ServerColumn(*ovs, "LogTimestampExport", Uuid(2), "target_port"), 4740);
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb
