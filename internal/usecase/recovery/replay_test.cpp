/*
 * Tests replay and flush against a temporary journal file, with every replayed or deleting use
 * case registered as a Recording that logs its name, request id and recovery flag into the global
 * rec. Tests set failures, already-exists errors or a hook in rec to steer those runs; TearDown
 * clears them. The replay tests check that every journalled type reaches its use case, the
 * dependency order, the joining of failures and the reporting of bad entries; the flush tests
 * check the plan's order and that every step runs even after failures.
 */
#include <algorithm>
#include <future>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "internal/adapter/recovery/journal.h"
#include "internal/usecase/recovery/flush.h"
#include "internal/usecase/recovery/gate.h"
#include "internal/usecase/recovery/journalled.h"
#include "internal/usecase/recovery/register.h"
#include "internal/usecase/recovery/restore.h"
#include "internal/usecase/testing.h"

namespace corvane::usecase::recovery {
namespace {

namespace fs = std::filesystem;
namespace pb = google::protobuf;
namespace rc = adapter::recovery;
using Ctx = context::Context;

// What the recording use cases saw, and how they behave.
struct Call {
  // Request id when the request has a string "id" field, else the request's short debug text, else
  // empty.
  std::string useCase;
  std::string id;
  // Set when the run was given the recovery option.
  bool recovering;
};
struct Recorder {
  std::mutex mu;  // guards all below
  std::vector<Call> calls;
  // A use case listed here throws the mapped text as its error.
  std::map<std::string, std::string> failWith;  // use case -> error text
  // A use case listed here throws ErrUseCaseAlreadyExists wrapped with the request id.
  std::set<std::string> alreadyExists;
  // Runs inside every Recording run, with that run's context.
  std::function<void(const Ctx&)> onRun;
} rec;

class Recording : public Entry, public HasSet, public HasEnableRecovery {
 public:
  explicit Recording(std::string name) : name_(std::move(name)) {}
  std::string Type() const override { return name_; }
  void Set(std::any value) override {
    if (auto* m = std::any_cast<std::shared_ptr<Message>>(&value)) req_ = *m;
  }
  void EnableRecovery() override { recovering_ = true; }
  std::shared_ptr<Message> Run(const context::Context& ctx) override {
    std::string id;
    if (req_) {
      // Only a singular string field named "id" is read directly; e.g. the flush's request has
      // none, so its whole debug string is recorded.
      const auto* f = req_->GetDescriptor()->FindFieldByName("id");
      if (f && !f->is_repeated() && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
        id = req_->GetReflection()->GetString(*req_, f);
      } else {
        id = req_->ShortDebugString();
      }
    }
    // Copied under rec.mu and used after the lock is released, so a hook that leads to another
    // Recording run does not lock rec.mu twice.
    std::function<void(const Ctx&)> hook;
    std::optional<std::string> fail;
    bool exists = false;
    {
      std::lock_guard l(rec.mu);
      rec.calls.push_back({name_, id, recovering_});
      if (auto it = rec.failWith.find(name_); it != rec.failWith.end()) fail = it->second;
      exists = rec.alreadyExists.count(name_) > 0;
      hook = rec.onRun;
    }
    if (hook) hook(ctx);
    // An already-exists error is thrown before a configured failure, so it wins when both are set.
    if (exists) throw errors::Wrapf(ErrUseCaseAlreadyExists(), "{}", id);
    if (fail) throw errors::New(*fail);
    return nullptr;
  }

