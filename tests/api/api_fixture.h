// The fixture of the use-case API tests: the engine's gRPC API served in the
// test process, with the real use-case registry (registered as the engine
// registers it), a recovery journal of the test's own, over the networks
// system fixture (private ovsdb-server and ovs-vswitchd; with kernel links,
// the test's own network namespace with "netdev" bridges on real links).
//
// A test calls the API through the stubs, then checks the switch with
// Vsctl/Dump/Flows, the kernel with Sh("ip ..."), and the journal with
// Journal(). Replay() runs "recovery-restore" as the engine's bootstrap
// does. Later use-case issues add their services' stubs here.
//
//   class MyTest : public tests::api::ApiTest {
//     void SetUp() override { StartAPI(/*kernel_links=*/true); }
//   };
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "internal/handler/grpc/server.h"
#include "internal/objects/networks/uplink_fixture_test.h"
#include "networks/service.grpc.pb.h"
#include "pkg/errors/error.h"

namespace corvane::tests::api {

class ApiTest : public objects::networks::testing::UplinkNetworkTest {
 protected:
  // Starts the switch (Start of the networks fixture), the journal and the
  // API server; registers the engine's domain once per process. Skips as
  // the networks fixture does.
  void StartAPI(bool kernel_links = false);
  void TearDown() override;

  // The services' stubs on the in-process server.
  service::Networks::Stub& Networks() { return *networks_; }

  // A call with a deadline of its own (30 s unless given).
  static std::unique_ptr<grpc::ClientContext> Call(std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // The journal file as it stands ("" when it does not exist), and its path.
  std::string Journal() const;
  const std::string& JournalPath() const { return journal_; }
  // "recovery-restore" run as the bootstrap runs it (and as the switch
  // application's hook runs it after the switch daemon restarted); its
  // error, if any.
  std::optional<errors::Error> Replay();
  // Replay, failing the test on any failure but the one part expected while
  // no area registers "firewall-rollback" (its unknown-use-case answer).
  void ReplayExpectingOnlyUnbuiltParts();
  // The switch database's contents ("ovsdb-client dump"), for before and
  // after comparisons.
  std::string Dump() const;
  // The OpenFlow 1.5 flows of a bridge, without counters.
  std::string Flows(const std::string& bridge) const;

  std::string dir_;
  std::string journal_;
  std::unique_ptr<handler::grpc::GRPCServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<service::Networks::Stub> networks_;
};

// "CODE: message" of a status, for table comparisons.
std::string StatusText(const grpc::Status& status);

}  // namespace corvane::tests::api
