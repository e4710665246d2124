/*
 * Runs the dumper client against an in-process fake daemon listening on a unix socket in a fresh
 * temporary directory. The tests cover how CreateDumper fills and checks ids, how requests pass to
 * the daemon and answers come back, and how daemon failures read. They also check that the
 * caller's deadline, the call's limit and cancellation each end a slow call early, that
 * DefaultClient keeps its first socket, and how HealthCheck fares against a serving daemon, a not
 * serving one, one with no health service and an absent one.
 */
#include "internal/adapter/dumper/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "internal/adapter/dumper/fake_daemon.h"
#include "pkg/uuid/uuid.h"

namespace corvane::adapter::dumper {
namespace {

using namespace std::chrono_literals;
using testing::FakeDaemon;

class DumperClient : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-dumper-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl then holds the created directory's path; a
    // failure stops the test.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ + "/dumper.sock";
  }
  // Removes the socket file along with the directory.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, socket_;
};

::dumper::CreateRequest Create(std::optional<std::string> id) {
  ::dumper::CreateRequest req;
  auto* d = req.mutable_dumper();
  // nullopt leaves the id unset so that the client has to fill it.
  if (id) d->set_id(*id);
  d->set_interface("peer-mi-0a1b2c");
  d->set_filter("icmp");
  d->set_directory("/tmp");
  d->mutable_limit()->set_packets(10);
  return req;
}

TEST_F(DumperClient, CreateFillsAMissingIdAndRefusesOneThatIsNoUUID) {
  FakeDaemon daemon(socket_);
  Client client(socket_);
  auto req = Create(std::nullopt);
  auto resp = client.CreateDumper(context::Context::Background(), req);
  ASSERT_EQ(daemon.Creates().size(), 1u);
  const auto sent = daemon.Creates()[0];
  // The filled id must be a UUID, and the fake echoes it back in the response.
  EXPECT_NO_THROW(uuid::UUID::Parse(sent.dumper().id()));
  EXPECT_EQ(resp.id(), sent.dumper().id());
  EXPECT_EQ(req.dumper().id(), sent.dumper().id());  // the caller journals the filled request
  EXPECT_EQ(sent.dumper().interface(), "peer-mi-0a1b2c");
  EXPECT_EQ(sent.dumper().limit().packets(), 10u);

  const std::string given = "6f1c0c84-5b0e-4b43-9a43-0c1f6a0f3a11";
  auto with_id = Create(given);
  // A valid id given by the caller passes unchanged.
  EXPECT_EQ(client.CreateDumper(context::Context::Background(), with_id).id(), given);

  // A malformed id, a truncated UUID and a path must each throw ErrInvalidID with the id quoted in
  // the message.
  for (const char* bad : {"not-a-uuid", "6f1c0c84-5b0e-4b43-9a43", "../../etc"}) {
    auto r = Create(std::string(bad));
    try {
      client.CreateDumper(context::Context::Background(), r);
      FAIL() << bad;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrInvalidID())) << e.Message();
      EXPECT_NE(e.Message().find(bad), std::string::npos) << e.Message();
    }
  }
  EXPECT_EQ(daemon.Creates().size(), 2u);  // the refused ones never reached the daemon
}

TEST_F(DumperClient, RequestsPassUnchangedAndAnswersComeBack) {
  FakeDaemon daemon(socket_);
  Client client(socket_);
  ::dumper::GetRequest all;
  // list_case records which oneof member was set, not its value, so a false still selects kAll.
  all.set_all(false);  // still the `all` selector
  client.GetDumper(context::Context::Background(), all);
  ::dumper::GetRequest none;
  // An empty request reaches the daemon with no case set, and the fake still answers with one
  // dumper.
  auto got = client.GetDumper(context::Context::Background(), none);
  ASSERT_EQ(got.dumper_size(), 1);
  EXPECT_EQ(got.dumper(0).state(), ::dumper::Dumper::ACTIVE);
  auto gets = daemon.Gets();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].list_case(), ::dumper::GetRequest::kAll);
  EXPECT_EQ(gets[1].list_case(), ::dumper::GetRequest::LIST_NOT_SET);
  auto merge = client.GetMerge(context::Context::Background(), {});
  EXPECT_EQ(merge.status(), ::dumper::GetMergeResponse::Finished);
  EXPECT_NO_THROW(client.DeleteDumper(context::Context::Background(), {}));
  // A method the daemon does not serve: its error, named.
  try {
    client.Merge(context::Context::Background(), {});
    FAIL();
  } catch (const errors::Error& e) {
    // The prefix comes from Check's "dumper <method>" form.
    EXPECT_NE(e.Message().find("dumper Merge"), std::string::npos) << e.Message();
  }
}

