// What every API service implementation shares: the error handler that turns
// a use case's failure into a gRPC status, the marker interface, and the
// dispatch of one call to its use case on a task of its own.
#pragma once

#include <grpcpp/grpcpp.h>
#include <google/protobuf/empty.pb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "internal/objects/type.h"
#include "internal/usecase/usecase.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::handler::grpc::general {

// Turns the error of a use case into the status a method returns; an OK
// status for no error.
using ErrorHandler = std::function<::grpc::Status(const std::optional<errors::Error>&)>;

// The marker of every service implementation object.
class Service {
 public:
  virtual ~Service() = default;
  virtual void IsService() {}
  virtual void SetErrorHandler(ErrorHandler handler) = 0;
};

// Applied to a new implementation object by its constructor; the system
// passes none.
using ServiceOption = std::function<void(Service&)>;

// Where the services are registered: the API server, which keeps them alive
// for as long as it serves.
class Registrar {
 public:
  virtual ~Registrar() = default;
  virtual void RegisterService(std::shared_ptr<::grpc::Service> service) = 0;
};

// InvalidArgument, AlreadyExists, Unavailable, Canceled, DeadlineExceeded by
// the framework's error values found anywhere in the chain (by identity, in
// that order); Internal with the error's text for anything else.
::grpc::Status DefaultErrorHandler(const std::optional<errors::Error>& err);

// How a method answers after its use case succeeded.
enum class Reply {
  kResult,  // the use case's response, a message of the response type
  kEmpty,   // a new empty message of the response type
};

// The context a call's use case runs under: cancelled when the client
// cancels or the connection drops, with the call's deadline.
class CallReactor;

// Runs `work` on a task of its own so that a long use case never holds one
// of the transport's threads, and finishes the call with its status.
// `work` fills the response (or returns a status of its own).
// A call that finds no task answers at once: RESOURCE_EXHAUSTED when the
// bound on the tasks is reached, UNAVAILABLE when no task could be started.
::grpc::ServerUnaryReactor* Dispatch(::grpc::CallbackServerContext* call,
                                     std::function<::grpc::Status(const context::Context&)> work);

// The most calls that run at once.
inline constexpr size_t kDefaultMaxDispatchThreads = 512;
// Starts `fn` on a detached thread of its own; throws when it cannot.
using DispatchThreadStarter = std::function<void(std::function<void()> fn)>;
// For tests: the bound and how threads are started (null: std::thread).
// Idle threads end, so the new limits hold from the next call.
void SetDispatchLimits(size_t max_threads, DispatchThreadStarter starter = nullptr);
// The dispatch threads alive (running a call or idle).
size_t DispatchThreads();

// The common shape of a method: the request is the use case's only value,
// the call's context goes to the run, the reply kind decides the answer.
::grpc::ServerUnaryReactor* RunUseCase(::grpc::CallbackServerContext* call,
                                       const objects::Type& type,
                                       const google::protobuf::Message* request,
                                       google::protobuf::Message* response, Reply reply,
                                       const ErrorHandler& on_error);

// The same, for methods that hand the use case no value at all.
::grpc::ServerUnaryReactor* RunUseCaseWithoutValue(::grpc::CallbackServerContext* call,
                                                   const objects::Type& type,
                                                   google::protobuf::Message* response,
                                                   Reply reply, const ErrorHandler& on_error);

// The shape of the get methods that answer NotFound themselves. Without
// `is_empty`, a run that succeeds without a result answers NotFound with
// `not_found`; with it, the result must be of the response type (else
// Internal "type conversion error") and NotFound answers when `is_empty`
// holds for it. NotFound does not pass through the error handler.
::grpc::ServerUnaryReactor* RunUseCaseOrNotFound(
    ::grpc::CallbackServerContext* call, const objects::Type& type,
    const google::protobuf::Message* request, google::protobuf::Message* response,
    const ErrorHandler& on_error, std::string not_found,
    std::function<bool(const google::protobuf::Message&)> is_empty);

// The use case's value: its own copy of the request, which it may change
// (create use cases fill in `id`) and keep beyond the call.
std::shared_ptr<google::protobuf::Message> CopyRequest(const google::protobuf::Message& request);

// Copies a use case's result into the call's response. A result of another
// type than the method's response breaks the use case's contract and is
// answered Internal.
::grpc::Status CopyResult(const std::shared_ptr<google::protobuf::Message>& result,
                          google::protobuf::Message* response);

// Base of the implementation objects: the error handler every method uses.
class ServiceBase : public Service {
 public:
  void SetErrorHandler(ErrorHandler handler) override { error_handler_ = std::move(handler); }

 protected:
  ErrorHandler error_handler_ = DefaultErrorHandler;
};

}  // namespace corvane::handler::grpc::general

// One method of the common shape. Used inside an implementation class that
// derives from the generated CallbackService and general::ServiceBase.
#define CORVANE_GRPC_METHOD(Method, Request, Response, UseCase, ReplyKind)                        \
  ::grpc::ServerUnaryReactor* Method(::grpc::CallbackServerContext* call, const Request* request, \
                                     Response* response) override {                               \
    return ::corvane::handler::grpc::general::RunUseCase(                                         \
        call, ::corvane::usecase::types::UseCase(), request, response,                            \
        ::corvane::handler::grpc::general::Reply::ReplyKind, error_handler_);                     \
  }

// A get method that answers NotFound when its use case finds nothing.
#define CORVANE_GRPC_METHOD_OR_NOT_FOUND(Method, Request, Response, UseCase, NotFoundText)        \
  ::grpc::ServerUnaryReactor* Method(::grpc::CallbackServerContext* call, const Request* request, \
                                     Response* response) override {                               \
    return ::corvane::handler::grpc::general::RunUseCaseOrNotFound(                               \
        call, ::corvane::usecase::types::UseCase(), request, response, error_handler_,            \
        NotFoundText, nullptr);                                                                   \
  }

// A get method that answers NotFound when `EmptyTest` holds for its response.
#define CORVANE_GRPC_METHOD_OR_NOT_FOUND_IF(Method, Request, Response, UseCase, NotFoundText,     \
                                            EmptyTest)                                            \
  ::grpc::ServerUnaryReactor* Method(::grpc::CallbackServerContext* call, const Request* request, \
                                     Response* response) override {                               \
    return ::corvane::handler::grpc::general::RunUseCaseOrNotFound(                               \
        call, ::corvane::usecase::types::UseCase(), request, response, error_handler_,            \
        NotFoundText, [](const ::google::protobuf::Message& message) {                            \
          [[maybe_unused]] const auto* response = static_cast<const Response*>(&message);         \
          return EmptyTest;                                                                       \
        });                                                                                       \
  }

// A method whose request is empty and whose use case gets no value.
#define CORVANE_GRPC_METHOD_NO_VALUE(Method, Response, UseCase, ReplyKind)                        \
  ::grpc::ServerUnaryReactor* Method(::grpc::CallbackServerContext* call,                         \
                                     const ::google::protobuf::Empty*, Response* response)        \
      override {                                                                                  \
    return ::corvane::handler::grpc::general::RunUseCaseWithoutValue(                             \
        call, ::corvane::usecase::types::UseCase(), response,                                     \
        ::corvane::handler::grpc::general::Reply::ReplyKind, error_handler_);                     \
  }
