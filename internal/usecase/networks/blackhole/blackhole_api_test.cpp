// The blackhole network through the API against a real switch: created
// (the fixed id whatever the request held, one drop flow, the journal
// entry), refused twice, read, deleted back to the state before; with
// dpdk-init set the twin comes and goes with it; replayed from the journal
// with the database kept and emptied; rolled back by real failures (the
// journal unwritable, the client gone mid-create); a delete that failed
// after the bridge went does not bring the network back.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "internal/usecase/networks/blackhole/blackhole.h"
#include "internal/usecase/shape/stage_hook.h"
#include "tests/api/api_fixture.h"

namespace corvane::usecase::networks::blackhole {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BlackholeAPI : public tests::api::ApiTest {
 protected:
  void SetUp() override { StartAPI(); }

  grpc::Status Create(const std::string& id = "") {
    ::blackhole::CreateRequest req;
    if (!id.empty()) req.set_id(id);
    ::blackhole::CreateResponse resp;
    auto status = Networks().BlackholeCreate(Call().get(), req, &resp);
    if (status.ok()) EXPECT_EQ(resp.ByteSizeLong(), 0u) << "the create answers an empty message";
    return status;
  }
  grpc::Status Delete() {
    ::blackhole::DeleteResponse resp;
    return Networks().BlackholeDelete(Call().get(), ::blackhole::DeleteRequest(), &resp);
  }
  grpc::Status Get(::network::GetResponse* resp) {
    return Networks().BlackholeGet(Call().get(), ::blackhole::GetRequest(), resp);
  }
  std::string Bridges() { return Vsctl({"list-br"}); }
  bool Journalled() { return Journal().find("ffffffff-ffff-ffff-ffff-ffffffffffff") != std::string::npos; }
};

TEST_F(BlackholeAPI, CreateGetDeleteRoundTrip) {
  const std::string before = Dump();
  auto made = Create("not even a uuid");
  ASSERT_TRUE(made.ok()) << tests::api::StatusText(made);
  EXPECT_EQ(Bridges(), "ovs-ffffff\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-ffffff", "external_ids:mtu"}), "\"68\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-ffffff", "external_ids:network"}),
            "\"ffffffff-ffff-ffff-ffff-ffffffffffff\"\n");
  EXPECT_TRUE(Journalled()) << Journal();
  const std::string flows = Flows("ovs-ffffff");
  EXPECT_NE(flows.find("actions=drop"), std::string::npos) << flows;

  auto again = Create();
  EXPECT_EQ(tests::api::StatusText(again),
            "ALREADY_EXISTS: already exists: blackhole ffffffff-ffff-ffff-ffff-ffffffffffff");

  ::network::GetResponse got;
  ASSERT_TRUE(Get(&got).ok());
  ASSERT_EQ(got.network_size(), 1);
  EXPECT_EQ(got.network(0).blackhole().summary().network_uuid(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_EQ(got.network(0).blackhole().bridge().name(), "ovs-ffffff");

  ASSERT_TRUE(Delete().ok());
  EXPECT_EQ(Bridges(), "");
  EXPECT_FALSE(Journalled()) << Journal();
  EXPECT_EQ(Dump(), before) << "the delete left the database as it found it";

  EXPECT_EQ(tests::api::StatusText(Delete()),
            "INTERNAL: blackhole network with UUID ffffffff-ffff-ffff-ffff-ffffffffffff not found");
  ::network::GetResponse none;
  EXPECT_EQ(tests::api::StatusText(Get(&none)), "INTERNAL: network not found");
}

TEST_F(BlackholeAPI, TwinComesAndGoesWithDpdkInit) {
  Vsctl({"set", "Open_vSwitch", ".", "other_config:dpdk-init=true"});
  auto made = Create();
  ASSERT_TRUE(made.ok()) << tests::api::StatusText(made);
  EXPECT_EQ(Bridges(), "ovs-dddddd\novs-ffffff\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-dddddd", "datapath_type"}), "netdev\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-dddddd", "external_ids:mtu"}), "\"68\"\n");
  ::network::GetResponse got;
  ASSERT_TRUE(Get(&got).ok());
  ASSERT_EQ(got.network_size(), 2);
  EXPECT_EQ(got.network(0).blackhole().summary().network_uuid(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  EXPECT_EQ(got.network(1).blackhole().summary().network_uuid(), "dddddddd-dddd-dddd-dddd-dddddddddddd");
  ASSERT_TRUE(Delete().ok());
  EXPECT_EQ(Bridges(), "");
}

TEST_F(BlackholeAPI, ReplayRebuildsFromTheJournalWithoutDuplicates) {
  ASSERT_TRUE(Create().ok());
  const std::string journal = Journal(), dump = Dump();
  // The database kept: nothing is added twice.
  ReplayExpectingOnlyUnbuiltParts();
  EXPECT_EQ(Dump(), dump);
  // The bridge gone from the database: the journal alone brings it back.
  Vsctl({"del-br", "ovs-ffffff"});
  ASSERT_EQ(Bridges(), "");
  ReplayExpectingOnlyUnbuiltParts();
  EXPECT_EQ(Bridges(), "ovs-ffffff\n");
  EXPECT_NE(Flows("ovs-ffffff").find("actions=drop"), std::string::npos);
  EXPECT_EQ(Journal(), journal) << "a replay writes nothing";
}

// The switch daemon restarted loses the flows; the replay its application
// runs then puts them back.
TEST_F(BlackholeAPI, SwitchRestartThenReplayBringsTheFlowsBack) {
  ASSERT_TRUE(Create().ok());
  ovs_->KillSwitch();
  ovs_->StartSwitch();
  EXPECT_EQ(Flows("ovs-ffffff").find("actions=drop"), std::string::npos) << "the restart kept the flows";
  ReplayExpectingOnlyUnbuiltParts();
  EXPECT_NE(Flows("ovs-ffffff").find("actions=drop"), std::string::npos);
}

// A delete that fails after the bridge went keeps its journal entry; the
// retry finds no network, drops the entry and answers not-found, so the
// replay does not bring the network back.
TEST_F(BlackholeAPI, ADeletedNetworkDoesNotComeBack) {
  ASSERT_TRUE(Create().ok());
  {
    shape::ScopedStageHook fail(types::DeleteNetworkBlackhole(), "remove",
                                [](const context::Context&) { throw errors::New("the journal went away"); });
    EXPECT_EQ(tests::api::StatusText(Delete()), "INTERNAL: the journal went away");
  }
  EXPECT_EQ(Bridges(), "");
  ASSERT_TRUE(Journalled());
  EXPECT_EQ(tests::api::StatusText(Delete()),
            "INTERNAL: blackhole network with UUID ffffffff-ffff-ffff-ffff-ffffffffffff not found");
  EXPECT_FALSE(Journalled()) << Journal();
  ReplayExpectingOnlyUnbuiltParts();
  EXPECT_EQ(Bridges(), "") << "the deleted network came back";
}

// A journal that cannot be written fails the create, which undoes the
// bridge and leaves the journal as it was.
TEST_F(BlackholeAPI, UnwritableJournalRollsTheCreateBack) {
  const std::string before = Dump();
  shape::ScopedStageHook block(types::CreateNetworkBlackhole(), "save", [this](const context::Context&) {
    // A directory where the journal file goes: the rename over it fails.
    fs::remove(JournalPath());
    fs::create_directories(JournalPath() + "/blocked");
  });
  auto status = Create();
  EXPECT_EQ(status.error_code(), grpc::INTERNAL) << status.error_message();
  EXPECT_EQ(Bridges(), "");
  EXPECT_EQ(Dump(), before);
}

// A client that gives up while the create runs cancels the run; the undo
// still reaches the switch, so no bridge is left without a journal entry.
TEST_F(BlackholeAPI, CancelledClientLeavesNothingBehind) {
  const std::string before = Dump();
  shape::ScopedStageHook slow(types::CreateNetworkBlackhole(), "save",
                              [](const context::Context& ctx) {
                                // The journal write that a cancelled run attempts fails.
                                ctx.WaitFor(10s);
                                ctx.ThrowIfDone();
                              });
  ::blackhole::CreateResponse resp;
  auto status = Networks().BlackholeCreate(Call(1500ms).get(), ::blackhole::CreateRequest(), &resp);
  EXPECT_EQ(status.error_code(), grpc::DEADLINE_EXCEEDED);
  // The run ends on the server after the client has its answer.
  for (int i = 0; i < 100 && Bridges() != ""; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Bridges(), "") << "the rollback did not reach the switch";
  EXPECT_FALSE(Journalled());
  EXPECT_EQ(Dump(), before);
}

// A create and a delete of the one network raced: the delete arrives while
// the create is between its bridge and its journal entry. They serialise on
// the network's key, so the delete takes both away once the create is done.
TEST_F(BlackholeAPI, RacedCreateAndDeleteAgreeWithTheJournal) {
  std::promise<void> saving;
  shape::ScopedStageHook slow(types::CreateNetworkBlackhole(), "save", [&](const context::Context&) {
    saving.set_value();
    std::this_thread::sleep_for(300ms);
  });
  auto create = std::async(std::launch::async, [&] { return Create(); });
  saving.get_future().wait();
  const auto deleted = Delete();
  const auto created = create.get();
  EXPECT_TRUE(created.ok()) << tests::api::StatusText(created);
  EXPECT_TRUE(deleted.ok()) << tests::api::StatusText(deleted);
  EXPECT_EQ(Bridges(), "");
  EXPECT_FALSE(Journalled()) << Journal();
}

}  // namespace
}  // namespace corvane::usecase::networks::blackhole
