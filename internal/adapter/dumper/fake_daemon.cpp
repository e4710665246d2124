/*
 * Serves the Dumper service in-process on a unix socket for the client tests. Impl records Create
 * and Get requests under its mutex, echoes the requested id, and each handler ends through answer,
 * which applies the delay and failure the test set. Merge is not overridden, and the health
 * service is on or off per construction. The test thread reads the records and sets the behaviour
 * through FakeDaemon's methods, which take the same mutex the server threads use.
 */
#include "internal/adapter/dumper/fake_daemon.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <thread>

#include "dumper/service.grpc.pb.h"

namespace corvane::adapter::dumper::testing {

struct FakeDaemon::Impl final : public ::service::Dumper::Service {
  std::mutex mu;
  std::vector<::dumper::CreateRequest> creates;
  std::vector<::dumper::GetRequest> gets;
  std::chrono::milliseconds delay{0};
  std::string failure;

  // Copies delay and failure under the lock and releases it before waiting, so the test's setters
  // and readers never block on a slow call.
  grpc::Status answer(grpc::ServerContext* ctx) {
    std::chrono::milliseconds d;
    std::string f;
    {
      std::lock_guard lock(mu);
      d = delay;
      f = failure;
    }
    // A delayed answer ends early when the caller gave up.
    for (auto until = std::chrono::steady_clock::now() + d;
         std::chrono::steady_clock::now() < until && !ctx->IsCancelled();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Every method but Merge then fails with UNAVAILABLE and the test's message.
    if (!f.empty()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, f);
    return grpc::Status::OK;
  }
  grpc::Status CreateDumper(grpc::ServerContext* ctx, const ::dumper::CreateRequest* req,
                            ::dumper::CreateResponse* resp) override {
    {
      std::lock_guard lock(mu);
      creates.push_back(*req);
    }
    resp->set_id(req->dumper().id());
    return answer(ctx);
  }
  grpc::Status GetDumper(grpc::ServerContext* ctx, const ::dumper::GetRequest* req,
                         ::dumper::GetResponse* resp) override {
    {
      std::lock_guard lock(mu);
      gets.push_back(*req);
    }
    auto* d = resp->add_dumper();
    // Empty when the request named no id.
    d->set_id(req->id());
    d->set_state(::dumper::Dumper::ACTIVE);
    return answer(ctx);
  }
  grpc::Status DeleteDumper(grpc::ServerContext* ctx, const ::dumper::DeleteRequest*,
                            ::dumper::DeleteResponse*) override {
    return answer(ctx);
  }
  grpc::Status GetMerge(grpc::ServerContext* ctx, const ::dumper::GetMergeRequest*,
                        ::dumper::GetMergeResponse* resp) override {
    resp->set_status(::dumper::GetMergeResponse::Finished);
    resp->set_progress(100);
    return answer(ctx);
  }
  // Merge is left to the generated default: UNIMPLEMENTED.
};

FakeDaemon::FakeDaemon(const std::string& socket, Health health) : impl_(std::make_unique<Impl>()) {
  // This global flag is read when the server is built, so it is set just before BuildAndStart and
  // cleared right after, keeping later servers in the process from inheriting it.
  grpc::EnableDefaultHealthCheckService(health != Health::kNoHealthService);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix://" + socket, grpc::InsecureServerCredentials());
  builder.RegisterService(impl_.get());
  server_ = builder.BuildAndStart();
  grpc::EnableDefaultHealthCheckService(false);
  if (!server_) throw std::runtime_error("fake dumper daemon: cannot listen on " + socket);
  // The default health service starts as SERVING; false switches it to NOT_SERVING.
  if (health == Health::kNotServing) server_->GetHealthCheckService()->SetServingStatus(false);
}

FakeDaemon::~FakeDaemon() {
  // Waits up to one second for calls in progress, after which gRPC cancels them.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::vector<::dumper::CreateRequest> FakeDaemon::Creates() {
  std::lock_guard lock(impl_->mu);
  // A copy, so the caller reads it after the lock is released.
  return impl_->creates;
}
std::vector<::dumper::GetRequest> FakeDaemon::Gets() {
  std::lock_guard lock(impl_->mu);
  return impl_->gets;
}
void FakeDaemon::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = d;
}
void FakeDaemon::SetFailure(std::string message) {
  std::lock_guard lock(impl_->mu);
  impl_->failure = std::move(message);
}

}  // namespace corvane::adapter::dumper::testing
