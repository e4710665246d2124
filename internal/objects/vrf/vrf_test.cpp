// The VRF object against a real ovsdb-server and ovs-vswitchd: the choice of
// table numbers, create with and without may-exist, read-back by number,
// users that keep the row, InUse when the database cannot answer, and
// concurrent creations that must not share a number.
#include "internal/objects/vrf/vrf.h"

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/ovsdb/connection.h"
#include "internal/objects/objects.h"
#include "internal/objects/testing_test.h"

namespace corvane::objects::vrf {
namespace {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

TEST(VrfTableID, LowestFreeNumberFrom1001) {
  struct Case {
    std::vector<uint32_t> in_use;
    uint32_t want;
  } cases[] = {
      {{}, 1001},
      {{1000}, 1001},
      {{1001}, 1002},
      {{1005}, 1001},
      {{1001, 1002, 1003}, 1004},
      {{1001, 1001, 1003}, 1002},
      {{1001, 1003}, 1002},
      {{1003, 1004}, 1001},
      {{1004, 1001, 1002}, 1003},
      {{1001, 1002}, 1003},
      {{1005, 1007}, 1001},
      {{999, 1000, 1001}, 1002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextTableID(c.in_use), c.want) << ::testing::PrintToString(c.in_use);
  }
}

TEST(VrfEntry, OptionsOfTheOvSKindOnlyChangeNothingOnAnEntry) {
  auto ctx = context::Context::Background();
  auto e = New<Entry>(ctx, {WithID(uuid::UUID::New()), WithMayExist(true), WithVrfID(7), WithName("x")});
  EXPECT_TRUE(e->VrfID().IsNil());
  EXPECT_EQ(e->Index(), 7u);
  EXPECT_EQ(e->Attrs().Name, "x");
  EXPECT_FALSE(e->InUse(ctx));
  EXPECT_EQ(e->Type(), "");
}

class VrfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
    client_ = std::make_unique<testing::FacadeClient>(*ovs_);
  }
  void TearDown() override { client_.reset(); }

  // The table_ids of the Vrf rows, as the database has them.
  std::multiset<uint32_t> StoredTableIDs() {
    std::multiset<uint32_t> out;
    for (const auto& row : ovs::ListVrf(ctx_)) {
      if (row.GetTableID()) out.insert(static_cast<uint32_t>(*row.GetTableID()));
    }
    return out;
  }
  std::shared_ptr<OvS> Created(uint32_t table_id) {
    auto v = New<OvS>(ctx_, {WithVrfID(table_id)});
    v->Create(ctx_, false);
    return v;
  }

  context::Context ctx_ = context::Context::Background();
  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  std::unique_ptr<testing::FacadeClient> client_;
};

