// The session frame's records and the client's bookkeeping, without a
// switch (no exchange reaches the socket).
#include "internal/adapter/ovs/vswitchd/client.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/session_test_util.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// The default constructor falls back to kDefaultRunDirectory; the path is always the run
// directory, a slash, the bridge name and ".mgmt".
TEST(Client, SocketPaths) {
  EXPECT_EQ(Client().socketPath("ovs-1234ab"), "/var/run/openvswitch/ovs-1234ab.mgmt");
  EXPECT_EQ(Client("/tmp/run").socketPath("br0"), "/tmp/run/br0.mgmt");
}

// Each session operation logs a start record and an outcome record in the session's logger, and
// those records carry the module.type and module.switch.name groups.
TEST(Client, SessionRecordsCarryModuleAndSwitchAndTheFrameOfEachOperation) {
  char tmpl[] = "/tmp/corvane-client.XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  struct Remove {
    std::string d;
    ~Remove() { std::filesystem::remove_all(d); }
  } remove{dir};
  auto logger = log::New({log::WithSeverity(log::kLevelDebug), log::WithFormat(log::kFormatJSON),
                          log::WithOutput({dir + "/log"})});
  auto ctx = log::NewContext(context::Context::Background(), logger);

  // NewSession does not need the socket, because the controller dials in its own tasks.
  Client client(dir);  // no socket: nothing here needs the switch
  TestSwitch sw("br7", &client);
  auto s = client.NewSession(ctx, sw);
  // The first session on br7 creates the table entry.
  EXPECT_EQ(client.connections(), 1u);
  s->AddFlow(ctx, {});
  // Command 1 is refused, since DelFlows takes only 3 or 4.
  EXPECT_THROW(s->DelFlows(ctx, 1, nullptr), errors::Error);
  // Without a predicate the scoped save fails before any file is written, which the check below
  // confirms.
  EXPECT_THROW(s->SaveFlowsScoped(ctx, dir + "/x.rules", nullptr), errors::Error);
  s->ModTables(ctx, {});
  s->Close();
  // The second Close returns at once because closed_ is set; the first one found no waiter, so the
  // entry was removed.
  s->Close();
  EXPECT_EQ(client.connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.rules"));

  std::ifstream in(dir + "/log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    if (!j.contains("module")) continue;  // the connection's own records
    ASSERT_EQ(j["module"]["type"], "vswitchd") << line;
    ASSERT_EQ(j["module"]["switch"]["name"], "br7") << line;
    std::string text = j["msg"];
    // The connection's own records, in the session's logger too.
    if (text.find("onnect") != std::string::npos) continue;
    // log::Err's attribute lands inside the switch group because the session's logger was built
    // with WithGroup.
    if (j["module"]["switch"].contains("error")) text += " [" + j["module"]["switch"]["error"]["msg"].get<std::string>() + "]";
    lines.push_back(text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Adding flows",
                       "Adding flows succeeded",
                       "Deleting flows",
                       "Deleting flows failed [invalid command for deleting flows]",
                       "Saving scoped flows",
                       "Saving scoped flows failed [" + ovs::errors::ErrPredicateRequired().Message() + "]",
                       "Modifying table features",
                       "Modifying table features succeeded",
                   }));
}

// The waiter's context ends while it is still queued, so RemoveWaiter succeeds and only the
// context's error is thrown, with nothing handed over or released.
TEST(Client, AWaiterWhoseContextEndsGetsTheContextsErrorAndLeavesTheHolderAlone) {
  char tmpl[] = "/tmp/corvane-client.XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  struct Remove {
    std::string d;
    ~Remove() { std::filesystem::remove_all(d); }
  } remove{dir};
  Client client(dir);
  TestSwitch sw("br0", &client);
  auto ctx = log::NewContext(context::Context::Background(), log::Disabled());
  auto holder = client.NewSession(ctx, sw);
  auto [short_ctx, cancel] = context::WithTimeout(ctx, std::chrono::milliseconds(100));
  try {
    client.NewSession(short_ctx, sw);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, context::DeadlineExceeded())) << e.Message();
  }
  cancel();
  // The holder's connection is untouched by the failed waiter.
  EXPECT_EQ(client.connections(), 1u);
  auto ctrl = holder->Controller();
  // The next waiter still gets the same connection.
  std::shared_ptr<controller::Controller> got;
  std::thread next([&] {
    auto s = client.NewSession(ctx, sw);
    got = s->Controller();
  });
  // The sleep gives the thread time to queue before Close, so Close hands the connection over
  // instead of closing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder->Close();
  next.join();
  EXPECT_EQ(got, ctrl);
  // The thread's session is destroyed when the lambda ends, and with no one waiting its release
  // removes the entry.
  EXPECT_EQ(client.connections(), 0u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
