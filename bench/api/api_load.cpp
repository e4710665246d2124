// Calls/s and latency of a no-op API call, side by side: through the
// engine's server (dispatch to a registered no-op use case) and through a
// bare grpc++ callback server with the same options that answers in the
// handler, in one process, under the same client load. Last line:
// ratio=<our calls/s / bare calls/s>.
//
//   api_load [clients] [seconds per round] [rounds]
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "internal/handler/grpc/server.h"
#include "networks/service.grpc.pb.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
// 100 MiB, given to both servers as their largest send and receive message size, so that this
// limit is set the same on each side.
constexpr int kLimit = 104857600;

// A use case whose Run returns a fresh, empty GetResponse, so that the time our server spends is
// dispatch, not work. Type reports the GetNetworks name, which ties it to the type it is
// registered under in main.
class NoOp : public objects::UseCase {
 public:
  std::shared_ptr<google::protobuf::Message> Run(const context::Context&) override {
    return std::make_shared<::network::GetResponse>();
  }
  void SetLogger(log::Logger) override {}
  std::string Type() const override { return usecase::types::GetNetworks().GetName(); }
};

// The bare server: the same method, answered in the handler.
class Bare final : public ::service::Networks::CallbackService {
  ::grpc::ServerUnaryReactor* GetNetworks(::grpc::CallbackServerContext* call, const ::network::GetRequest*,
                                          ::network::GetResponse*) override {
    // The default reactor is finished inside the handler itself, so the bare server does no work
    // beyond what the gRPC library does per call.
    auto* reactor = call->DefaultReactor();
    reactor->Finish(::grpc::Status::OK);
    return reactor;
  }
};

// Every field stays zero when no call completed in the round; errors is filled in even then.
struct Result {
  double calls_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  long errors = 0;
};

// Starts one thread per client, each making blocking unary calls back to back until stop is set,
// then sorts all latencies together. Each thread writes only its own lat[c], so the vectors need
// no lock; they are read only after every thread has been joined.
Result Load(const std::string& target, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> lat(clients);
  std::atomic<long> errors{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ::grpc::ChannelArguments args;
      args.SetInt("corvane.bench.client", c);  // a connection of its own per client
      auto stub = ::service::Networks::NewStub(
          ::grpc::CreateCustomChannel(target, ::grpc::InsecureChannelCredentials(), args));
      while (!stop) {
        ::grpc::ClientContext ctx;
        ::network::GetRequest req;
        ::network::GetResponse resp;
        auto t0 = Clock::now();
        auto st = stub->GetNetworks(&ctx, req, &resp);
        auto t1 = Clock::now();
        // Failed calls are still timed and pushed, so calls_per_s and the percentiles include
        // them.
        if (!st.ok()) ++errors;
        lat[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // A call in flight when stop is set still completes and is counted before its thread sees the
  // flag.
  stop = true;
  for (auto& t : threads) t.join();
  // Measured after the joins, so it includes the tail of the last calls: a 3 s round comes out
  // slightly above 3 s.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.errors = errors;
  if (all.empty()) return r;
  r.calls_per_s = static_cast<double>(all.size()) / elapsed;
  // The middle sample. For 1000 samples p50 is index 500 and p99 is index 990; with one sample
  // both are index 0.
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: 16 clients, 3 s rounds, 3 rounds. atoi and atof give 0 for text that is not a
  // number.
  int clients = argc > 1 ? std::atoi(argv[1]) : 16;
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  // Log records go to /dev/null, so logging output does not weigh on our server's side of the
  // comparison.
  log::Default().Update({log::WithOutput({"/dev/null"})});
  // The registry is initialised before the no-op factory is registered; the factory makes a new
  // NoOp for each call it serves.
  usecase::Init();
  usecase::Register(usecase::types::GetNetworks(),
                    [](const context::Context&, const std::vector<usecase::Option>&) -> std::shared_ptr<objects::UseCase> {
                      return std::make_shared<NoOp>();
                    });
  namespace api = handler::grpc;
  // Port 0 lets the system choose the port, so BoundPort stays 0 until the listener is bound; the
  // loop below polls for that.
  auto ours = api::GRPCServer::New(
      {api::WithPort(0), api::WithHost("127.0.0.1"), api::WithMaxRecvMsgSize(kLimit), api::WithMaxSendMsgSize(kLimit)});
  // The value returned here is waited on at the end, after GracefulStop.
  auto done = ours->Start();
  while (ours->BoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Bare bare_service;
  ::grpc::ServerBuilder builder;
  int bare_port = 0;
  // Port 0 here too; BuildAndStart writes the chosen port into bare_port.
  builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &bare_port);
  // The channel arguments below are the options the bare server shares with ours: no port reuse, a
  // handshake timeout of 300000 ms (300 s) and the same message size limits.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, 300000);
  builder.SetMaxReceiveMessageSize(kLimit);
  builder.SetMaxSendMessageSize(kLimit);
  builder.RegisterService(&bare_service);
  auto bare = builder.BuildAndStart();
  if (!bare) {
    std::fprintf(stderr, "bare server did not start\n");
    return 1;
  }
  const std::string our_target = "127.0.0.1:" + std::to_string(ours->BoundPort());
  const std::string bare_target = "127.0.0.1:" + std::to_string(bare_port);

  // Warm-up rounds whose results are discarded, one for each server.
  Load(our_target, clients, 0.5);  // warm-up: threads, connections
  Load(bare_target, clients, 0.5);
  double ours_total = 0, bare_total = 0;
  for (int r = 1; r <= rounds; ++r) {  // alternated, so load drifts hit both
    Result o = Load(our_target, clients, seconds);
    Result b = Load(bare_target, clients, seconds);
    std::printf("round %d ours: calls/s=%.0f p50=%.0fus p99=%.0fus errors=%ld\n", r, o.calls_per_s, o.p50_us,
                o.p99_us, o.errors);
    std::printf("round %d bare: calls/s=%.0f p50=%.0fus p99=%.0fus errors=%ld\n", r, b.calls_per_s, b.p50_us,
                b.p99_us, b.errors);
    ours_total += o.calls_per_s;
    bare_total += b.calls_per_s;
  }
  std::printf("clients=%d rounds=%d of %.1fs; ours=%.0f calls/s bare=%.0f calls/s (means)\n", clients, rounds,
              seconds, ours_total / rounds, bare_total / rounds);
  // Prints 0 rather than dividing when the bare server completed no calls.
  std::printf("ratio=%.2f\n", bare_total > 0 ? ours_total / bare_total : 0.0);
  // The bare server is shut down first; done.wait blocks until our server has finished its
  // graceful stop.
  bare->Shutdown();
  ours->GracefulStop();
  done.wait();
  return 0;
}
