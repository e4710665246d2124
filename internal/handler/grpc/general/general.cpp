/*
 * Runs each gRPC call's use case off the transport's threads and turns its outcome into a status.
 * Dispatch builds a context from the call's deadline, a Reactor that cancels that context, and a
 * task that runs the work and finishes the call. It submits the task to the process-wide TaskPool
 * and finishes a refused call at once. RunUseCase, RunUseCaseWithoutValue and RunUseCaseOrNotFound
 * wrap Dispatch with the request copy, the use-case run and the answer. DefaultErrorHandler maps
 * framework errors to status codes.
 */
#include "internal/handler/grpc/general/general.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane::handler::grpc::general {

namespace {

using Clock = context::Clock;

// Calls run on threads of this pool: an idle thread takes the next call, and
// a new thread starts whenever none is idle, so no call waits behind a long
// one, up to a bound on the threads. A call that finds no thread (the bound
// reached, or the system refused a new thread) is never queued: the caller
// answers it at once. Threads that stay idle for a while end.
class TaskPool {
 public:
  enum class Outcome { kAccepted, kBusy, kFailed };

  // Never deleted, because detached workers may still hold mu_ at process exit, and a destroyed
  // static would break them.
  static TaskPool& Get() {
    static TaskPool* pool = new TaskPool();  // lives to process exit
    return *pool;
  }

  // On kFailed, `why` tells what the system said. `task` is only taken
  // when accepted.
  Outcome Submit(std::function<void()>& task, std::string* why) {
    std::unique_lock lock(mu_);
    // A task is queued only while idle threads outnumber the tasks already waiting, so each queued
    // task has an idle thread of its own. With 2 idle threads and 1 waiting task the new task is
    // queued; with 1 idle and 1 waiting, a new thread starts instead.
    if (idle_ > queue_.size()) {
      queue_.push_back(std::move(task));
      lock.unlock();
      cv_.notify_one();  // outside the lock: the woken thread need not wait for it
      return Outcome::kAccepted;
    }
    // threads_ counts busy and idle threads alike. At the bound the call is refused, not queued.
    if (threads_ >= max_threads_) return Outcome::kBusy;
    // The slot is reserved before unlocking, so concurrent submits cannot start more than
    // max_threads_ threads.
    ++threads_;
    // Copied under the lock, since SetLimits may replace starter_ while the thread is being
    // started.
    DispatchThreadStarter start = starter_;
    lock.unlock();
    try {
      // The new thread's first task is handed to it directly: a failed
      // start leaves nothing in the queue.
      start([this, first = std::move(task)]() mutable { Worker(std::move(first)); });
      return Outcome::kAccepted;
    } catch (const std::exception& e) {
      *why = e.what();
    } catch (...) {
      *why = "unknown failure";
    }
    // A failed start gives back the slot it reserved.
    lock.lock();
    --threads_;
    return Outcome::kFailed;
  }

  void SetLimits(size_t max_threads, DispatchThreadStarter starter) {
    std::lock_guard lock(mu_);
    // Lowering the bound stops no running thread. Until enough threads end, Submit answers kBusy.
    max_threads_ = max_threads;
    starter_ = starter ? std::move(starter) : DefaultStarter();
    // Idle threads end now, so that the new limits hold from the next call.
    ++generation_;
    cv_.notify_all();
  }

