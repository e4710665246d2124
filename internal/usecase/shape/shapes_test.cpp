// The shapes with hooks that only record what happens, over the real
// journal: stage order and records, the phrase on either side, the request
// taken by its full name, the journal's save and its undo, replay, the
// plain and guarded deletes (a gone object's entry dropped), the stage hook,
// and the lock keys (serialised, distinct keys apart, nested runs taking
// none).
#include "internal/usecase/shape/shapes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "internal/adapter/recovery/journal.h"
#include "internal/usecase/recovery/journalled.h"
#include "internal/usecase/testing.h"
#include "networks/l2.pb.h"
#include "networks/storage.pb.h"

namespace corvane::usecase::shape {
namespace {

namespace fs = std::filesystem;
namespace rc = adapter::recovery;
using Ctx = context::Context;
using namespace std::chrono_literals;

// Records the steps that hooks and rollbacks take, in order, behind a mutex because the lock tests
// run use cases on std::async threads. It is one global shared by every hook struct, so SetUp
// calls Take to start each test empty, and each Take returns the steps so far and leaves the list
// empty.
struct Trail {
  std::mutex mu;  // guards steps
  std::vector<std::string> steps;
  void Add(std::string s) {
    std::lock_guard l(mu);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> Take() {
    std::lock_guard l(mu);
    return std::exchange(steps, {});
  }
} trail;

// A create over the L2 messages: each stage leaves a step and an undo.
struct CreateHooks : Hooks<::l2::CreateRequest, ::l2::CreateResponse> {
  // Sets the id only when the request has none, so every run built from L2() gets the same fixed
  // id, which is the key that Journalled and the delete and rewrite tests look up.
  void Validate(const Ctx&) {
    trail.Add("validate");
    if (!request->has_id()) request->set_id("0b0b0b0b-0000-4000-8000-000000000001");
  }
  // The lock key is the external UUID, and the string_view argument is ignored, so two runs built
  // from L2("e1") contend for one key.
  std::string LockSubject(const Ctx&, std::string_view) const { return request->external_uuid(); }
  void Resolve(const Ctx&) { trail.Add("resolve"); }
  void Setup(const Ctx&) { trail.Add("setup"); }
  // The rollback leaves "undo run" on the trail, which lets a test tell whether the run was undone
  // after a later stage failed.
  void Run(const Ctx&) {
    trail.Add("run");
    AddRollback([](const Ctx&) { trail.Add("undo run"); });
  }
  // Copies the id that Validate settled into the reply; the first test checks the reply against
  // that id.
  void PrepareResponse(const Ctx&) {
    trail.Add("prepare-response");
    response->set_network_uuid(request->id());
  }
};

// Without PrepareResponse: the reply is an empty response, never null.
struct BareCreateHooks : Hooks<::l2::CreateRequest, ::l2::CreateResponse> {
  // Sets its own id unconditionally and adds no steps, so its runs, nested or side by side with
  // CreateHooks, leave the trail as it was.
  void Validate(const Ctx&) { request->set_id("0b0b0b0b-0000-4000-8000-000000000002"); }
  void Resolve(const Ctx&) {}
  void Setup(const Ctx&) {}
  void Run(const Ctx&) {}
};

// Delete over the L2 delete messages. gone is static and atomic so a test can switch Resolve into
// the not-found path from outside the run; SetUp resets it to false.
struct DeleteHooks : Hooks<::l2::DeleteRequest, ::l2::DeleteResponse> {
  using CreateRequest = ::l2::CreateRequest;
  static inline std::atomic<bool> gone{false};
  void Validate(const Ctx&) { trail.Add("validate"); }
  void Resolve(const Ctx&) {
    trail.Add("resolve");
    // The object is reported missing: missing is set before the throw. The delete test expects the
    // not-found message to reach the caller unchanged and the journal entry to be gone anyway.
    if (gone) {
      missing = true;
      throw errors::Errorf("network with UUID {} not found", request->network_uuid());
    }
  }
  void Run(const Ctx&) {
    trail.Add("run");
    // The undo is registered only when transaction is set; the delete test expects "undo run" from
    // kGuardedDelete and never from kPlainDelete.
    if (transaction) AddRollback([](const Ctx&) { trail.Add("undo run"); });
  }
  // Names the journal entry to remove by the network UUID, which the test sets to the id that the
  // create's Validate stored.
  std::string JournalId() const { return request->network_uuid(); }
};

// The main create row: phrase in front of the message, debug stage records and the logging runner,
// with the "network" lock prefix. The first test reads "stage" and "request" fields from this
// row's debug log.
const Description kCreate{&types::CreateNetworkL2, "l2.CreateRequest", "l2.CreateResponse", "create l2 network",
                          Phrase::kFront, StartLine::kRequest, StageRecords::kDebug, Runner::kLogging,
                          true, {"network"}};
// Same request and response types as kCreate but with the phrase behind, so the missing-request
// error comes out as "request not provided: create storage network".
const Description kCreateBehind{&types::CreateNetworkStorage, "l2.CreateRequest", "l2.CreateResponse",
                                "create storage network", Phrase::kBehind, StartLine::kNone,
                                StageRecords::kNone, Runner::kLogging, true, {}};
// The two delete rows differ in type and runner. With kDirect the test expects a failure after run
// to leave the run undone and the entry in place.
const Description kPlainDelete{&types::DeleteNetworkL2, "l2.DeleteRequest", "l2.DeleteResponse", "delete l2 network",
                               Phrase::kFront, StartLine::kFormatted, StageRecords::kNone, Runner::kDirect,
                               true, {}};
// With kLogging, a failure before "remove" rolls back the run ("undo run" on the trail), yet the
// entry still stays.
const Description kGuardedDelete{&types::DeleteNetworkStorage, "l2.DeleteRequest", "l2.DeleteResponse",
                                 "delete storage network", Phrase::kFront, StartLine::kFormatted,
                                 StageRecords::kNone, Runner::kLogging, true, {}};

class Shapes : public ::testing::Test {
 protected:
  // Each test gets a fresh journal manager in its own temporary directory, an empty trail and gone
  // reset. Init and the journalled-request registration each happen only once per process.
  void SetUp() override {
    testing::EnsureInit();
    // A function-local static runs RegisterJournalledRequests once, however many tests construct
    // the fixture.
    static bool registered = (recovery::RegisterJournalledRequests(), true);
    (void)registered;
    // mkdtemp fills in the XXXXXX of the buffer in place, so the buffer must be writable and dir_
    // is read from it afterwards.
    char t[] = "/tmp/shape-test-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    rc::NewManager(Ctx::Background(), dir_ + "/startup.conf");
    trail.Take();
    DeleteHooks::gone = false;
  }
  void TearDown() override {
    // Removes any hook still set, so a hook from this test can never fire in the next one; the
    // manager and its directory go after.
    ClearStageHooks();
    rc::DelManager();
    fs::remove_all(dir_);
  }
  // Sets only the external UUID; the id stays empty so CreateHooks::Validate supplies the fixed
  // one.
  static std::shared_ptr<::l2::CreateRequest> L2(const std::string& ext = "e1") {
    auto r = std::make_shared<::l2::CreateRequest>();
    r->set_external_uuid(ext);
    return r;
  }
  // True when the journal holds an entry under id. The not-found error means false; any other
  // errors::Error also fails the current test and returns false.
  static bool Journalled(const std::string& id) {
    auto r = std::make_shared<::l2::CreateRequest>();
    r->set_id(id);
    try {
      recovery::NewRecoveryPoint(r).Get(Ctx::Background());
      return true;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, rc::ErrRecoveryPointNotFound())) << e.Message();
      return false;
    }
  }
  template <typename UC>
  static std::shared_ptr<Message> RunOn(const Description& row, std::any value, const log::Logger* logger = nullptr,
                                        bool replay = false, const Ctx& ctx = Ctx::Background()) {
    // The value goes in as std::any, so a test can pass an empty any, a message of the wrong type
    // or a plain int. Replay is switched on only for shapes derived from HasEnableRecovery; if
    // constexpr keeps the call from being compiled for the others.
    UC uc(row);
    uc.Set(std::move(value));
    if (logger) uc.SetLogger(*logger);
    if constexpr (std::is_base_of_v<HasEnableRecovery, UC>) {
      if (replay) uc.EnableRecovery();
    }
    return uc.Run(ctx);
  }
  std::string dir_;
};

TEST_F(Shapes, CreateRunsItsStagesJournalsAndAnswers) {
  testing::CapturedLog log(log::kLevelDebug);
  auto reply = RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2()), &log.logger());
  // The trail holds only the stage bodies; "save" has no hook body, so it appears only among the
  // logged stage records below.
  EXPECT_EQ(trail.Take(), (std::vector<std::string>{"validate", "resolve", "setup", "run", "prepare-response"}));
  auto typed = std::dynamic_pointer_cast<::l2::CreateResponse>(reply);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->network_uuid(), "0b0b0b0b-0000-4000-8000-000000000001");
  EXPECT_TRUE(Journalled("0b0b0b0b-0000-4000-8000-000000000001"));
  std::vector<std::string> stages;
  std::string request;
  // A later "request" field overwrites an earlier one, so the check is against the last record
  // that carries one.
  for (const auto& r : log.Records()) {
    if (r.contains("stage")) stages.push_back(r["stage"]);
    if (r.contains("request")) request = r["request"];
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"validate", "resolve", "setup", "run", "save", "prepare-response"}));
  EXPECT_EQ(request, "external_uuid: \"e1\"") << "the request as its one-line text form";

  // Without PrepareResponse the reply is an empty message of the type.
  auto bare = RunOn<Create<BareCreateHooks>>(kCreate, std::shared_ptr<Message>(L2()));
  // The reply is a CreateResponse with no fields set, so it serialises to zero bytes.
  ASSERT_TRUE(std::dynamic_pointer_cast<::l2::CreateResponse>(bare));
  EXPECT_EQ(bare->ByteSizeLong(), 0u);
}

