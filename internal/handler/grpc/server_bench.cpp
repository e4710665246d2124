// Calls per second and latency of a cheap method under 16 concurrent
// clients, and the decode and dispatch of a 10 MiB bulk firewall request.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <thread>

#include "firewall/service.grpc.pb.h"
#include "internal/handler/grpc/server.h"
#include "networks/service.grpc.pb.h"

namespace {

using namespace corvane;
namespace pb = google::protobuf;

// Use case that does no work: it keeps whatever value Set hands it and answers with an empty
// response picked by its name, a network GetResponse for "get-networks" and an AddBulkResponse for
// any other name, so the timings show only the server's own cost.
class Echo : public objects::UseCase, public usecase::HasSet {
 public:
  explicit Echo(std::string name) : name_(std::move(name)) {}
  // The value must hold a shared_ptr to a protobuf message; any other content makes std::any_cast
  // throw std::bad_any_cast.
  void Set(std::any value) override { value_ = std::any_cast<std::shared_ptr<pb::Message>>(value); }
  void SetLogger(log::Logger) override {}
  std::string Type() const override { return name_; }
  std::shared_ptr<pb::Message> Run(const context::Context&) override {
    if (name_ == "get-networks") return std::make_shared<::network::GetResponse>();
    return std::make_shared<::openflow::AddBulkResponse>();
  }

 private:
  std::string name_;
  std::shared_ptr<pb::Message> value_;
};

// Starts one server for the whole run: it registers Echo for the two use-case types, starts
// listening on a loopback port chosen by the system, and blocks until that port is known.
struct Server {
  Server() {
    usecase::Init();
    for (const auto* t : {&usecase::types::GetNetworks(), &usecase::types::AddOpenflowBulk()}) {
      std::string name = t->GetName();
      // The factory captures the type name, so each Echo built for this type answers with the
      // response kind that goes with it.
      usecase::Register(*t, [name](const context::Context&, const std::vector<usecase::Option>& options)
                                -> std::shared_ptr<objects::UseCase> {
        auto uc = std::make_shared<Echo>(name);
        // Every option the server passes is applied to the new use case before it is handed back.
        for (const auto& o : options) o(*uc);
        return uc;
      });
    }
    // Port 0 lets the system pick a free port; 104857600 bytes is 100 MiB each way, far above the
    // 10 MiB bulk request.
    server = handler::grpc::GRPCServer::New({handler::grpc::WithPort(0), handler::grpc::WithHost("127.0.0.1"),
                                             handler::grpc::WithMaxRecvMsgSize(104857600),
                                             handler::grpc::WithMaxSendMsgSize(104857600)});
    // Start returns before the listen has happened and BoundPort reads 0 until then, so the loop
    // below polls it every 5 ms.
    done = server->Start();
    while (server->BoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    target = "127.0.0.1:" + std::to_string(server->BoundPort());
  }
  std::unique_ptr<handler::grpc::GRPCServer> server;
  std::future<std::optional<errors::Error>> done;
  std::string target;
};

// A function-local static is built once, on first use, and C++ makes that first build thread-safe,
// so all 16 benchmark threads share one server.
Server& TheServer() {
  static Server s;
  return s;
}

std::shared_ptr<::grpc::Channel> NewChannel() {
  ::grpc::ChannelArguments args;
  // -1 lifts the client's own size limits, so only the server's 100 MiB limits apply.
  args.SetMaxSendMessageSize(-1);
  args.SetMaxReceiveMessageSize(-1);
  // A channel of its own per client thread, as 16 separate clients would have.
  args.SetInt("corvane.bench.client", rand());
  return ::grpc::CreateCustomChannel(TheServer().target, ::grpc::InsecureChannelCredentials(), args);
}

// Runs once in each of the 16 threads, each with its own stub and channel; every thread times its
// own calls and reports its own p99.
void BM_CheapCall(benchmark::State& state) {
  static std::vector<double> latencies_us;
  auto stub = ::service::Networks::NewStub(NewChannel());
  std::vector<double> mine;
  for (auto _ : state) {
    ::grpc::ClientContext ctx;
    ::network::GetRequest req;
    ::network::GetResponse resp;
    auto t0 = std::chrono::steady_clock::now();
    auto status = stub->GetNetworks(&ctx, req, &resp);
    // Each call's wall time in microseconds, measured only around the blocking call.
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
  std::sort(mine.begin(), mine.end());
  // The p99 is the element at index size*99/100 of the sorted times: with 1000 calls that is index
  // 990.
  if (!mine.empty()) state.counters["p99_us"] = mine[mine.size() * 99 / 100];
  // kIsRate divides the iteration count by the elapsed time, giving calls per second.
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// UseRealTime measures wall-clock time, which is what matters when 16 client threads wait on a
// server; MinTime makes the run last at least 2 seconds.
BENCHMARK(BM_CheapCall)->Threads(16)->UseRealTime()->MinTime(2.0);

// The request is built once, before the timed loop, so each iteration times only encoding, the
// round trip, the server's decode and dispatch, and the reply.
void BM_Bulk10MiB(benchmark::State& state) {
  auto stub = ::service::Firewall::NewStub(NewChannel());
  ::openflow::AddBulkRequest req;
  // Fill the request's first repeated or bytes field up to 10 MiB.
  const auto* desc = req.GetDescriptor();
  const auto* refl = req.GetReflection();
  // 10 << 20 is 10485760 bytes (10 MiB), used when the first matching field is a single string or
  // bytes field.
  std::string blob(10 << 20, 'r');
  for (int i = 0; i < desc->field_count(); ++i) {
    const auto* f = desc->field(i);
    if (f->type() == pb::FieldDescriptor::TYPE_STRING || f->type() == pb::FieldDescriptor::TYPE_BYTES) {
      if (f->is_repeated()) {
        // A repeated field gets 1024 items of 10 << 10 = 10240 bytes each, 10 MiB in all.
        for (int k = 0; k < 1024; ++k) refl->AddString(&req, f, std::string(10 << 10, 'r'));
      } else {
        refl->SetString(&req, f, blob);
      }
      break;
    }
    if (f->type() == pb::FieldDescriptor::TYPE_MESSAGE && f->is_repeated()) {
      // Many small rules, as a real bulk request carries.
      auto* proto = refl->AddMessage(&req, f);
      for (int k = 0; k < proto->GetDescriptor()->field_count(); ++k) {
        const auto* g = proto->GetDescriptor()->field(k);
        if (!g->is_repeated() && g->type() == pb::FieldDescriptor::TYPE_STRING) {
          proto->GetReflection()->SetString(proto, g, std::string(64, 'r'));
        }
      }
      // per is at least 1 so the division below cannot be by zero; with a 200-byte rule, (10 <<
      // 20) / 200 = 52428 rules in all.
      int per = std::max<size_t>(1, proto->ByteSizeLong());
      // k starts at 1 because the rule added above is already the first item.
      for (int k = 1; k < (10 << 20) / per; ++k) refl->AddMessage(&req, f)->CopyFrom(*proto);
      break;
    }
  }
  // Reports the real encoded size, tags and lengths included; if no field matched, the request
  // stays empty and this shows 0.
  state.counters["request_bytes"] = static_cast<double>(req.ByteSizeLong());
  for (auto _ : state) {
    ::grpc::ClientContext ctx;
    ::openflow::AddBulkResponse resp;
    auto status = stub->AddOpenFlowBulk(&ctx, req, &resp);
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
}
// Single-threaded; one bulk call is slow enough that milliseconds are the readable unit.
BENCHMARK(BM_Bulk10MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