TEST_F(VrfTest, GenerateCreateGetAndDelete) {
  auto first = New<OvS>(ctx_, {WithName("vrf-a")});
  first->Generate(ctx_);
  EXPECT_EQ(first->Index(), 1001u);
  first->Create(ctx_, false);
  Created(1002);
  Created(1004);
  auto gen = New<OvS>(ctx_);
  gen->Generate(ctx_);
  EXPECT_EQ(gen->Index(), 1003u);
  gen->Create(ctx_, false);
  EXPECT_EQ(StoredTableIDs(), (std::multiset<uint32_t>{1001, 1002, 1003, 1004}));

  // Found by number although its own id is random.
  auto read = Get<OvS>(ctx_, {WithVrfID(1001)});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->VrfID(), first->VrfID());
  EXPECT_EQ(read->Attrs().Name, "vrf1001");
  EXPECT_FALSE(Get<OvS>(ctx_, {WithVrfID(1999)}));
  try {
    New<OvS>(ctx_, {WithVrfID(1999)})->Get(ctx_);
    ADD_FAILURE() << "no error";
  } catch (const GetError& e) {
    EXPECT_EQ(std::string(e.what()), "get vrf: not found");
    EXPECT_TRUE(errors::Is(e, ErrObjectNotFound()));
  }

  // May-exist takes the stored row; without it the number is refused.
  auto again = New<OvS>(ctx_, {WithVrfID(1001), WithMayExist(true)});
  again->Create(ctx_, false);
  EXPECT_EQ(again->VrfID(), first->VrfID());
  try {
    New<OvS>(ctx_, {WithVrfID(1001)})->Create(ctx_, false);
    ADD_FAILURE() << "no error";
  } catch (const CreateError& e) {
    EXPECT_TRUE(errors::Is(e, oe::ErrVrfAlreadyExists())) << e.what();
    EXPECT_EQ(std::string(e.what()), "create vrf: vrf already exists");
  }
  EXPECT_EQ(StoredTableIDs().count(1001), 1u);

  // A registered user keeps the row; without users it goes.
  auto user = std::make_shared<testing::StubSwitch>();
  read->SetSwitch(user);
  read->Delete(ctx_, false);
  EXPECT_EQ(StoredTableIDs().count(1001), 1u);
  read->UnsetSwitch(user);
  read->Delete(ctx_, false);
  EXPECT_EQ(StoredTableIDs().count(1001), 0u);
  try {
    read->Delete(ctx_, false);
    ADD_FAILURE() << "no error";
  } catch (const DeleteError& e) {
    EXPECT_TRUE(errors::Is(e, oe::ErrVrfNotFound())) << e.what();
  }
}

// One task generating for two VRFs before creating either gets two numbers:
// the second neither waits for the first nor, with may-exist, takes the
// first one's row as its own.
TEST_F(VrfTest, GenerateTwiceInOneTaskDoesNotBlock) {
  auto a = New<OvS>(ctx_, {WithMayExist(true)});
  auto b = New<OvS>(ctx_, {WithMayExist(true), WithName("vrf1001")});
  a->Generate(ctx_);
  b->Generate(ctx_);
  EXPECT_EQ(b->Index(), 1001u);
  a->Create(ctx_, false);
  b->Create(ctx_, false);
  EXPECT_EQ(a->Index(), 1001u);
  EXPECT_EQ(b->Index(), 1002u);
  EXPECT_EQ(b->Attrs().Name, "vrf1002");
  EXPECT_NE(a->VrfID(), b->VrfID());
  EXPECT_EQ(StoredTableIDs(), (std::multiset<uint32_t>{1001, 1002}));
  // A number asked for (not generated) is still refused, not moved.
  EXPECT_THROW(New<OvS>(ctx_, {WithVrfID(1002)})->Create(ctx_, false), CreateError);
}