TEST_F(Shapes, FailureAfterSaveUndoesTheRunAndTheEntry) {
  testing::CapturedLog log;
  // The hook fires before prepare-response, which comes after save, so the failure has to undo
  // both the run and the saved journal entry.
  ScopedStageHook fail(types::CreateNetworkL2(), "prepare-response",
                       [](const Ctx&) { throw errors::New("no reply today"); });
  try {
    RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2()), &log.logger());
    FAIL() << "the hook's failure was swallowed";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "no reply today");
  }
  // "prepare-response" is missing because the hook throws before that stage's body; "undo run"
  // shows the rollback ran.
  EXPECT_EQ(trail.Take(), (std::vector<std::string>{"validate", "resolve", "setup", "run", "undo run"}));
  EXPECT_FALSE(Journalled("0b0b0b0b-0000-4000-8000-000000000001"));
  bool failed_record = false;
  // Without a record with this message the failure was not logged by the runner.
  for (const auto& r : log.Records()) failed_record |= r["msg"] == "Running use-case failed";
  EXPECT_TRUE(failed_record);
}

TEST_F(Shapes, ReplaySavesNothing) {
  testing::CapturedLog log(log::kLevelDebug);
  // Replay (EnableRecovery) re-runs a journalled request, so it must neither write an entry nor
  // log a save stage.
  RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2()), &log.logger(), /*replay=*/true);
  EXPECT_FALSE(Journalled("0b0b0b0b-0000-4000-8000-000000000001"));
  // value() gives "" for records without a "stage" field, so they pass the check.
  for (const auto& r : log.Records()) EXPECT_NE(r.value("stage", ""), "save");
}