TEST_F(DumperClient, DaemonErrorsDeadlinesAndCancellation) {
  FakeDaemon daemon(socket_);
  Client client(socket_);
  // The fake's message travels back as the status message and into the thrown text.
  daemon.SetFailure("capture interface is gone");
  try {
    client.GetDumper(context::Context::Background(), {});
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("capture interface is gone"), std::string::npos) << e.Message();
  }
  daemon.SetFailure("");
  // The 2 s delay outlasts every limit below, so a call ending under 1500 ms shows the limit ended
  // it.
  daemon.SetDelay(2s);
  // The caller's deadline holds when it is sooner than the call's own limit.
  auto [short_ctx, cancel] = context::WithTimeout(context::Context::Background(), 200ms);
  context::CancelGuard guard(cancel);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.GetDumper(short_ctx, {}), errors::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // And the call's own limit when it is sooner.
  client.SetCallTimeout(200ms);
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.GetDumper(context::Context::Background(), {}), errors::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // A cancelled caller ends the call at once.
  client.SetCallTimeout(120s);
  auto [cctx, ccancel] = context::WithCancel(context::Context::Background());
  // Cancels 100 ms in, while GetDumper waits on the fake's delay; it is joined after the call.
  std::thread canceller([c = ccancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.GetDumper(cctx, {}), errors::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  canceller.join();
}

TEST_F(DumperClient, OneClientForTheProcess) {
  auto a = DefaultClient(socket_);
  // The other socket is ignored; this holds only if nothing earlier in the process created the
  // client.
  auto b = DefaultClient("/elsewhere.sock");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Socket(), socket_);
}

TEST_F(DumperClient, HealthCheck) {
  struct Case {
    const char* name;
    std::optional<FakeDaemon::Health> health;  // none: nothing listens
    // "*" accepts any error; other texts must begin the message.
    std::string error;                         // "" for healthy
  } cases[] = {
      {"serving", FakeDaemon::Health::kServing, ""},
      {"not serving", FakeDaemon::Health::kNotServing, "service is not active. Status: NOT_SERVING"},
      {"no health service", FakeDaemon::Health::kNoHealthService, "UNIMPLEMENTED"},
      {"absent", std::nullopt, "*"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakeDaemon> daemon;
    // The absent case starts no daemon, so HealthCheck dials a socket nobody listens on.
    if (c.health) daemon = std::make_unique<FakeDaemon>(socket_, *c.health);
    auto start = std::chrono::steady_clock::now();
    try {
      HealthCheck(context::Context::Background(), socket_, 1000ms);
      EXPECT_EQ(c.error, "") << c.name;
    } catch (const errors::Error& e) {
      EXPECT_NE(c.error, "") << c.name << ": " << e.Message();
      if (c.error != "*") {
        // rfind at position 0 tests for a prefix.
        EXPECT_EQ(e.Message().rfind(c.error, 0), 0u) << c.name << ": " << e.Message();
      }
    }
    // With a 1000 ms limit, each case must end within 1500 ms, the absent daemon included.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.name;
    daemon.reset();
    // Each case then starts with no socket file left by the one before.
    std::filesystem::remove(socket_);
  }
}

}  // namespace
}  // namespace corvane::adapter::dumper