// A VRF generated and never created, or generated on one thread and dropped
// on another, holds nothing: a request on another thread with a short
// deadline is answered within it.
TEST_F(VrfTest, NoAllocationWaitsPastTheCallersDeadline) {
  auto pending = New<OvS>(ctx_);
  pending->Generate(ctx_);
  auto moved = New<OvS>(ctx_);
  std::jthread([&] { moved->Generate(ctx_); }).join();
  std::jthread([&] { moved.reset(); }).join();

  auto [deadline, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(500));
  auto answered = std::async(std::launch::async, [&, d = deadline] {
    auto v = New<OvS>(d);
    v->Generate(d);
    v->Create(d, false);
    return v->Index();
  });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "an allocation waited past its caller's deadline";
  EXPECT_EQ(answered.get(), 1001u);
  cancel();
  // The number the pending object chose is taken now: it takes the next.
  pending->Create(ctx_, false);
  EXPECT_EQ(pending->Index(), 1002u);

  // A writer waiting for the switch (killed here) holds the database client
  // for its own 10 s: a caller with a short deadline does not wait for it.
  ovs_->KillSwitch();
  std::jthread writer([&] {
    try {
      Created(1500);
    } catch (const errors::Error&) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto [short_deadline, cancel_short] = context::WithTimeout(ctx_, std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        auto v = New<OvS>(short_deadline);
        v->Generate(short_deadline);
        v->Create(short_deadline, false);
      },
      errors::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for another writer";
  cancel_short();
  writer.join();
  ovs_->StartSwitch();
}

// The database itself refuses a second row with a stored number, so a
// writer whose cache has not seen the first row (another process, or a
// thread racing this one) cannot store it twice.
TEST_F(VrfTest, TheDatabaseRefusesAStoredNumber) {
  Created(1020);
  VrfRow twin;
  twin.SetUUID(uuid::UUID::New().String());
  twin.SetTableID(1020);
  try {
    ovs::Frame(ctx_, [&](ovs::Client& c, const context::Context& x) { c.DB().CreateVrf(x, twin); });
    ADD_FAILURE() << "a second row with table_id 1020 was stored";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, oe::ErrVrfAlreadyExists())) << e.what();
  }
  EXPECT_EQ(StoredTableIDs().count(1020), 1u);

  // Another writer stores the number this object generated: Create takes
  // the next one instead of sharing that writer's row.
  auto v = New<OvS>(ctx_, {WithMayExist(true)});
  v->Generate(ctx_);
  ASSERT_EQ(v->Index(), 1001u);
  ovs_->OvsdbClient({"transact", ovs_->DbEndpoint(),
                     "[\"Open_vSwitch\",{\"op\":\"insert\",\"table\":\"Vrf\",\"row\":{\"table_id\":1001}}]"});
  v->Create(ctx_, false);
  EXPECT_EQ(v->Index(), 1002u);
  EXPECT_EQ(StoredTableIDs(), (std::multiset<uint32_t>{1001, 1002, 1020}));
}

TEST_F(VrfTest, InUseFollowsBridgesAndRefusesToGuess) {
  auto v = Created(1010);
  EXPECT_FALSE(v->InUse(ctx_));
  std::string name = "br-vrf";
  ovs::Bridge br = ovs::NewBridge(name, nullptr, false, uuid::UUID::New());
  br.SetVrf(v->VrfID().String());
  ovs::Frame(ctx_, [&](ovs::Client& c, const context::Context& x) { c.AddBridge(x, false, br, nullptr, nullptr); });
  EXPECT_TRUE(v->InUse(ctx_));
  // A VRF without a row has no users.
  EXPECT_FALSE(New<OvS>(ctx_, {WithVrfID(1999)})->InUse(ctx_));

  auto unused = Created(1011);

  // With the database gone the cache is stale: it proves neither a
  // reference nor its absence, so InUse cannot tell and Delete refuses.
  ovs_->StopDb();
  for (int i = 0; i < 200 && ovs::Frame(ctx_, [](ovs::Client& c, const context::Context&) { return c.DB().Connected(); });
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THROW((void)v->InUse(ctx_), GetError);
  EXPECT_THROW((void)unused->InUse(ctx_), GetError);
  try {
    unused->Delete(ctx_, false);
    ADD_FAILURE() << "no error";
  } catch (const DeleteError& e) {
    EXPECT_TRUE(errors::Is(e, adapter::ovs::ovsdb::ErrNotConnected())) << e.what();
  }
  ovs_->StartDb();
}

TEST_F(VrfTest, ConcurrentCreationsTakeDistinctNumbers) {
  constexpr int kThreads = 16;
  std::vector<uint32_t> got(kThreads);
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        try {
          auto v = New<OvS>(ctx_);
          v->Generate(ctx_);
          v->Create(ctx_, false);
          got[i] = v->Index();
        } catch (const errors::Error& e) {
          failures[i] = e.what();
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_EQ(f, "");
  std::set<uint32_t> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  EXPECT_EQ(*distinct.begin(), 1001u);
  EXPECT_EQ(*distinct.rbegin(), 1001u + kThreads - 1);
  EXPECT_EQ(StoredTableIDs().size(), size_t(kThreads));
}

}  // namespace
}  // namespace corvane::objects::vrf