  size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  static DispatchThreadStarter DefaultStarter() {
    return [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }

  // Runs its first task, then takes queued tasks until it has waited 30 seconds with nothing
  // queued or the limits have changed.
  void Worker(std::function<void()> first) {
    first();
    // Releases the task's captures before the thread may sit idle for up to 30 seconds.
    first = nullptr;
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        const uint64_t generation = generation_;
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return !queue_.empty() || generation_ != generation; });
        --idle_;
        // woke is false only on a timeout with nothing queued. A true result with an empty queue
        // means the generation moved, and both cases end the thread. If a task was queued, the
        // loop goes on to take it.
        if (!woke || queue_.empty()) {
          --threads_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      // Tasks run without the lock, so submits and other workers are not held up.
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;  // guards every field below
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
  size_t max_threads_ = kDefaultMaxDispatchThreads;
  uint64_t generation_ = 0;  // moves on when the limits change
  DispatchThreadStarter starter_ = DefaultStarter();
};

// Lives from the call's start until the transport is done with it; turns a
// client's cancellation (or a dropped connection) into the cancellation of
// the use case's context.
class Reactor : public ::grpc::ServerUnaryReactor {
 public:
  // cancel_ runs on a client cancel and again when gRPC is done with the call, so the context is
  // cancelled in every case before the reactor deletes itself.
  explicit Reactor(context::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  void OnCancel() override { cancel_(); }
  void OnDone() override {
    cancel_();
    // Reactors must be allocated with new, as Dispatch does.
    delete this;
  }

 private:
  context::CancelFunc cancel_;
};

context::Context CallContext(::grpc::CallbackServerContext* call, context::CancelFunc* cancel) {
  auto deadline = call->deadline();
  // A call without a deadline gets a context that ends only by cancellation.
  if (deadline == std::chrono::system_clock::time_point::max()) {
    auto [ctx, c] = context::WithCancel(context::Context::Background());
    *cancel = c;
    return ctx;
  }
  // The time left is measured on the system clock and added to context::Clock's now, so a deadline
  // 5 s away gives Clock::now() + 5 s. An expired deadline gives a negative remainder.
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
    // Any exception from the run, not only errors::Error, goes through the error handler.
    return on_error(errors::FromException(std::current_exception()));
  }
  // The use case's result is ignored, and the response stays as it was created.
  if (reply == Reply::kEmpty) return ::grpc::Status::OK;
  return CopyResult(result, response);
}

}  // namespace

::grpc::Status DefaultErrorHandler(const std::optional<errors::Error>& err) {
  if (!err) return ::grpc::Status::OK;
  const errors::Error& e = *err;
  // The first matching group wins, so an error that matches several groups gets the earliest code.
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
  // Cancellation and deadline answers use fixed texts instead of the error's message.
  if (errors::Is(e, context::Canceled())) {
    return {::grpc::StatusCode::CANCELLED, "request canceled"};
  }
  if (errors::Is(e, context::DeadlineExceeded())) {
    return {::grpc::StatusCode::DEADLINE_EXCEEDED, "request deadline exceeded"};
  }
  return {::grpc::StatusCode::INTERNAL, e.Message()};
}

std::shared_ptr<google::protobuf::Message> CopyRequest(const google::protobuf::Message& request) {
  // New() makes an empty message of the request's concrete type, owned by the shared_ptr.
  std::shared_ptr<google::protobuf::Message> value(request.New());
  value->CopyFrom(request);
  return value;
}

::grpc::Status CopyResult(const std::shared_ptr<google::protobuf::Message>& result,
                          google::protobuf::Message* response) {
  // Descriptors are compared by identity. A null result, such as from a use case that returns
  // nothing, is answered Internal as well.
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
  // The reactor lives until OnDone, which comes after Finish, so the raw pointer in the task stays
  // valid while the task runs.
  auto* reactor = new Reactor(cancel);
  std::function<void()> task = [reactor, ctx, work = std::move(work)] {
    ::grpc::Status status;
    try {
      status = work(ctx);
    } catch (...) {
      // An exception escaping work still finishes the call, as Internal with the exception's text.
      status = {::grpc::StatusCode::INTERNAL,
                errors::FromException(std::current_exception()).Message()};
    }
    reactor->Finish(status);
  };
  std::string why;
  // On kBusy or kFailed the task stays here and is destroyed without running when Dispatch
  // returns. The call is then finished on the transport thread instead.
  switch (TaskPool::Get().Submit(task, &why)) {
    case TaskPool::Outcome::kAccepted:
      break;
    case TaskPool::Outcome::kBusy:
      reactor->Finish({::grpc::StatusCode::RESOURCE_EXHAUSTED, "too many calls in progress"});
      break;
    case TaskPool::Outcome::kFailed:
      reactor->Finish({::grpc::StatusCode::UNAVAILABLE, "cannot start a task for the call: " + why});
      break;
  }
  return reactor;
}

void SetDispatchLimits(size_t max_threads, DispatchThreadStarter starter) {
  TaskPool::Get().SetLimits(max_threads, std::move(starter));
}

size_t DispatchThreads() { return TaskPool::Get().Threads(); }

::grpc::ServerUnaryReactor* RunUseCase(::grpc::CallbackServerContext* call,
                                       const objects::Type& type,
                                       const google::protobuf::Message* request,
                                       google::protobuf::Message* response, Reply reply,
                                       const ErrorHandler& on_error) {
  return Dispatch(call, [&type, request, response, reply, on_error](const context::Context& ctx) {
    // The request is copied on the task thread, before the use case may change or keep the copy.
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
    // Without is_empty, a null result means nothing was found, so DhcpRelayGet answers NOT_FOUND
    // "DHCP Relay configuration not found". With is_empty, a null result reaches CopyResult and
    // answers Internal.
    if (!is_empty && !result) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, not_found);
    if (auto status = CopyResult(result, response); !status.ok()) return status;
    if (is_empty && is_empty(*response)) {
      // Cleared so the NotFound answer carries none of the copied fields.
      response->Clear();
      return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, not_found);
    }
    return ::grpc::Status::OK;
  });
}

}  // namespace corvane::handler::grpc::general
