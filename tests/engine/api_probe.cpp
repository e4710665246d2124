// A small client of the engine's API for the engine's system tests, run in
// the engine's network namespace:
//
//   corvane-api-probe health|reconfig|recovery|stop|stop-force|blackhole-create|blackhole-get [address]
//
// Prints what the engine answered; exits 0 when the call succeeded (and, for
// health, the engine is SERVING).
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/service.grpc.pb.h"
#include "networks/service.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"

// Runs exactly one call, named by argv[1]. The exit status is 2 for no arguments or an unknown
// call name, 1 when the call fails or health is not SERVING, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvane-api-probe health|reconfig|recovery|stop|stop-force|blackhole-create|blackhole-get [address]\n");
    return 2;
  }
  std::string what = argv[1];
  std::string address = argc > 2 ? argv[2] : "127.0.0.1:30666";
  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  // One context with a 10 s deadline serves the single call, so an engine that never answers ends
  // the probe with DEADLINE_EXCEEDED and exit 1.
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::Status status;
  if (what == "health") {
    // An empty request leaves the service name empty, which in the gRPC health protocol asks about
    // the server as a whole.
    grpc::health::v1::HealthCheckRequest req;
    grpc::health::v1::HealthCheckResponse resp;
    status = grpc::health::v1::Health::NewStub(channel)->Check(&ctx, req, &resp);
    if (status.ok()) {
      std::printf("%s\n", grpc::health::v1::HealthCheckResponse::ServingStatus_Name(resp.status()).c_str());
      // Returns here, so a reachable engine that is not SERVING exits 1 while its status name is
      // still printed.
      return resp.status() == grpc::health::v1::HealthCheckResponse::SERVING ? 0 : 1;
    }
  } else if (what == "reconfig") {
    engine::ReconfigRequest req;
    engine::ReconfigResponse resp;
    status = service::Engine::NewStub(channel)->Reconfig(&ctx, req, &resp);
    // success prints as 1 or 0, and the exit status depends only on the call status, so success=0
    // still exits 0.
    if (status.ok()) std::printf("success=%d\n", resp.success());
  } else if (what == "recovery") {
    engine::RecoveryRestoreRequest req;
    engine::RecoveryRestoreResponse resp;
    status = service::Engine::NewStub(channel)->RecoveryRestore(&ctx, req, &resp);
    if (status.ok()) std::printf("success=%d\n", resp.success());
  } else if (what == "stop" || what == "stop-force") {
    engine::StopRequest req;
    req.set_force(what == "stop-force");
    engine::StopResponse resp;
    status = service::Engine::NewStub(channel)->Stop(&ctx, req, &resp);
    if (status.ok()) std::printf("success=%d\n", resp.success());
  } else if (what == "blackhole-create") {
    // The request is sent with every field left at its default.
    blackhole::CreateRequest req;
    blackhole::CreateResponse resp;
    status = service::Networks::NewStub(channel)->BlackholeCreate(&ctx, req, &resp);
    if (status.ok()) std::printf("created\n");
  } else if (what == "blackhole-get") {
    blackhole::GetRequest req;
    network::GetResponse resp;
    status = service::Networks::NewStub(channel)->BlackholeGet(&ctx, req, &resp);
    // Prints one bridge name per returned network, one per line. The exit status is still decided
    // below from the call status.
    for (const auto& n : resp.network()) std::printf("%s\n", n.blackhole().bridge().name().c_str());
  } else {
    std::fprintf(stderr, "unknown call %s\n", what.c_str());
    return 2;
  }
  if (!status.ok()) {
    // The numeric gRPC status code is printed before the message.
    std::fprintf(stderr, "%d: %s\n", static_cast<int>(status.error_code()), status.error_message().c_str());
    return 1;
  }
  return 0;
}