// The phrase on the row's side; a request of another message, even one of
// the same short name in another API, is no request; the sentinel matches.
TEST_F(Shapes, MissingRequestCarriesThePhraseOnTheRowsSide) {
  // Three ways to miss the request: no value at all, a CreateRequest from the storage API instead
  // of the L2 one, and an int. Each must give ErrRequestNotProvided with the phrase on the side
  // that the row asks for.
  struct Case {
    const Description* row;
    std::any value;
    std::string text;
  } cases[] = {
      {&kCreate, std::any(), "create l2 network: request not provided"},
      {&kCreate, std::any(std::shared_ptr<Message>(std::make_shared<::storage::CreateRequest>())),
       "create l2 network: request not provided"},
      {&kCreateBehind, std::any(42), "request not provided: create storage network"},
  };
  for (auto& c : cases) {
    try {
      RunOn<Create<CreateHooks>>(*c.row, c.value);
      ADD_FAILURE() << c.text << ": ran";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_TRUE(errors::Is(e, ErrRequestNotProvided())) << c.text;
    }
  }
  // Validate would have added "validate", so an empty trail shows every case failed before any
  // stage body ran.
  EXPECT_TRUE(trail.Take().empty()) << "no stage body ran";
}

TEST_F(Shapes, DeletesRemoveTheEntryAndAGoneObjectsEntryToo) {
  const std::string id = "0b0b0b0b-0000-4000-8000-000000000001";
  auto del = std::make_shared<::l2::DeleteRequest>();
  del->set_network_uuid(id);
  // Plain: the entry goes with the object; a missing entry is no failure.
  RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2()));
  trail.Take();
  // Plain delete of an entry that the create just journalled under id.
  auto reply = RunOn<Delete<DeleteHooks>>(kPlainDelete, std::shared_ptr<Message>(del));
  ASSERT_TRUE(std::dynamic_pointer_cast<::l2::DeleteResponse>(reply)) << "an empty reply, never null";
  EXPECT_FALSE(Journalled(id));
  // The entry is already gone, so this shows that a delete finding no journal entry does not fail.
  EXPECT_NO_THROW(RunOn<Delete<DeleteHooks>>(kPlainDelete, std::shared_ptr<Message>(del)));

  // The object gone while its entry stayed (an earlier delete failed after
  // the bridge went): the entry is dropped and the not-found answered.
  RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2()));
  ASSERT_TRUE(Journalled(id));
  // Resolve now throws not-found; the entry saved by the create above must still be dropped.
  DeleteHooks::gone = true;
  try {
    RunOn<Delete<DeleteHooks>>(kPlainDelete, std::shared_ptr<Message>(del));
    ADD_FAILURE() << "a gone object deleted";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "network with UUID " + id + " not found");
  }
  EXPECT_FALSE(Journalled(id));

  // Plain: a failure after run undoes nothing. Guarded: it rolls back.
  DeleteHooks::gone = false;
  RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2()));
  trail.Take();
  // The hook is scoped to each pass, so it is removed before the next row sets its own. It fails
  // just before "remove", after run: the entry stays for both rows, and only the guarded row adds
  // "undo run" to the trail.
  for (auto* row : {&kPlainDelete, &kGuardedDelete}) {
    ScopedStageHook fail(row->Type(), "remove", [](const Ctx&) { throw errors::New("journal gone"); });
    EXPECT_THROW(RunOn<Delete<DeleteHooks>>(*row, std::shared_ptr<Message>(del)), errors::Error);
    EXPECT_TRUE(Journalled(id));
  }
  EXPECT_EQ(trail.Take(), (std::vector<std::string>{"validate", "resolve", "run", "validate", "resolve", "run",
                                                   "undo run"}));
}

