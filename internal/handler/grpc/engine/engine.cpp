/*
 * Implements the gRPC service "service.Engine", which controls the running engine process. Stop
 * and Reconfig send a signal to the process itself and answer on the transport thread.
 * RecoveryRestore and Flush run use cases through general::Dispatch, but under a background
 * context instead of the call's. Every answer passes through the object's error handler.
 */
#include "internal/handler/grpc/engine/engine.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/service.grpc.pb.h"

namespace corvane::handler::grpc::engine {

namespace {

// Signals the engine's own process; the engine's signal handling does the
// work in its own tasks, so the call does not wait for the effect.
std::optional<errors::Error> SignalSelf(int signo) {
  // When kill fails, the errno text becomes the error message.
  if (::kill(::getpid(), signo) != 0) return errors::New(std::strerror(errno));
  return std::nullopt;
}

class serverAPI final : public ::service::Engine::CallbackService, public general::ServiceBase {
 public:
  ::grpc::ServerUnaryReactor* Stop(::grpc::CallbackServerContext* call,
                                   const ::engine::StopRequest* request,
                                   ::engine::StopResponse* response) override {
    // No dispatch thread is used, since kill returns without waiting. The reactor is finished
    // before it is returned.
    auto* reactor = call->DefaultReactor();
    // force chooses SIGKILL, which the process cannot catch, over SIGINT.
    auto err = SignalSelf(request->force() ? SIGKILL : SIGINT);
    // success reports only that the signal was sent, not that the engine stopped.
    response->set_success(!err);
    reactor->Finish(error_handler_(err));
    return reactor;
  }

  ::grpc::ServerUnaryReactor* Reconfig(::grpc::CallbackServerContext* call,
                                       const ::engine::ReconfigRequest*,
                                       ::engine::ReconfigResponse* response) override {
    auto* reactor = call->DefaultReactor();
    auto err = SignalSelf(SIGHUP);
    response->set_success(!err);
    reactor->Finish(error_handler_(err));
    return reactor;
  }

  // The replay and the flush always run to their end: they get a fresh
  // context that neither the client's deadline nor its cancellation reaches.
  ::grpc::ServerUnaryReactor* RecoveryRestore(::grpc::CallbackServerContext* call,
                                              const ::engine::RecoveryRestoreRequest*,
                                              ::engine::RecoveryRestoreResponse* response) override {
    // The dispatch context is ignored, yet Dispatch can still answer RESOURCE_EXHAUSTED or
    // UNAVAILABLE before the restore starts.
    return general::Dispatch(call, [this, response](const context::Context&) {
      std::optional<errors::Error> err;
      try {
        usecase::Run(context::Context::Background(), usecase::types::RecoveryRestore());
      } catch (...) {
        err = errors::FromException(std::current_exception());
      }
      response->set_success(!err);
      return error_handler_(err);
    });
  }

  ::grpc::ServerUnaryReactor* Flush(::grpc::CallbackServerContext* call,
                                    const ::engine::FlushRequest* request,
                                    ::engine::FlushResponse* response) override {
    return general::Dispatch(call, [this, request, response](const context::Context&) {
      auto value = general::CopyRequest(*request);
      std::shared_ptr<google::protobuf::Message> result;
      try {
        result = usecase::Run(context::Context::Background(), usecase::types::Flush(),
                              {usecase::WithValue(value)});
      } catch (...) {
        // A failure returns before the response is touched, with the status the error handler
        // chooses.
        return error_handler_(errors::FromException(std::current_exception()));
      }
      // A missing result, or one of another type than the response, answers Internal.
      return general::CopyResult(result, response);
    });
  }
};

}  // namespace

std::shared_ptr<::grpc::Service> NewServer(const std::vector<ServiceOption>& options) {
  auto object = std::make_shared<serverAPI>();
  for (const auto& option : options) option(*object);
  return object;
}

void Register(general::Registrar& registrar, const std::vector<ServiceOption>& options) {
  registrar.RegisterService(NewServer(options));
}

}  // namespace corvane::handler::grpc::engine