 private:
  std::string name_;
  std::shared_ptr<Message> req_;
  bool recovering_ = false;
};

void RegisterRecorder(const objects::Type& type) {
  // A type that already has a factory keeps it; only unregistered types get a Recording.
  if (IsRegistered(type)) return;
  std::string name = type.GetName();
  usecase::Register(type, [name](const Ctx&, const std::vector<Option>& options) -> std::shared_ptr<UseCase> {
    auto uc = std::make_shared<Recording>(name);
    for (const auto& opt : options) {
      // Null options are skipped; each other option configures the Recording, which is how the
      // request reaches Set.
      if (opt) opt(*uc);
    }
    return uc;
  });
}

void SetUpOnce() {
  // The registrations and rec are process-wide, so all tests in the binary share them and this
  // runs only once.
  static bool done = [] {
    testing::EnsureInit();
    Register();
    for (const auto& row : JournalledRequests()) RegisterRecorder(row.replay());
    for (const auto* t : {&types::FirewallRollback(), &types::DumperGet(), &types::DumperDelete(),
                          &types::DeleteMirrorErspan(), &types::DeleteMirrorRspan(), &types::DeleteMirrorSpan(),
                          &types::FirewallLoggingCollectorDelete(), &types::DeleteInterfaceStorage(),
                          &types::DetachInterfaceLibvirt(), &types::DeleteInterfaceLibvirt(),
                          &types::DeleteNetworkL3(), &types::DeleteNetworkL2c(), &types::DeleteNetworkDatalink(),
                          &types::DeleteNetworkL2(), &types::DeleteNetworkStorage(), &types::DeleteNetworkBlackhole(),
                          &types::DeleteNetworkMgmt(), &types::DeleteNetworkExternal(), &types::DhcpRelayDelete(),
                          &types::DhcpServerDelete(), &types::ResolverDnsServiceFlushConfig(),
                          &types::DeleteQosEgress(), &types::DeleteQosIngress(), &types::BgpDelete(),
                          &types::StaticDelete(), &types::RouterDelete()}) {
      RegisterRecorder(*t);
    }
    return true;
  }();
  (void)done;
}

// The table's message name must be in the generated pool; when the type has an "id" field it is
// set to id.
std::shared_ptr<Message> RequestOf(const JournalledRequest& row, const std::string& id) {
  const auto* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(row.message);
  std::shared_ptr<Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
  const auto* f = d->FindFieldByName("id");
  if (f) m->GetReflection()->SetString(m.get(), f, id);
  return m;
}

class Replay : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory and journal at startup.conf, plus an empty call
  // list.
  void SetUp() override {
    SetUpOnce();
    char t[] = "/tmp/replay-test-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    file_ = dir_ + "/startup.conf";
    rc::NewManager(Ctx::Background(), file_);
    std::lock_guard l(rec.mu);
    rec.calls.clear();
  }
  void TearDown() override {
    rc::DelManager();
    fs::remove_all(dir_);
    std::lock_guard l(rec.mu);
    rec.failWith.clear();
    rec.alreadyExists.clear();
    rec.onRun = nullptr;
  }
  std::vector<Call> Calls() {
    std::lock_guard l(rec.mu);
    return rec.calls;
  }
  std::string dir_, file_;
};

// Every row is saved with a unique id built from its keys, so each call can be traced back to
// exactly one row.
TEST_F(Replay, EveryJournalledTypeRoundTripsToItsUseCase) {
  for (const auto& row : JournalledRequests()) {
    ASSERT_NE(RequestOf(row, "x"), nullptr) << row.message;
    ASSERT_NE(RequestOf(row, "x")->GetDescriptor()->FindFieldByName("id"), nullptr) << row.message;
    NewRecoveryPoint(RequestOf(row, "id-" + row.package + "-" + row.type + "-" + row.operation))
        .Save(Ctx::Background());
  }
  ASSERT_NO_THROW(usecase::Run(Ctx::Background(), types::RecoveryRestore()));
  auto calls = Calls();
  // One call per journalled entry plus one firewall-rollback, which ends every restore.
  ASSERT_EQ(calls.size(), JournalledRequests().size() + 1);
  for (const auto& row : JournalledRequests()) {
    std::string id = "id-" + row.package + "-" + row.type + "-" + row.operation;
    auto it = std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; });
    ASSERT_NE(it, calls.end()) << id;
    EXPECT_EQ(it->useCase, row.replay().GetName()) << id;
    EXPECT_TRUE(it->recovering) << id;
  }
  EXPECT_EQ(calls.back().useCase, "firewall-rollback");
  EXPECT_FALSE(DefaultGate()->RecoveryInProgress());
}

// The rules, written out independently: "a" is replayed before "b".
const std::vector<std::pair<std::string, std::string>>& Rules() {
  static const std::vector<std::pair<std::string, std::string>> rules = [] {
    std::vector<std::pair<std::string, std::string>> r;
    auto add = [&](std::string a, std::vector<std::string> bs) {
      for (auto& b : bs) r.emplace_back(a, b);
    };
    add("create-qos-egress", {"create-network-external"});
    add("create-qos-ingress", {"create-network-external"});
    add("create-network-external", {"create-network-mgmt", "create-network-storage", "create-network-datalink",
                                     "create-network-l2", "create-network-l2c", "create-network-l3",
                                     "firewall-logging-collector-attach"});
    add("create-network-blackhole", {"create-interface-libvirt"});
    add("create-network-l2", {"create-interface-libvirt", "firewall-logging-collector-attach"});
    add("create-network-storage", {"create-interface-storage", "firewall-logging-collector-attach"});
    add("create-network-datalink", {"create-network-l2c", "router-create", "create-network-l3"});
    add("router-create", {"static-create", "bgp-create", "create-network-l3"});
    add("bgp-create", {"create-network-l3"});
    add("create-network-l2c", {"create-interface-libvirt", "firewall-logging-collector-attach"});
    add("create-network-l3", {"create-interface-libvirt", "create-masquerade", "create-floatings",
                              "create-load-balance", "firewall-logging-collector-attach"});
    add("create-interface-libvirt",
        {"attach-interface-libvirt", "create-mirror-span", "create-mirror-rspan", "create-mirror-erspan"});
    add("firewall-logging-collector-create", {"firewall-logging-collector-attach"});
    add("create-network-mgmt", {"firewall-logging-collector-attach"});
    return r;
  }();
  return rules;
}

