/*
 * Talks gRPC to the packet dumper daemon over a unix socket. A Client dials one channel lazily
 * under its mutex and reuses it, and each RPC builds a stub on that channel. Each call runs under
 * a CallContext that bounds the deadline by the call's limit and cancels when the caller's context
 * ends, and Check turns a non-OK status into an errors::Error that names the method. CreateDumper
 * fills or checks the dumper id before any call. DefaultClient keeps one Client for the process,
 * while HealthCheck dials a new channel on each call.
 */
#include "internal/adapter/dumper/client.h"

#include <grpcpp/grpcpp.h>

#include "dumper/service.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "pkg/uuid/uuid.h"

namespace corvane::adapter::dumper {

// A function-local static builds one object on first use, and every call returns it, so wrapped
// errors can be matched against it with errors::Is.
const errors::Error& ErrInvalidID() {
  static const errors::Error e = errors::New("invalid dumper id");
  return e;
}

namespace {

// gRPC channels connect on first use, so an absent daemon surfaces as the first call's error
// rather than here.
std::shared_ptr<grpc::Channel> Dial(const std::string& socket) {
  auto ch = grpc::CreateChannel("unix://" + socket, grpc::InsecureChannelCredentials());
  if (!ch) throw errors::Errorf("dumper: cannot make a channel to {}", socket);
  return ch;
}

// A call's context: the caller's deadline or `timeout`, whichever is
// sooner, and cancelled with the caller's context.
class CallContext {
 public:
  CallContext(const context::Context& ctx, std::chrono::milliseconds timeout)
      : guard_(std::make_shared<Guard>()) {
    auto now = std::chrono::system_clock::now();
    // Example: a caller with 200 ms left and a 120 s limit gets a deadline 200 ms away.
    cc_.set_deadline(std::min(now + ctx.Remaining(timeout), now + timeout));
    // Set before the callback is registered, so a cancel arriving at any point of the call finds
    // the context.
    guard_->cc = &cc_;
    // The callback may run on the canceller's thread while the call ends:
    // it cancels only while this context lives (the destructor waits).
    reg_ = ctx.OnDone([guard = guard_] {
      std::lock_guard lock(guard->mu);
      if (guard->cc) guard->cc->TryCancel();
    });
  }
  ~CallContext() {
    // Unregisters first; clearing cc under the lock then waits out a callback already inside
    // TryCancel, so cc_ is not cancelled after it is destroyed.
    reg_.reset();
    std::lock_guard lock(guard_->mu);
    guard_->cc = nullptr;
  }
  grpc::ClientContext* get() { return &cc_; }

