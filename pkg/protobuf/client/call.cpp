/*
 * Turns a Context into a gRPC call context, and a failed status into an RpcError. CallScope copies
 * the time left before the context's deadline onto its ClientContext. It also registers a done
 * callback that cancels the call through a shared Target. The destructor first drops that
 * registration, then clears Target under its mutex, so a callback that runs late finds no call to
 * cancel.
 */
#include "pkg/protobuf/client/call.h"

#include <chrono>

#include <fmt/format.h>

namespace corvane::protobuf::client {

std::string CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    // A code outside the list still gets a name; for example, 99 gives "Code(99)".
    default: return fmt::format("Code({})", static_cast<int>(code));
  }
}

RpcError::RpcError(const grpc::Status& status)
    : errors::Error(fmt::format("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                                status.error_message())),
      code_(status.error_code()),
      desc_(status.error_message()) {}

CallScope::CallScope(const context::Context& ctx) {
  if (auto deadline = ctx.Deadline()) {
    // The call takes a wall-clock deadline; carry over the time left.
    auto left = *deadline - context::Clock::now();
    client_context_.set_deadline(std::chrono::system_clock::now() +
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  target_->call = &client_context_;
  // A passed deadline is the call's own (set above) and ends it as
  // DeadlineExceeded; only a cancellation is handed on.
  on_done_ = ctx.OnDone([target = target_, ctx] {
    if (auto err = ctx.Err(); err && errors::Is(*err, context::DeadlineExceeded())) return;
    std::lock_guard lock(target->mu);
    if (target->call != nullptr) target->call->TryCancel();
  });
}

CallScope::~CallScope() {
  on_done_.reset();
  // The lock waits out a callback that is already cancelling, so client_context_ is not touched
  // after the destructor returns.
  std::lock_guard lock(target_->mu);
  target_->call = nullptr;
}

}  // namespace corvane::protobuf::client
