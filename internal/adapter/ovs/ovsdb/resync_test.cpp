// The client against a server that hangs, goes away, comes back with another
// database or schema, or cancels the monitor: requests stay bounded, waits
// never succeed on rows from before a loss, the cache follows the server
// again, and an absent row is told from a lookup that cannot answer.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/ovsdb/client.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::ovsdb {
namespace {

namespace ovserr = ::corvane::adapter::ovs::errors;
using namespace std::chrono_literals;
using tests::harness::OvsHarness;
using tests::harness::RunCommand;
using Clock = std::chrono::steady_clock;

std::string Uuid(int n) { return fmt::format("c0de0000-0000-4000-8000-{:012d}", n); }

std::unique_ptr<Client> Connect(const OvsHarness& ovs, ConnectionOptions options = {}) {
  if (options.backoff == ConnectionOptions{}.backoff) options.backoff = 200ms;
  auto c = Client::NewClient(context::Context::Background(), ovs.DbEndpoint(), options);
  c->Monitor(context::Context::Background());
  return c;
}

Bridge NewBridge(int n, const std::string& name) {
  Bridge b;
  b.SetUUID(Uuid(n)).SetName(name);
  return b;
}

bool Eventually(const std::function<bool()>& cond, Clock::duration limit = 10s) {
  auto deadline = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::set<std::string> BridgeNames(Client& c) {
  std::set<std::string> names;
  for (const auto& b : c.ListBridges(context::Context::Background())) names.insert(b.GetName());
  return names;
}

// The message of the error `fn` throws, or "" when it returns.
template <typename F>
std::optional<errors::Error> ErrorOf(F&& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const errors::Error& e) {
    return e;
  }
}

// Stops ovsdb-server with SIGSTOP for as long as it lives, as a hung host or
// a half-open TCP peer would look to the client.
class Freeze {
 public:
  explicit Freeze(const OvsHarness& ovs) {
    std::ifstream in(ovs.Dir() + "/ovsdb-server.pid");
    in >> pid_;
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~Freeze() { Thaw(); }
  void Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }
  bool Frozen() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

TEST(Resync, HungServerFailsRequestsWithinTheirDeadlineAndCloseReturns) {
  CORVANE_REQUIRE_OVS(ovs);
  ConnectionOptions options;
  options.request_timeout = 1s;
  options.probe_interval = 500ms;
  options.backoff = 200ms;
  auto c = Connect(*ovs, options);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);

  Freeze freeze(*ovs);
  ASSERT_TRUE(freeze.Frozen());
  auto start = Clock::now();
  auto write = std::async(std::launch::async, [&] {
    br.SetExternalIDs(std::map<std::string, std::string>{{"k", "v"}});
    return ErrorOf([&] { c->SetBridge(ctx, br); });
  });
  if (write.wait_for(5s) != std::future_status::ready) {
    freeze.Thaw();  // lets the stuck request finish so the test can end
    ADD_FAILURE() << "a request to a hung server did not end within 5 s";
  }
  auto err = write.get();
  ASSERT_TRUE(err.has_value()) << "the write succeeded against a stopped server";
  EXPECT_LT(Clock::now() - start, 4s) << err->Message();
  EXPECT_TRUE(errors::Is(*err, ovserr::ErrTimeout()) || errors::Is(*err, ErrNotConnected())) << err->Message();