 private:
  // Shared by this object and the cancel callback; mu orders TryCancel against the destructor's
  // clearing of cc.
  struct Guard {
    std::mutex mu;
    grpc::ClientContext* cc = nullptr;
  };
  grpc::ClientContext cc_;
  std::shared_ptr<Guard> guard_;
  std::unique_ptr<context::Context::Registration> reg_;
};

// The status in words: its code, and the peer's message when it gave one.
std::string StatusText(const grpc::Status& st) {
  static const char* const kNames[] = {"OK",
                                       "CANCELLED",
                                       "UNKNOWN",
                                       "INVALID_ARGUMENT",
                                       "DEADLINE_EXCEEDED",
                                       "NOT_FOUND",
                                       "ALREADY_EXISTS",
                                       "PERMISSION_DENIED",
                                       "RESOURCE_EXHAUSTED",
                                       "FAILED_PRECONDITION",
                                       "ABORTED",
                                       "OUT_OF_RANGE",
                                       "UNIMPLEMENTED",
                                       "INTERNAL",
                                       "UNAVAILABLE",
                                       "DATA_LOSS",
                                       "UNAUTHENTICATED"};
  // Codes 0 to 16 are named, any other is printed as digits; code 14 with message "x" gives
  // "UNAVAILABLE: x".
  auto code = static_cast<size_t>(st.error_code());
  std::string text = code < std::size(kNames) ? kNames[code] : std::to_string(code);
  if (!st.error_message().empty()) text += ": " + st.error_message();
  return text;
}

void Check(const grpc::Status& st, std::string_view method) {
  if (st.ok()) return;
  // For example "dumper GetDumper: UNAVAILABLE: capture interface is gone".
  throw errors::Errorf("dumper {}: {}", method, StatusText(st));
}

}  // namespace

Client::Client(std::string socket) : socket_(std::move(socket)) {}
Client::~Client() = default;

std::shared_ptr<grpc::Channel> Client::channel() {
  std::lock_guard lock(mu_);
  // The lock keeps two first callers from dialing twice.
  if (!channel_) channel_ = Dial(socket_);  // a failure leaves it for the next use
  return channel_;
}

// Expects `ctx` and `timeout_` in scope and ends with a return, so it must be a method's last
// statement; Check throws before the return on any non-OK status.
#define CORVANE_DUMPER_CALL(Method, req, Response)          \
  auto stub = ::service::Dumper::NewStub(channel());        \
  CallContext call(ctx, timeout_);                          \
  Response resp;                                            \
  Check(stub->Method(call.get(), req, &resp), #Method);     \
  return resp

::dumper::CreateResponse Client::CreateDumper(const context::Context& ctx, ::dumper::CreateRequest& req) {
  // mutable_dumper creates the message if absent, so the id written below always lands in the
  // caller's request.
  auto* d = req.mutable_dumper();
  if (!d->has_id() || d->id().empty()) {
    d->set_id(uuid::UUID::New().String());
  } else {
    try {
      // A parse failure is rewrapped with ErrInvalidID and the id quoted, and the daemon is never
      // called.
      uuid::UUID::Parse(d->id());
    } catch (const errors::Error&) {
      throw errors::Wrapf(ErrInvalidID(), "\"{}\" is not a UUID", d->id());
    }
  }
  CORVANE_DUMPER_CALL(CreateDumper, req, ::dumper::CreateResponse);
}

::dumper::GetResponse Client::GetDumper(const context::Context& ctx, const ::dumper::GetRequest& req) {
  CORVANE_DUMPER_CALL(GetDumper, req, ::dumper::GetResponse);
}

::dumper::DeleteResponse Client::DeleteDumper(const context::Context& ctx, const ::dumper::DeleteRequest& req) {
  CORVANE_DUMPER_CALL(DeleteDumper, req, ::dumper::DeleteResponse);
}

::dumper::MergeResponse Client::Merge(const context::Context& ctx, const ::dumper::MergeRequest& req) {
  CORVANE_DUMPER_CALL(Merge, req, ::dumper::MergeResponse);
}

::dumper::GetMergeResponse Client::GetMerge(const context::Context& ctx, const ::dumper::GetMergeRequest& req) {
  CORVANE_DUMPER_CALL(GetMerge, req, ::dumper::GetMergeResponse);
}

#undef CORVANE_DUMPER_CALL

// `socket` is used only by the first call; later calls get that client whatever socket they pass.
std::shared_ptr<Client> DefaultClient(const std::string& socket) {
  static std::mutex mu;
  static std::shared_ptr<Client> client;
  std::lock_guard lock(mu);
  if (!client) client = std::make_shared<Client>(socket);
  return client;
}

void HealthCheck(const context::Context& ctx, const std::string& socket, std::chrono::milliseconds timeout) {
  // A fresh channel, not a Client's cached one, so each check dials anew.
  auto channel = Dial(socket);
  auto stub = grpc::health::v1::Health::NewStub(channel);
  CallContext call(ctx, timeout);
  grpc::health::v1::HealthCheckRequest req;  // the server as a whole
  grpc::health::v1::HealthCheckResponse resp;
  auto st = stub->Check(call.get(), req, &resp);
  // Only the status text is thrown, so it starts with the code name, such as "UNIMPLEMENTED" when
  // the server has no health service.
  if (!st.ok()) throw errors::New(StatusText(st));
  // Any answer but SERVING, NOT_SERVING included, is an error.
  if (resp.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
    throw errors::Errorf("service is not active. Status: {}",
                         grpc::health::v1::HealthCheckResponse::ServingStatus_Name(resp.status()));
  }
}

}  // namespace corvane::adapter::dumper