// Depth-first walk over Rules: true when b can be reached from a through one or more rules. The
// seen set visits each target once, so the walk ends even if rules form a loop.
bool Reaches(const std::string& a, const std::string& b) {
  std::vector<std::string> todo{a};
  std::set<std::string> seen;
  while (!todo.empty()) {
    auto x = todo.back();
    todo.pop_back();
    for (const auto& [from, to] : Rules()) {
      if (from != x || seen.count(to)) continue;
      if (to == b) return true;
      seen.insert(to);
      todo.push_back(to);
    }
  }
  return false;
}

TEST_F(Replay, RandomJournalsReplayInDependencyOrder) {
  // A fixed seed makes the 40 rounds repeatable, and a failure names its round.
  std::mt19937 rng(26);
  const auto& rows = JournalledRequests();
  for (int round = 0; round < 40; ++round) {
    rc::DelManager();
    fs::remove(file_);
    rc::NewManager(Ctx::Background(), file_);
    {
      std::lock_guard l(rec.mu);
      rec.calls.clear();
    }
    std::vector<size_t> picked;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Each row is picked with even odds; the picked rows are then saved in shuffled order, two
      // entries each, so the journal's order cannot explain a correct replay.
      if (rng() % 2) picked.push_back(i);
    }
    std::shuffle(picked.begin(), picked.end(), rng);
    for (size_t i : picked) {
      for (int n = 0; n < 2; ++n) {
        NewRecoveryPoint(RequestOf(rows[i], rows[i].type + std::to_string(n) + "-" + std::to_string(rng())))
            .Save(Ctx::Background());
      }
    }
    usecase::Run(Ctx::Background(), types::RecoveryRestore());
    auto calls = Calls();
    ASSERT_EQ(calls.size(), picked.size() * 2 + 1);
    for (size_t i = 0; i < calls.size(); ++i) {
      for (size_t j = i + 1; j < calls.size(); ++j) {
        // No pair of calls may be reversed: a later call must never be a rule ancestor of an
        // earlier one.
        EXPECT_FALSE(Reaches(calls[j].useCase, calls[i].useCase))
            << calls[j].useCase << " must come before " << calls[i].useCase << " (round " << round << ")";
      }
    }
  }
}

// Egress fails with "a", external with "b" and the closing rollback with "c", while blackhole
// reports already-exists; the message "a; b; c" shows failures joined in replay order and
// already-exists not counted as a failure.
TEST_F(Replay, FailuresAreJoinedAndTheWalkGoesOn) {
  const auto& rows = JournalledRequests();
  auto row = [&](const char* type) {
    return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.type == type; });
  };
  NewRecoveryPoint(RequestOf(row("l2"), "n2")).Save(Ctx::Background());
  NewRecoveryPoint(RequestOf(row("external"), "e1")).Save(Ctx::Background());
  NewRecoveryPoint(RequestOf(row("egress"), "q1")).Save(Ctx::Background());
  NewRecoveryPoint(RequestOf(row("blackhole"), "b1")).Save(Ctx::Background());
  {
    std::lock_guard l(rec.mu);
    rec.failWith = {{"create-qos-egress", "a"}, {"create-network-external", "b"}, {"firewall-rollback", "c"}};
    rec.alreadyExists = {"create-network-blackhole"};
  }
  try {
    usecase::Run(Ctx::Background(), types::RecoveryRestore());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "a; b; c");
  }
  EXPECT_EQ(Calls().size(), 5u);  // the L2 network after its failed external network too
  EXPECT_FALSE(DefaultGate()->RecoveryInProgress());
  EXPECT_EQ(DefaultGate()->ActiveCases(), 0u);
}

