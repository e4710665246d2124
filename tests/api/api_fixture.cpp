/*
 * Serves the engine's gRPC API inside the test process, on top of the networks fixture. StartAPI
 * starts the switch, registers the domain once, opens a recovery manager on a journal in the
 * switch directory, serves on a free loopback port and connects a Networks stub. TearDown undoes
 * these steps before the base fixture's teardown. The other helpers read back state: the journal,
 * a replay's error, switch tables and flows.
 */
#include "tests/api/api_fixture.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "internal/adapter/recovery/journal.h"
#include "internal/engine/wiring/wiring.h"
#include "internal/usecase/recovery/gate.h"
#include "internal/usecase/shape/stage_hook.h"
#include "internal/usecase/usecase.h"

namespace corvane::tests::api {

namespace fs = std::filesystem;

namespace {

void RegisterOnce() {
  // The static's initializer runs once per process, so later tests reuse the first test's
  // registration; the comma expression gives it the value true.
  static bool done = (engine::wiring::RegisterDomain(), true);
  (void)done;
}

const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::OK: return "OK";
    case grpc::CANCELLED: return "CANCELLED";
    case grpc::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::NOT_FOUND: return "NOT_FOUND";
    case grpc::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case grpc::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::INTERNAL: return "INTERNAL";
    case grpc::UNIMPLEMENTED: return "UNIMPLEMENTED";
    default: return "OTHER";
  }
}

}  // namespace

std::string StatusText(const grpc::Status& status) {
  return std::string(CodeName(status.error_code())) + ": " + status.error_message();
}

void ApiTest::StartAPI(bool kernel_links) {
  Start(kernel_links);
  // When Start skipped or failed fatally, the remaining setup is skipped and the members stay
  // empty.
  if (IsSkipped() || HasFatalFailure()) return;
  RegisterOnce();
  dir_ = ovs_->Dir();
  journal_ = dir_ + "/startup.conf";
  adapter::recovery::NewManager(ctx_, journal_);
  // Message bounds as a host's configuration gives them (unset, every
  // message of more than zero bytes is refused).
  server_ = handler::grpc::GRPCServer::New({handler::grpc::WithHost("127.0.0.1"), handler::grpc::WithPort(0),
                                            handler::grpc::WithMaxRecvMsgSize(16 << 20),
                                            handler::grpc::WithMaxSendMsgSize(16 << 20)});
  // Start's future is kept so the loop below can stop early if serving ends. Otherwise BoundPort
  // is polled up to 500 times with 10 ms waits, about five seconds in all.
  auto serving = std::make_shared<std::future<std::optional<errors::Error>>>(server_->Start());
  for (int i = 0; i < 500 && server_->BoundPort() == 0; ++i) {
    if (serving->wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
  }
  // Port 0 was requested, so a non-zero BoundPort is the sign that the server listens.
  ASSERT_NE(server_->BoundPort(), 0) << "the API server did not listen";
  channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->BoundPort()),
                                 grpc::InsecureChannelCredentials());
  networks_ = service::Networks::NewStub(channel_);
}

void ApiTest::TearDown() {
  // Hooks go first so none outlives its test; the stub and channel are dropped before the server
  // stops, and the recovery manager after it.
  usecase::shape::ClearStageHooks();
  networks_.reset();
  channel_.reset();
  if (server_) server_->GracefulStop();
  server_.reset();
  adapter::recovery::DelManager();
  UplinkNetworkTest::TearDown();
}

std::unique_ptr<grpc::ClientContext> ApiTest::Call(std::chrono::milliseconds deadline) {
  auto call = std::make_unique<grpc::ClientContext>();
  call->set_deadline(std::chrono::system_clock::now() + deadline);
  return call;
}

std::string ApiTest::Journal() const {
  std::ifstream in(journal_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An errors::Error thrown by the use-case becomes the return value; other exceptions propagate.
std::optional<errors::Error> ApiTest::Replay() {
  try {
    usecase::Run(usecase::recovery::WithReplayWait(ctx_), usecase::types::RecoveryRestore());
  } catch (const errors::Error& e) {
    return e;
  }
  return std::nullopt;
}

void ApiTest::ReplayExpectingOnlyUnbuiltParts() {
  auto err = Replay();
  if (!err) return;
  // A combined error is split on "; ", and every part must be the unknown firewall-rollback
  // answer, so any other failure fails the test.
  for (const auto& part : errors::Split(err->Message(), "; ")) {
    EXPECT_EQ(part.Message(), "usecase: unknown use-case `firewall-rollback`") << "replay: " << err->Message();
  }
}

std::string ApiTest::Dump() const {
  // The tables a request changes, without the columns the switch daemon
  // updates on its own (statistics, link state, counters).
  std::string out;
  // Bridge, Port and Interface are dumped with only the listed columns, while QoS, Queue and
  // Mirror are dumped whole. One dump runs per table, and the outputs are joined in this order.
  for (std::vector<std::string> table : {std::vector<std::string>{"Bridge", "name", "ports", "external_ids",
                                                                  "datapath_type", "other_config", "protocols"},
                                         std::vector<std::string>{"Port", "name", "interfaces", "tag", "trunks",
                                                                  "vlan_mode", "qos", "external_ids", "bond_mode"},
                                         std::vector<std::string>{"Interface", "name", "type", "options",
                                                                  "mtu_request", "external_ids", "ingress_policing_rate"},
                                         std::vector<std::string>{"QoS"}, std::vector<std::string>{"Queue"},
                                         std::vector<std::string>{"Mirror"}}) {
    std::vector<std::string> args{"dump", ovs_->DbEndpoint(), "Open_vSwitch"};
    args.insert(args.end(), table.begin(), table.end());
    out += ovs_->OvsdbClient(args);
  }
  return out;
}

// Reaches the bridge through its management socket in the switch directory; --no-stats drops the
// counters so dumps compare across runs.
std::string ApiTest::Flows(const std::string& bridge) const {
  return tests::harness::RunCommand({"ovs-ofctl", "-O", "OpenFlow15", "--no-stats", "dump-flows",
                                     "unix:" + dir_ + "/" + bridge + ".mgmt"})
      .out;
}

}  // namespace corvane::tests::api
