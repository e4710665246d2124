// One unary call of an API client: deadline and cancellation from a Context,
// and a failed call thrown as an RpcError that keeps the status code.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <mutex>
#include <string>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::protobuf::client {

// The name of a status code as status texts spell it ("InvalidArgument").
std::string CodeName(grpc::StatusCode code);

// A call's failure: "rpc error: code = <Code> desc = <message>".
class RpcError : public errors::Error {
 public:
  explicit RpcError(const grpc::Status& status);
  grpc::StatusCode code() const { return code_; }
  const std::string& desc() const { return desc_; }
  CORVANE_ERROR_CLONEABLE(RpcError)

 private:
  grpc::StatusCode code_;
  std::string desc_;
};

// Gives the call context the context's deadline, and cancels the call when
// the context ends first. Lives for one call.
class CallScope {
 public:
  explicit CallScope(const context::Context& ctx);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  grpc::ClientContext* get() { return &client_context_; }

 private:
  // The context's callback may run on another thread while the call ends;
  // it cancels through this, which the destructor empties first.
  struct Target {
    std::mutex mu;  // guards call
    grpc::ClientContext* call = nullptr;
  };
  grpc::ClientContext client_context_;
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
  std::unique_ptr<context::Context::Registration> on_done_;
};

// Makes one unary call of `method` on `client` and gives the response; a
// failed call throws RpcError with the status as the call gave it.
//   auto resp = Call(*engine, &EngineClient::Flush, ctx, request);
template <typename Client, typename Req, typename Resp>
Resp Call(Client& client, grpc::Status (Client::*method)(grpc::ClientContext*, const Req&, Resp*),
          const context::Context& ctx, const Req& request) {
  CallScope scope(ctx);
  Resp response;
  grpc::Status status = (client.*method)(scope.get(), request, &response);
  if (!status.ok()) throw RpcError(status);
  return response;
}

}  // namespace corvane::protobuf::client