// The hook reads and saves the journal from inside each replayed run; the 10 second limit makes a
// deadlock fail the test instead of hanging it.
TEST_F(Replay, ReplayedUseCasesMayUseTheJournal) {
  const auto& rows = JournalledRequests();
  const auto& floating = *std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.type == "floating"; });
  NewRecoveryPoint(RequestOf(floating, "f1")).Save(Ctx::Background());
  std::atomic<int> reads{0};
  {
    std::lock_guard l(rec.mu);
    rec.onRun = [&](const Ctx& ctx) {
      auto p = NewRecoveryPoint(RequestOf(floating, "f1"));
      p.Get(ctx);
      p.Save(ctx);
      ++reads;
    };
  }
  auto done = std::async(std::launch::async, [] { usecase::Run(Ctx::Background(), types::RecoveryRestore()); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  done.get();
  // The hook runs in each Recording, so the floating item and the closing firewall-rollback both
  // count.
  EXPECT_EQ(reads, 2);  // the item and the firewall step
}

TEST_F(Replay, BrokenOrMissingJournalReplaysNothing) {
  // A file that does not parse makes restore throw; once the manager is removed the error is
  // ErrNoJournal. In neither case does any use case run.
  std::ofstream(file_) << "networks: [broken\n";
  EXPECT_THROW(usecase::Run(Ctx::Background(), types::RecoveryRestore()), errors::Error);
  rc::DelManager();
  try {
    usecase::Run(Ctx::Background(), types::RecoveryRestore());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, rc::ErrNoJournal()));
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(DefaultGate()->RecoveryInProgress());
}

// An entry that cannot be read is reported, never skipped in silence, and
// every other entry replays.
TEST_F(Replay, BadEntriesAreReportedAndTheOthersReplay) {
  // Entries n2 and n3 hold values that cannot be read as requests; the error names each by the
  // line where it starts (6 and 8), while n1, n4 and the egress entry still replay.
  std::ofstream(file_) << "networks:\n    l2:\n        create:\n"
                          "            - id: n1\n              mtu: 1500\n"
                          "            - id: n2\n              mtu: 1e400\n"
                          "            - id: n3\n              externalUuid: \"\xff\"\n"
                          "            - id: n4\n"
                          "qos:\n    egress:\n        create:\n            - id: q1\n";
  try {
    usecase::Run(Ctx::Background(), types::RecoveryRestore());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("journal entry networks/l2/create at line 6 not replayed"), std::string::npos)
        << e.Message();
    EXPECT_NE(e.Message().find("journal entry networks/l2/create at line 8 not replayed"), std::string::npos)
        << e.Message();
    EXPECT_EQ(e.Message().find("json"), std::string::npos) << e.Message();
  }
  std::vector<std::string> ran;
  for (const auto& c : Calls()) ran.push_back(c.useCase + " " + c.id);
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"create-network-l2 n1", "create-network-l2 n4", "create-qos-egress q1",
                                           "firewall-rollback "}));
  EXPECT_FALSE(DefaultGate()->RecoveryInProgress());
}

// Two failures, one an errors::Error and one a std::runtime_error thrown by the hook, must both
// release the gate's count.
TEST_F(Replay, AFailingRunReleasesTheGate) {
  {
    std::lock_guard l(rec.mu);
    rec.failWith = {{"delete-network-l2", "nope"}};
  }
  EXPECT_THROW(usecase::Run(Ctx::Background(), types::DeleteNetworkL2()), errors::Error);
  {
    std::lock_guard l(rec.mu);
    rec.onRun = [](const Ctx&) { throw std::runtime_error("boom"); };
  }
  EXPECT_ANY_THROW(usecase::Run(Ctx::Background(), types::DeleteNetworkL2()));
  EXPECT_EQ(DefaultGate()->ActiveCases(), 0u);
}

// ---- flush ----

struct FixedSource : FlushSource {
  // Resolve ignores its context and logger and returns found as set by the test.
  FlushResolved found;
  void Resolve(const Ctx&, const log::Logger&, FlushResolved& out) override { out = found; }
};

std::vector<std::string> Names(const std::vector<Flush::NamedStep>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.useCase->GetName());
  return out;
}