TEST_F(Shapes, RewriteStoredCreateEditsTheEntryOrSaysItIsMissing) {
  RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2("e7")));
  const std::string id = "0b0b0b0b-0000-4000-8000-000000000001";
  // Changes only the MTU of the entry stored under id.
  RewriteStoredCreate<::l2::CreateRequest>(Ctx::Background(), id, [](::l2::CreateRequest& r) { r.set_mtu(1400); });
  auto r = std::make_shared<::l2::CreateRequest>();
  r->set_id(id);
  // Get loads the stored entry into r, found by the id set on it.
  recovery::NewRecoveryPoint(r).Get(Ctx::Background());
  EXPECT_EQ(r->mtu(), 1400u);
  EXPECT_EQ(r->external_uuid(), "e7") << "the rest of the entry kept";
  try {
    RewriteStoredCreate<::l2::CreateRequest>(Ctx::Background(), "0b0b0b0b-0000-4000-8000-0000000000ff",
                                             [](::l2::CreateRequest&) {});
    ADD_FAILURE() << "a missing entry rewritten";
  } catch (const errors::Error& e) {
    // A rewrite of an id with no entry fails with the journal's not-found error instead of
    // creating one.
    EXPECT_TRUE(errors::Is(e, rc::ErrRecoveryPointNotFound())) << e.Message();
  }
}