  // The inactivity probe gives the silent connection up.
  EXPECT_TRUE(Eventually([&] { return !c->Connected(); }, 5s));
  auto closed = std::async(std::launch::async, [&] { c->Close(); });
  if (closed.wait_for(5s) != std::future_status::ready) {
    freeze.Thaw();
    ADD_FAILURE() << "Close blocked on a hung server";
  }
  closed.get();
}

// The database is replaced by a fresh one whose counters stand far above
// the client's: the change the client was waiting for went with the old
// database, so its wait must fail at once, not succeed on cur_cfg of the
// new one (nor time out after 10 s).
TEST(Resync, ARecreatedDatabaseNeverSatisfiesAWaitFromBeforeTheLoss) {
  if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
  OvsHarness ovs(OvsHarness::Options{.switch_daemon = false});
  auto c = Connect(ovs);
  auto ctx = context::Context::Background();
  auto waiting = std::async(std::launch::async, [&] {
    Vrf vrf;
    vrf.SetUUID(Uuid(1)).SetTableID(1001);
    return ErrorOf([&] { c->SyncTransact(ctx, 10s, Json::array({ops::Insert(vrf)})); });
  });
  // Committed, now waiting (the writer holds the client's lock: ask the
  // server).
  ASSERT_TRUE(Eventually([&] {
    return ovs.OvsdbClient({"dump", ovs.DbEndpoint(), "Open_vSwitch", "Vrf"}).find("1001") != std::string::npos;
  }));

  auto start = Clock::now();
  ovs.StopDb();
  std::string db = ovs.Dir() + "/conf.db";
  std::filesystem::remove(db);
  ASSERT_EQ(RunCommand({"ovsdb-tool", "create", db, ovs.SchemaPath()}).status, 0);
  ASSERT_EQ(RunCommand({"ovsdb-tool", "transact", db,
                        R"(["Open_vSwitch",{"op":"insert","table":"Open_vSwitch","row":{"cur_cfg":1000,"next_cfg":1000}},
                           {"op":"insert","table":"Bridge","row":{"name":"fresh"},"uuid-name":"b"},
                           {"op":"mutate","table":"Open_vSwitch","where":[],
                            "mutations":[["bridges","insert",["set",[["named-uuid","b"]]]]]}])"})
                .status,
            0);
  ovs.StartDb();
  ASSERT_EQ(waiting.wait_for(15s), std::future_status::ready);
  auto err = waiting.get();
  ASSERT_TRUE(err.has_value()) << "the wait succeeded on the new database's cur_cfg";
  EXPECT_TRUE(errors::Is(*err, ErrNotConnected())) << err->Message();
  EXPECT_LT(Clock::now() - start, 8s) << "the lost connection was reported as a time-out";

  // Once it says connected, the cache is the new database's.
  ASSERT_TRUE(Eventually([&] { return c->Connected(); }));
  auto root = c->GetOpenvSwitch();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->GetCurCfg(), 1000);
  EXPECT_TRUE(c->ListVrf(ctx).empty());
  EXPECT_EQ(BridgeNames(*c), (std::set<std::string>{"fresh"}));
  auto dump = ovs.OvsdbClient({"dump", ovs.DbEndpoint(), "Open_vSwitch", "Open_vSwitch", "_uuid"});
  EXPECT_NE(dump.find(root->GetUUID()), std::string::npos) << dump;
  // Nothing applies configurations here: a new write times out honestly.
  auto late = ErrorOf([&] { c->SyncTransact(ctx, 300ms, Json::array()); });
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(errors::Is(*late, ovserr::ErrTimeout())) << late->Message();
}

// A schema conversion cancels the client's monitor; a fresh one follows on
// the same connection, so later changes still reach the cache. The long
// back-off makes sure no reconnection does it instead.
TEST(Resync, MonitorComesBackAfterASchemaConversion) {
  CORVANE_REQUIRE_OVS(ovs);
  ConnectionOptions options;
  options.backoff = 60s;
  auto c = Connect(*ovs, options);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);

  ovs->OvsdbClient({"convert", ovs->DbEndpoint(), ovs->SchemaPath()});
  ovs->Vsctl({"--no-wait", "add-br", "br1"});
  EXPECT_TRUE(Eventually([&] { return BridgeNames(*c) == std::set<std::string>{"br0", "br1"}; }))
      << "updates after the conversion did not reach the cache";
  ASSERT_TRUE(Eventually([&] { return c->Connected(); }));
  Bridge b2 = NewBridge(2, "br2");
  EXPECT_NO_THROW(c->AddBridge(ctx, false, b2, nullptr, nullptr));
  EXPECT_EQ(ovs->Vsctl({"list-br"}), "br0\nbr1\nbr2\n");
}

// After a reconnection the schema is checked again: a server that came back
// with the stock schema is refused (the client stays disconnected and keeps
// trying), and the right one is accepted on a later attempt.
TEST(Resync, ReconnectionChecksTheSchemaAgain) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  std::string db = ovs->Dir() + "/conf.db";
  std::string merged = ovs->Dir() + "/conf.db.merged";

  ovs->StopDb();
  std::filesystem::rename(db, merged);
  ASSERT_EQ(RunCommand({"ovsdb-tool", "create", db, "/usr/share/openvswitch/vswitch.ovsschema"}).status, 0);
  ovs->StartDb();
  ovs->Vsctl({"--no-wait", "init"});
  std::this_thread::sleep_for(1500ms);  // several attempts at a 200 ms back-off
  EXPECT_FALSE(c->Connected()) << "the client accepted a server without the extended schema";
  Bridge b = NewBridge(1, "br9");
  EXPECT_THROW(c->AddBridge(ctx, false, b, nullptr, nullptr), errors::Error);

  ovs->StopDb();
  std::filesystem::rename(merged, db);
  ovs->StartDb();
  EXPECT_TRUE(Eventually([&] { return c->Connected(); }));
  EXPECT_NO_THROW(c->AddBridge(ctx, false, b, nullptr, nullptr));
}