// One or more of each kind the plan handles, plus an "other" network that produces no step; r2 has
// no bgp or static entry, so two router deletes but only one bgp and one static delete appear.
FlushResolved Everything() {
  FlushResolved r;
  r.dumpers = {"d1"};
  r.mirrors = {{"span", {"s1"}}, {"rspan", {"r1"}}, {"erspan", {"e1"}}};
  r.collectors = {"c1"};
  r.ifacesStorage = {"is1"};
  r.ifacesLibvirt = {"v1", "v2"};
  r.networks = {{"l3", {"n3"}}, {"l2c", {"nc"}}, {"datalink", {"nd"}}, {"l2", {"n2"}}, {"storage", {"ns"}},
                {"blackhole", {"nb"}}, {"mgmt", {"nm"}}, {"external", {"ne"}}, {"other", {"no"}}};
  r.routers = {{"r1", "b1", "s1", {"10.0.0.0/8"}}, {"r2", "", "", {}}};
  r.qosEgress = {"qe"};
  r.qosIngress = {"qi"};
  return r;
}

TEST(FlushPlan, DependantsGoFirst) {
  // 27 steps, indices 0 to 26: the indices checked below are 12 bgp, 13 static, 21 external, 24
  // resolver and 25 egress.
  std::vector<std::string> full = {
      "dumper-delete", "delete-mirror-erspan", "delete-mirror-rspan", "delete-mirror-span",
      "firewall-logging-collector-delete", "delete-interface-storage", "detach-interface-libvirt",
      "delete-interface-libvirt", "detach-interface-libvirt", "delete-interface-libvirt", "delete-network-l3",
      "delete-network-l2c", "bgp-delete", "static-delete", "router-delete", "router-delete",
      "delete-network-datalink", "delete-network-l2", "delete-network-storage", "delete-network-blackhole",
      "delete-network-mgmt", "delete-network-external", "dhcp-relay-delete", "dhcp-server-delete",
      "resolver-dns-service-flush-config", "delete-qos-egress", "delete-qos-ingress"};
  EXPECT_EQ(Names(Flush::Plan(Everything(), false)), full);
  auto soft = full;
  std::erase(soft, "delete-network-blackhole");
  std::erase(soft, "delete-network-mgmt");
  // A soft flush leaves out only the blackhole and mgmt deletes.
  EXPECT_EQ(Names(Flush::Plan(Everything(), true)), soft);
  // With nothing found, only the three fixed steps remain.
  EXPECT_EQ(Names(Flush::Plan({}, false)),
            (std::vector<std::string>{"dhcp-relay-delete", "dhcp-server-delete", "resolver-dns-service-flush-config"}));
  auto steps = Flush::Plan(Everything(), false);
  EXPECT_EQ(steps[12].request->ShortDebugString(), R"(bgp_uuid: "b1")");
  EXPECT_EQ(steps[13].request->ShortDebugString(), R"(static_uuid: "s1" prefix: "10.0.0.0/8")");
  EXPECT_EQ(steps[21].request->ShortDebugString(), R"(network_uuid: "ne")");
  // The resolver step runs without a request.
  EXPECT_EQ(steps[24].request, nullptr);
  EXPECT_EQ(steps[25].request->ShortDebugString(), R"(qos_egress_uuid: "qe" force: true)");
}

TEST_F(Replay, FlushRunsEveryStepAndReportsTheFailures) {
  auto source = std::make_shared<FixedSource>();
  source->found = Everything();
  SetFlushSource(source);
  {
    std::lock_guard l(rec.mu);
    rec.failWith = {{"delete-network-l2", "l2 busy"}, {"dhcp-server-delete", "no server"}};
  }
  auto request = NewRequest("engine.FlushRequest", nlohmann::json::object());
  try {
    usecase::Run(Ctx::Background(), types::Flush(), {WithValue(request)});
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "l2 busy; no server");
  }
  auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().useCase, "dumper-get");
  EXPECT_EQ(calls.back().useCase, "delete-qos-ingress");
  // The dumper lookup plus every plan step: both failures are reported together, and none of them
  // stops a later step.
  EXPECT_EQ(calls.size(), 1 + Flush::Plan(Everything(), false).size());
  EXPECT_EQ(DefaultGate()->ActiveCases(), 0u);

  {
    std::lock_guard l(rec.mu);
    rec.failWith.clear();
  }
  EXPECT_NO_THROW(usecase::Run(Ctx::Background(), types::Flush(), {WithValue(request)}));
  try {
    // Without a request the flush fails with ErrRequestNotProvided naming the use case.
    usecase::Run(Ctx::Background(), types::Flush());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrRequestNotProvided()));
    EXPECT_EQ(e.Message(), "request not provided: flush");
  }
  SetFlushSource(nullptr);
  // With no flush source installed the flush throws.
  EXPECT_THROW(usecase::Run(Ctx::Background(), types::Flush(), {WithValue(request)}), errors::Error);
}

}  // namespace
}  // namespace corvane::usecase::recovery