// Two runs with one key: the second waits until the first has ended, its
// rollbacks included. Distinct keys run side by side. A run nested in one
// that holds the key takes none (else it would wait for itself).
TEST_F(Shapes, LockKeysSerialiseRunsOnOneKeyOnly) {
  // entered tells the main thread that the first run holds the key; the shared future released
  // lets the blocked hook wait from another thread.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> replies{0}, resolves{0};
  // Only the first run blocks here, at prepare-response while holding key "e1", and then throws so
  // that its rollback must also finish under the key.
  ScopedStageHook hold(types::CreateNetworkL2(), "prepare-response", [&, released](const Ctx&) {
    if (++replies == 1) {
      entered.set_value();
      released.wait();
      throw errors::New("first run fails");  // its rollback still runs under the key
    }
  });
  // resolves counts 1 for the first run, 2 for the second and 3 for the nested run. At 2 the trail
  // must end with the first run's "undo run", and the nested run on the same ctx must finish
  // without waiting for the key its caller holds; its own resolve returns at the top.
  ScopedStageHook check(types::CreateNetworkL2(), "resolve", [&](const Ctx& ctx) {
    if (++resolves != 2) return;
    EXPECT_EQ(trail.Take().back(), "undo run") << "the second run went on before the first had undone";
    // A run nested in one that holds the key takes none.
    RunOn<Create<BareCreateHooks>>(kCreate, std::shared_ptr<Message>(L2("e1")), nullptr, false, ctx);
  });
  auto first = std::async(std::launch::async, [&] {
    EXPECT_THROW(RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2("e1"))), errors::Error);
  });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2("e1")));
  });
  // After 300ms the second run must still be blocked, and resolves still at 1 shows it has not
  // reached resolve.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "the second run did not wait for the key";
  EXPECT_EQ(resolves.load(), 1);
  // Lets the first run throw and roll back; the second may then take the key.
  release.set_value();
  first.get();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  second.get();
  // Three resolves: the first run, the second run and the run nested in it.
  EXPECT_EQ(resolves.load(), 3);
}

TEST_F(Shapes, DistinctKeysDoNotWait) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // n is static, so only the first run to reach setup blocks there, holding key "e1" until
  // release.
  ScopedStageHook hold(types::CreateNetworkL2(), "setup", [&, released](const Ctx&) {
    static std::atomic<int> n{0};
    if (++n == 1) {
      entered.set_value();
      released.wait();
    }
  });
  auto first = std::async(std::launch::async, [&] {
    RunOn<Create<CreateHooks>>(kCreate, std::shared_ptr<Message>(L2("e1")));
  });
  entered.get_future().wait();
  auto other = std::async(std::launch::async, [&] {
    RunOn<Create<BareCreateHooks>>(kCreate, std::shared_ptr<Message>(L2("e2")));
  });
  // The "e2" run has to finish while the "e1" run is still held in setup.
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready) << "a run on another key waited";
  release.set_value();
  first.get();
}

}  // namespace
}  // namespace corvane::usecase::shape