// "No such row" is an answer; "cannot tell" is a failure. Only the first
// matches the kind's not-found value.
TEST(Resync, AMissingRowAndAFailedLookupStayApart) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);

  Bridge missing;
  missing.SetName("nosuch");
  auto absent = ErrorOf([&] { c->GetBridge(ctx, missing); });
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->SameAs(ovserr::ErrBridgeNotFound())) << absent->Message();

  ovs->StopDb();
  ASSERT_TRUE(Eventually([&] { return !c->Connected(); }));
  // A row the cache holds may have changed or gone since: the read reports
  // the outage at once instead of the stale row.
  Bridge present;
  present.SetName("br0");
  auto stale = ErrorOf([&] { c->GetBridge(ctx, present); });
  ASSERT_TRUE(stale.has_value()) << "a stale row was handed out";
  EXPECT_TRUE(errors::Is(*stale, ErrNotConnected())) << stale->Message();
  EXPECT_FALSE(errors::Is(*stale, ovserr::ErrBridgeNotFound())) << stale->Message();
  // An absent one cannot be told from a row created meanwhile.
  struct Case {
    const char* name;
    std::function<void()> call;
    const errors::Error& not_found;
  };
  Port port;
  port.SetName("nosuch");
  Interface iface;
  iface.SetName("nosuch");
  Pipeline pipeline;
  pipeline.SetUUID(Uuid(7));
  std::vector<Case> cases = {
      {"GetBridge", [&] { c->GetBridge(ctx, missing); }, ovserr::ErrBridgeNotFound()},
      {"GetPort", [&] { c->GetPort(ctx, port); }, ovserr::ErrPortNotFound()},
      {"GetInterface", [&] { c->GetInterface(ctx, iface); }, ovserr::ErrInterfaceNotFound()},
      {"GetPipeline", [&] { c->GetPipeline(ctx, pipeline); }, ovserr::ErrPipelineNotFound()},
  };
  for (const auto& k : cases) {
    auto err = ErrorOf(k.call);
    ASSERT_TRUE(err.has_value()) << k.name;
    EXPECT_FALSE(errors::Is(*err, k.not_found)) << k.name << ": an outage reads as absence: " << err->Message();
    EXPECT_FALSE(errors::Is(*err, ovserr::ErrNotFound())) << k.name << ": " << err->Message();
    EXPECT_TRUE(errors::Is(*err, ErrNotConnected())) << k.name << ": " << err->Message();
  }
  // A may-exist add must not take an unknown name for a free one either.
  Bridge again = NewBridge(2, "nosuch");
  auto add = ErrorOf([&] { c->AddBridge(ctx, true, again, nullptr, nullptr); });
  ASSERT_TRUE(add.has_value());
  EXPECT_TRUE(errors::Is(*add, ErrNotConnected())) << add->Message();

  ovs->StartDb();
  ASSERT_TRUE(Eventually([&] { return c->Connected(); }));
  absent = ErrorOf([&] { c->GetBridge(ctx, missing); });
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->SameAs(ovserr::ErrBridgeNotFound())) << absent->Message();
}

// The index by name follows every update, including a row replaced by
// another of the same name in one transaction, in either order.
TEST(Resync, LookupsByNameFollowReplacedRows) {
  CORVANE_REQUIRE_OVS(ovs);
  auto c = Connect(*ovs);
  auto ctx = context::Context::Background();
  Bridge br = NewBridge(1, "br0");
  c->AddBridge(ctx, false, br, nullptr, nullptr);
  ovs->Vsctl({"add-br", "br1"});
  ovs->Vsctl({"del-br", "br1", "--", "add-br", "br1"});
  std::string uuid = ovs->Vsctl({"get", "Bridge", "br1", "_uuid"});
  uuid.erase(uuid.find_last_not_of("\n ") + 1);
  ASSERT_TRUE(Eventually([&] {
    Bridge b;
    b.SetName("br1");
    try {
      c->GetBridge(ctx, b);
    } catch (const errors::Error&) {
      return false;
    }
    return b.GetUUID() == uuid;
  }));
  ovs->Vsctl({"del-br", "br1"});
  Bridge gone;
  gone.SetName("br1");
  EXPECT_TRUE(Eventually([&] {
    auto err = ErrorOf([&] { c->GetBridge(ctx, gone); });
    return err && err->SameAs(ovserr::ErrBridgeNotFound());
  }));
}

}  // namespace
}  // namespace corvane::adapter::ovs::ovsdb
