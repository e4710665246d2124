#include "internal/handler/grpc/general/general.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane::handler::grpc::general {

namespace {

using Clock = context::Clock;

// Calls run on threads of this pool: an idle thread takes the next call, and
// a new thread starts whenever none is idle, so no call ever waits behind a
// long one. Threads that stay idle for a while end.
class TaskPool {
 public:
  static TaskPool& Get() {
    static TaskPool* pool = new TaskPool();  // lives to process exit
    return *pool;
  }

  void Submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ > queue_.size() - 1) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { Worker(); }).detach();
  }

 private:
  void Worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) return;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;  // guards queue_ and idle_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

// Lives from the call's start until the transport is done with it; turns a
// client's cancellation (or a dropped connection) into the cancellation of
// the use case's context.
class Reactor : public ::grpc::ServerUnaryReactor {
 public:
  explicit Reactor(context::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  void OnCancel() override { cancel_(); }
  void OnDone() override {
    cancel_();
    delete this;
  }

 private:
  context::CancelFunc cancel_;
};

context::Context CallContext(::grpc::CallbackServerContext* call, context::CancelFunc* cancel) {
  auto deadline = call->deadline();
  if (deadline == std::chrono::system_clock::time_point::max()) {
    auto [ctx, c] = context::WithCancel(context::Context::Background());
    *cancel = c;
    return ctx;
  }
  auto left = deadline - std::chrono::system_clock::now();
  auto [ctx, c] = context::WithDeadline(context::Context::Background(),
                                        Clock::now() + std::chrono::duration_cast<Clock::duration>(left));
  *cancel = c;
  return ctx;
}

::grpc::Status RunAndAnswer(const context::Context& ctx, const objects::Type& type,
                            std::vector<usecase::Option> options,
                            google::protobuf::Message* response, Reply reply,
                            const ErrorHandler& on_error) {
  std::shared_ptr<google::protobuf::Message> result;
  try {
    result = usecase::Run(ctx, type, std::move(options));
  } catch (...) {
    return on_error(errors::FromException(std::current_exception()));
  }
  if (reply == Reply::kEmpty) return ::grpc::Status::OK;
  return CopyResult(result, response);
}

}  // namespace

::grpc::Status DefaultErrorHandler(const std::optional<errors::Error>& err) {
  if (!err) return ::grpc::Status::OK;
  const errors::Error& e = *err;
  if (errors::Is(e, usecase::ErrRequestNotProvided()) ||
      errors::Is(e, usecase::ErrRequestNotValidated()) ||
      errors::Is(e, usecase::ErrValidationFailed())) {
    return {::grpc::StatusCode::INVALID_ARGUMENT, e.Message()};
  }
  if (errors::Is(e, usecase::ErrDuplicate())) {
    return {::grpc::StatusCode::ALREADY_EXISTS, e.Message()};
  }
  if (errors::Is(e, usecase::ErrRecoveryInProgress()) ||
      errors::Is(e, usecase::ErrRecoveryBlocked())) {
    return {::grpc::StatusCode::UNAVAILABLE, e.Message()};
  }
  if (errors::Is(e, context::Canceled())) {
    return {::grpc::StatusCode::CANCELLED, "request canceled"};
  }
  if (errors::Is(e, context::DeadlineExceeded())) {
    return {::grpc::StatusCode::DEADLINE_EXCEEDED, "request deadline exceeded"};
  }
  return {::grpc::StatusCode::INTERNAL, e.Message()};
}

std::shared_ptr<google::protobuf::Message> CopyRequest(const google::protobuf::Message& request) {
  std::shared_ptr<google::protobuf::Message> value(request.New());
  value->CopyFrom(request);
  return value;
}

::grpc::Status CopyResult(const std::shared_ptr<google::protobuf::Message>& result,
                          google::protobuf::Message* response) {
  if (!result || result->GetDescriptor() != response->GetDescriptor()) {
    return {::grpc::StatusCode::INTERNAL, "type conversion error"};
  }
  response->CopyFrom(*result);
  return ::grpc::Status::OK;
}

::grpc::ServerUnaryReactor* Dispatch(::grpc::CallbackServerContext* call,
                                     std::function<::grpc::Status(const context::Context&)> work) {
  context::CancelFunc cancel;
  context::Context ctx = CallContext(call, &cancel);
  auto* reactor = new Reactor(cancel);
  TaskPool::Get().Submit([reactor, ctx, work = std::move(work)] {
    ::grpc::Status status;
    try {
      status = work(ctx);
    } catch (...) {
      status = {::grpc::StatusCode::INTERNAL,
                errors::FromException(std::current_exception()).Message()};
    }
    reactor->Finish(status);
  });
  return reactor;
}

::grpc::ServerUnaryReactor* RunUseCase(::grpc::CallbackServerContext* call,
                                       const objects::Type& type,
                                       const google::protobuf::Message* request,
                                       google::protobuf::Message* response, Reply reply,
                                       const ErrorHandler& on_error) {
  return Dispatch(call, [&type, request, response, reply, on_error](const context::Context& ctx) {
    auto value = CopyRequest(*request);
    return RunAndAnswer(ctx, type, {usecase::WithValue(value)}, response, reply, on_error);
  });
}

::grpc::ServerUnaryReactor* RunUseCaseWithoutValue(::grpc::CallbackServerContext* call,
                                                   const objects::Type& type,
                                                   google::protobuf::Message* response,
                                                   Reply reply, const ErrorHandler& on_error) {
  return Dispatch(call, [&type, response, reply, on_error](const context::Context& ctx) {
    return RunAndAnswer(ctx, type, {}, response, reply, on_error);
  });
}

::grpc::ServerUnaryReactor* RunUseCaseOrNotFound(
    ::grpc::CallbackServerContext* call, const objects::Type& type,
    const google::protobuf::Message* request, google::protobuf::Message* response,
    const ErrorHandler& on_error, std::string not_found,
    std::function<bool(const google::protobuf::Message&)> is_empty) {
  return Dispatch(call, [&type, request, response, on_error, not_found = std::move(not_found),
                         is_empty = std::move(is_empty)](const context::Context& ctx) {
    auto value = CopyRequest(*request);
    std::shared_ptr<google::protobuf::Message> result;
    try {
      result = usecase::Run(ctx, type, {usecase::WithValue(value)});
    } catch (...) {
      return on_error(errors::FromException(std::current_exception()));
    }
    if (!is_empty && !result) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, not_found);
    if (auto status = CopyResult(result, response); !status.ok()) return status;
    if (is_empty && is_empty(*response)) {
      response->Clear();
      return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, not_found);
    }
    return ::grpc::Status::OK;
  });
}

}  // namespace corvane::handler::grpc::general
