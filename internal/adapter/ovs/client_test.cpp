// The process-wide client against a real ovsdb-server and ovs-vswitchd: its
// life (New, Del, a second New), the frame (no client, Close waiting for the
// readers, no deadlock under load) and the control socket through the
// facade.
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs {
namespace {

namespace oe = ovs::errors;

// Passes only if fn throws an errors::Error that errors::Is matches to kind; an exception of
// another type is not caught and ends the test.
template <typename Fn>
void ExpectError(Fn&& fn, const errors::Error& kind) {
  try {
    fn();
    ADD_FAILURE() << "no error, expected " << kind.what();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, kind)) << e.what() << " is not " << kind.what();
  }
}

class FacadeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests are skipped when the harness cannot run Open vSwitch on this host.
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<tests::harness::OvsHarness>();
  }
  void TearDown() override {
    try {
      // A test may already have deleted its client or never made one, so Del's error is swallowed.
      // Otherwise the client is closed and withdrawn, leaving the next test free to call New.
      Del(ctx_);
    } catch (const errors::Error&) {
    }
  }
  // Points the client at the harness's database and directory and silences its logging; the PID is
  // null unless a test passes one.
  void NewClient(application::PIDRef pid = nullptr) {
    New(ctx_, {WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
               WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())), WithApplicationPID(pid),
               WithLogger(log::Disabled())});
  }

  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(FacadeClientTest, LifeOfTheProcessWideClient) {
  // No client: every operation fails at once.
  ExpectError([&] { ListBridges(ctx_); }, oe::ErrClientNotInitialized());
  // A control-socket operation fails the same way as a database one, since both take the client
  // through Frame.
  ExpectError([&] { FlushFDB(ctx_, "br0"); }, oe::ErrClientNotInitialized());
  ExpectError([&] { Del(ctx_); }, oe::ErrClientNotInitialized());

  NewClient();
  auto first = GetClient(ctx_);
  // The refused New leaves the first client published, checked by comparing the pointers.
  ExpectError([&] { NewClient(); }, oe::ErrClientAlreadyExists());
  EXPECT_EQ(GetClient(ctx_), first);
  ovs_->Vsctl({"add-br", "br0"});
  EXPECT_EQ(ListBridges(ctx_).size(), 1u);

  Del(ctx_);
  ExpectError([&] { GetClient(ctx_); }, oe::ErrClientNotInitialized());
  NewClient();
  EXPECT_NE(GetClient(ctx_), first);
  // The bridge lives in the database, not in the client, so a fresh client sees it again.
  EXPECT_EQ(ListBridges(ctx_).size(), 1u);
}

TEST_F(FacadeClientTest, FailedConnectionPublishesNothing) {
  // With the database stopped, New fails within the three-second timeout.
  ovs_->StopDb();
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::seconds(3));
  EXPECT_THROW(New(ctx, {WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint()))}),
               errors::Error);
  cancel();
  ExpectError([&] { GetClient(ctx_); }, oe::ErrClientNotInitialized());
  // An option that throws stops New before any connection is made.
  EXPECT_THROW(New(ctx_, {[](Options&) { throw errors::New("bad option"); }}), errors::Error);
  ExpectError([&] { GetClient(ctx_); }, oe::ErrClientNotInitialized());
  // A logger option on a record that belongs to no client.
  Options orphan;
  try {
    WithLogger(log::Disabled())(orphan);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "options are not assigned to the client");
  }
}

TEST_F(FacadeClientTest, DefaultsWithoutOptions) {
  // The database endpoint is the test's (the default would be the host's).
  New(ctx_, {WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint()))});
  auto c = GetClient(ctx_);
  EXPECT_EQ(*c->options().runDirectory, "/var/run/openvswitch");
  EXPECT_EQ(c->Application().socket(), "/var/run/openvswitch/ovs-vswitchd.ctl");
}

TEST_F(FacadeClientTest, ControlSocketFollowsTheDaemonsPid) {
  // Shared with the client through WithApplicationPID, so stores after New change the socket it
  // uses.
  auto pid = std::make_shared<std::atomic<int64_t>>(0);
  // Only the name for PID 4242 leads to the harness's real control socket.
  std::filesystem::create_symlink(ovs_->Dir() + "/ovs-vswitchd.ctl", ovs_->Dir() + "/ovs-vswitchd.4242.ctl");
  NewClient(pid);
  ovs_->Vsctl({"add-br", "br0"});
  EXPECT_THROW(FlushFDB(ctx_, "br0"), errors::Error);  // no ovs-vswitchd.0.ctl
  pid->store(4242);
  FlushFDB(ctx_, "br0");
  std::string trace = TraceOpenFlow(ctx_, "br0", "in_port=LOCAL", false);
  EXPECT_NE(trace.find("Datapath actions"), std::string::npos);
}

TEST_F(FacadeClientTest, CloseWaitsForReadersAndNothingDeadlocks) {
  NewClient();
  ovs_->Vsctl({"add-br", "br0"});
  auto client = GetClient(ctx_);

  // A reader inside the frame keeps Close waiting.
  std::promise<void> inside;
  std::promise<void> leave;
  auto leave_f = leave.get_future().share();
  std::thread reader([&] {
    // Holds the read side until told to leave, so the Close started below must still be blocked
    // after 300 milliseconds.
    Frame(ctx_, [&](Client& c, const context::Context& x) {
      EXPECT_TRUE(InFrame());
      inside.set_value();
      leave_f.wait();
      return c.ListBridges(x).size();
    });
  });
  inside.get_future().wait();
  auto closed = std::async(std::launch::async, [&] { client->Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  leave.set_value();
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  reader.join();
  // Close has already run, so the client is only withdrawn, leaving room for NewClient to publish
  // a fresh one.
  SetClient(nullptr);

  // Many operations while Close runs: each ends (with a result or the closed
  // connection's error) within the limit.
  NewClient();
  std::atomic<bool> stop = false;
  std::vector<std::thread> workers;
  std::atomic<int> done = 0;
  // Even workers list bridges and odd ones read br0, so both the list path and the single-row path
  // run while Del does.
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      while (!stop) {
        try {
          if (i % 2 == 0) {
            ListBridges(ctx_);
          } else {
            Bridge b;
            b.SetName("br0");
            GetBridge(ctx_, b);
          }
        } catch (const errors::Error&) {
        }
        // Counted whether the call succeeded or failed, so done counts calls that ended.
        ++done;
      }
    });
  }
  // Lets the workers get going before Del starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto del = std::async(std::launch::async, [&] { Del(ctx_); });
  EXPECT_EQ(del.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_GT(done.load(), 8);
  // After Del, operations fail at GetClient instead of reaching a connection.
  ExpectError([&] { ListBridges(ctx_); }, oe::ErrClientNotInitialized());
}

}  // namespace
}  // namespace corvane::adapter::ovs
